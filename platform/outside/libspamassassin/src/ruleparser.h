// Reads rule files (*.cf) into a rule set: rule types, scores, descriptions, conditionals and includes.
#pragma once

#include "ruleset.h"

#include <string>
#include <string_view>

namespace spamengine {

class RuleFileParser {
  public:
    explicit RuleFileParser(RuleSet& rules) : rules_(rules) {}

    // Every *.cf file of `dir`, in the order of their names; false when the directory cannot be read or
    // holds no rule file.
    bool loadDirectory(const std::string& dir);
    // One file; false when it cannot be read.
    bool loadFile(const std::string& path, unsigned depth = 0);
    // The text of one file; includes are looked up in `baseDir`.
    void parseText(std::string_view text, const std::string& baseDir, unsigned depth = 0);

  private:
    struct Block {
        bool active;       // lines of this block are read
        bool parentActive; // lines around it are read
        InactiveReason reason;
        std::string what; // the plugin or feature missing when the block is not read; empty when no loss
    };

    void parseLine(std::string_view line, const std::string& baseDir, unsigned depth,
                   std::vector<Block>& blocks);
    void defineRule(RuleType type, std::string_view name, std::string_view rest);
    void defineEvalRule(RuleType type, std::string_view name, std::string_view call);
    bool parseHeaderTest(std::string_view rest, Rule& rule, std::string& error);
    bool parseUriDetail(std::string_view rest, Rule& rule, std::string& error);
    bool evaluateCondition(std::string_view expression, std::string& missing);
    void problem(const std::string& text);

    RuleSet& rules_;
};

} // namespace spamengine

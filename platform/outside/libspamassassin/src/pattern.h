// Perl-style patterns of rule files, compiled with PCRE2 and matched with bounded work.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace spamengine {

// Per-thread state of matching: match data, the limits and the JIT stack. Counts limit failures.
class MatchScratch {
  public:
    MatchScratch();
    ~MatchScratch();
    MatchScratch(const MatchScratch&) = delete;
    MatchScratch& operator=(const MatchScratch&) = delete;

    pcre2_match_data* data() const { return data_; }
    pcre2_match_context* context() const { return context_; }
    unsigned limitFailures = 0;

  private:
    pcre2_match_data* data_ = nullptr;
    pcre2_match_context* context_ = nullptr;
    pcre2_jit_stack* stack_ = nullptr;
};

class Pattern {
  public:
    // Compiles a pattern source with Perl flag letters (i, m, s, x; g and o are accepted and mean nothing).
    static std::shared_ptr<const Pattern> compile(std::string_view source, std::string_view flags,
                                                  std::string& error, uint32_t extraOptions = 0);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    bool matches(std::string_view subject, MatchScratch& scratch) const;
    // Number of non-overlapping matches, at most `max`.
    unsigned count(std::string_view subject, MatchScratch& scratch, unsigned max) const;

  private:
    // One compiled program, or the parts of a pattern too large for one, which together match what
    // it matches.
    explicit Pattern(std::vector<pcre2_code*> codes) : codes_(std::move(codes)) {}
    int run(const pcre2_code* code, std::string_view subject, size_t offset, MatchScratch& scratch) const;
    std::vector<pcre2_code*> codes_;
};

// A Perl regex literal taken apart: /re/flags, m{re}flags, m!re!flags and the like.
struct RegexLiteral {
    std::string source;
    std::string flags;
    size_t length = 0; // characters of the input that the literal took
};

// Reads a literal at the start of `text`; false when it is not one.
bool parseRegexLiteral(std::string_view text, RegexLiteral& out);

} // namespace spamengine

// The logging object's trace filter: source-file patterns with line ranges, an include and an
// exclude list, read from the log service's registry key.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace logserver {

struct LineRange {
    int32_t first = 0;
    int32_t last = 0;
};

struct FileData {
    std::string pattern;
    std::vector<LineRange> ranges; // none: every line
};

class TraceFilter {
  public:
    // Adds the pattern, or replaces the ranges of one the list has.
    void Add(bool include, const std::string& pattern, std::vector<LineRange> ranges);
    // Whether a trace line of the file and line is written.  A file's matching pattern is
    // remembered, and later lines of that file consult only that pattern's entries.
    bool Passes(const std::string& file, int32_t line);
    // Adds the patterns under Filename_Include and Filename_Exclude of the key; patterns gone from
    // the registry stay.
    void Load(const char* logDbKey);

  private:
    using List = std::map<std::string, FileData>; // visited in name order
    bool ListPasses(const List& list, const std::string& file, int32_t line, const std::string* remembered);

    List include_, exclude_;
    std::map<std::string, std::string> remembered_;
};

// Whether the file name holds the pattern, without regard to case.
bool PatternMatches(const std::string& file, const std::string& pattern);

} // namespace logserver

// The text of notes.ini: "Name=Value" lines, names without regard to case.  Every other line
// (section headers, comments, blank lines) is kept as it is, and so is the order of the lines.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace notesrt {

class IniText {
  public:
    static IniText Parse(std::string_view text);

    // The value of the first line of that name.
    std::optional<std::string> Get(std::string_view name) const;
    // Replaces the value of the first line of that name, dropping later lines of the same name, or
    // appends a line; an empty value removes every line of the name.  False (nothing changed) for a
    // name or value that cannot be stored.
    bool Set(std::string_view name, std::string_view value);
    std::string Serialise() const;

    // A name is not empty and has no "=", no line break and no NUL; it is stored without the blanks
    // around it.  A value has no line break and no NUL.
    static bool ValidName(std::string_view name);
    static bool ValidValue(std::string_view value);

  private:
    struct Line {
        std::string text; // without its line end
        std::string name; // empty for lines that are not entries
        bool cr = false;  // ended in CR LF
    };
    std::vector<Line> lines_;
    bool crlf_ = false; // line end of new lines: that of the first line
};

// A name compared with notes.ini's rules: ASCII letters without regard to case, blanks around it
// ignored.
bool IniNameEquals(std::string_view a, std::string_view b);
std::string_view TrimBlanks(std::string_view s);

} // namespace notesrt

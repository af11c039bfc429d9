// Parsing and writing the text of notes.ini.
#include "ini_text.h"

namespace notesrt {
namespace {

// Holds notes.ini as a list of lines, so that an edit touches only the entries it names. Parse
// splits the text and gives a name to each line that has one before its "="; Get and Set look only
// at named lines, comparing through IniNameEquals. Serialise joins the lines again, each with the
// line end it was read with.
char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool IniNameEquals(std::string_view a, std::string_view b) {
    a = TrimBlanks(a);
    b = TrimBlanks(b);
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
    }
    return true;
}

bool IniText::ValidValue(std::string_view value) {
    // The length 3 is spelled out because the literal would otherwise stop at its NUL. A line
    // break inside a value would become a line of its own at the next Parse.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == value.npos;
}

bool IniText::ValidName(std::string_view name) {
    name = TrimBlanks(name);
    return !name.empty() && ValidValue(name) && name.find('=') == name.npos;
}

IniText IniText::Parse(std::string_view text) {
    IniText ini;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        bool lastWithoutEnd = end == text.npos;
        if (lastWithoutEnd) {
            end = text.size();
        }
        Line line;
        std::string_view raw = text.substr(pos, end - pos);
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
            line.cr = true;
        }
        line.text = std::string(raw);
        size_t eq = raw.find('=');
        // A line that starts with "=" gets an empty name and so counts as no entry.
        if (eq != raw.npos) {
            line.name = std::string(TrimBlanks(raw.substr(0, eq)));
        }
        if (ini.lines_.empty()) {
            ini.crlf_ = line.cr;
        }
        ini.lines_.push_back(std::move(line));
        // For a last line without "\n" this goes past the end and stops the loop. Serialise will
        // give that line an end.
        pos = end + 1;
    }
    return ini;
}

std::optional<std::string> IniText::Get(std::string_view name) const {
    for (const Line& line : lines_) {
        if (!line.name.empty() && IniNameEquals(line.name, name)) {
            // Cut at the first "=" and not trimmed: "A= b=c" gives " b=c", and "A=" gives an empty
            // value, not nothing.
            return line.text.substr(line.text.find('=') + 1);
        }
    }
    return std::nullopt;
}

bool IniText::Set(std::string_view name, std::string_view value) {
    if (!ValidName(name) || !ValidValue(value)) {
        return false;
    }
    name = TrimBlanks(name);
    bool replaced = false;
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (it->name.empty() || !IniNameEquals(it->name, name)) {
            ++it;
        } else if (!replaced && !value.empty()) {
            // The file's spelling of the name stays, without blanks around it: setting FOO to 3
            // turns "Foo = 1" into "Foo=3".
            it->text = it->name + "=" + std::string(value);
            replaced = true;
            ++it;
        } else {
            it = lines_.erase(it);
        }
    }
    // Removing a name that is not there changes nothing and still succeeds.
    if (!replaced && !value.empty()) {
        lines_.push_back(Line{std::string(name) + "=" + std::string(value), std::string(name), crlf_});
    }
    return true;
}

std::string IniText::Serialise() const {
    std::string out;
    for (const Line& line : lines_) {
        out += line.text;
        out += line.cr ? "\r\n" : "\n";
    }
    return out;
}

} // namespace notesrt

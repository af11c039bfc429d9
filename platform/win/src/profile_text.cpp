/*
 * Looks up, sets and removes ini values in text held in memory. The lookup walks the lines itself
 * and stops at the first match, while the two edits share one line walker and rebuild the text
 * into a new string. All three carry a flag from line to line that says whether the current
 * section is the wanted one, and only a line starting with "[" changes it.
 */
#include "profile_text.h"
#include <algorithm>
#include <cctype>

namespace winrt::profile {
namespace {

// Carriage return counts as a blank, so lines ending in CR LF need no other handling.
std::string_view Trim(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos)
        return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

bool SameNoCase(std::string_view a, std::string_view b) {
    // tolower is undefined for negative char values, hence the casts; bytes are compared one by
    // one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Calls line(raw, trimmed) for each line: raw with its line break, trimmed without it or blanks.
template <typename Line> void ForEachLine(std::string_view text, Line line) {
    // For "a\nb" the calls get raw "a\n", then raw "b". A raw line is never empty, which SetValue
    // relies on when it looks at raw.back().
    size_t at = 0;
    while (at < text.size()) {
        size_t newline = text.find('\n', at);
        std::string_view raw =
            text.substr(at, newline == std::string_view::npos ? newline : newline - at + 1);
        at = newline == std::string_view::npos ? text.size() : newline + 1;
        line(raw, Trim(raw.substr(0, raw.find('\n'))));
    }
}

// Whether the trimmed line opens a section, and whether that is the one named.
bool SectionLine(std::string_view line, std::string_view section, bool* named) {
    if (line.empty() || line.front() != '[')
        return false;
    // "[ Boot ]" has its "]" at 7, so the name is the 6 characters from 1, trimmed to "Boot". A
    // header without "]" names no section but still ends the one before it.
    size_t close = line.find(']');
    *named = close != std::string_view::npos && SameNoCase(Trim(line.substr(1, close - 1)), section);
    return true;
}

} // namespace

bool FindValue(std::string_view text, std::string_view section, std::string_view key, std::string* value) {
    bool inSection = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t newline = text.find('\n', at);
        std::string_view line =
            Trim(text.substr(at, newline == std::string_view::npos ? newline : newline - at));
        at = newline == std::string_view::npos ? text.size() : newline + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            inSection =
                close != std::string_view::npos && SameNoCase(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos || !SameNoCase(Trim(line.substr(0, equals)), key))
            continue;
        std::string_view found = Trim(line.substr(equals + 1));
        // The size check keeps a lone quote character from being taken as both ends of a pair.
        // Only the outer pair goes.
        if (found.size() >= 2 && (found.front() == '"' || found.front() == '\'') &&
            found.back() == found.front())
            found = found.substr(1, found.size() - 2);
        value->assign(found);
        return true;
    }
    return false;
}

std::string SetValue(std::string_view text, std::string_view section, std::string_view key,
                     const std::string* value) {
    std::string out;
    bool inSection = false, sectionSeen = false, done = false;
    // Dereferences value, so each use has to come after a null check.
    auto keyLine = [&] { return std::string(key) + "=" + *value + "\n"; };
    ForEachLine(text, [&](std::string_view raw, std::string_view line) {
        bool wasInSection = inSection;
        if (SectionLine(line, section, &inSection)) {
            // A new section after ours: the key was not in it, so it goes at its end.
            if (wasInSection && !done && value != nullptr) {
                out += keyLine();
                done = true;
            }
            sectionSeen = sectionSeen || inSection;
        } else if (inSection && !done && !line.empty() && line[0] != ';') {
            size_t equals = line.find('=');
            if (equals != std::string_view::npos && SameNoCase(Trim(line.substr(0, equals)), key)) {
                if (value != nullptr)
                    out += keyLine();
                done = true;
                return;
            }
        }
        out.append(raw);
        // A last line without a line break gets one, or an appended key would run into it.
        if (raw.back() != '\n')
            out += '\n';
    });
    if (done || value == nullptr)
        return out;
    // If the section was seen and the key is still not written, the section runs to the end of the
    // text, so appending lands inside it.
    if (!sectionSeen)
        out += "[" + std::string(section) + "]\n";
    out += keyLine();
    return out;
}

std::string RemoveSection(std::string_view text, std::string_view section) {
    std::string out;
    bool inSection = false;
    ForEachLine(text, [&](std::string_view raw, std::string_view line) {
        // Leaves the flag alone on lines that are not headers, so the header's answer holds for
        // the lines below it.
        SectionLine(line, section, &inSection);
        if (!inSection)
            out.append(raw);
    });
    return out;
}

} // namespace winrt::profile

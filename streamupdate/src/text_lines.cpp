// Line, section and value rules of the catalogue and manifest texts.
#include "text_lines.h"

#include <cstdint>

namespace flowupd {

// Cuts a text into trimmed lines and takes single lines apart into section names, values, list
// pieces and numbers. ReadLines comes first and the other functions work on single lines or
// values; none keeps state. A missing part comes back as nullopt, and only RequiredValue turns
// that into an exception.
bool ReadLines(std::string_view text, std::vector<std::string>& lines) {
    lines.clear();
    size_t last = text.find_last_of("\r\n");
    if (last == std::string_view::npos)
        return false;
    size_t at = 0;
    while (at <= last) {
        // `last` is itself a line end at or after `at`, so this search always finds one.
        size_t end = text.find_first_of("\r\n", at);
        std::string_view line = text.substr(at, end - at);
        size_t start = line.find_first_not_of(" \t");
        if (start != std::string_view::npos && line[start] != '#')
            lines.emplace_back(line.substr(start));
        at = text.find_first_not_of("\r\n", end);
        if (at == std::string_view::npos)
            break;
    }
    return true;
}

std::optional<std::string> SectionName(const std::string& line) {
    size_t close = line.rfind(']');
    if (line.empty() || line[0] != '[' || close == std::string::npos)
        return std::nullopt;
    // "[a]b]" gives "a]b" and "[]" gives an empty name.
    return line.substr(1, close - 1);
}

std::optional<std::string> KeyValue(const std::string& line) {
    size_t equals = line.find('=');
    if (equals == std::string::npos)
        return std::nullopt;
    // "a=b=c" gives "b=c", and "a == b" gives "b".
    size_t start = line.find_first_not_of("= \t", equals);
    if (start == std::string::npos)
        return std::nullopt;
    return line.substr(start);
}

std::string RequiredValue(const std::string& line, const char* key) {
    auto value = KeyValue(line);
    if (!value)
        throw MalformedLine(std::string("line without a value: ") + key);
    return *value;
}

std::vector<std::string> Pieces(const std::string& value) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while ((at = value.find_first_not_of(", \t", at)) != std::string::npos) {
        size_t end = value.find_first_of(", \t", at);
        pieces.push_back(value.substr(at, end - at));
        // At the last piece this is npos, from which the next search finds nothing and ends the
        // loop.
        at = end;
    }
    return pieces;
}

bool StartsWith(const std::string& line, std::string_view key) {
    return line.compare(0, key.size(), key) == 0;
}

int64_t LeadingNumber(std::string_view text) {
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // Tested before multiplying, so value * 10 + 9 still fits. The bound is cautious: a few
        // numbers just below INT64_MAX become INT64_MAX too.
        if (value > (INT64_MAX - 9) / 10)
            return INT64_MAX;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace flowupd

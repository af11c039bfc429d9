/*
 * Decides whether a path may name a log: it must be absolute, end in .mdb, hold no NUL and have no
 * "." or ".." part.
 */
#include "logcommon/log_name.h"

#include <cctype>

namespace logcommon {

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool EndsWithMdb(std::string_view path) {
    constexpr std::string_view kExtension = ".mdb";
    if (path.size() <= kExtension.size()) {
        return false;
    }
    std::string_view tail = path.substr(path.size() - kExtension.size());
    for (size_t i = 0; i < kExtension.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(tail[i])) != kExtension[i]) {
            return false;
        }
    }
    // Requires a character of the file name before the extension, so "/logs/.mdb" is refused.
    return !IsSeparator(path[path.size() - kExtension.size() - 1]);
}

} // namespace

bool IsAcceptableLogName(std::string_view path) {
    if (path.empty() || path[0] != '/' || !EndsWithMdb(path) || path.find('\0') != std::string_view::npos) {
        return false;
    }
    size_t start = 0;
    // Walks the parts between separators. Backslash counts as one too, so "/a\..\b.mdb" is refused
    // as well; empty parts from doubled separators pass.
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        std::string_view part = path.substr(start, end - start);
        if (part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace logcommon

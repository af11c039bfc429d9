// txutil32: the member-name rule and the path conversion that the archive library relies on.
#include "txutil32.h"

#include <cstring>
#include <string_view>

namespace {

// Judges member names and converts native paths, working on the text alone without asking the file
// system. Both entry points treat "/" and "\" as separators.
bool IsSeparator(char ch) {
    return ch == '/' || ch == '\\';
}

bool IsDriveLetter(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

} // namespace

int txUtlCheckMemberName(const char* pszName) {
    if (!pszName)
        return TXUTL_NAME_EMPTY;
    std::string_view name(pszName);
    if (name.empty())
        return TXUTL_NAME_EMPTY;
    if (IsSeparator(name[0]) || (name.size() >= 2 && IsDriveLetter(name[0]) && name[1] == ':'))
        return TXUTL_NAME_ABSOLUTE;
    bool named = false;
    size_t start = 0;
    // The bound includes the size so that a trailing separator yields one last, empty part: "sub/"
    // gives "sub" and "", and the empty one is ignored.
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        std::string_view part = name.substr(start, end - start);
        // Refused wherever it stands, without counting depth: "a/../b" fails as "../b" does.
        if (part == "..")
            return TXUTL_NAME_PARENT;
        if (!part.empty() && part != ".")
            named = true;
        start = end + 1;
    }
    return named ? TXUTL_NAME_OK : TXUTL_NAME_EMPTY;
}

size_t txUtlPosixPath(const char* pszPath, char* pszOut, size_t cbOut) {
    if (!pszPath || !pszOut || cbOut == 0)
        return 0;
    size_t length = std::strlen(pszPath);
    // The terminator needs a byte too: a buffer of 4 takes "a\b" but not "a\bc".
    if (length == 0 || length >= cbOut) {
        pszOut[0] = '\0';
        return 0;
    }
    for (size_t i = 0; i < length; ++i)
        pszOut[i] = pszPath[i] == '\\' ? '/' : pszPath[i];
    pszOut[length] = '\0';
    return length;
}

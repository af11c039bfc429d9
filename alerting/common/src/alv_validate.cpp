// Whether a text is a usable file, folder or UNC name.
#include <string>
#include "alerting/common/include/alvpaths.h"

namespace {

// Checks a name in stages that depend on their order. ValidatePathName first takes off permitted
// angle brackets, then lets a drive or UNC start switch on VPN_ALLOW_PATH, and only then has
// Illegal judge each character under the resulting flags. The position of wildcards is checked
// last.
bool IsLetter(WCHAR c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool Illegal(WCHAR c, DWORD flags) {
    if (c >= 1 && c <= 31)
        return true;
    switch (c) {
    case ':':
    case '\\':
        return !(flags & VPN_ALLOW_PATH);
    case '*':
    case '?':
        return !(flags & VPN_ALLOW_WILDCARDS);
    case ' ':
        return !(flags & VPN_ALLOW_BLANKS);
    case '"':
    case '/':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return false;
    }
}

bool DoubleBackslashFrom(const std::u16string& name, size_t from) {
    return name.find(u"\\\\", from) != std::u16string::npos;
}

} // namespace

BOOL ValidatePathName(LPCWSTR text, DWORD flags) {
    if (!text || !*text)
        return FALSE;
    std::u16string name(reinterpret_cast<const char16_t*>(text));
    if (name.size() >= 2 && name.front() == '<' && name.back() == '>') {
        if (!(flags & VPN_ALLOW_BRACKETED))
            return FALSE;
        name = name.substr(1, name.size() - 2);
        if (name.empty())
            return FALSE;
    }
    if (name.size() >= 2 && IsLetter(name[0]) && name[1] == ':') {
        flags |= VPN_ALLOW_PATH;
        // With the path flag on, Illegal lets each colon and backslash through, so a second colon
        // or a doubled backslash has to be caught here.
        if (name.find(':', 2) != std::u16string::npos || DoubleBackslashFrom(name, 2))
            return FALSE;
    } else if (name.size() >= 3 && name[0] == '\\' && name[1] == '\\') {
        flags |= VPN_ALLOW_PATH;
        // Starting at 1 skips the leading pair but still finds a third backslash right after it.
        if (DoubleBackslashFrom(name, 1))
            return FALSE;
    }
    for (char16_t c : name)
        if (Illegal(c, flags))
            return FALSE;
    if (flags & VPN_ALLOW_WILDCARDS) {
        size_t lastSlash = name.rfind('\\');
        size_t wildcard = name.find_first_of(u"*?");
        // In "a\b?\c" the wildcard at 3 lies before the last backslash at 4, so the name is
        // refused.
        if (lastSlash != std::u16string::npos && wildcard != std::u16string::npos && wildcard < lastSlash)
            return FALSE;
    }
    return TRUE;
}

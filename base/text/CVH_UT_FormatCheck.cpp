// The conversions of a message text compared with the arguments its caller gives.
#include "CVH_UT_FormatCheck.h"

namespace {

bool IsOneOf(WCHAR ch, const char* pszSet) {
    for (; *pszSet; ++pszSet)
        if (ch == static_cast<WCHAR>(*pszSet))
            return true;
    return false;
}

} // namespace

BOOL vhFormatMatches(const WCHAR* pwszFormat, const char* pszKinds) {
    if (!pwszFormat || !pszKinds)
        return FALSE;
    const char* pszNext = pszKinds;
    for (const WCHAR* p = pwszFormat; *p; ++p) {
        if (*p != u'%')
            continue;
        ++p;
        if (*p == u'%')
            continue;
        while (IsOneOf(*p, "-+ #0"))
            ++p;
        // A width or precision taken from the arguments would take one more argument.
        while (IsOneOf(*p, "0123456789."))
            ++p;
        while (IsOneOf(*p, "hlLqjzt"))
            ++p;
        if (*p == 0 || *pszNext == 0)
            return FALSE;
        bool bMatch = (*pszNext == 's' && *p == u's') || (*pszNext == 'u' && IsOneOf(*p, "diuxX"));
        if (!bMatch)
            return FALSE;
        ++pszNext;
    }
    return *pszNext == 0;
}

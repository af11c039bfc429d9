// Escaping outside text for a selection formula.
#include "CVH_UT_FormulaText.h"

#include <string>

// Puts a backslash before each quote and backslash, so a"b becomes a\"b. A null text pointer skips
// the loop.
CVH_UT_String vhQuoteFormulaText(const CVH_UT_String& strText) {
    std::u16string quoted;
    const WCHAR* pwsz = strText.GetWide();
    for (UINT i = 0; pwsz != nullptr && i < strText.GetLength(); ++i) {
        if (pwsz[i] == u'"' || pwsz[i] == u'\\')
            quoted += u'\\';
        quoted += pwsz[i];
    }
    return CVH_UT_String(quoted.c_str());
}

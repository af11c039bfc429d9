// Where the diagnostics' findings go: console lines of the manager and memos to the administrators.
// The thread writes them for real; tests give a recorder.
#pragma once
#include "notesrt/global.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "base/text/CVH_UT_String.h"

inline constexpr UINT CM_DIAG_TEXT_MAX = 1024;

class CVH_CM_DiagReport {
  public:
    virtual ~CVH_CM_DiagReport() = default;
    virtual CVH_UT_String Message(WORD wNumber) = 0;
    // One console line: the program name, a blank and the text.
    virtual void Console(const CVH_UT_String& strText) = 0;
    // A memo to every administrator with the subject of the message number; left out without any.
    virtual void Mail(WORD wSubject, const CVH_UT_String& strText) = 0;

    // The text of a message used as a format with the arguments of the kinds ('s' a WCHAR text, 'u'
    // a number); a text whose conversions do not match is used as it is.
    template <typename... Args> CVH_UT_String Format(WORD wNumber, const char* pszKinds, Args... args) {
        const CVH_UT_String strFormat = Message(wNumber);
        if (!vhFormatMatches(strFormat.GetWide(), pszKinds))
            return strFormat;
        CVH_UT_String strText;
        strText.Format(CM_DIAG_TEXT_MAX, strFormat.GetWide(), args...);
        return strText;
    }
};

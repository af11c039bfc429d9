// Helpers of the control thread: block counts, texts, console and status lines.
#include "CVH_UT_ThreadMgrControlUtil.h"

#include "notesrt/addin.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "base/diag/CVH_UT_MsgString.h"

namespace vh_control {

namespace {
constexpr WORD kProgramNameMsg = 0x3765;
}

void ReportToBlock(CVH_UT_AUCommunication* pAUComm, Count count) {
    if (pAUComm == nullptr)
        return;
    // Numbers thrown as DWORD or WORD end here, so a count that fails this way doesn't stop the
    // control thread's work; an exception of another type still reaches the caller.
    try {
        if (count == Count::Failed)
            pAUComm->ReportFailed();
        else
            pAUComm->ReportDone(count == Count::Resumed ? TRUE : FALSE);
    } catch (DWORD) {
    } catch (WORD) {
    }
}

// A null pMessages and a failing lookup both give an empty string, so callers need no error path
// of their own.
CVH_UT_String MessageText(CVH_UT_MsgString* pMessages, WORD wMessage) {
    if (pMessages == nullptr)
        return CVH_UT_String();
    try {
        return pMessages->GetMessage(wMessage);
    } catch (...) {
        return CVH_UT_String();
    }
}

void ConsoleLine(CVH_UT_MsgString* pMessages, CVH_UT_String strLine) {
    CVH_UT_String strPrefix = MessageText(pMessages, kProgramNameMsg);
    if (!strPrefix.IsEmpty())
        strLine = strPrefix + " " + strLine;
    const char* pszLine = strLine.GetLMBCS();
    // The text goes in as an argument of "%s", so a percent sign in it is printed and not read as
    // a format.
    AddInLogMessageText("%s", NOERROR, pszLine != nullptr ? pszLine : "");
}

void SetStatusLine(CVH_UT_String& rstrText) {
    const char* pszText = rstrText.GetLMBCS();
    AddInSetStatusText(pszText != nullptr ? pszText : "");
}

} // namespace vh_control

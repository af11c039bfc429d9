// Status tracing through the trace facility's message object: the process-wide object that a task
// hands over once it has its message texts.
#include <atomic>
#include "notesrt/nstatus.h"
#include "CVH_UT_MsgString.h"
#include "vhDebug.h"

namespace {

std::atomic<CVH_UT_MsgString*> g_pTraceMsgString{nullptr};

constexpr WORD kStatusTextSize = 256;

} // namespace

BOOL vhSetTraceMsgString(CVH_UT_MsgString* pMessages) {
    if (pMessages == nullptr) {
        return FALSE;
    }
    g_pTraceMsgString.store(pMessages);
    return TRUE;
}

void vhForgetTraceMsgString(CVH_UT_MsgString* pMessages) {
    g_pTraceMsgString.compare_exchange_strong(pMessages, nullptr);
}

void vhTraceStatus(WORD wCategory, STATUS status) {
    if (!vhIsTraceOn()) {
        return;
    }
    CVH_UT_MsgString* pMessages = g_pTraceMsgString.load();
    if (pMessages != nullptr) {
        try {
            CVH_UT_String strText = pMessages->GetMessage(status);
            vhTrace(wCategory, DBG_ERROR, "%s", strText.GetLMBCS());
            return;
        } catch (...) {
            // Tracing never fails its caller: without the message file, the runtime's text.
        }
    }
    char szText[kStatusTextSize] = "";
    OSLoadString(NULLHANDLE, ERR(status), szText, kStatusTextSize);
    vhTrace(wCategory, DBG_ERROR, "%s", szText);
}

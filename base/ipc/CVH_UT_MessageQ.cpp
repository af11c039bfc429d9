// One named runtime message queue: create-or-open, send and receive texts and records, close.
#include "CVH_UT_MessageQ.h"

#include <string>
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// The longest text a queue message is read into, in characters.
constexpr UINT kMaxTextChars = 65342;

// The name for the trace texts, in the native code page.
std::string TraceText(const CVH_UT_String& strText) {
    // The conversion runs on a local copy, so the caller's string is left alone. The result is
    // returned as a std::string because the raw pointer would not outlive that copy.
    CVH_UT_String strCopy(strText);
    const char* pszNative = strCopy.GetNative();
    return pszNative ? pszNative : "";
}

// An empty queue, an expired wait and a quitting queue are ordinary ends of a read. Both read
// methods still return these statuses but write no error trace for them.
BOOL IsQuietReadStatus(STATUS status) {
    return ERR(status) == ERR_MQ_EMPTY || ERR(status) == ERR_MQ_TIMEOUT || ERR(status) == ERR_MQ_QUITTING;
}

} // namespace

CVH_UT_MessageQ::CVH_UT_MessageQ(const CVH_UT_String& strName, WORD wQuota) : m_strName(strName) {
    vhTrace(CVH_UT_MESSAGEQ, DBG_CTOR, "CVH_UT_MessageQ");
    // The destructor does not run when a constructor throws. Nothing leaks here, because a failed
    // Open leaves no open handle behind.
    STATUS status = Open(strName, wQuota);
    if (status != NOERROR)
        throw static_cast<WORD>(status);
}

CVH_UT_MessageQ::~CVH_UT_MessageQ() {
    vhTrace(CVH_UT_MESSAGEQ, DBG_DTOR, "CVH_UT_MessageQ");
    Close();
}

STATUS CVH_UT_MessageQ::Open(const CVH_UT_String& strName, WORD wQuota) {
    vhTrace(CVH_UT_MESSAGEQ, DBG_IN, "CVH_UT_MessageQ::Open");
    // A second Open must not leak the handle of the first.
    Close();
    // The name changes only after Close, whose trace still has to name the old queue.
    m_strName = strName;
    std::string strTrace = TraceText(m_strName);
    const char* pszName = m_strName.GetLMBCS();
    if (pszName == nullptr)
        return VHERR_MISSING_ARGUMENT;
    std::string strLMBCSName(pszName);

    // MQCreate yields no handle, so a new queue and an existing one both go on to MQOpen below.
    // Any other status ends the call with the handle still NULLHANDLE.
    STATUS status = MQCreate(strLMBCSName.c_str(), wQuota, 0);
    if (status == NOERROR) {
        vhTrace(CVH_UT_MESSAGEQ, DBG_MSG_QUEUE, "Message Queue \"%s\" Successfully Created.",
                strTrace.c_str());
    } else if (ERR(status) == ERR_MQ_EXISTS) {
        vhTrace(CVH_UT_MESSAGEQ, DBG_MSG_QUEUE, "Queue already created - %s", strTrace.c_str());
    } else {
        vhTraceStatus(CVH_UT_MESSAGEQ, status);
        vhTrace(CVH_UT_MESSAGEQ, DBG_ERROR, "Could not create queue - %s", strTrace.c_str());
        return status;
    }

    status = MQOpen(strLMBCSName.c_str(), 0, &m_hQueue);
    if (status != NOERROR) {
        // Close and GetHandle take NULLHANDLE to mean not open, so a failed open must leave
        // exactly that value.
        m_hQueue = NULLHANDLE;
        vhTraceStatus(CVH_UT_MESSAGEQ, status);
        vhTrace(CVH_UT_MESSAGEQ, DBG_ERROR, "Could not open queue - %s", strTrace.c_str());
        return status;
    }
    vhTrace(CVH_UT_MESSAGEQ, DBG_MSG_QUEUE, "Message Queue \"%s\" Successfully Opened.", strTrace.c_str());
    vhTrace(CVH_UT_MESSAGEQ, DBG_OUT, "CVH_UT_MessageQ::Open");
    return NOERROR;
}

// Can be called repeatedly: the handle is cleared whatever MQClose answers, so the same handle is
// never closed twice. Open and the destructor both rely on this.
void CVH_UT_MessageQ::Close() {
    if (m_hQueue == NULLHANDLE)
        return;
    STATUS status = MQClose(m_hQueue, 0);
    m_hQueue = NULLHANDLE;
    if (status == NOERROR)
        vhTrace(CVH_UT_MESSAGEQ, DBG_MSG_QUEUE, "Message Queue \"%s\" Successfully Closed.",
                TraceText(m_strName).c_str());
    else
        vhTraceStatus(CVH_UT_MESSAGEQ, status);
}

// Only the bytes of the text travel: "stop" goes out as 4 bytes, and MQGetMsg appends the
// terminator on the receiving side. The length is checked before it is narrowed to a WORD.
STATUS CVH_UT_MessageQ::MQSendMsg(const CVH_UT_String& strText, WORD wPriority) {
    CVH_UT_String strCopy(strText);
    const char* pszText = strCopy.GetLMBCS();
    if (pszText == nullptr)
        return VHERR_MISSING_ARGUMENT;
    size_t length = std::char_traits<char>::length(pszText);
    // The translation caps an LMBCS text at 65535 bytes, so this never cuts a longer one silently.
    if (length > MQ_MAX_MSGSIZE)
        return ERR_BAD_PARAM;
    return MQPut(m_hQueue, wPriority, pszText, static_cast<WORD>(length), 0);
}

STATUS CVH_UT_MessageQ::MQSendStructMsg(const void* pRecord, WORD wLength, WORD wPriority) {
    // A null record is accepted only together with length 0.
    if (pRecord == nullptr && wLength != 0)
        return VHERR_MISSING_ARGUMENT;
    return MQPut(m_hQueue, wPriority, static_cast<const char*>(pRecord), wLength, 0);
}

STATUS CVH_UT_MessageQ::MQGetMsg(DWORD dwOptions, DWORD dwTimeout, CVH_UT_String* pstrText) {
    if (pstrText == nullptr)
        return VHERR_MISSING_ARGUMENT;
    // The message is read straight into the string's own buffer. From here on every path must
    // reach ReleaseLMBCSBuffer, so the status is examined only after that call.
    char* pBuffer = pstrText->GetLMBCSBuffer(kMaxTextChars);
    if (pBuffer == nullptr)
        return VHERR_MISSING_ARGUMENT;

    // The read limit is capped at what the 16-bit length can hold (rather than wrapped round) and
    // leaves room for the terminator.
    DWORD dwLimit = static_cast<DWORD>(kMaxTextChars * CVH_String::NativeMaxCharBytes());
    // At 2 bytes per character, for example, 65342 characters would give 130684, which the WORD
    // cast in the MQGet call would cut to a wrong, smaller number.
    if (dwLimit > MQ_MAX_MSGSIZE)
        dwLimit = MQ_MAX_MSGSIZE;
    // The buffer actually granted may be smaller than the limit. With 1000 bytes the limit becomes
    // 999, so a full read still has index 999 for the terminator.
    if (pstrText->GetNarrowSize() > 0 && dwLimit > pstrText->GetNarrowSize() - 1)
        dwLimit = pstrText->GetNarrowSize() - 1;

    WORD wLength = 0;
    STATUS status = MQGet(m_hQueue, pBuffer, static_cast<WORD>(dwLimit), dwOptions, dwTimeout, &wLength);
    // After a failed read, or a reported length beyond the limit, the text is made empty. The
    // terminator write below therefore stays inside the buffer.
    if (status != NOERROR || wLength > dwLimit)
        wLength = 0;
    pBuffer[wLength] = 0;
    pstrText->ReleaseLMBCSBuffer();

    // A read that succeeded without usable text is reported like an empty queue, so NOERROR always
    // comes with at least one byte.
    if (status == NOERROR && wLength == 0)
        return ERR_MQ_EMPTY;
    if (status != NOERROR && !IsQuietReadStatus(status))
        vhTrace(CVH_UT_MESSAGEQ, DBG_ERROR, "MQGet failed on %s: 0x%04X", TraceText(m_strName).c_str(),
                static_cast<unsigned>(status));
    return status;
}

STATUS CVH_UT_MessageQ::MQGetStructMsg(DWORD dwOptions, DWORD dwTimeout, void* pBuffer, WORD* pwLength) {
    if (pBuffer == nullptr || pwLength == nullptr)
        return VHERR_MISSING_ARGUMENT;
    WORD wReceived = 0;
    // *pwLength is passed as the buffer's capacity and overwritten only afterwards. Each return
    // below sets it, to 0 unless a usable message arrived.
    STATUS status = MQGet(m_hQueue, static_cast<char*>(pBuffer), *pwLength, dwOptions, dwTimeout, &wReceived);
    if (status != NOERROR) {
        *pwLength = 0;
        if (!IsQuietReadStatus(status))
            vhTrace(CVH_UT_MESSAGEQ, DBG_ERROR, "MQGet failed on %s: 0x%04X", TraceText(m_strName).c_str(),
                    static_cast<unsigned>(status));
        return status;
    }
    // Every internal message starts with its 16-bit id: anything shorter is no message.
    if (wReceived < sizeof(WORD)) {
        *pwLength = 0;
        return ERR_MQ_EMPTY;
    }
    *pwLength = wReceived;
    return NOERROR;
}

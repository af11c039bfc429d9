// The mail alerts' message texts and report messages, and the program-wide state the host sets.
#include "CVH_UT_MailAlertTexts.h"

#include <new>
#include "notesrt/addin.h"
#include "notesrt/event.h"
#include "CVH_UT_AlertKinds.h"
#include "CVH_UT_MailAlertState.h"
#include "codes/VH_Codes.h"

namespace {

// Loads the wording of the mail alerts into the object, passes report messages to the log or the
// event queue, and holds the one state object that every instance shares. CreateMessageStrings has
// to succeed before LoadMessageTexts, which fills the four text arrays through GetText.
// FreeMessageTexts empties those arrays but keeps the message source, so they can be loaded again.
// The shared report mode is read anew at each ReportMessage call.
constexpr int MSGFILE_USABLE = -2;

// N ties both arrays together at compile time, so out[i] holds the text of numbers[i]. When memory
// runs out, the slots filled so far keep their texts.
template <size_t N>
STATUS LoadTexts(CVH_UT_MailAlertTexts& texts, const STATUS (&numbers)[N],
                 std::array<std::unique_ptr<CVH_UT_String>, N>& out) {
    for (size_t i = 0; i < N; ++i) {
        out[i].reset(new (std::nothrow) CVH_UT_String(texts.GetText(numbers[i])));
        if (!out[i])
            return VHERR_NO_MEMORY;
    }
    return NOERROR;
}

} // namespace

CVH_UT_MailAlertState& vhMailAlertState() {
    // Built on the first call, so it is ready even for callers that run during static
    // initialisation.
    static CVH_UT_MailAlertState state;
    return state;
}

CVH_UT_MailAlertTexts::CVH_UT_MailAlertTexts() = default;

// The cached configurations of the alert kinds stay: they are the program's, not this object's.
CVH_UT_MailAlertTexts::~CVH_UT_MailAlertTexts() = default;

void CVH_UT_MailAlertTexts::SetReportMode(WORD wMode) {
    vhMailAlertState().wReportMode = wMode;
}
WORD CVH_UT_MailAlertTexts::GetReportMode() {
    return vhMailAlertState().wReportMode;
}
void CVH_UT_MailAlertTexts::SetCurrentMemo(CVH_UT_AlertMemo* pMemo) {
    vhMailAlertState().pCurrentMemo = pMemo;
}
CVH_UT_AlertMemo* CVH_UT_MailAlertTexts::GetCurrentMemo() {
    return vhMailAlertState().pCurrentMemo;
}
void CVH_UT_MailAlertTexts::SetServerSpecificCache(std::shared_ptr<CVH_UT_AlertConfig> pCache) {
    CVH_UT_MailAlertState& state = vhMailAlertState();
    state.pServerSpecific = std::move(pCache);
    state.bServerSpecificRequested = FALSE;
}

void CVH_UT_MailAlertTexts::ResetProgramState() {
    // Overwrites the state in place, so references to it stay valid. The memo is only forgotten,
    // not deleted, because the state holds a plain pointer to it.
    vhMailAlertState() = CVH_UT_MailAlertState();
    CVH_UT_AlertKinds::ForgetConfigs();
}

STATUS CVH_UT_MailAlertTexts::CreateMessageStrings() {
    if (m_pMessages)
        return NOERROR;
    m_pMessages.reset(new (std::nothrow) CVH_UT_MsgString(VH_MSG_PROG_EA, TRUE, TRUE));
    if (!m_pMessages)
        return VHERR_NO_MEMORY;
    if (m_pMessages->GetStatus() != MSGFILE_USABLE) {
        // GetText and LoadMessageTexts test only the pointer, so an unusable object must not stay
        // behind. With the pointer null again, a later call makes a new attempt.
        m_pMessages.reset();
        return VHERR_EA_NO_MESSAGE_TEXTS;
    }
    return NOERROR;
}

CVH_UT_String CVH_UT_MailAlertTexts::GetText(STATUS wNumber) {
    return m_pMessages ? m_pMessages->GetMessage(wNumber) : CVH_UT_String();
}

STATUS CVH_UT_MailAlertTexts::LoadMessageTexts() {
    if (!m_pMessages)
        return VHERR_EA_NO_MESSAGE_TEXTS;
    STATUS status = LoadTexts(*this, VH_EA_LABELS, m_pLabels);
    if (status == NOERROR)
        status = LoadTexts(*this, VH_EA_KEYWORDS, m_pKeywords);
    if (status == NOERROR)
        status = LoadTexts(*this, VH_EA_TYPE_TEXTS, m_pTypeTexts);
    if (status == NOERROR)
        status = LoadTexts(*this, VH_EA_ACTION_TEXTS, m_pActionTexts);
    return status;
}

void CVH_UT_MailAlertTexts::FreeMessageTexts() {
    for (auto& p : m_pLabels)
        p.reset();
    for (auto& p : m_pKeywords)
        p.reset();
    for (auto& p : m_pTypeTexts)
        p.reset();
    for (auto& p : m_pActionTexts)
        p.reset();
}

void CVH_UT_MailAlertTexts::ReportMessage(CVH_UT_String& strText) {
    const char* pszText = strText.GetLMBCS();
    if (!pszText)
        return;
    WORD wMode = GetReportMode();
    // Modes 0 and 2 write to the log; any other value, such as 1, takes the event queue path
    // below.
    if (wMode == 0 || wMode == 2) {
        // The text is an argument and not the format, so a percent sign in an object name is
        // printed as it is.
        AddInLogMessageText("%s", 0, pszText);
        return;
    }
    DHANDLE hEntry = NULLHANDLE;
    if (EventEntryAlloc(EVENT_QUEUE_NAME, &hEntry) != NOERROR)
        return;
    if (EventEntryPutText(hEntry, 2, EVENT_QUEUE_NAME, "%s", pszText) == NOERROR)
        EventEntrySubmit(hEntry);
    // Also reached when the text could not be put, so the entry is released on both paths.
    EventEntryFree(hEntry);
}

// The suite's control documents: a changed configuration document is reported to the manager, an
// action profile for this server becomes a message to the task it names.
#include <algorithm>
#include <cctype>
#include <cstring>
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "CVH_EM_Hook.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/vhDebug.h"

namespace {

BOOL Has(NOTEHANDLE hNote, const char* pszItem) {
    return NSFItemIsPresent(hNote, pszItem, static_cast<WORD>(std::strlen(pszItem)));
}

// The conversion cuts the fraction, so 3.9 becomes 3; d starts at 0, so a call that writes nothing
// yields 0. pdValue receives the uncut value, which the trace prints.
long Number(NOTEHANDLE hNote, const char* pszItem, double* pdValue = nullptr) {
    double d = 0;
    NSFItemGetNumber(hNote, pszItem, &d);
    if (pdValue != nullptr)
        *pdValue = d;
    return static_cast<long>(d);
}

// The "WP" flags and the live switch of one on-access action.
struct OnAccessAction {
    // Goes to dwOAVirusOff in the work table's header, 1 for stopped.
    DWORD dwMailStopped;
    // Goes to dwOANotesOff in the same way.
    DWORD dwDocumentsStopped;
    // The antivirus-live state the action asks for, applied only when m_bOtherAddins is set.
    BOOL bLive;
};

} // namespace

void CVH_EM_Hook::GetNoteUnid(NOTEHANDLE hNote, UNID* pUnid) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(hNote, _NOTE_OID, &oid);
    // The UNID is the leading part of the originator ID, so copying just its size leaves out the
    // sequence number and time.
    std::memcpy(pUnid, &oid, sizeof *pUnid);
}

BOOL CVH_EM_Hook::SendUnidMessage(CVH_UT_MessageQ* pQueue, WORD wID, NOTEHANDLE hNote) {
    OA_UNID_MSG msg{};
    msg.wID = wID;
    UNID unid{};
    GetNoteUnid(hNote, &unid);
    std::memcpy(msg.Unid, &unid, sizeof msg.Unid);
    return pQueue->MQSendStructMsg(&msg, sizeof msg, OA_PRIORITY_PROFILE) == NOERROR;
}

void CVH_EM_Hook::NotifyConfigChange(NOTEID NoteID, WORD wOperation) {
    if (!IsReady())
        return;
    // A deletion has its own message; every other operation is reported as an update.
    const OA_HANDLE_MSG msg{wOperation == EM_OP_DELETE ? MSG_CM_CONFIG_DELETED : MSG_CM_CONFIG_UPDATED,
                            NoteID};
    m_pQueueCM->MQSendStructMsg(&msg, sizeof msg, OA_PRIORITY_CONFIG);
}

// TRUE tells that the note was taken as a control document, also when it names another server or
// its action is refused. A deletion or a null handle gives FALSE before any item is read.
BOOL CVH_EM_Hook::HandleActionProfile(NOTEHANDLE hNote, WORD wOperation) {
    if (wOperation == EM_OP_DELETE || hNote == NULLHANDLE)
        return FALSE;
    if (Has(hNote, "UIPRF_ServerName"))
        return TRUE;
    if (!Has(hNote, "PRF_Task"))
        return FALSE;
    char szServer[257] = {};
    NSFItemGetText(hNote, "PRF_Server", szServer, sizeof szServer);
    std::string strServer = szServer;
    std::transform(strServer.begin(), strServer.end(), strServer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Only the note's side is converted here, so m_strServerName must already be in upper case to
    // match.
    if (strServer.empty() || strServer != m_strServerName)
        return TRUE;
    vhTrace(VH_HK_HOOKS, DBG_INFO, "%s", "Note is an Action Profile document");
    double dTask = 0, dAction = 0;
    const long lTask = Number(hNote, "PRF_Task", &dTask);
    const long lAction = Number(hNote, "PRF_Action", &dAction);
    vhTrace(VH_HK_HOOKS, DBG_INFO, "Task %f Action %f on profile document", dTask, dAction);
    // An action of 0, or a fraction below 1 once cut, ends here without a message.
    if (lAction == 0)
        return TRUE;
    switch (lTask) {
    case 0:
    case 3:
    case 4: {
        // Three tasks share one queue and message but differ in the actions they accept: action 1
        // is good for tasks 3 and 4 and refused for task 0.
        const bool bAccepted = lTask == 0   ? (lAction == 3 || lAction == 4)
                               : lTask == 3 ? (lAction == 1 || lAction == 2)
                                            : lAction == 1;
        if (bAccepted)
            SendUnidMessage(m_pQueueOD.get(), MSG_OD_PROFILE, hNote);
        else
            vhTrace(VH_HK_HOOKS, DBG_INFO, "%s", "Invalid action on OD profile document");
        break;
    }
    case 1: {
        static constexpr OnAccessAction kActions[] = {
            {1, 1, FALSE}, {1, 0, FALSE}, {0, 1, TRUE}, {0, 0, TRUE}};
        // Keeps the index below within the four rows; action 3 picks row 2, which stops documents
        // but not mail.
        if (lAction < 1 || lAction > 4) {
            vhTrace(VH_HK_HOOKS, DBG_INFO, "%s", "Invalid action on profile document");
            break;
        }
        const OnAccessAction& action = kActions[lAction - 1];
        // The flags are written before the message goes out, so a reader woken by it finds the new
        // state.
        m_Wip.Header()->dwOAVirusOff = action.dwMailStopped;
        m_Wip.Header()->dwOANotesOff = action.dwDocumentsStopped;
        if (m_bOtherAddins) {
            // Switched only when the state differs, so a repeated profile changes nothing.
            if (!action.bLive && GetAntivirusLive())
                ClearAntivirusLive();
            else if (action.bLive && !GetAntivirusLive())
                SetAntivirusLive();
        }
        SendUnidMessage(m_pQueueOA.get(), MSG_OA_PROFILE, hNote);
        break;
    }
    case 2:
        SendUnidMessage(m_pQueueAU.get(), MSG_AU_PROFILE_AV, hNote);
        break;
    default:
        vhTrace(VH_HK_HOOKS, DBG_INFO, "%s", "Error - invalid task on profile document");
        break;
    }
    return TRUE;
}

void CVH_EM_Hook::HandleSpamActionProfile(NOTEHANDLE hNote, WORD wOperation) {
    if (wOperation == EM_OP_DELETE || hNote == NULLHANDLE || !Has(hNote, "PRF_Requester") ||
        !Has(hNote, "PRF_Requests"))
        return;
    const long lRequester = Number(hNote, "PRF_Requester");
    const long lRequests = Number(hNote, "PRF_Requests");
    // Requester 3 with requests 5 is the one pair accepted without the UNID item.
    if (!Has(hNote, "PRF_Requester_UNID") && !(lRequester == 3 && lRequests == 5))
        return;
    // Requester 3 with requests 4 goes to m_pQueueCM and 2 with 2 to m_pQueueAU; 1 with 2 matches
    // neither and sends nothing.
    if ((lRequester == 1 && lRequests == 1) || (lRequester == 2 && lRequests == 1) ||
        (lRequester == 3 && lRequests >= 3 && lRequests <= 5))
        SendUnidMessage(m_pQueueCM.get(), MSG_CM_SPAM_CONFIG, hNote);
    else if (lRequester == 2 && lRequests == 2)
        SendUnidMessage(m_pQueueAU.get(), MSG_AU_PROFILE_SPAM, hNote);
}

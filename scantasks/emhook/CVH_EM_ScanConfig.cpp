// The hook's configuration requests and the held-mail notice to the scanner.
#include <cstring>
#include "notesrt/nsfitem.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include "CVH_EM_Activities.h"
#include "CVH_EM_Hook.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/text/CVH_UT_NotesMemory.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

inline constexpr WORD EM_PROGID_DYNAMIC = 7;

BOOL CVH_EM_Hook::IsManagerServing() {
    if (!IsReady())
        return FALSE;
    std::lock_guard lock(m_ProbeMutex);
    return !m_ManagerMark.IsOwnerGone();
}

BOOL CVH_EM_Hook::GetScanConfig(const std::string& strPath, WORD wKind, BOOL bForWrite, NOTEID* pConfigNoteID,
                                BOOL* pbScanAll) {
    *pConfigNoteID = 0;
    *pbScanAll = FALSE;
    if (m_pSlots == nullptr)
        return FALSE;
    // The manager's last answer holds until it announces a change or starts again; while it does not
    // serve, nothing is answered, as its requests would fail.
    const CVH_EM_ScanDecisions::Stamp stamp = CVH_EM_ScanDecisions::StampOf(m_pSlots->header);
    const std::string strKey = CVH_EM_ScanDecisions::Key(strPath, wKind, bForWrite);
    EMScanDecision decision;
    if (m_Decisions.Find(stamp, strKey, &decision)) {
        if (!IsManagerServing())
            return FALSE;
    } else {
        if (!AskScanConfig(strPath, wKind, bForWrite, &decision))
            return FALSE;
        m_Decisions.Keep(stamp, strKey, decision);
    }
    *pConfigNoteID = decision.ConfigNoteID;
    *pbScanAll = decision.bScanAll;
    return decision.bScan;
}

// FALSE when the manager gave no answer; a configuration it does not have is an answer (no scan).
BOOL CVH_EM_Hook::AskScanConfig(const std::string& strPath, WORD wKind, BOOL bForWrite,
                                EMScanDecision* pDecision) {
    CVH_CM_Config config;
    {
        std::lock_guard lock(m_ClientMutex);
        // A manager started again since the logon serves a new slot file header.
        if (m_pClient && TimeDateCompare(&m_tdClientStart, &m_pSlots->header.StartTime) != 0)
            m_pClient.reset();
        if (!m_pClient) {
            // A logon waits for the manager to become ready: not in a save or an opening while it
            // is not (mail held at server start waits for the scanner's rescan instead).
            if (!IsReady())
                return FALSE;
            vhTrace(VH_HK_HOOKS, DBG_INFO, "%s", "Logging on to CM");
            try {
                m_pClient = std::make_unique<CVH_CM_OAInterface>(&m_SlotFile);
            } catch (DWORD) {
                return FALSE;
            }
            if (m_pClient->Logon(EM_PROGID_DYNAMIC) != NOERROR) {
                vhTrace(VH_HK_HOOKS, DBG_INFO, "%s", "Failed to logon to CM");
                m_pClient.reset();
                return FALSE;
            }
            m_tdClientStart = m_pSlots->header.StartTime;
            vhTrace(VH_HK_HOOKS, DBG_INFO, "%s", "Logged-On OK");
        }
        STATUS status;
        if (wKind == 1 || wKind == 2) {
            vhTrace(VH_HK_HOOKS, DBG_INFO, "%s", "Getting Email config");
            status = m_pClient->GetEmailConfig(&config);
            if (status != NOERROR)
                vhTrace(VH_HK_HOOKS, DBG_INFO, "%s", "Failed to get Email config");
        } else {
            vhTrace(VH_HK_HOOKS, DBG_INFO, "Getting config by DbPath %s", strPath.c_str());
            status = m_pClient->GetConfigByDbPath(CVH_UT_String(strPath.c_str()), &config);
            if (status != NOERROR)
                vhTrace(VH_HK_HOOKS, DBG_INFO, "%s", "Failed to get config");
        }
        if (status == VHERR_CM_DOC_NOT_FOUND) {
            *pDecision = EMScanDecision{};
            return TRUE;
        }
        if (status != NOERROR)
            return FALSE;
    }
    pDecision->ConfigNoteID = config.GetNoteID();
    vhTrace(VH_HK_HOOKS, DBG_INFO, "Config Note Id is %X", static_cast<unsigned>(pDecision->ConfigNoteID));
    pDecision->bScan = CheckActivities(config, bForWrite, &pDecision->bScanAll);
    return TRUE;
}

void CVH_EM_Hook::SendHeldMail(NOTEID NoteID, NOTEHANDLE hNote, const std::string& strPath) {
    if (!CVH_UT_MailBox::IsDead(hNote))
        return;
    MEMHANDLE hBlock = NULLHANDLE;
    if (m_pSender->AllocRequestBlock(MEM_SHARE, sizeof(OnAccessWorkEntry), &hBlock) != NOERROR)
        return;
    BOOL bFilled;
    {
        CVH_UT_MemLock<OnAccessWorkEntry> lock(hBlock);
        bFilled = lock.Get() != nullptr && OAFillRequest(lock.Get(), m_pTable->GetGeneration(), 0, 0,
                                                         CVH_UT_String(strPath.c_str()), NoteID);
    }
    if (!bFilled) {
        OSMemFree(hBlock);
        return;
    }
    const OA_HANDLE_MSG msg{MSG_OA_DEAD_MAIL, hBlock};
    if (m_pQueueOA->MQSendStructMsg(&msg, sizeof msg, OA_PRIORITY_REQUEST) != NOERROR)
        OSMemFree(hBlock);
}

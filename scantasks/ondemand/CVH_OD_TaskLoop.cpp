// The on-demand task's life: Run, the main loop, the request handlers, the console commands, the
// pause logic, action profiles and the scan thread.
#include <chrono>
#include <clocale>
#include <cstring>
#include <thread>
#include "notesrt/addin.h"
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "notesrt/osmem.h"
#include "scantasks/common/CVH_CM_ConfigCache.h"
#include "scantasks/common/CVH_CM_OAInterface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "CVH_OD_Settings.h"
#include "CVH_OD_Task.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "avengine/CVH_UT_Corvane.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_Messages.h"
#include "base/diag/CVH_UT_MiniDumpHandler.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_ProfileDoc.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// Carries a scan request from the task's queues to the scan thread and back to idle. OnScanRequest
// switches the request queue off and StartScanRequest passes the request on as a memory handle
// over a private queue; ScanThread then starts the workers, runs the job and switches the queue on
// again. Stop, pause and shutdown reach a running scan through m_Flags, so the handlers return
// without waiting for it. Action profiles start their scans by sending an ordinary request to the
// task's own queue, and m_Pending remembers which profile asked.
constexpr WORD kQueueRequests = 2;
constexpr WORD MSG_OD_PROFILE = 0x0014;
constexpr WORD MSG_OD_START_SCAN = 0x006E;
constexpr WORD MSG_DIAG_PING = 0x0104;
constexpr WORD kPingReply[2] = {0x0105, 0x0107};
// Links StartScanRequest, which sends here, with ScanThread, which is the reader.
constexpr const char kStartQueue[] = "KVG$MQ_OD_RO";

// Copies bytes instead of casting the pointer, since a field inside a packed message need not be
// aligned; the handle in a start message sits at offset 2.
WORD Word(const BYTE* p) {
    WORD w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

DWORD Dword(const BYTE* p) {
    DWORD dw;
    std::memcpy(&dw, p, sizeof dw);
    return dw;
}

} // namespace

void CVH_OD_Task::SetTaskStatus(WORD wStatus) {
    // Makes the call harmless before the client exists or has a program ID, as on an early failed
    // start.
    if (m_pClient != nullptr && m_pClient->GetProgID() != 0)
        m_pClient->SetTaskStatus(wStatus);
}

void CVH_OD_Task::OnStartFailed(STATUS) {
    // An instance that was refused the claim must not write a failure over the status of the one
    // that holds it.
    if (m_bInstanceOwned)
        SetTaskStatus(0x3300);
}

void CVH_OD_Task::AfterStartedLine() {
    SetTaskStatus(TASK_STATUS_RUNNING);
}

BOOL CVH_OD_Task::BeforeTurn() {
    // Read again from the slot file's view on each call, so a change of bReady is seen at the next
    // turn.
    return m_pSlotFile->GetView()->header.bReady != 0;
}

// A command the queue set could not take is told and the loop goes on; any other failure ends it.
BOOL CVH_OD_Task::OnQueueFailure(STATUS status) {
    if (status == 0x3767 || status == 0x3768)
        return TRUE;
    SetTaskStatus(static_cast<WORD>(status));
    return FALSE;
}

BOOL CVH_OD_Task::AfterTurn() {
    OD_Sleep(500);
    return TRUE;
}

void CVH_OD_Task::OnLoopEnded() {
    // The scan thread tests this after each wait on its queue and around each scan; OnStopping
    // depends on it to see that thread finish.
    m_Flags.dwScanEnded = 1;
}

void CVH_OD_Task::OnStopping() {
    // Holds the stop back until ScanThread has left its loop, because the objects it uses are torn
    // down afterwards. The job sets the polling pause; without a job it is 20.
    while (m_Flags.dwScanThreadRunning.load() != 0)
        OD_Sleep(m_pJob != nullptr ? m_pJob->GetScanPause() : 20);
    SetTaskStatus(TASK_STATUS_LOGGED_ON);
}

STATUS CVH_OD_Task::OnHighPriority(const BYTE* pMessage) {
    // The first word of a message is its ID. Unknown IDs are ignored with NOERROR so that they
    // cannot look like a failed request.
    switch (Word(pMessage)) {
    case MSG_OD_PROFILE:
        return ProcessActionProfile(pMessage);
    case MSG_DIAG_PING:
        Ping();
        return NOERROR;
    default:
        return NOERROR;
    }
}

void CVH_OD_Task::Ping() {
    // Answering a ping is optional: if the reply queue cannot be opened, the exception ends here
    // and the main loop carries on.
    try {
        CVH_UT_MessageQ queue(CVH_UT_String("KVG$MQ_CM_DIAG"), 0);
        queue.MQSendStructMsg(kPingReply, sizeof kPingReply, 0xFFFF);
    } catch (...) {
    }
}

STATUS CVH_OD_Task::OnScanRequest(const BYTE (&message)[OD_REQUEST_BUFFER]) {
    // One request at a time: a second one that gets here while the first is still in hand is
    // answered with a console line and dropped, not kept for later.
    if (m_Flags.dwScanRequested.load() != 0) {
        Line(Message(0x3790));
        return NOERROR;
    }
    // Switched off before the request is even parsed. From here on, each path must either start a
    // scan, whose end switches the queue on again, or reactivate it below.
    m_Task.Queues()->DeactivateQueue(kQueueRequests);
    SCAN_INFORMATION info{};
    BOOL bScan = OD_ReadScanRequest(message, &info);
    if (bScan && info.dwScanType == OD_SCAN_ONDEMAND) {
        std::lock_guard<std::mutex> lock(m_ProfileLock);
        if (m_Pending.bSet && m_Pending.noteId == info.dwNoteID && m_Pending.wAction == 1) {
            m_pProfiles->ClearAction(m_Pending.unid);
            m_Pending = OD_PENDING_PROFILE{};
            Line(Message(0x3794));
            bScan = FALSE;
        }
    }
    STATUS status = bScan ? StartScanRequest(info) : STATUS(NOERROR);
    // Nothing was handed to the scan thread, so nobody else would switch the queue on again and
    // the task would take no more requests.
    if (!bScan || status != NOERROR)
        m_Task.Queues()->ActivateQueue(kQueueRequests);
    return status;
}

// Copies the request into a Notes memory block and sends its handle. Once the send succeeds the
// block belongs to ScanThread, which frees it; on the failure paths after the allocation it is
// freed here.
STATUS CVH_OD_Task::StartScanRequest(const SCAN_INFORMATION& rInfo) {
    MEMHANDLE hBlock = NULLHANDLE;
    if (OSMemAlloc(0, sizeof rInfo, &hBlock) != NOERROR)
        return 0x3303;
    void* p = OSLockObject(hBlock);
    std::memcpy(p, &rInfo, sizeof rInfo);
    OSUnlockObject(hBlock);
    // Two bytes of ID and four of handle, packed by hand: a struct of WORD and DWORD would
    // normally be padded to 8 bytes, and ScanThread accepts a length of exactly 6.
    BYTE message[6];
    const WORD wId = MSG_OD_START_SCAN;
    const DWORD dwHandle = hBlock;
    std::memcpy(message, &wId, sizeof wId);
    std::memcpy(message + 2, &dwHandle, sizeof dwHandle);
    try {
        CVH_UT_MessageQ queue(CVH_UT_String(kStartQueue), 0);
        if (STATUS status = queue.MQSendStructMsg(message, sizeof message, 0xFFFF); status != NOERROR) {
            OSMemFree(hBlock);
            return status;
        }
    } catch (...) {
        OSMemFree(hBlock);
        return 0x3303;
    }
    m_Flags.dwScanRequested = 1;
    return NOERROR;
}

// Handles a message that names a profile document by the UNID at byte 2. Task and action are read
// from that document, and a profile that cannot be read is passed over without an error. Tasks 0
// and 3 share actions 1 to 4 (stop, start, pause, resume), while task 4 knows just action 1, a
// quarantine rescan.
STATUS CVH_OD_Task::ProcessActionProfile(const BYTE* pMessage) {
    UNID unid;
    std::memcpy(&unid, pMessage + 2, sizeof unid);
    double dTask = 0, dAction = 0;
    NOTEID noteId = 0;
    if (m_pProfiles->ReadProfile(unid, &dTask, &dAction, &noteId) != NOERROR)
        return NOERROR;
    const WORD wTask = static_cast<WORD>(dTask), wAction = static_cast<WORD>(dAction);
    if (wTask == 0 || wTask == 3) {
        switch (wAction) {
        case 1: {
            std::lock_guard<std::mutex> lock(m_ProfileLock);
            // Both halves are needed: a request must be in hand and it must be for this note ID. A
            // stop for configuration A therefore leaves a running scan of configuration B alone.
            const BOOL bRunning = m_Flags.dwScanRequested.load() != 0 && m_pJob->GetNoteID() == noteId;
            if (m_Pending.bSet) {
                if (bRunning && m_Pending.noteId == noteId) {
                    StopScanning();
                    m_pProfiles->ClearAction(unid);
                    m_Pending = OD_PENDING_PROFILE{};
                }
            } else {
                if (bRunning)
                    StopScanning();
                m_pProfiles->ClearAction(unid);
            }
            return NOERROR;
        }
        case 2: {
            {
                // Recorded before the request is sent, so it is in place when the scan ends and
                // DropPendingProfile looks for it. The inner block lets go of the lock before the
                // send.
                std::lock_guard<std::mutex> lock(m_ProfileLock);
                m_Pending = OD_PENDING_PROFILE{TRUE, wTask, wAction, noteId, unid};
            }
            BYTE message[6];
            const WORD wId = MSG_OD_SCAN;
            std::memcpy(message, &wId, sizeof wId);
            std::memcpy(message + 2, &noteId, sizeof noteId);
            // Goes to the task's own request queue, so a profile's scan passes the same
            // one-at-a-time check in OnScanRequest as any other.
            CVH_UT_MessageQ queue(CVH_UT_String("KVG$MQ_OD"), 0);
            return queue.MQSendStructMsg(message, sizeof message, 1);
        }
        case 3:
            PauseScanning(TRUE);
            return NOERROR;
        case 4:
            PauseScanning(FALSE);
            return NOERROR;
        default:
            return NOERROR;
        }
    }
    if (wTask == 4 && wAction == 1) {
        {
            std::lock_guard<std::mutex> lock(m_ProfileLock);
            m_Pending = OD_PENDING_PROFILE{TRUE, wTask, wAction, 0, unid};
        }
        // The ID alone is the whole message, as a quarantine rescan has no note to name.
        const WORD wId = MSG_OD_QUARANTINE_RESCAN;
        CVH_UT_MessageQ queue(CVH_UT_String("KVG$MQ_OD"), 0);
        return queue.MQSendStructMsg(&wId, sizeof wId, 1);
    }
    return NOERROR;
}

void CVH_OD_Task::SetScanPaused(BOOL bPaused) {
    // Asking for the state already in force does nothing, so a repeated pause does not touch the
    // queue or the status again.
    if ((m_Flags.dwPaused.load() != 0) == (bPaused != FALSE))
        return;
    m_Flags.dwPaused = bPaused ? 1 : 0;
    if (bPaused) {
        m_Task.Queues()->DeactivateQueue(kQueueRequests);
        SetStatusText(0x3774);
        SetTaskStatus(TASK_STATUS_PAUSED);
        return;
    }
    // With a scan in hand the queue stays off, and the scan thread switches it on when that scan
    // ends. If the scan ended during the pause, the thread left the queue off because dwPaused was
    // 1, and dwScanRequested is 0 by now, so it is switched on here.
    if (m_Flags.dwScanRequested.load() == 0) {
        m_Task.Queues()->ActivateQueue(kQueueRequests);
        SetStatusText(0x3347);
    } else {
        SetStatusText(m_dwRunningType == OD_SCAN_OA_RESCAN    ? 0x3772
                      : m_dwRunningType == OD_SCAN_QUARANTINE ? 0x3773
                                                              : 0x3771);
    }
    SetTaskStatus(TASK_STATUS_RUNNING);
}

void CVH_OD_Task::StopScanning() {
    // Just raises the flag and returns; the job sees it through its pointer to m_Flags. ScanThread
    // lowers it when the scan reports VHMSG_OD_SCAN_STOPPED.
    m_Flags.dwStopScan = 1;
}

void CVH_OD_Task::PauseScanning(BOOL bPause) {
    // During an update neither pause nor resume from the user takes effect; both are traced and
    // dropped, not remembered.
    if (m_ControlValues.bPausedForUpdate.load()) {
        vhTrace(VHXODSCAN, DBG_INFO,
                bPause ? "CmdPauseScanning() Not pausing due to AutoUpdate"
                       : "CmdResumeScanning() Not resuming due to AutoUpdate");
        return;
    }
    SetScanPaused(bPause);
}

void CVH_OD_Task::Help() {
    // At most seven lines, 0x3769 to 0x376F. The first empty text ends the list, so a shorter help
    // needs no change here.
    for (WORD w = 0x3769; w <= 0x376F; ++w) {
        const CVH_UT_String strText = Message(w);
        if (strText.IsEmpty())
            break;
        Line(strText);
    }
}

void CVH_OD_Task::About() {
    for (WORD w = 0x3777; w <= 0x377C; ++w) {
        const CVH_UT_String strText = Message(w);
        if (strText.IsEmpty())
            break;
        CVH_UT_String strLine = strText;
        // The text comes from the message catalogue and serves as a format only if it takes
        // exactly one string; otherwise it is printed as it stands, since a mismatched format
        // would read arguments that are not there.
        if (w == 0x3779 && m_pEngine != nullptr && vhFormatMatches(strText.GetWide(), "s"))
            strLine.Format(256, strText.GetWide(), CVH_UT_String(m_pEngine->GetEngineVersion()).GetWide());
        else if (w == 0x377A && m_pEngine != nullptr && vhFormatMatches(strText.GetWide(), "s"))
            strLine.Format(256, strText.GetWide(),
                           CVH_UT_String(OD_DatText(m_pEngine->GetDatVersion()).c_str()).GetWide());
        Line(strLine);
    }
    Line(Message(0x3777));
}

STATUS CVH_OD_Task::OnCommand(WORD wCommand, CVH_UT_String*) {
    // The numbers are those of the command table in kDescription, and both must change together.
    switch (wCommand) {
    case 1:
        StopScanning();
        break;
    case 2:
        PauseScanning(TRUE);
        break;
    case 3:
        PauseScanning(FALSE);
        break;
    case 4:
        Help();
        break;
    case 5:
        About();
        break;
    default:
        Line(Message(0x333E));
        Help();
        break;
    }
    return NOERROR;
}

// The profile's request is removed once the scan it asked for has ended.
void CVH_OD_Task::DropPendingProfile(BOOL) {
    // Runs on the scan thread while the main thread may be handling another profile, hence the
    // lock around both the test and the reset.
    std::lock_guard<std::mutex> lock(m_ProfileLock);
    if (!m_Pending.bSet)
        return;
    m_pProfiles->ClearAction(m_Pending.unid);
    m_Pending = OD_PENDING_PROFILE{};
}

// Runs on the scan thread and returns when the job's StartScan does. The job must be told its type
// and note before that call, and an unknown type leaves with 0x3770 before the job is touched.
STATUS CVH_OD_Task::RunScan(const SCAN_INFORMATION& rInfo) {
    m_dwRunningType = rInfo.dwScanType;
    switch (rInfo.dwScanType) {
    case OD_SCAN_ONDEMAND:
        vhTrace(VHXODSCAN, DBG_INFO, "Starting an on-demand scan");
        m_pJob->SetScanInformation(OD_SCAN_ONDEMAND, rInfo.dwNoteID);
        SetStatusText(0x3771);
        break;
    case OD_SCAN_OA_RESCAN:
        vhTrace(VHXODSCAN, DBG_INFO, "Starting a on-access rescan");
        m_pJob->SetScanInformation(OD_SCAN_OA_RESCAN, rInfo.dwRequest, rInfo.dwNoteID, rInfo.tdWindowStart,
                                   rInfo.tdWindowEnd);
        SetStatusText(0x3772);
        break;
    case OD_SCAN_QUARANTINE:
        vhTrace(VHXODSCAN, DBG_INFO, "Starting a quarantine scan");
        m_pJob->SetScanInformation(OD_SCAN_QUARANTINE);
        SetStatusText(0x3773);
        break;
    default:
        return 0x3770;
    }
    const STATUS status = m_pJob->StartScan();
    SetStatusText(0x3347);
    // Profiles ask for on-demand and quarantine scans but not for on-access rescans, so a rescan
    // that happens to end first must leave the pending profile in place.
    if (rInfo.dwScanType != OD_SCAN_OA_RESCAN)
        DropPendingProfile(TRUE);
    return status;
}

void CVH_OD_Task::ScanThread() {
    std::unique_ptr<CVH_UT_MessageQ> pQueue;
    try {
        // A failure here returns before dwScanThreadRunning is set, so OnStopping does not wait
        // for a thread that never got going.
        pQueue = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(kStartQueue), 0);
    } catch (...) {
        return;
    }
    m_Flags.dwScanThreadRunning = 1;
    for (;;) {
        BYTE buffer[26] = {};
        // Both the room offered and the length received, so it has to be set anew for each call.
        WORD wLength = sizeof buffer;
        // The timeout of 200 brings the loop round without a message, so that it notices
        // dwScanEnded.
        const STATUS received = pQueue->MQGetStructMsg(MQ_WAIT_FOR_MSG, 200, buffer, &wLength);
        if (ERR(received) == ERR_MQ_QUITTING || m_Flags.dwScanEnded.load() != 0)
            break;
        // Timeouts come through here too, as do messages of another ID or length; their bytes must
        // not be taken for a memory handle.
        if (received != NOERROR || Word(buffer) != MSG_OD_START_SCAN || wLength != 6)
            continue;
        const MEMHANDLE hBlock = Dword(buffer + 2);
        SCAN_INFORMATION info{};
        if (void* p = OSLockObject(hBlock); p != nullptr) {
            std::memcpy(&info, p, sizeof info);
            OSUnlockObject(hBlock);
        }
        // The request is now in info, so the block can go before the long wait and the scan.
        OSMemFree(hBlock);
        // Holds an accepted request back while an update is going on and looks again every second.
        // The job's Paused() is called anew each round, and dwScanEnded breaks the wait so a
        // shutdown is not held up by an update.
        for (;;) {
            m_pJob->Paused();
            if (m_Flags.dwScanEnded.load() != 0 || !m_ControlValues.bPausedForUpdate.load())
                break;
            OD_Sleep(1000);
        }
        if (m_Flags.dwScanEnded.load() != 0)
            break;
        STATUS result = NOERROR;
        try {
            // Workers live for one scan. The call is inside the try, so if it throws, StopWorkers
            // below still runs.
            m_pThreadMgr->StartWorkers(m_wMinWorkers, m_wMaxWorkers);
            result = RunScan(info);
        } catch (const CVH_UT_Exception& e) {
            result = e.GetStatus();
        } catch (DWORD dwStatus) {
            result = static_cast<STATUS>(dwStatus);
        } catch (WORD wStatus) {
            result = wStatus;
        }
        if (result != NOERROR) {
            // The stop has done its work; left at 1, it would carry over to the next scan.
            if (result == VHMSG_OD_SCAN_STOPPED)
                m_Flags.dwStopScan = 0;
            Line(Message(result));
        }
        // Cleared before the queue is switched on, otherwise the next request could still meet the
        // flag and be turned away by OnScanRequest.
        m_Flags.dwScanRequested = 0;
        m_pThreadMgr->StopWorkers();
        if (m_Flags.dwScanEnded.load() != 0) {
            Line(Message(0x3792));
            break;
        }
        // During a pause the queue stays off, and SetScanPaused switches it on at resume.
        if (m_Flags.dwPaused.load() == 0)
            m_Task.Queues()->ActivateQueue(kQueueRequests);
    }
    // OnStopping waits for this, so nothing after it may use the task's scan objects.
    m_Flags.dwScanThreadRunning = 0;
}

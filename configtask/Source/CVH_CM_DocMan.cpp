// The document manager's start and stop: the slot file, the take-over from a manager that died,
// the index and the threads.
#include "configtask/Include/CVH_CM_DocMan.h"

#include "notesrt/addin.h"
#include "notesrt/ostime.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "configtask/Include/CVH_CM_TaskFlags.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// The running flags the stop waits for, with the marks and the entries of their tasks.
struct TaskFlag {
    DWORD ConfigSlotFileHeader::*pFlag;
    const char* pszMark;
    WORD wEntry;
};
constexpr TaskFlag kWaitedFlags[] = {{&ConfigSlotFileHeader::dwOnAccessRunning, CM_MARK_ONACCESS, PROGID_OA},
                                     {&ConfigSlotFileHeader::dwOnDemandRunning, CM_MARK_ONDEMAND, PROGID_OD},
                                     {&ConfigSlotFileHeader::dwUpdateRunning, CM_MARK_UPDATE, PROGID_AU}};

DWORD MutexWaitMs() {
    LONG lSeconds = CVH_UT_Session::GetEnvironmentLong(CVH_UT_String(TALVEX_CMCONFIG_TIMEOUT));
    if (lSeconds <= 0)
        lSeconds = CM_DEFAULT_TIMEOUT;
    const DWORD dwMs = static_cast<DWORD>(lSeconds) * 1000 / 3;
    return dwMs > CM_MIN_MUTEX_WAIT ? dwMs : CM_MIN_MUTEX_WAIT;
}

} // namespace

CVH_CM_DocMan::CVH_CM_DocMan(CVH_UT_MsgString* pMessages, BOOL bOnAccessLoaded)
    : CVH_CM_LocalCache(pMessages), m_bOnAccessLoaded(bOnAccessLoaded), m_Scheduler(pMessages) {}

CVH_CM_DocMan::~CVH_CM_DocMan() {
    Terminate();
}

void CVH_CM_DocMan::Report(STATUS status) {
    vhTraceStatus(CVH_CM_DOCMAN, status);
    ConsoleLine(Message(VHMSG_CM_PROGRAM) + " " + Message(status));
}

STATUS CVH_CM_DocMan::OpenSlotFile() {
    m_pFile = std::make_unique<CVH_CM_SlotFile>();
    if (STATUS status = m_pFile->Open(); status != NOERROR)
        return status;
    vhTrace(CVH_CM_DOCMAN, DBG_INFO, "SMFile is %s", CM_SLOTFILE_NAME);
    m_pMutex = std::make_unique<CVH_UT_Mutex>(CVH_UT_String(CM_SLOTFILE_MUTEX), MutexWaitMs());
    return NOERROR;
}

BOOL CVH_CM_DocMan::SettleTaskFlags(BOOL bRecovering, CVH_CM_SlotMark* pEntryMarks) {
    ConfigSlotFileHeader& header = m_pHeader->header;
    BOOL bAllClear = TRUE;
    for (const TaskFlag& flag : kWaitedFlags) {
        volatile DWORD& dwFlag = header.*flag.pFlag;
        if (dwFlag == 0)
            continue;
        switch (CM_RunningFlagHolder(flag.pszMark, flag.wEntry, pEntryMarks)) {
        case CM_FlagHolder::Gone: // a task that died with its flag set never clears it
            vhTrace(CVH_CM_DOCMAN, DBG_INFO, "Running flag of a task that is gone (%s) cleared",
                    flag.pszMark);
            dwFlag = 0;
            break;
        case CM_FlagHolder::Starting:
            // Beside a dead manager it waits for this one, not the other way round; on this
            // manager's own stop it ends without logging on, or it has logged off already.
            bAllClear = bAllClear && bRecovering;
            break;
        case CM_FlagHolder::Serving:
            bAllClear = FALSE;
            break;
        }
    }
    // The reporter is not waited for, but a dead one's flag would keep a new one out.
    if (bRecovering && header.dwReporterRunning != 0 && CVH_CM_RunningMark::IsOwnerGone(CM_MARK_REPORTER))
        header.dwReporterRunning = 0;
    return bAllClear;
}

void CVH_CM_DocMan::WaitForTasks(BOOL bRecovering) {
    CVH_CM_SlotMark entryMarks;
    for (DWORD dwTurn = 0; dwTurn < CM_STOP_WAIT_TURNS; ++dwTurn) {
        CM_SleepMs(CM_STOP_WAIT_MS);
        if (SettleTaskFlags(bRecovering, &entryMarks))
            break;
    }
}

BOOL CVH_CM_DocMan::RecoverFromDeadManager() {
    ConfigSlotFileHeader& header = m_pHeader->header;
    if (header.bStopping == 0) {
        // Its tasks never saw the ready byte drop and still serve: they go on with this manager, and
        // only the flags of those that died with it are cleared.
        vhTrace(CVH_CM_DOCMAN, DBG_INFO, "%s",
                "The last manager died serving: its running tasks are taken over");
        CVH_CM_SlotMark entryMarks;
        SettleTaskFlags(TRUE, &entryMarks);
        return TRUE;
    }
    vhTrace(CVH_CM_DOCMAN, DBG_INFO, "%s", "The last manager ended without its stop: finishing it");
    header.bReady = 0;
    WaitForTasks(TRUE);
    header.bStopping = 0;
    return FALSE;
}

void CVH_CM_DocMan::ResetSlotFile(BOOL bKeepLive) {
    ConfigSlotFileHeader& header = m_pHeader->header;
    CVH_CM_SlotMark entryMarks;
    m_pMutex->Lock();
    OSCurrentTIMEDATE(&header.StartTime);
    // An on-access task that already runs never clears the byte again: it is not set for it.  Its
    // status is written under "SL" before it clears the byte, so no start slips between the two.
    const ConfigRequestSlot& onAccess = m_pHeader->slots[PROGID_OA - 1];
    const BOOL bOnAccessRuns = onAccess.wTaskStatus == TASK_STATUS_RUNNING && !entryMarks.IsFree(PROGID_OA);
    if (header.bOnAccessLoadPending == 0 && m_bOnAccessLoaded && !bOnAccessRuns)
        header.bOnAccessLoadPending = 1;
    header.wNumSlots = MAX_NUM_SLOTS;
    header.wQueueHead = header.wQueueTail = 0;
    for (WORD wEntry = 1; wEntry <= MAX_NUM_SLOTS; ++wEntry) {
        ConfigRequestSlot& slot = m_pHeader->slots[wEntry - 1];
        // A live owner keeps its entry (and its mark); what it had asked is dropped with the queue,
        // and its wait ends on the emptied code.
        if (!bKeepLive || slot.wTaskStatus == TASK_STATUS_STOPPED || entryMarks.IsFree(wEntry))
            slot.wTaskStatus = TASK_STATUS_STOPPED;
        slot.wNextIndex = 0;
        slot.wCode = 0;
    }
    m_pMutex->Unlock();
    m_Unanswered.clear();
}

STATUS CVH_CM_DocMan::Initialise() {
    CVH_UT_TraceScope trace(CVH_CM_DOCMAN, "CVH_CM_DocMan::Initialise");
    STATUS status = NOERROR;
    try {
        m_pQueue = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(CM_QUEUE_NAME), WORD(0));
        if (status = OpenSlotFile(); status != NOERROR) {
            Report(status);
            return status;
        }
        ConfigSlotFile* pView = m_pFile->GetView();
        // The mark, not the ready byte, tells a live manager from one that died serving.
        BOOL bAbandoned = FALSE;
        BOOL bTakeOver = FALSE;
        status = m_Mark.Take(&bAbandoned);
        if (status == NOERROR && (pView->header.bReady != 0 || pView->header.bStopping != 0)) {
            m_pHeader = pView;
            bTakeOver = RecoverFromDeadManager();
        } else if (status != NOERROR) {
            if (status == VHERR_CM_MARK_HELD)
                status = VHERR_CM_ALREADY_RUNNING;
            Report(status);
            return status;
        }
        m_pHeader = pView;
        m_pSlots = pView->slots;
        ResetSlotFile(bTakeOver);

        if (status = OpenDatabases(); status != NOERROR)
            return status; // reported by the index
        if (status = m_Scheduler.Initialise(GetAVDb(), GetASDb()); status != NOERROR)
            return status; // reported by the scheduler
        if (IsProductInstalled(VH_PRODUCT_ANTISPAM))
            InitSpamSettings();
        if (status = InitialiseConfig(&m_Scheduler); status != NOERROR)
            return status;
        if (!m_Scheduler.Start()) {
            Report(VHERR_CM_NO_SCHEDULER);
            return VHERR_CM_NO_SCHEDULER;
        }
        if (status = m_Diagnostics.Initialise(this); status != NOERROR)
            return status; // reported by the diagnostics
        if (!m_Diagnostics.Start()) {
            Report(VHERR_CM_NO_DIAGNOSTICS);
            return VHERR_CM_NO_DIAGNOSTICS;
        }
        m_pMutex->Lock();
        m_pHeader->header.bReady = 1;
        m_pMutex->Unlock();
    } catch (WORD w) {
        status = w;
    } catch (DWORD dw) {
        status = static_cast<STATUS>(dw);
    } catch (const CVH_UT_Exception& e) {
        status = e.GetStatus();
    }
    if (status != NOERROR)
        Report(status);
    return status;
}

WORD CVH_CM_DocMan::GetTaskStatus(WORD wEntry) const {
    if (m_pSlots == nullptr || wEntry == 0 || wEntry > MAX_NUM_SLOTS)
        return TASK_STATUS_STOPPED;
    return m_pSlots[wEntry - 1].wTaskStatus;
}

void CVH_CM_DocMan::Terminate() {
    CVH_UT_TraceScope trace(CVH_CM_DOCMAN, "CVH_CM_DocMan::Terminate");
    m_Diagnostics.Terminate();
    m_Scheduler.Terminate();
    if (m_pHeader != nullptr) {
        ConfigSlotFileHeader& header = m_pHeader->header;
        header.bReady = 0;
        header.bStopping = 1;
        TimeConstant(TIMEDATE_MINIMUM, &header.StartTime);
        WaitForTasks(FALSE);
        header.bStopping = 0;
    }
    m_Mark.Release();
    m_pHeader = nullptr;
    m_pSlots = nullptr;
    m_pMutex.reset();
    m_pFile.reset();
    m_pQueue.reset();
}

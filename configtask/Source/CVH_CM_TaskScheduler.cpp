// The scheduler's thread: it walks the schedule entries every 6 seconds while walking is on and
// sends each due entry's request to the on-demand scanner or the auto-update task.
#include "configtask/Include/CVH_CM_TaskScheduler.h"

#include <pthread.h>
#include <cstring>
#include "notesrt/addin.h"
#include "notesrt/init.h"
#include "notesrt/ostime.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// The requests: to the on-demand scanner, and to the auto-update task.
constexpr WORD MSG_OD_SCAN = 0x128;
constexpr WORD MSG_AU_UPDATE_AV = 0x132;
constexpr WORD MSG_AU_UPDATE_SPAM = 0x133;
constexpr const char kODQueue[] = "KVG$MQ_OD";
constexpr const char kAUQueue[] = "KVG$MQ_AU";
constexpr WORD kProgramName = 0x3765;
constexpr WORD kSendPriority = 1;
constexpr DWORD kLookMs = 1000;

TIMEDATE Now() {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    return now;
}

} // namespace

CVH_CM_TaskScheduler::CVH_CM_TaskScheduler(CVH_UT_MsgString* pMessages) : m_pMessages(pMessages) {
    CVH_UT_TraceScope trace(CVH_CM_SCHEDULER, "CVH_CM_Scheduler::CVH_CM_Scheduler");
}

CVH_CM_TaskScheduler::~CVH_CM_TaskScheduler() {
    Terminate();
}

CVH_UT_String CVH_CM_TaskScheduler::Message(WORD wMessage) const {
    return m_pMessages != nullptr ? m_pMessages->GetMessage(wMessage) : CVH_UT_String();
}

void CVH_CM_TaskScheduler::Console(const CVH_UT_String& strLine) {
    CVH_UT_String strCopy(strLine);
    const char* psz = strCopy.GetNative();
    AddInLogMessageText("%s", NOERROR, psz != nullptr ? psz : "");
}

void CVH_CM_TaskScheduler::ConversionFailed() {
    Console(Message(VHMSG_CM_SCHED_NO_LOCAL_TIME));
}

void CVH_CM_TaskScheduler::NoMarkedDay() {
    Console(CVH_UT_String("Scheduler : Unable to determine month of next run"));
}

STATUS CVH_CM_TaskScheduler::Initialise(const CVH_UT_Db& AVDb, const CVH_UT_Db& ASDb) {
    CVH_UT_TraceScope trace(CVH_CM_SCHEDULER, "CVH_CM_Scheduler::Initialise");
    // No handles of its own on the two databases: nothing here reads them, and a second handle on
    // a database in this process keeps the index's handle from seeing what other processes save
    // later (a document changed by the administrator would be rebuilt from its old items).
    (void)AVDb;
    (void)ASDb;
    STATUS status = NOERROR;
    if (!m_bThread) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &CVH_CM_TaskScheduler::Main, this) != 0) {
            status = VHERR_CM_SCHED_NO_THREAD;
        } else {
            pthread_detach(thread);
            m_bThread = TRUE;
        }
    }
    if (status != NOERROR) {
        vhTraceStatus(CVH_CM_SCHEDULER, status);
        Console(Message(kProgramName) + " " + Message(VHERR_CM_SCHED_NO_THREAD));
    }
    return status;
}

BOOL CVH_CM_TaskScheduler::WaitForThread() {
    for (int nSeconds = 0; m_nState.load() == CM_SCHED_CREATED; ++nSeconds) {
        if (!m_bThread || nSeconds >= CM_SCHED_SWITCH_WAIT_SECONDS)
            return FALSE;
        CM_SleepMs(kLookMs);
    }
    return TRUE;
}

BOOL CVH_CM_TaskScheduler::Start() {
    if (!WaitForThread())
        return FALSE;
    int nState = m_nState.load();
    // Only a running thread is switched: an ended one stays ended.
    while (nState == CM_SCHED_IDLE || nState == CM_SCHED_WALKING) {
        if (m_nState.compare_exchange_weak(nState, CM_SCHED_WALKING)) {
            m_dwStartup = 0;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CVH_CM_TaskScheduler::Stop() {
    if (!WaitForThread())
        return FALSE;
    int nState = m_nState.load();
    while (nState == CM_SCHED_IDLE || nState == CM_SCHED_WALKING)
        if (m_nState.compare_exchange_weak(nState, CM_SCHED_IDLE))
            return TRUE;
    return FALSE;
}

STATUS CVH_CM_TaskScheduler::Terminate() {
    CVH_UT_TraceScope trace(CVH_CM_SCHEDULER, "CVH_CM_Scheduler::Terminate");
    if (!m_bThread)
        return NOERROR;
    // Also a thread that has not yet reported: it then never walks.
    int nState = m_nState.load();
    while (nState != CM_SCHED_ENDED && nState != CM_SCHED_STOPPING)
        if (m_nState.compare_exchange_weak(nState, CM_SCHED_STOPPING))
            break;
    while (m_nState.load() != CM_SCHED_ENDED)
        CM_SleepMs(CM_THREAD_POLL_MS);
    m_bThread = FALSE;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Entries.clear();
    }
    return NOERROR;
}

void* CVH_CM_TaskScheduler::Main(void* pThis) {
    static_cast<CVH_CM_TaskScheduler*>(pThis)->Run();
    return nullptr;
}

void CVH_CM_TaskScheduler::Run() {
    CVH_UT_TraceScope trace(CVH_CM_SCHEDULER, "Scheduler main loop - ScanConfigs()");
    const BOOL bNotes = NotesInitThread() == NOERROR;
    TIMEDATE lastWalk = Now();
    int nCreated = CM_SCHED_CREATED;
    m_nState.compare_exchange_strong(nCreated, CM_SCHED_IDLE);
    for (;;) {
        const int nState = m_nState.load();
        if (nState <= CM_SCHED_ENDED)
            break;
        if (nState == CM_SCHED_IDLE) {
            CM_SleepMs(kLookMs);
            continue;
        }
        const TIMEDATE now = Now();
        const LONG lSince = TimeDateDifference(&now, &lastWalk);
        // A clock set back walks at once rather than after the difference.
        if (lSince >= 0 && lSince < CM_SCHED_WALK_SECONDS) {
            CM_SleepMs(kLookMs);
            continue;
        }
        lastWalk = WalkEntries();
    }
    if (bNotes)
        NotesTermThread();
    // Last: Terminate may release everything once it reads the end.
    m_nState = CM_SCHED_ENDED;
}

TIMEDATE CVH_CM_TaskScheduler::WalkEntries() {
    std::lock_guard<std::mutex> lock(m_Lock);
    // One time for the whole walk: entries due at the same moment go out in list order even when the
    // walk runs across that moment (taken anew for each entry, a later entry could be sent first and
    // an earlier one only on the next walk).
    const TIMEDATE now = Now();
    for (Entry& entry : m_Entries) {
        TIMEDATE due;
        entry.pConfig->GetNextEvent(&due);
        while (TimeDateCompare(&now, &due) >= 0) {
            if (Send(*entry.pConfig) != NOERROR) {
                // It stays due: the next walk tries again.
                if (!entry.bFailing) {
                    CVH_UT_String strFormat = Message(VHMSG_CM_SCHED_SEND_FAILED);
                    const CVH_UT_String strQueue(entry.pConfig->IsScan() ? kODQueue : kAUQueue);
                    CVH_UT_String strLine;
                    if (vhFormatMatches(strFormat.GetWide(), "s"))
                        strLine.Format(1024, strFormat.GetWide(), strQueue.GetWide());
                    else
                        strLine = strFormat + " " + strQueue;
                    Console(Message(kProgramName) + " " + strLine);
                }
                entry.bFailing = TRUE;
                break;
            }
            entry.bFailing = FALSE;
            const TIMEDATE sent = due;
            entry.pConfig->CalcNextEvent(&sent);
            entry.pConfig->GetNextEvent(&due);
            if (TimeDateCompare(&due, &sent) <= 0) {
                vhTrace(CVH_CM_SCHEDULER, DBG_ERROR, "The schedule of note %X does not move on",
                        entry.pConfig->GetNoteID());
                break;
            }
        }
    }
    return now;
}

STATUS CVH_CM_TaskScheduler::Send(const CVH_CM_SchedConfig& entry) {
    BYTE message[6];
    WORD wLength = 6;
    const WORD wId = entry.IsScan()         ? MSG_OD_SCAN
                     : !entry.IsServerDoc() ? MSG_AU_UPDATE_AV
                                            : MSG_AU_UPDATE_SPAM;
    const NOTEID NoteID = entry.GetNoteID();
    std::memcpy(message, &wId, sizeof wId);
    std::memcpy(message + 2, &NoteID, sizeof NoteID);
    if (wId == MSG_AU_UPDATE_SPAM)
        wLength = 2;
    try {
        CVH_UT_MessageQ queue(CVH_UT_String(entry.IsScan() ? kODQueue : kAUQueue), 0);
        const STATUS status = queue.MQSendStructMsg(message, wLength, kSendPriority);
        if (status != NOERROR)
            vhTraceStatus(CVH_CM_SCHEDULER, status);
        return status;
    } catch (WORD wStatus) {
        vhTraceStatus(CVH_CM_SCHEDULER, wStatus);
        return wStatus;
    }
}

void CVH_CM_TaskScheduler::DeleteSchedConfig(NOTEID NoteID) {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
        if (it->pConfig->GetNoteID() == NoteID) {
            m_Entries.erase(it);
            return;
        }
    }
}

BOOL CVH_CM_TaskScheduler::IsScheduled(NOTEID NoteID) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const Entry& entry : m_Entries)
        if (entry.pConfig->GetNoteID() == NoteID)
            return TRUE;
    return FALSE;
}

BOOL CVH_CM_TaskScheduler::GetNextEvent(NOTEID NoteID, TIMEDATE* pNext) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const Entry& entry : m_Entries) {
        if (entry.pConfig->GetNoteID() == NoteID) {
            entry.pConfig->GetNextEvent(pNext);
            return TRUE;
        }
    }
    return FALSE;
}

size_t CVH_CM_TaskScheduler::GetEntryCount() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Entries.size();
}

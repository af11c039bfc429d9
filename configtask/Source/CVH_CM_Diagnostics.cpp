// The diagnostics thread: its start and stop through the state word, the administrators, and the
// turns of checks and pings.  Only a stop ends the thread: a failing check or memo is traced and the
// next turn comes.
#include "configtask/Include/CVH_CM_Diagnostics.h"

#include <pthread.h>
#include <time.h>

#include <new>
#include "notesrt/addin.h"
#include "notesrt/init.h"
#include "notesrt/ostime.h"
#include "configtask/Include/CVH_CM_DiagDisk.h"
#include "configtask/Include/CVH_CM_DiagFiles.h"
#include "configtask/Include/CVH_CM_DiagPing.h"
#include "configtask/Include/CVH_CM_DiagReport.h"
#include "configtask/Include/CVH_CM_DocMan.h"
#include "ConfigMgr/Include/CVH_CM_LocConfig.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "base/diag/CVH_UT_Exception.h"
#include "mail/CVH_UT_MailMessage.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// The grain of the waits here: a change of the state word or of m_bThread is noticed after about
// this long at the latest by a thread that is only sleeping.
constexpr DWORD kPollMs = 200;

void SleepMs(DWORD dwMs) {
    // The nanosecond part has to stay below one second, so whole seconds are split off: 1500 ms
    // becomes 1 s and 500000000 ns.
    timespec ts{static_cast<time_t>(dwMs / 1000), static_cast<long>(dwMs % 1000) * 1000000L};
    // A signal can cut nanosleep short; it then writes the time left into ts, and the loop sleeps
    // just that remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

TIMEDATE Now() {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    return now;
}

// More than the seconds have passed since the time.
BOOL Passed(const TIMEDATE& since, LONG lSeconds) {
    // The comparison is strict: with 3600 seconds asked for, a difference of exactly 3600 is not
    // enough yet.
    const TIMEDATE now = Now();
    return TimeDateDifference(&now, &since) > lSeconds;
}

} // namespace

// Console lines of the manager and memos to the administrators, through the update coordination
// object that the memos need.
class CVH_CM_Diagnostics::Report : public CVH_CM_DiagReport {
  public:
    Report(CVH_CM_Diagnostics* pOwner, CVH_UT_AUCommunication* pAUComms)
        : m_pOwner(pOwner), m_pAUComms(pAUComms) {}

    // Without a message table the text is empty, so that callers can build their lines without a
    // test of their own.
    CVH_UT_String Message(WORD wNumber) override {
        return m_pOwner->m_Host.pMessages != nullptr ? m_pOwner->m_Host.pMessages->GetMessage(wNumber)
                                                     : CVH_UT_String();
    }
    void Console(const CVH_UT_String& strText) override {
        m_pOwner->ConsoleLine(Message(VHMSG_PROGRAM) + " " + strText);
    }
    void Mail(WORD wSubject, const CVH_UT_String& strText) override { Send(Message(wSubject), strText); }

    // Sends one memo to the whole list. The status is carried from step to step: after the first
    // failure no further recipient or body text is added and the memo is not sent. An empty list
    // ends the call without a trace.
    void Send(const CVH_UT_String& strSubject, const CVH_UT_String& strText) {
        const std::vector<CVH_UT_String>& admins = m_pOwner->m_Host.administrators;
        if (admins.empty())
            return;
        STATUS status = NOERROR;
        try {
            CVH_UT_MailMessage memo(m_pAUComms, m_pOwner->m_Host.pSlotFile);
            // Body texts only, no document link.
            memo.m_dwReporterType = VH_REPORT_RECIPIENT;
            for (const CVH_UT_String& strAdmin : admins)
                if (status == NOERROR)
                    status = memo.AddRecipient(VH_RECIPIENT_TO, strAdmin);
            memo.SetSubject(strSubject);
            if (status == NOERROR)
                status = memo.AddBodyText(VH_BODY_RECIPIENT, strText);
            if (status == NOERROR)
                status = memo.Send();
        } catch (const CVH_UT_Exception& e) {
            // The exception types caught here are brought down to a status, so that they end in
            // the same trace as a failed call. The caller goes on with its turn and gets no result
            // back.
            status = e.GetStatus();
        } catch (DWORD dw) {
            status = static_cast<STATUS>(dw);
        } catch (WORD w) {
            status = w;
        }
        if (status != NOERROR) {
            vhTrace(CVH_CM_DIAGNOSTICS, DBG_ERROR, "%s", "A memo to the administrators could not be sent");
            vhTraceStatus(CVH_CM_DIAGNOSTICS, status);
        }
    }

  private:
    CVH_CM_Diagnostics* m_pOwner;
    CVH_UT_AUCommunication* m_pAUComms;
};

// The settings are read once, at construction; a later change of notes.ini has no effect on this
// object.
CVH_CM_Diagnostics::CVH_CM_Diagnostics() : m_Settings(CM_ReadDiagSettings()) {}

CVH_CM_Diagnostics::~CVH_CM_Diagnostics() {
    // The thread has to be gone before the reply queue is released, because its ping object works
    // on the bare pointer taken from m_pReplies.
    Terminate();
    m_pReplies.reset();
}

void CVH_CM_Diagnostics::ConsoleLine(const CVH_UT_String& strText) {
    CVH_UT_String strCopy(strText);
    const char* psz = strCopy.GetNative();
    // The text is passed as an argument of "%s", so a percent sign in it is not taken for a
    // format; a null pointer is replaced by an empty string.
    AddInLogMessageText("%s", NOERROR, psz != nullptr ? psz : "");
}

std::vector<CVH_UT_String> CVH_CM_Diagnostics::FindAdministrators(CVH_CM_LocConfig* pServerEntry,
                                                                  BOOL bAntiVirus) {
    std::vector<CVH_UT_String> admins;
    CVH_CM_Item* pItem = nullptr;
    if (bAntiVirus && pServerEntry != nullptr &&
        pServerEntry->GetItem(CVH_UT_String("AdminToNotify"), &pItem) == NOERROR) {
        for (WORD i = 0; i < pItem->GetCount(); ++i) {
            const CVH_UT_String* pName = pItem->GetTextValue(i);
            if (pName != nullptr && !pName->IsEmpty())
                admins.push_back(*pName);
        }
        return admins;
    }
    CVH_UT_String strAdmin;
    if (CVH_UT_Session::GetEnvironmentString(CVH_UT_String("Admin"), &strAdmin) && !strAdmin.IsEmpty())
        admins.push_back(strAdmin);
    return admins;
}

STATUS CVH_CM_Diagnostics::Initialise(CVH_CM_DocMan* pDocMan) {
    CM_DiagHost host;
    host.pMessages = pDocMan->GetMessages();
    // The thread calls this through the ping cycle, with the bare pointer captured. The document
    // manager therefore has to outlive the thread; its own Terminate ends the diagnostics first.
    host.readTaskStatus = [pDocMan](WORD wEntry) { return pDocMan->GetTaskStatus(wEntry); };
    host.strServerCommon = pDocMan->GetServer().Common();
    host.pSlotFile = pDocMan->GetSlotFile();
    host.administrators = FindAdministrators(pDocMan->FindServerSpecificConfig(), m_Settings.bAntiVirus);
    return Initialise(std::move(host));
}

STATUS CVH_CM_Diagnostics::Initialise(CM_DiagHost host) {
    // The host data and the reply queue are in place before the thread is made, since the thread
    // reads both without a lock.
    m_Host = std::move(host);
    STATUS status = NOERROR;
    try {
        m_pReplies = std::make_unique<CVH_UT_MessageQ>(CVH_UT_String(CM_DIAG_QUEUE), WORD(0));
    } catch (WORD w) {
        status = w;
    } catch (const std::bad_alloc&) {
        status = 0x3300;
    }
    if (status == NOERROR && m_Host.administrators.empty()) {
        // Pings and checks still run; only the memos are left out.
        Report report(this, nullptr);
        const CVH_UT_String strProgram = report.Message(VHMSG_PROGRAM);
        ConsoleLine(report.Format(VHMSG_DIAG_NO_ADMIN, "s", strProgram.GetWide()));
    }
    if (status == NOERROR) {
        // Set before the thread exists: a short-lived thread could clear the flag before
        // pthread_create returns, and setting it afterwards would leave Terminate waiting for a
        // thread that is gone.
        m_bThread = true;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &CVH_CM_Diagnostics::CheckTasks, this) != 0) {
            m_bThread = false;
            status = VHERR_DIAG_THREAD;
        } else {
            // No one joins the thread. Its end is known only from m_bThread, which Run clears as
            // its last step.
            pthread_detach(thread);
        }
    }
    if (status != NOERROR) {
        Report report(this, nullptr);
        CVH_UT_String strLine;
        const CVH_UT_String strProgram = report.Message(VHMSG_PROGRAM);
        const CVH_UT_String strText = report.Message(VHMSG_DIAG_NO_START);
        const CVH_UT_String strStatus = report.Message(status);
        strLine.Format(CM_DIAG_TEXT_MAX, u"%s %s%u - %s.", strProgram.GetWide(), strText.GetWide(),
                       unsigned(status), strStatus.GetWide());
        ConsoleLine(strLine);
        vhTraceStatus(CVH_CM_DIAGNOSTICS, status);
    }
    return status;
}

// Waits until Run has left CM_DIAG_MADE, which it does only after its first checks. TRUE means the
// thread is idle or active; FALSE means that it is ending, has ended, was never made or took too
// long.
BOOL CVH_CM_Diagnostics::WaitStarted() {
    for (DWORD dwWaited = 0; m_nState.load() == CM_DIAG_MADE; dwWaited += kPollMs) {
        if (dwWaited >= CM_DIAG_START_WAIT_MS || !m_bThread.load())
            return FALSE;
        SleepMs(kPollMs);
    }
    return m_nState.load() > 0;
}

BOOL CVH_CM_Diagnostics::Start() {
    if (!WaitStarted())
        return FALSE;
    // A failed exchange loads the current state into nState, so the loop tests it afresh. A plain
    // store could overwrite a CM_DIAG_ENDING set in between, and Terminate would then wait on a
    // thread that goes on working.
    int nState = m_nState.load();
    // Only a running thread is switched: an ending one keeps its state.
    while (nState > 0 && !m_nState.compare_exchange_weak(nState, CM_DIAG_ACTIVE)) {
    }
    return nState > 0;
}

// Only puts the thread to rest: it stays in its loop and Start can make it active again. A ping
// cycle in progress gives up its wait for replies once its stop test sees the new state.
BOOL CVH_CM_Diagnostics::Stop() {
    if (!WaitStarted())
        return FALSE;
    int nState = m_nState.load();
    while (nState > 0 && !m_nState.compare_exchange_weak(nState, CM_DIAG_IDLE)) {
    }
    return nState > 0;
}

STATUS CVH_CM_Diagnostics::Terminate() {
    if (m_bThread.load()) {
        // Run leaves its loop on this value, and its own first state change does not overwrite it.
        // The wait has no time limit, so it lasts as long as the check or memo in hand.
        m_nState = CM_DIAG_ENDING;
        while (m_bThread.load())
            SleepMs(kPollMs);
    }
    // Cleared only after the wait, since the thread reads this list when it sends a memo. A second
    // call, as from the destructor, finds m_bThread false and passes straight through.
    m_Host.administrators.clear();
    return NOERROR;
}

void* CVH_CM_Diagnostics::CheckTasks(void* pThis) {
    static_cast<CVH_CM_Diagnostics*>(pThis)->Run();
    return nullptr;
}

void CVH_CM_Diagnostics::Sleep(DWORD dwMs, int nState) {
    // Ends early once the state is no longer the given one. Time is counted in whole slices, so
    // 500 ms takes three slices, or about 600 ms.
    for (DWORD dwSlept = 0; dwSlept < dwMs && m_nState.load() == nState; dwSlept += kPollMs)
        SleepMs(kPollMs);
}

void CVH_CM_Diagnostics::RunChecks(CVH_CM_DiagFiles& files, CVH_CM_DiagDisk* pDisk, Report& report) {
    files.CheckAll(m_Settings.bAntiVirus, m_Settings.bAntiSpam, report);
    if (pDisk != nullptr && m_Settings.bAntiVirus && m_Settings.bDiskChecksOn)
        pDisk->Check(report);
}

// The index comes from RunCycle and points into kDiagTasks. RunCycle has already started the
// task's quiet period, so a memo that fails here is not tried again before that period is over.
void CVH_CM_Diagnostics::Alert(size_t nTask, Report& report) {
    const CM_DiagTask& task = kDiagTasks[nTask];
    const CVH_UT_String strName(task.pszName);
    const CVH_UT_String strSubject = report.Message(VHMSG_DIAG_SUBJECT_TASK) + " - (" + strName + ")";
    const CVH_UT_String strAdvice = report.Message(VHMSG_DIAG_TASK_ADVICE);
    const CVH_UT_String strBody = report.Format(VHMSG_DIAG_TASK_BODY, "sss", strName.GetWide(),
                                                m_Host.strServerCommon.GetWide(), strAdvice.GetWide());
    vhTrace(CVH_CM_DIAGNOSTICS, DBG_INFO, "%s did not answer the ping", task.pszName);
    report.Send(strSubject, strBody);
}

void CVH_CM_Diagnostics::Turn(CVH_CM_DiagPing& ping, CVH_CM_DiagFiles& files, CVH_CM_DiagDisk& disk,
                              Report& report) {
    // Minutes are turned into seconds for the comparison: the default of 60 gives 3600.
    if (Passed(m_LastFiles, LONG(m_Settings.dwFileCheckMinutes) * 60)) {
        files.CheckAll(m_Settings.bAntiVirus, m_Settings.bAntiSpam, report);
        // Taken after the check, so the interval runs from its end and a long check does not make
        // the next one due sooner.
        m_LastFiles = Now();
    }
    if (m_Settings.bDiskChecksOn && Passed(m_LastDisk, LONG(disk.GetIntervalMinutes()) * 60)) {
        if (m_Settings.bAntiVirus)
            disk.Check(report);
        // Moves on even when anti-virus is not installed and the check was left out, so the
        // interval starts anew either way.
        m_LastDisk = Now();
    }
    // This is the pause of an active thread: as long as no ping is due, each turn ends in a sleep
    // that a change of state cuts short.
    if (!Passed(m_LastPing, CM_DIAG_PING_SECONDS)) {
        Sleep(CM_DIAG_TURN_MS, CM_DIAG_ACTIVE);
        return;
    }
    // Set before the cycle, so pings are spaced from start to start and a cycle that throws is not
    // repeated at once.
    m_LastPing = Now();
    const std::vector<size_t> due =
        ping.RunCycle(m_Host.readTaskStatus, [this] { return m_nState.load() != CM_DIAG_ACTIVE; });
    for (size_t nTask : due)
        Alert(nTask, report);
}

void CVH_CM_Diagnostics::Run() {
    // Remembered so that NotesTermThread is called at the end only if this succeeded.
    const BOOL bNotes = NotesInitThread() == NOERROR;
    CVH_UT_AUCommunication auComms;
    if (auComms.Create() == NOERROR) {
        Report report(this, &auComms);
        // These objects live for the whole run of the thread, not for a turn: the ping object, for
        // one, keeps the time of the last alert of each task.
        CVH_CM_DiagFiles files(m_Settings.dwPercentStep);
        CVH_CM_DiagDisk disk(m_Settings);
        CVH_CM_DiagPing ping(m_pReplies.get(), DWORD(m_Settings.wReplyTimeout) * 1000, m_Settings.bAlertsOn);
        try {
            // Runs while the state is still CM_DIAG_MADE, so Start and Stop wait for it. An
            // exception here is traced and the thread carries on.
            RunChecks(files, &disk, report);
        } catch (...) {
            vhTrace(CVH_CM_DIAGNOSTICS, DBG_ERROR, "%s", "The first checks ended on an exception");
        }
        // The first checks count as just done: each periodic check and the first ping come only
        // after a full interval.
        m_LastFiles = m_LastDisk = m_LastPing = Now();
        int nMade = CM_DIAG_MADE;
        // Goes to idle only from CM_DIAG_MADE. If Terminate has set CM_DIAG_ENDING during the
        // first checks, that value stays and the loop below is not entered.
        m_nState.compare_exchange_strong(nMade, CM_DIAG_IDLE);
        for (int nState = m_nState.load(); nState >= CM_DIAG_IDLE; nState = m_nState.load()) {
            if (nState == CM_DIAG_IDLE) {
                Sleep(CM_DIAG_TURN_MS, CM_DIAG_IDLE);
                continue;
            }
            try {
                Turn(ping, files, disk, report);
            } catch (const CVH_UT_Exception& e) {
                vhTraceStatus(CVH_CM_DIAGNOSTICS, e.GetStatus());
            } catch (DWORD dw) {
                vhTraceStatus(CVH_CM_DIAGNOSTICS, static_cast<STATUS>(dw));
            } catch (WORD w) {
                vhTraceStatus(CVH_CM_DIAGNOSTICS, w);
            } catch (...) {
                vhTrace(CVH_CM_DIAGNOSTICS, DBG_ERROR, "%s",
                        "A turn of the diagnostics ended on an exception");
            }
        }
        auComms.Close();
    } else {
        vhTrace(CVH_CM_DIAGNOSTICS, DBG_ERROR, "%s", "The update coordination object cannot be opened");
    }
    // Also releases a caller in WaitStarted when the coordination object could not be opened: it
    // sees the state leave CM_DIAG_MADE and returns FALSE.
    m_nState = CM_DIAG_ENDED;
    if (bNotes)
        NotesTermThread();
    // Last: Terminate may let the owner go once it reads this.
    m_bThread = false;
}

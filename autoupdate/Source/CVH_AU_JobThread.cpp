/*
 * Runs the job thread: it takes work items from its own message queue, turns each request block
 * back into a job and has the runner carry it out. AU_UpdateJobThread sets up session, queue and
 * runner, Serve loops until a stop, and DropQueued then empties the queue. A work item's block is
 * freed here whether its job runs or not. The context's pdwJobThread is set to 1 once a runner
 * exists and back to 0 as the thread's last step.
 */
#include "autoupdate/Include/CVH_AU_JobThread.h"

#include <cstring>
#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_JobRequest.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "taskservices/CVH_UT_ThreadStart.h"
#include "notesrt/addin.h"
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "notesrt/osmem.h"
#include "codes/VH_Codes.h"

namespace {

// Must not be smaller than THREADMGR_WORK_MSG: both readers skip a work item whose length falls
// short of that structure.
inline constexpr WORD kMaxThreadMessage = 26;

// One job; an exception is caught here, so that one bad job never ends the thread.
void RunJob(const AU_JOBTHREAD_CONTEXT& rContext, CVH_AU_JobRunner& rRunner, AU_JOB& rJob) {
    STATUS status = NOERROR;
    try {
        switch (rJob.wKind) {
        case AU_JOB_PROFILE_SPAM_UPDATE:
        case AU_JOB_SPAM_UPDATE:
            rRunner.RunSpamUpdateJob(rJob.wKind);
            return;
        case AU_JOB_STORE_SIGNATURE_PACKAGE:
        case AU_JOB_STORE_ENGINE_PACKAGE:
            rRunner.StorePackageFile(rJob.wKind, rJob.wPlatform, &rJob.strVersion, &rJob.strFile);
            return;
        // Any kind not named above is run as an update job with its note id, so a new kind needs a
        // case of its own if it is to be handled differently.
        default:
            rRunner.RunUpdateJob(rJob.wKind, rJob.NoteID);
            return;
        }
    } catch (DWORD dwStatus) {
        // Statuses are thrown both as DWORD and as WORD, and a handler does not convert between
        // integer types, so each needs its own.
        status = static_cast<STATUS>(dwStatus);
    } catch (WORD wStatus) {
        status = wStatus;
    } catch (...) {
        status = VHMSG_AU_JOB_EXCEPTION;
    }
    LogConsoleMessage(rContext.pMessages, VHMSG_AU_PROGRAM_NAME, VHMSG_AU_JOB_EXCEPTION, status);
    // AbandonJob may throw as well; without this second guard that exception would leave RunJob
    // and end Serve's loop.
    try {
        rRunner.AbandonJob(status);
    } catch (...) {
    }
}

WORD MessageId(const BYTE* pBuffer) {
    return static_cast<WORD>(pBuffer[0] | (pBuffer[1] << 8));
}

void Serve(const AU_JOBTHREAD_CONTEXT& rContext, const THREADMGR_STARTBLOCK& rStart, CVH_UT_MessageQ& rQueue,
           CVH_AU_JobRunner& rRunner) {
    for (;;) {
        if (rContext.SetStatusText)
            rContext.SetStatusText(VHMSG_AU_IDLE);
        rStart.pManager->ReportState(rStart.wGroup, rStart.wThreadNumber, THREADMGR_STATE_IDLE);
        BYTE buffer[kMaxThreadMessage] = {};
        WORD wLength = sizeof buffer;
        const STATUS status = rQueue.MQGetStructMsg(MQ_WAIT_FOR_MSG, rContext.dwPollMs, buffer, &wLength);
        // The stop flag is looked at only when no message came within dwPollMs. While messages
        // keep arriving, the loop ends by MSG_THREAD_STOP or by the queue's quitting status.
        if (ERR(status) == ERR_MQ_TIMEOUT || ERR(status) == ERR_MQ_EMPTY) {
            if (rContext.pdwStop->load() != 0)
                return;
            continue;
        }
        if (ERR(status) == ERR_MQ_QUITTING)
            return;
        // A message shorter than two bytes holds no complete id.
        if (status != NOERROR || wLength < 2)
            continue;
        // Taken: a request posted meanwhile waits in the queue behind this one.
        rStart.pManager->ReportState(rStart.wGroup, rStart.wThreadNumber, THREADMGR_STATE_IDLE);
        const WORD wId = MessageId(buffer);
        if (wId == MSG_THREAD_STOP)
            return;
        if (wId != MSG_WORK_ITEM || wLength < sizeof(THREADMGR_WORK_MSG))
            continue;
        THREADMGR_WORK_MSG work;
        // Copied out because the byte buffer need not be aligned for the structure.
        std::memcpy(&work, buffer, sizeof work);
        AU_JOB job;
        const BOOL bRead = AU_ReadJobRequest(work.Ticket.hBlock, &job);
        // The job now holds its own copies, so the block goes before the job runs and is not held
        // for its whole duration. An unreadable block is freed too.
        if (work.Ticket.hBlock != NULLHANDLE)
            OSMemFree(work.Ticket.hBlock);
        if (bRead)
            RunJob(rContext, rRunner, job);
    }
}

// The manager's stop overtakes queued work: requests still waiting would end at their first stop
// check, so they are dropped here and their blocks freed.
void DropQueued(CVH_UT_MessageQ& rQueue) {
    for (;;) {
        BYTE buffer[kMaxThreadMessage] = {};
        WORD wLength = sizeof buffer;
        // Asks without waiting; any status but NOERROR, an empty queue included, ends the
        // clearing.
        if (rQueue.MQGetStructMsg(0, 0, buffer, &wLength) != NOERROR)
            return;
        if (MessageId(buffer) != MSG_WORK_ITEM || wLength < sizeof(THREADMGR_WORK_MSG))
            continue;
        THREADMGR_WORK_MSG work;
        std::memcpy(&work, buffer, sizeof work);
        if (work.Ticket.hBlock != NULLHANDLE)
            OSMemFree(work.Ticket.hBlock);
    }
}

} // namespace

unsigned AU_UpdateJobThread(MEMHANDLE* phStartBlock) {
    CVH_UT_Session notes;
    notes.InitNotesThreadSession();
    THREADMGR_STARTBLOCK start{};
    // Without a start block there is neither manager nor context, so no state can be reported and
    // only the session is closed.
    if (!CVH_UT_ThreadStart::TakeStartBlock(phStartBlock, &start)) {
        notes.Term();
        return 0;
    }
    const auto* pContext = static_cast<const AU_JOBTHREAD_CONTEXT*>(start.pContext);
    {
        // This scope destroys the queue before notes.Term() ends the session it was created in.
        CVH_UT_MessageQ queue(*start.pstrQueueName, 0);
        std::unique_ptr<CVH_AU_JobRunner> pRunner;
        try {
            pRunner = pContext->CreateRunner ? pContext->CreateRunner() : nullptr;
        } catch (...) {
            // A factory that throws is treated like one that gives no runner: no job is served,
            // but the ended state is still reported.
            pRunner.reset();
        }
        if (pRunner) {
            try {
                pRunner->TakeOverDeadClaim();
            } catch (...) {
                // The next job's claim takes it over then.
            }
            pContext->pdwJobThread->store(1);
            try {
                Serve(*pContext, start, queue, *pRunner);
            } catch (...) {
                // Only the queue calls are left outside the job's own guard.
            }
            DropQueued(queue);
        }
        start.pManager->ReportState(start.wGroup, start.wThreadNumber, THREADMGR_STATE_ENDED);
        // The runner goes before the queue and the session, so its destructor still finds both.
        pRunner.reset();
    }
    notes.Term();
    // Stored after Term, so whoever reads 0 knows that this thread's session has been closed.
    pContext->pdwJobThread->store(0);
    return 0;
}

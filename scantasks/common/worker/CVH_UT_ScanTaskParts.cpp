/*
 * Carries a scanner task through its start: claims its single instance through the running mark
 * and the slot file, loads the engine, and hands the task's shared objects to its workers and
 * control thread. Failure statuses the tasks must tell apart are passed in by the caller. The
 * shared objects are handed on as plain pointers, so they must outlive the threads that use them.
 */
#include "CVH_UT_ScanTaskParts.h"

#include "avengine/CVH_UT_Corvane.h"
#include "avengine/CVH_UT_EnginePath.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "ConfigMgr/Include/CVH_CM_RunningMark.h"
#include "codes/VH_Codes.h"

STATUS ClaimScanInstance(CVH_CM_RunningMark& rMark, const CVH_CM_Interface& rClient,
                         CVH_CM_SlotFile* pSlotFile, DWORD ConfigSlotFileHeader::*pRunning, WORD wProgramId,
                         const SCANTASK_CLAIM& rStatuses, SCANTASK_TAKEOVER* pTakeOver) {
    BOOL bAbandoned = FALSE;
    const STATUS status = rMark.Take(&bAbandoned);
    // A held mark ends the claim before the slot file is read or written.
    if (status == VHERR_CM_MARK_HELD)
        return rStatuses.alreadyRunning;
    if (status != NOERROR)
        return status;
    // A table the manager has not reset yet (a fresh instance's is all zeros) tells of no dead run.
    if (!rClient.WaitUntilReady())
        return rStatuses.noManager;
    ConfigSlotFile* pView = pSlotFile->GetView();
    DWORD* pdwRunning = &(pView->header.*pRunning);
    // Program IDs count from 1, so ID 1 is slots[0]. The status is read before the takeover below
    // resets it.
    const WORD wSlotStatus = pView->slots[wProgramId - 1].wTaskStatus;
    DWORD dwExpected = 0;
    // The exchange succeeds only from 0 and leaves 1 behind. A flag already at 1, or a flag at 0
    // beside an entry that is not stopped, leads to a takeover.
    if (!__atomic_compare_exchange_n(pdwRunning, &dwExpected, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ||
        wSlotStatus != TASK_STATUS_STOPPED) {
        pTakeOver->bTakeOver = TRUE;
        pTakeOver->wDeadStatus = wSlotStatus;
        __atomic_store_n(pdwRunning, 1, __ATOMIC_SEQ_CST);
        pView->slots[wProgramId - 1].wTaskStatus = TASK_STATUS_STOPPED;
    }
    return NOERROR;
}

void BindScanWorkers(const SCANTASK_PARTS& rParts, SCANWORKER_CONTEXT* pContext,
                     THREADMGR_CONTROL_VALUES* pControl) {
    pContext->pSessions = rParts.pSessions;
    pContext->pMessages = rParts.pMessages;
    pContext->pEngine = rParts.pEngine;
    pContext->pAUComms = rParts.pAUComms;
    pContext->pSlotFile = rParts.pSlotFile;
    pControl->pEngine = rParts.pEngine;
    pControl->pAUComm = rParts.pAUComms;
}

STATUS LoadScanEngine(CVH_UT_MsgString* pMessages, std::unique_ptr<CVH_UT_Corvane>* ppEngine, STATUS noPath,
                      STATUS failed) {
    CVH_UT_String strPath;
    if (!GetEngineLibraryPath(&strPath))
        return noPath;
    *ppEngine = std::make_unique<CVH_UT_Corvane>();
    // Only a return of 1 counts as initialised; otherwise the half-made engine is freed, so the
    // caller's pointer is null.
    if ((*ppEngine)->Initialise(strPath, pMessages, nullptr) != 1) {
        ppEngine->reset();
        return failed;
    }
    return NOERROR;
}

THREADMGR_SETTINGS ScanWorkerSettings(WORD wTaskType, WORD wMinWorkers, WORD wMaxWorkers,
                                      CVH_UT_String* pstrQueueBase, SCANWORKER_CONTEXT* pContext) {
    // The initialiser goes by position, and the structure wants the maximum before the minimum,
    // the reverse of the parameters.
    return THREADMGR_SETTINGS{wTaskType, wMaxWorkers, wMinWorkers, pstrQueueBase, 0,      ScanWorkerThread,
                              pContext,  0,           0,           nullptr,       nullptr};
}

void RegisterScanTask(CVH_UT_AUCommunication* pAUComms, BOOL bDeadRunRegistered) {
    if (bDeadRunRegistered)
        pAUComms->RegisterScanner(FALSE);
    pAUComms->RegisterScanner(TRUE);
}

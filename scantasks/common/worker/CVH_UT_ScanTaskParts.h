// What both scanner tasks do alike at their start: the engine, the workers' context and the
// settings of the thread manager that runs the workers.
#pragma once
#include <memory>
#include "CVH_UT_ScanWorker.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "taskservices/CVH_UT_ThreadMgrControl.h"

// How long a scanner task's locks are waited for.
inline constexpr DWORD SCANTASK_MUTEX_WAIT_MS = 10000;

class CVH_CM_Interface;
class CVH_CM_RunningMark;

// The statuses a scanner's claim of its one instance fails with.
struct SCANTASK_CLAIM {
    STATUS alreadyRunning; // another instance lives: nothing of it is touched
    STATUS noManager;      // the manager did not get ready
};

// What a claim found of a run that died.
struct SCANTASK_TAKEOVER {
    BOOL bTakeOver = FALSE;
    WORD wDeadStatus = TASK_STATUS_STOPPED; // the status its entry was left with
};

// The flag, the task's status entry and its coordination registration count only while their task
// lives, and it holds its running mark for its life: with the mark free or abandoned, a flag still
// set is a dead run's, and this start takes over from it (its entry is given back for this run's
// logon).
STATUS ClaimScanInstance(CVH_CM_RunningMark& rMark, const CVH_CM_Interface& rClient,
                         CVH_CM_SlotFile* pSlotFile, DWORD ConfigSlotFileHeader::*pRunning, WORD wProgramId,
                         const SCANTASK_CLAIM& rStatuses, SCANTASK_TAKEOVER* pTakeOver);

// The task-wide objects the workers and the control thread use.
struct SCANTASK_PARTS {
    CVH_UT_ScanSessionApi* pSessions;
    CVH_UT_MsgString* pMessages;
    CVH_UT_Corvane* pEngine; // null without the anti-virus product
    CVH_UT_AUCommunication* pAUComms;
    CVH_CM_SlotFile* pSlotFile;
};

void BindScanWorkers(const SCANTASK_PARTS& rParts, SCANWORKER_CONTEXT* pContext,
                     THREADMGR_CONTROL_VALUES* pControl);

// Loads the engine of the configured path: noPath without one, failed when it does not initialise
// (nothing is kept then).
STATUS LoadScanEngine(CVH_UT_MsgString* pMessages, std::unique_ptr<CVH_UT_Corvane>* ppEngine, STATUS noPath,
                      STATUS failed);

// Workers of the scan worker thread over the context; no request threads.
THREADMGR_SETTINGS ScanWorkerSettings(WORD wTaskType, WORD wMinWorkers, WORD wMaxWorkers,
                                      CVH_UT_String* pstrQueueBase, SCANWORKER_CONTEXT* pContext);

// This run's registration with the coordination block, in place of a dead run's that still counts.
void RegisterScanTask(CVH_UT_AUCommunication* pAUComms, BOOL bDeadRunRegistered);

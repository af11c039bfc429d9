// The scan worker of both scanner tasks: a thread of the thread manager that takes work tickets from
// its own queue and scans each entry's note through one new scanning session.
#pragma once
#include <atomic>
#include "CVH_UT_ScanSessionApi.h"
#include "taskservices/CVH_UT_ThreadMgrDefs.h"

class CVH_CM_SlotFile;
class CVH_UT_AUCommunication;
class CVH_UT_Corvane;
class CVH_UT_MsgString;

// The task-wide objects every worker reads, set up before the workers start; the thread manager
// hands its address to each worker.  The anti-spam pair stays null until that engine is loaded.
struct SCANWORKER_CONTEXT {
    CVH_UT_ScanSessionApi* pSessions = nullptr;
    CVH_UT_MsgString* pMessages = nullptr;
    CVH_NS_OpenNoteFunction pfnOpenNote = nullptr; // null when the runtime lacks it
    CVH_NS_ExtractFunction pfnExtract = nullptr;   // likewise
    DWORD dwInMemoryLimitKB = 0;
    CVH_UT_Corvane* pEngine = nullptr; // null without the anti-virus product
    CVH_UT_AUCommunication* pAUComms = nullptr;
    CVH_CM_SlotFile* pSlotFile = nullptr; // "CM": its ready byte, and the sessions' use
    std::atomic<CVH_UT_ScanSpam*> pSpam{nullptr};
    std::atomic<CVH_UT_SpamStats*> pSpamStats{nullptr};
    // The task's outbreak link (CVH_UT_WorkerOutbreakLink); null before it is made and after it is freed.
    std::atomic<void*> pOutbreakLink{nullptr};
    // The on-demand task's per-note callback, called after the worker's own handling.
    CVH_NS_ProgressCallback pfnChained = nullptr;
    // What the chained callback reaches its receiver through (the on-demand task's scan job).
    void* pChainedContext = nullptr;
};

// The scan types a work entry gives.
inline constexpr SCANTYPE SCANTYPE_ONDEMAND = 1;
inline constexpr SCANTYPE SCANTYPE_DESIGN = 2;
inline constexpr SCANTYPE SCANTYPE_QUARANTINE = 3;
inline constexpr SCANTYPE SCANTYPE_OA_MAIL = 4;
inline constexpr SCANTYPE SCANTYPE_OA_NOTE = 5;

// The session's end-of-note report.
inline constexpr WORD SCAN_PROGRESS_NOTE_DONE = 5;

struct WipEntry;
SCANTYPE ScanTypeOf(const WipEntry& rEntry);

// The thread procedure (THREADMGR_PROC).
unsigned ScanWorkerThread(MEMHANDLE* phStartBlock);
// Registered with every session; the context is the worker's start-block copy.  Always 0.
WORD ScanProgressCallback(WORD wCode, void* pObject, void* pContext);

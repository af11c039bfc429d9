// Job requests: the 550-byte Notes memory block that a producer on the main thread fills and posts
// to the thread manager, and that the job thread reads and frees.
#pragma once
#include <atomic>
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_ThreadMgr;

struct AU_JOB {
    WORD wKind = 0;
    WORD wPlatform = 0;
    NOTEID NoteID = 0;
    CVH_UT_String strVersion; // jobs 7 and 8
    CVH_UT_String strFile;    // jobs 7 and 8
};

// A new request block for the job; throws VHERR_AU_NO_REQUEST_MEMORY or VHERR_AU_REQUEST_LOCK as a
// bare DWORD.  A file path over 256 characters throws VHERR_AU_BAD_COMMAND.
MEMHANDLE AU_BuildJobRequest(const AU_JOB& rJob);
// Reads the block (it stays the caller's).  FALSE when it cannot be locked or is too small.
BOOL AU_ReadJobRequest(MEMHANDLE hBlock, AU_JOB* pJob);
// Hands the block to the job thread, retrying after a pause while the manager refuses.  When the
// workers are stopped (or the stop flag is set) the block is freed and VHERR_TM_STOPPED returned.
STATUS AU_PostJobRequest(CVH_UT_ThreadMgr* pManager, MEMHANDLE hBlock, DWORD dwRetryMs,
                         const std::atomic<DWORD>* pdwStop);
// Build and post in one.
STATUS AU_QueueJob(CVH_UT_ThreadMgr* pManager, const AU_JOB& rJob, DWORD dwRetryMs,
                   const std::atomic<DWORD>* pdwStop);

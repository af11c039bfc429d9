// The job thread of the auto-update task: the only worker of its thread manager, carrying out one
// job request after the other through its job runner.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include "notesrt/global.h"
#include "CVH_AU_JobRunner.h"

class CVH_UT_MsgString;

// The worker context given to the thread manager; it outlives the thread.
struct AU_JOBTHREAD_CONTEXT {
    CVH_UT_MsgString* pMessages = nullptr;
    const std::atomic<DWORD>* pdwStop = nullptr; // set once the task stops
    std::atomic<DWORD>* pdwJobThread = nullptr;  // 1 while the thread serves
    DWORD dwPollMs = 1000;                       // one wait for a message
    // The runner of the thread's life; null when it cannot be set up (the thread then ends).
    std::function<std::unique_ptr<CVH_AU_JobRunner>()> CreateRunner;
    // The idle status text is shown through this, when given.
    std::function<void(WORD wMessage)> SetStatusText;
};

// The worker procedure (THREADMGR_PROC).
unsigned AU_UpdateJobThread(MEMHANDLE* phStartBlock);

// Starts one thread of the manager with a stack size, and is the last guard of that thread: what
// its procedure lets escape is caught there, and the thread is then counted as ended.
#pragma once
#include <pthread.h>
#include <functional>
#include "notesrt/global.h"
#include "CVH_UT_ThreadMgrDefs.h"

// The system call that creates a thread (pthread_create unless a test puts another in).
using THREADMGR_CREATE_THREAD =
    std::function<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>;

class CVH_UT_ThreadLauncher {
  public:
    CVH_UT_ThreadLauncher();

    void SetCreator(THREADMGR_CREATE_THREAD pfnCreate);

    // A detached thread running pProc(phSlot).  VHERR_TM_NO_RESOURCES when the system lacks the
    // resources for another thread, VHERR_TM_THREAD_START for any other failure.
    STATUS Begin(THREADMGR_PROC pProc, DWORD dwStackSize, MEMHANDLE* phSlot, CVH_UT_ThreadMgr* pManager,
                 WORD wGroup, WORD wThreadNumber) const;

    // The status for an error number of the thread creation.
    static STATUS StatusOfCreateError(int iError);
    // The stack size the system is asked for: 0 keeps its default, a smaller one than it allows is
    // raised to its least, and any is rounded up to whole pages.
    static size_t StackSizeFor(DWORD dwStackSize);

    // Called by the manager when the calling thread reports itself ended, so that the guard does not
    // report it again (the manager may be gone by then).
    static void NoteEndReported();

  private:
    THREADMGR_CREATE_THREAD m_pfnCreate;
};

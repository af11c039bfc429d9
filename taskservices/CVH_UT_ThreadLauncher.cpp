// Thread creation with a stack size, and the guard that runs every thread procedure.
#include "CVH_UT_ThreadLauncher.h"

#include <unistd.h>
#include <cerrno>
#include <limits.h>
#include <memory>
#include <new>
#include "CVH_UT_ThreadMgr.h"
#include "CVH_UT_ThreadStart.h"
#include "codes/VH_Codes.h"

namespace {

thread_local bool t_bEndReported = false;

struct THREADMGR_LAUNCH {
    THREADMGR_PROC pProc;
    MEMHANDLE* phSlot;
    CVH_UT_ThreadMgr* pManager;
    WORD wGroup;
    WORD wThreadNumber;
};

void* RunGuarded(void* pvLaunch) {
    std::unique_ptr<THREADMGR_LAUNCH> launch(static_cast<THREADMGR_LAUNCH*>(pvLaunch));
    try {
        launch->pProc(launch->phSlot);
        return nullptr;
    } catch (...) {
        // The thread ends here; below it is counted as ended so that no stop waits for it.
    }
    // The procedure may have thrown before it took its start block.
    CVH_UT_ThreadStart::FreeUntaken(launch->phSlot);
    if (!t_bEndReported) {
        try {
            launch->pManager->ReportState(launch->wGroup, launch->wThreadNumber, THREADMGR_STATE_ENDED);
        } catch (...) {
            // Without the lock the stop polls run out and say so on the console.
        }
    }
    return nullptr;
}

// Frees the attributes on every way out.
class ThreadAttributes {
  public:
    ThreadAttributes() { m_iInit = pthread_attr_init(&m_Attr); }
    ~ThreadAttributes() {
        if (m_iInit == 0)
            pthread_attr_destroy(&m_Attr);
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    int Prepare(size_t stackSize) {
        if (m_iInit != 0)
            return m_iInit;
        int iError = pthread_attr_setdetachstate(&m_Attr, PTHREAD_CREATE_DETACHED);
        if (iError == 0 && stackSize != 0)
            iError = pthread_attr_setstacksize(&m_Attr, stackSize);
        return iError;
    }
    const pthread_attr_t* Get() const { return &m_Attr; }

  private:
    pthread_attr_t m_Attr;
    int m_iInit;
};

} // namespace

CVH_UT_ThreadLauncher::CVH_UT_ThreadLauncher() : m_pfnCreate(pthread_create) {}

void CVH_UT_ThreadLauncher::SetCreator(THREADMGR_CREATE_THREAD pfnCreate) {
    m_pfnCreate = pfnCreate ? std::move(pfnCreate) : THREADMGR_CREATE_THREAD(pthread_create);
}

STATUS CVH_UT_ThreadLauncher::StatusOfCreateError(int iError) {
    return iError == EAGAIN ? VHERR_TM_NO_RESOURCES : VHERR_TM_THREAD_START;
}

size_t CVH_UT_ThreadLauncher::StackSizeFor(DWORD dwStackSize) {
    if (dwStackSize == 0)
        return 0;
    size_t size = dwStackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : dwStackSize;
    long lPage = sysconf(_SC_PAGESIZE);
    size_t page = lPage > 0 ? static_cast<size_t>(lPage) : 4096;
    return (size + page - 1) / page * page;
}

void CVH_UT_ThreadLauncher::NoteEndReported() {
    t_bEndReported = true;
}

STATUS CVH_UT_ThreadLauncher::Begin(THREADMGR_PROC pProc, DWORD dwStackSize, MEMHANDLE* phSlot,
                                    CVH_UT_ThreadMgr* pManager, WORD wGroup, WORD wThreadNumber) const {
    if (pProc == nullptr || phSlot == nullptr)
        return VHERR_TM_INVALID_ARGUMENT;
    ThreadAttributes attributes;
    int iError = attributes.Prepare(StackSizeFor(dwStackSize));
    if (iError != 0)
        return StatusOfCreateError(iError);
    std::unique_ptr<THREADMGR_LAUNCH> launch(
        new (std::nothrow) THREADMGR_LAUNCH{pProc, phSlot, pManager, wGroup, wThreadNumber});
    if (!launch)
        return VHERR_TM_NO_RESOURCES;
    pthread_t thread;
    iError = m_pfnCreate(&thread, attributes.Get(), RunGuarded, launch.get());
    if (iError != 0)
        return StatusOfCreateError(iError);
    launch.release(); // the thread owns it now
    return NOERROR;
}

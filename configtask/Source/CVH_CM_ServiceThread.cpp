// A thread of the configuration manager with its state word and run flag.
#include "configtask/Include/CVH_CM_ServiceThread.h"

#include <pthread.h>
#include <time.h>
#include "notesrt/init.h"

// Runs a derived class's SetUp, Turn and TearDown on a detached pthread. Start creates the thread
// and polls the state word until SetUp has succeeded or failed; Run then repeats Turn with a sleep
// that a cleared run flag cuts short. Stop clears that flag and polls until the state reads ended,
// which stands in for a join.
void CM_SleepMs(DWORD dwMs) {
    timespec ts{static_cast<time_t>(dwMs / 1000), static_cast<long>(dwMs % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void CM_SleepWhile(const std::atomic<bool>& bFlag, DWORD dwMs) {
    while (bFlag.load() && dwMs > 0) {
        const DWORD dwStep = dwMs < CM_THREAD_POLL_MS ? dwMs : CM_THREAD_POLL_MS;
        CM_SleepMs(dwStep);
        dwMs -= dwStep;
    }
}

CVH_CM_ServiceThread::~CVH_CM_ServiceThread() {
    // The derived part is already destroyed here, so a derived class must call Stop in its own
    // destructor, as CVH_CM_Statistics does.
    Stop();
}

BOOL CVH_CM_ServiceThread::Start() {
    if (m_nState.load() == CM_THREAD_RUNNING)
        return TRUE;
    if (m_nState.load() == CM_THREAD_STARTING)
        return FALSE;
    m_bRun = true;
    m_nState = CM_THREAD_STARTING;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &CVH_CM_ServiceThread::Main, this) != 0) {
        m_bRun = false;
        m_nState = CM_THREAD_ENDED;
        return FALSE;
    }
    pthread_detach(thread);
    while (m_nState.load() == CM_THREAD_STARTING)
        CM_SleepMs(CM_THREAD_POLL_MS);
    return m_nState.load() == CM_THREAD_RUNNING;
}

void CVH_CM_ServiceThread::Stop() {
    m_bRun = false;
    const int nState = m_nState.load();
    // Without a thread nobody would set the ended state, and the loop below would wait forever.
    if (nState == CM_THREAD_NEVER_STARTED || nState == CM_THREAD_ENDED)
        return;
    while (m_nState.load() != CM_THREAD_ENDED)
        CM_SleepMs(CM_THREAD_POLL_MS);
}

void* CVH_CM_ServiceThread::Main(void* pThis) {
    static_cast<CVH_CM_ServiceThread*>(pThis)->Run();
    return nullptr;
}

void CVH_CM_ServiceThread::Run() {
    const BOOL bNotes = NotesInitThread() == NOERROR;
    if (SetUp()) {
        m_nState = CM_THREAD_RUNNING;
        while (m_bRun.load()) {
            Turn();
            CM_SleepWhile(m_bRun, m_dwTurnMs);
        }
    }
    TearDown();
    if (bNotes)
        NotesTermThread();
    // Last: the starter may destroy this object once it reads the end.
    m_nState = CM_THREAD_ENDED;
}

// A named mark that a process holds while it lives.
#include "CVH_CM_RunningMark.h"

#include "CVH_UT_Mutex.h"
#include "CVH_UT_Status.h"

CVH_CM_RunningMark::CVH_CM_RunningMark(const char* pszLogicalName) {
    CVH_UT_Mutex::BuildName(CVH_UT_String(pszLogicalName), &m_strName);
}

CVH_CM_RunningMark::~CVH_CM_RunningMark() {
    Release();
    if (m_hMutex != nullptr)
        CloseHandle(m_hMutex);
}

HANDLE CVH_CM_RunningMark::Open() {
    if (m_hMutex == nullptr)
        m_hMutex = CreateMutexW(nullptr, FALSE, m_strName.GetWide());
    return m_hMutex;
}

STATUS CVH_CM_RunningMark::Take(BOOL* pbAbandoned) {
    if (pbAbandoned != nullptr)
        *pbAbandoned = FALSE;
    if (m_bHeld)
        return NOERROR;
    if (Open() == nullptr)
        return VHERR_MUTEX_CREATE;
    // A short wait: another process's probe holds the mark only for a moment.
    switch (WaitForSingleObject(m_hMutex, CM_MARK_TAKE_WAIT_MS)) {
    case WAIT_ABANDONED:
        if (pbAbandoned != nullptr)
            *pbAbandoned = TRUE;
        [[fallthrough]];
    case WAIT_OBJECT_0:
        m_bHeld = TRUE;
        return NOERROR;
    case WAIT_TIMEOUT:
        return VHERR_CM_MARK_HELD;
    default:
        return VHERR_MUTEX_WAIT;
    }
}

void CVH_CM_RunningMark::Release() {
    if (!m_bHeld)
        return;
    ReleaseMutex(m_hMutex);
    m_bHeld = FALSE;
}

BOOL CVH_CM_RunningMark::IsOwnerGone(const char* pszLogicalName) {
    CVH_CM_RunningMark probe(pszLogicalName);
    if (probe.Open() == nullptr)
        return TRUE; // a mark that cannot even be opened has no holder either
    // Without waiting: a holder that is alive keeps it.
    const DWORD dwResult = WaitForSingleObject(probe.m_hMutex, 0);
    if (dwResult == WAIT_OBJECT_0 || dwResult == WAIT_ABANDONED)
        probe.m_bHeld = TRUE; // given back by the destructor
    return dwResult != WAIT_TIMEOUT;
}

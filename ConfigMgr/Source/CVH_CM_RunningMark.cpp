// A named mark that a process holds while it lives.
#include "ConfigMgr/Include/CVH_CM_RunningMark.h"

#include <map>
#include <mutex>
#include <new>
#include <string>
#include "base/diag/CVH_UT_Mutex.h"
#include "base/diag/CVH_UT_Status.h"
#include "codes/VH_Codes.h"

namespace {

// The marks this process holds, by full name: a probe from a thread of the holder's own process
// would take the recursive mutex and read it as free.
class HeldHere {
  public:
    static void Add(const char* pszName) {
        std::lock_guard lock(Mutex());
        ++Names()[pszName];
    }
    static void Remove(const char* pszName) {
        std::lock_guard lock(Mutex());
        auto it = Names().find(pszName);
        if (it != Names().end() && --it->second == 0)
            Names().erase(it);
    }
    static bool Contains(const char* pszName) {
        std::lock_guard lock(Mutex());
        return Names().count(pszName) != 0;
    }

  private:
    // Never destroyed, so that they outlive the exit-time destructors of marks; kept in static
    // storage rather than on the heap, which a library unloaded at exit would leave unreachable.
    template <typename T> static T& Lasting() {
        alignas(T) static unsigned char storage[sizeof(T)];
        static T* pObject = new (storage) T();
        return *pObject;
    }
    static std::mutex& Mutex() { return Lasting<std::mutex>(); }
    static std::map<std::string, int>& Names() { return Lasting<std::map<std::string, int>>(); }
};

} // namespace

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
        HeldHere::Add(m_strName.GetNative());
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
    HeldHere::Remove(m_strName.GetNative());
    ReleaseMutex(m_hMutex);
    m_bHeld = FALSE;
}

BOOL CVH_CM_RunningMark::IsOwnerGone(const char* pszLogicalName) {
    CVH_CM_RunningMark probe(pszLogicalName);
    return probe.IsOwnerGone();
}

BOOL CVH_CM_RunningMark::IsOwnerGone() {
    if (HeldHere::Contains(m_strName.GetNative()))
        return FALSE;
    if (Open() == nullptr)
        return TRUE; // a mark that cannot even be opened has no holder either
    // Without waiting: a holder that is alive keeps it.
    const DWORD dwResult = WaitForSingleObject(m_hMutex, 0);
    if (dwResult == WAIT_OBJECT_0 || dwResult == WAIT_ABANDONED)
        ReleaseMutex(m_hMutex); // at once: the probe holds no mark of this process
    return dwResult != WAIT_TIMEOUT;
}

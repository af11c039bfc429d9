// The shared anti-spam counters: opening the block "SP", counting scans and taking the counters,
// all under the server's mutex "SS".
#include "CVH_UT_SpamStats.h"

#include <cstring>
#include <new>
#include "base/diag/CVH_UT_Mutex.h"
#include "base/ipc/CVH_UT_SharedMemoryFile.h"
#include "base/diag/CVH_UT_Status.h"
#include "codes/VH_Codes.h"

namespace {

// Holds "SS" for one access to the block.  Release reports a failing unlock; a guard left by an
// exception unlocks quietly, as nothing more can be done there.
class CounterLock {
  public:
    // If Lock throws, the object was never constructed and its destructor does not run, so a mutex
    // that was not obtained is not unlocked.
    explicit CounterLock(CVH_UT_Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CounterLock() {
        if (!m_bHeld)
            return;
        try {
            m_mutex.Unlock();
        } catch (DWORD) {
        }
    }
    CounterLock(const CounterLock&) = delete;
    CounterLock& operator=(const CounterLock&) = delete;
    void Release() {
        // Cleared before the unlock: if Unlock throws, the destructor then does not try a second
        // time.
        m_bHeld = false;
        m_mutex.Unlock();
    }

  private:
    CVH_UT_Mutex& m_mutex;
    bool m_bHeld = true;
};

} // namespace

CVH_UT_SpamStats::CVH_UT_SpamStats() = default;

CVH_UT_SpamStats::~CVH_UT_SpamStats() {
    Close();
}

// m_pCounters is set last, so a non-null pointer means that the mutex and the mapping both exist.
// IsOpen and the check at the top rely on this.
STATUS CVH_UT_SpamStats::Open() {
    if (m_pCounters != nullptr)
        return NOERROR;
    try {
        m_pMutex.reset(new (std::nothrow)
                           CVH_UT_Mutex(CVH_UT_String(VH_SPAMSTATS_MUTEX_NAME), VH_SPAMSTATS_MUTEX_WAIT));
    } catch (DWORD dwStatus) {
        // The constructor threw before reset was reached, so m_pMutex is still empty and there is
        // nothing to undo.
        return static_cast<STATUS>(dwStatus);
    }
    m_pSharedMemory.reset(new (std::nothrow) CVH_UT_SharedMemoryFile());
    if (!m_pMutex || !m_pSharedMemory) {
        Close();
        return VHERR_SPAMSTATS_NO_MEMORY;
    }
    CVH_UT_String strName;
    CVH_UT_SharedMemoryFile::BuildName(CVH_UT_String(VH_SPAMSTATS_BLOCK_NAME), &strName);
    void* pData = nullptr;
    BOOL bFirst = FALSE;
    STATUS status = m_pSharedMemory->Create(strName, sizeof(VH_SPAMSTATS_COUNTERS), &pData, &bFirst);
    if (status != NOERROR) {
        Close();
        return status;
    }
    m_pCounters = static_cast<VH_SPAMSTATS_COUNTERS*>(pData);
    return NOERROR;
}

void CVH_UT_SpamStats::Close() {
    // Points into the mapping that m_pSharedMemory holds, so it is cleared before that goes.
    m_pCounters = nullptr;
    m_pSharedMemory.reset();
    m_pMutex.reset();
}

// The scan total and time grow for every kind. A scan of kind 2 that took 40 ms adds 1 to
// dwScanned, 1 to dwQuarantined and 40 to dwScanTime.
void CVH_UT_SpamStats::CountScan(WORD wKind, DWORD dwScanTime) {
    if (m_pCounters == nullptr || !m_pMutex)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    CounterLock lock(*m_pMutex);
    ++m_pCounters->dwScanned;
    switch (wKind) {
    case VH_SPAMSTATS_KIND_MARKED:
        ++m_pCounters->dwMarked;
        break;
    case VH_SPAMSTATS_KIND_QUARANTINED:
        ++m_pCounters->dwQuarantined;
        break;
    case VH_SPAMSTATS_KIND_DISCARDED:
        ++m_pCounters->dwDiscarded;
        break;
    default:
        break;
    }
    m_pCounters->dwScanTime += dwScanTime;
    // Released explicitly so that a failing unlock reaches the caller; the counts are already in
    // the block by then.
    lock.Release();
}

STATUS CVH_UT_SpamStats::TakeCounters(VH_SPAMSTATS_COUNTERS** ppCopy) {
    if (ppCopy == nullptr)
        return VHERR_MISSING_ARGUMENT;
    *ppCopy = nullptr;
    if (m_pCounters == nullptr || !m_pMutex)
        return VHERR_OBJECT_STATE;
    auto* pCopy = new (std::nothrow) VH_SPAMSTATS_COUNTERS{};
    if (pCopy == nullptr)
        return VHERR_SPAMSTATS_NO_MEMORY;
    try {
        CounterLock lock(*m_pMutex);
        // Copied under the mutex, so the five values belong to the same moment.
        std::memcpy(pCopy, m_pCounters, sizeof *pCopy);
        lock.Release();
    } catch (...) {
        // The caller's pointer is still null here, so the copy must be freed before the exception
        // goes on.
        delete pCopy;
        throw;
    }
    *ppCopy = pCopy;
    return NOERROR;
}

void CVH_UT_SpamStats::DropCounters(const VH_SPAMSTATS_COUNTERS& saved) {
    // Scans counted since the copy was taken stay; unsigned subtraction stays exact across a wrap.
    CounterLock lock(*m_pMutex);
    // If the copy holds 10 and three scans followed, the block stands at 13 and 13 - 10 leaves 3
    // for the next round.
    m_pCounters->dwScanned -= saved.dwScanned;
    m_pCounters->dwMarked -= saved.dwMarked;
    m_pCounters->dwQuarantined -= saved.dwQuarantined;
    m_pCounters->dwDiscarded -= saved.dwDiscarded;
    m_pCounters->dwScanTime -= saved.dwScanTime;
    lock.Release();
}

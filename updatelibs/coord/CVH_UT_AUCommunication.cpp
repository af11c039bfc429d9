// The update coordination block: claim and release, the scanners' answers, the polling waits of
// the update job, and the published engine versions.
#include "CVH_UT_AUCommunication.h"

#include <cstdio>
#include <cstring>
#include <new>
#include "avengine/CVH_UT_Corvane.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_Status.h"
#include "winrt/processthreads.h"
#include "codes/VH_Codes.h"

namespace {

// The waits count turns of this length, not clock time: 6000 turns of 100 ms make 600 seconds, and
// time spent on the mutex comes on top.
constexpr DWORD kTurnMs = 100;
constexpr DWORD kPauseTurns = 6000;    // 10 minutes
constexpr DWORD kResumeTurns = 3000;   // 5 minutes
constexpr DWORD kReleaseTurns = 36000; // one hour

// A null pointer means that the caller offers no way to stop; any value other than zero asks for
// the stop.
bool Stopped(const std::atomic<DWORD>* pdwStop) {
    return pdwStop != nullptr && pdwStop->load() != 0;
}

// This process's id and start; false when its start cannot be read.
bool ThisProcess(DWORD* pdwPid, FILETIME* pftStart) {
    if (!GetProcessTimes(GetCurrentProcess(), pftStart, nullptr, nullptr, nullptr))
        return false;
    *pdwPid = GetCurrentProcessId();
    return true;
}

// No process has the id any more, or a later one has it.
bool ProcessGone(DWORD dwPid, const FILETIME& ftStart) {
    const HANDLE hProcess = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, dwPid);
    if (hProcess == nullptr)
        return true;
    FILETIME started{};
    // The start time tells a reused id apart: if the recorded process ended and a new one got its
    // id, the id opens but the start differs, and the recorded process counts as gone.
    const bool bAlive = GetProcessTimes(hProcess, &started, nullptr, nullptr, nullptr) &&
                        started.dwLowDateTime == ftStart.dwLowDateTime &&
                        started.dwHighDateTime == ftStart.dwHighDateTime;
    CloseHandle(hProcess);
    return !bAlive;
}

bool SameProcess(const AUCOMM_REGISTRANT& slot, DWORD dwPid, const FILETIME& ftStart) {
    return slot.dwPid == dwPid && slot.ftStart.dwLowDateTime == ftStart.dwLowDateTime &&
           slot.ftStart.dwHighDateTime == ftStart.dwHighDateTime;
}

// Keeps at most 19 characters and fills the rest with zeros, so the field is always terminated and
// no tail of a longer earlier text stays in the shared block.
void CopyText(char (&target)[20], const char* pszSource) {
    std::memset(target, 0, sizeof target);
    std::strncpy(target, pszSource, sizeof target - 1);
}

} // namespace

// Holds the block's mutex for one look or change; a failing lock throws the mutex's status.
class CVH_UT_AUCommunication::Lock {
  public:
    explicit Lock(CVH_UT_Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~Lock() {
        try {
            // An exception leaving a destructor would end the program, so a failing unlock is
            // swallowed here.
            m_mutex.Unlock();
        } catch (DWORD) {
            // nothing more can be done about a release that fails here
        }
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    CVH_UT_Mutex& m_mutex;
};

// Makes the mutex, then the mapping, and sets m_pBlock last, so a non-null m_pBlock means that
// both are there. A second call on an open object changes nothing.
STATUS CVH_UT_AUCommunication::Create() {
    if (m_pBlock != nullptr)
        return NOERROR;
    try {
        m_pMutex.reset(new (std::nothrow)
                           CVH_UT_Mutex(CVH_UT_String(VH_AUCOMM_MUTEX_NAME), VH_AUCOMM_MUTEX_WAIT));
    } catch (DWORD dwStatus) {
        // The constructor threw before reset ran, so there is nothing to close.
        return static_cast<STATUS>(dwStatus);
    }
    m_pSharedMemory.reset(new (std::nothrow) CVH_UT_SharedMemoryFile());
    if (!m_pMutex || !m_pSharedMemory) {
        Close();
        return VHERR_CMD_WORD_ALLOC;
    }
    CVH_UT_String strName(VH_AUCOMM_MAPPING_NAME);
    strName.MakeLower();
    void* pData = nullptr;
    BOOL bFirst = FALSE;
    STATUS status = m_pSharedMemory->Create(strName, sizeof(AUCOMM_BLOCK), &pData, &bFirst);
    if (status != NOERROR) {
        Close();
        return status;
    }
    m_pBlock = static_cast<AUCOMM_BLOCK*>(pData);
    return NOERROR;
}

// Drops the pointer first because it points into the mapping released next. The contents of the
// block are not changed: a claim or registration still held stays recorded.
void CVH_UT_AUCommunication::Close() {
    m_pBlock = nullptr;
    m_pSharedMemory.reset();
    m_pMutex.reset();
}

// Gate for the methods that use the block: before a successful Create or after Close it throws a
// bare DWORD instead of returning null.
AUCOMM_BLOCK* CVH_UT_AUCommunication::Block() {
    if (m_pBlock == nullptr || !m_pMutex)
        throw static_cast<DWORD>(VHERR_OBJECT_STATE);
    return m_pBlock;
}

// The caller must hold the mutex, as for the other methods ending in Locked. Owner, kind and
// registrations stay as they are.
void CVH_UT_AUCommunication::ClearCountersLocked(AUCOMM_BLOCK* pBlock) {
    pBlock->wState = AUCOMM_STATE_NONE;
    pBlock->wPaused = 0;
    pBlock->wResumed = 0;
    pBlock->wFailed = 0;
}

void CVH_UT_AUCommunication::RecordClaimerLocked(AUCOMM_BLOCK* pBlock) {
    DWORD dwPid = 0;
    FILETIME started{};
    if (!ThisProcess(&dwPid, &started)) {
        pBlock->dwClaimerPid = 0; // taken for live, as a claim that recorded nobody
        pBlock->ftClaimerStart = FILETIME{};
        return;
    }
    pBlock->dwClaimerPid = dwPid;
    pBlock->ftClaimerStart = started;
}

// A free block is not an abandoned one, and a claim without a recorded process can't be checked,
// so both give FALSE.
BOOL CVH_UT_AUCommunication::ClaimerGoneLocked(const AUCOMM_BLOCK* pBlock) {
    if (pBlock->dwOwner == 0 || pBlock->dwClaimerPid == 0)
        return FALSE;
    const FILETIME ftStart = pBlock->ftClaimerStart;
    return ProcessGone(pBlock->dwClaimerPid, ftStart) ? TRUE : FALSE;
}

// Frees the slots of ended processes and takes each off the count, so that WaitCounted does not
// wait for their answers. Registrations that got no slot can't be checked and stay counted.
void CVH_UT_AUCommunication::DropGoneRegistrantsLocked(AUCOMM_BLOCK* pBlock) {
    for (AUCOMM_REGISTRANT& slot : pBlock->aRegistrants) {
        const FILETIME ftStart = slot.ftStart;
        if (slot.dwPid == 0 || !ProcessGone(slot.dwPid, ftStart))
            continue;
        slot = AUCOMM_REGISTRANT{};
        // The count is a WORD and would wrap from 0 to 65535 without this check.
        if (pBlock->wRegistered != 0)
            --pBlock->wRegistered;
    }
}

// Takes the block when it is free or its claimer is gone. With pbTookOver given, a take-over
// leaves kind and counters as the dead claimer had them; with null, it becomes an ordinary new
// claim of dwKind.
STATUS CVH_UT_AUCommunication::Claim(DWORD dwKind, BOOL bWait, const std::atomic<DWORD>* pdwStop,
                                     BOOL* pbTookOver) {
    AUCOMM_BLOCK* pBlock = Block();
    if (pbTookOver != nullptr)
        *pbTookOver = FALSE;
    while (true) {
        {
            // The lock ends with this scope, before WaitReleased sleeps; otherwise the owner could
            // not get the mutex to release its claim.
            Lock lock(*m_pMutex);
            const BOOL bAbandoned = ClaimerGoneLocked(pBlock);
            if (pBlock->dwOwner == 0 || bAbandoned) {
                pBlock->dwOwner = 1;
                RecordClaimerLocked(pBlock);
                if (bAbandoned && pbTookOver != nullptr) {
                    *pbTookOver = TRUE; // the dead claim's kind stays for its resume
                    return NOERROR;
                }
                pBlock->dwKind = dwKind;
                ClearCountersLocked(pBlock);
                return NOERROR;
            }
        }
        if (!bWait)
            return VHERR_AUCOMM_CLAIMED;
        // A successful wait reserves nothing: another process may claim first, so the loop looks
        // again under the lock.
        STATUS status = WaitReleased(pdwStop);
        if (status != NOERROR)
            return status;
    }
}

// Repeats Claim until it gets a claim that was not taken over. After a take-over, resumeDead runs
// with the dead claimer's kind while the block is held, then the block is released and claimed
// afresh with dwKind.
STATUS CVH_UT_AUCommunication::ClaimResumingDead(DWORD dwKind, BOOL bWait, const std::atomic<DWORD>* pdwStop,
                                                 const DeadClaimResume& resumeDead) {
    while (true) {
        BOOL bTookOver = FALSE;
        const STATUS status = Claim(dwKind, bWait, pdwStop, &bTookOver);
        if (status != NOERROR || !bTookOver)
            return status;
        try {
            resumeDead(GetKind());
        } catch (...) {
            Release(); // not left claimed by a live process that did not finish its resume
            throw;
        }
        // Between this release and the next Claim another process can get in; without bWait the
        // caller then receives VHERR_AUCOMM_CLAIMED.
        Release();
    }
}

// Clears the claim and its counters together under one lock. Registered scanners and the published
// versions outlive the claim.
void CVH_UT_AUCommunication::Release() {
    AUCOMM_BLOCK* pBlock = Block();
    Lock lock(*m_pMutex);
    pBlock->dwOwner = 0;
    pBlock->dwKind = 0;
    pBlock->dwClaimerPid = 0;
    pBlock->ftClaimerStart = FILETIME{};
    ClearCountersLocked(pBlock);
}

DWORD CVH_UT_AUCommunication::GetKind() {
    AUCOMM_BLOCK* pBlock = Block();
    Lock lock(*m_pMutex);
    return pBlock->dwKind;
}

// Owner and state are read under one lock, so they belong to the same moment. The return value is
// the owner flag, 0 when unclaimed.
DWORD CVH_UT_AUCommunication::GetState(WORD* pwState) {
    AUCOMM_BLOCK* pBlock = Block();
    Lock lock(*m_pMutex);
    if (pwState != nullptr)
        *pwState = pBlock->wState;
    return pBlock->dwOwner;
}

// Registering always raises the count, but takes a slot only if this process's start is known and
// a slot is free. wRegistered can therefore exceed the number of used slots.
void CVH_UT_AUCommunication::RegisterScanner(BOOL bRegister) {
    AUCOMM_BLOCK* pBlock = Block();
    Lock lock(*m_pMutex);
    DWORD dwPid = 0;
    FILETIME ftStart{};
    const bool bKnown = ThisProcess(&dwPid, &ftStart);
    if (bRegister) {
        DropGoneRegistrantsLocked(pBlock);
        ++pBlock->wRegistered;
        for (AUCOMM_REGISTRANT& slot : pBlock->aRegistrants) {
            if (bKnown && slot.dwPid == 0) {
                slot.dwPid = dwPid;
                slot.ftStart = ftStart;
                break;
            }
        }
        return;
    }
    // Unregistering gives back one registration: preferably a slot of this process, else one of an
    // ended process, else one that is counted without a slot.
    AUCOMM_REGISTRANT* pOwn = nullptr;
    AUCOMM_REGISTRANT* pDead = nullptr;
    WORD wSlots = 0;
    for (AUCOMM_REGISTRANT& slot : pBlock->aRegistrants) {
        if (slot.dwPid == 0)
            continue;
        ++wSlots;
        const FILETIME ftSlot = slot.ftStart;
        // Only the first match is taken, since a process that registered several times holds a
        // slot for each and gives back one per call.
        if (pOwn == nullptr && bKnown && SameProcess(slot, dwPid, ftStart))
            pOwn = &slot;
        else if (pDead == nullptr && ProcessGone(slot.dwPid, ftSlot))
            pDead = &slot;
    }
    AUCOMM_REGISTRANT* pGiven = pOwn != nullptr ? pOwn : pDead;
    if (pGiven != nullptr)
        *pGiven = AUCOMM_REGISTRANT{};
    else if (pBlock->wRegistered <= wSlots)
        return; // every registration left is a live process's
    if (pBlock->wRegistered != 0)
        --pBlock->wRegistered;
}

void CVH_UT_AUCommunication::ClearCounters() {
    AUCOMM_BLOCK* pBlock = Block();
    Lock lock(*m_pMutex);
    ClearCountersLocked(pBlock);
}

// Pause and resume answers have separate counters, and WaitCounted reads the one for the direction
// it waits for.
void CVH_UT_AUCommunication::ReportDone(BOOL bResumed) {
    AUCOMM_BLOCK* pBlock = Block();
    Lock lock(*m_pMutex);
    if (bResumed)
        ++pBlock->wResumed;
    else
        ++pBlock->wPaused;
}

// A failure counts as an answer in both directions, so WaitCounted need not run out its time for a
// scanner that could not comply.
void CVH_UT_AUCommunication::ReportFailed() {
    AUCOMM_BLOCK* pBlock = Block();
    Lock lock(*m_pMutex);
    ++pBlock->wFailed;
}

// Posts the request and polls until as many answers as registrations are in. A stop request and
// the end of the turns give the same wFailure as a failed scanner, but leave state and counters in
// place.
STATUS CVH_UT_AUCommunication::WaitCounted(BOOL bResume, DWORD dwTurns, STATUS wFailure,
                                           const std::atomic<DWORD>* pdwStop) {
    AUCOMM_BLOCK* pBlock = Block();
    for (DWORD dwTurn = 0; dwTurn < dwTurns; ++dwTurn) {
        {
            Lock lock(*m_pMutex);
            DropGoneRegistrantsLocked(pBlock); // a scanner killed meanwhile answers nothing
            // Written on every turn, so that a scanner that clears nothing still sees the request.
            if (pBlock->dwKind == AUCOMM_KIND_ANTISPAM)
                pBlock->wState = bResume ? AUCOMM_STATE_AS_RESUME : AUCOMM_STATE_AS_PAUSE;
            else
                pBlock->wState = bResume ? AUCOMM_STATE_AV_RESUME : AUCOMM_STATE_AV_PAUSE;
            WORD wFailed = pBlock->wFailed;
            WORD wDone = static_cast<WORD>((bResume ? pBlock->wResumed : pBlock->wPaused) + wFailed);
            // With three registered, two paused and one failed make 3, so the wait ends with
            // wFailure. With none registered, 0 >= 0 ends it on the first turn with NOERROR.
            if (wDone >= pBlock->wRegistered) {
                // Withdraws the request and zeroes the answers, so that the next wait does not
                // count them again.
                ClearCountersLocked(pBlock);
                return wFailed != 0 ? wFailure : NOERROR;
            }
        }
        if (Stopped(pdwStop))
            return wFailure;
        Sleep(kTurnMs);
    }
    return wFailure;
}

STATUS CVH_UT_AUCommunication::WaitScannersPaused(const std::atomic<DWORD>* pdwStop) {
    return WaitCounted(FALSE, kPauseTurns, VHERR_SCANNERS_NOT_PAUSED, pdwStop);
}

STATUS CVH_UT_AUCommunication::WaitScannersResumed(const std::atomic<DWORD>* pdwStop) {
    return WaitCounted(TRUE, kResumeTurns, VHERR_SCANNERS_NOT_RESUMED, pdwStop);
}

// Only reports that a claim may now succeed; the block is not taken here.
STATUS CVH_UT_AUCommunication::WaitReleased(const std::atomic<DWORD>* pdwStop) {
    AUCOMM_BLOCK* pBlock = Block();
    for (DWORD dwTurn = 0; dwTurn < kReleaseTurns; ++dwTurn) {
        {
            Lock lock(*m_pMutex);
            if (pBlock->dwOwner == 0 || ClaimerGoneLocked(pBlock))
                return NOERROR; // an abandoned claim is the next Claim's to take over
        }
        if (Stopped(pdwStop))
            return VHERR_AUCOMM_NOT_RELEASED;
        Sleep(kTurnMs);
    }
    return VHERR_AUCOMM_NOT_RELEASED;
}

// Publishes the versions of the given engine, or of one loaded from the environment's engine path
// for the length of this call. Everything is read and formatted before the lock, so the mutex is
// not held during engine calls.
STATUS CVH_UT_AUCommunication::UpdateEngineInfo(CVH_UT_Corvane* pEngine) {
    AUCOMM_BLOCK* pBlock = Block();
    std::unique_ptr<CVH_UT_Corvane> pOwnEngine;
    if (pEngine == nullptr) {
        CVH_UT_String strPath;
        if (!CVH_UT_Session::GetEnvironmentString(CVH_UT_String(VH_ENGINE_PATH_VAR), &strPath))
            return VHERR_NO_ENGINE_PATH;
        // With one kind of slash, a single comparison finds a missing separator at the end; the
        // finished path is turned back to backslashes.
        strPath.ToForwardSlashes();
        if (strPath.IsEmpty() || strPath.GetAt(strPath.GetLength() - 1) != u'/')
            strPath += "/";
        strPath += VH_ENGINE_LIBRARY_NAME;
        strPath.ToBackslashes();
        pOwnEngine.reset(new (std::nothrow) CVH_UT_Corvane());
        if (!pOwnEngine)
            return VHERR_CMD_WORD_ALLOC;
        if (!pOwnEngine->Initialise(strPath, nullptr, nullptr))
            return VHERR_ENGINE_INIT; // the engine's destructor unloads it
        pEngine = pOwnEngine.get();
    }

    const char* pszVersion = pEngine->GetEngineVersion();
    DWORD dwVersionNumber = 0;
    // Joins the digits across the dots and stops at the first other character: "5.4.00" gives
    // 5400, "5.4b2" gives 54.
    for (const char* p = pszVersion; *p != 0; ++p) {
        if (*p == '.')
            continue;
        if (*p < '0' || *p > '9')
            break;
        dwVersionNumber = dwVersionNumber * 10 + static_cast<DWORD>(*p - '0');
    }
    DWORD dwDat = pEngine->GetDatVersion();
    char szDat[64];
    // A DAT version of 5123 becomes "5.1.23": 5123 / 1000 is 5, 123 / 100 is 1, and 5123 % 100 is
    // 23.
    std::snprintf(szDat, sizeof szDat, "%d.%1d.%02d", static_cast<int>(dwDat / 1000),
                  static_cast<int>(dwDat % 1000 / 100), static_cast<int>(dwDat % 100));
    char szExtra[32];
    std::snprintf(szExtra, sizeof szExtra, "%ld", static_cast<long>(pEngine->GetExtraVirusCount()));
    {
        Lock lock(*m_pMutex);
        CopyText(pBlock->szEngineVersion, pszVersion);
        // The engine number goes above the low 16 bits and the DAT version is added: 5400 and 5123
        // give 5400 * 65536 + 5123 = 353899523.
        pBlock->dwNumericVersion = dwVersionNumber * 65536u + dwDat;
        CopyText(pBlock->szDatVersion, szDat);
        CopyText(pBlock->szExtraCount, szExtra);
    }
    return NOERROR;
}

void CVH_UT_AUCommunication::GetEngineInfo(CVH_UT_String* pstrEngineVersion, CVH_UT_String* pstrDatVersion,
                                           CVH_UT_String* pstrExtraCount) {
    AUCOMM_BLOCK* pBlock = Block();
    // Null outputs are skipped, so a caller can ask for just some of the texts.
    auto copy = [](const char(&field)[20], CVH_UT_String* pstrOut) {
        if (pstrOut == nullptr)
            return;
        // One byte more than the field, so the text is terminated even if all 20 bytes are in use.
        char szText[21] = {};
        std::memcpy(szText, field, sizeof field);
        *pstrOut = szText;
    };
    copy(pBlock->szEngineVersion, pstrEngineVersion);
    copy(pBlock->szDatVersion, pstrDatVersion);
    copy(pBlock->szExtraCount, pstrExtraCount);
}

// The update coordination block: a small named shared memory block with its own named mutex,
// through which an update job pauses and resumes every scanner task and the installed engine's
// versions are published.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include "notesrt/global.h"
#include "winrt/wintypes.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "base/ipc/CVH_UT_SharedMemoryFile.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_Corvane;

#define VH_AUCOMM_MAPPING_NAME "VHX$AUComm" // used in lower case, without prefix or server part
inline constexpr DWORD VH_AUCOMM_MUTEX_WAIT = 10000;

// Kinds of update.
inline constexpr DWORD AUCOMM_KIND_ANTIVIRUS = 0;
inline constexpr DWORD AUCOMM_KIND_ANTISPAM = 1;
// What the waiting update job asks of the scanners.
inline constexpr WORD AUCOMM_STATE_NONE = 0;
inline constexpr WORD AUCOMM_STATE_AV_RESUME = 1;
inline constexpr WORD AUCOMM_STATE_AV_PAUSE = 2;
inline constexpr WORD AUCOMM_STATE_AS_RESUME = 3;
inline constexpr WORD AUCOMM_STATE_AS_PAUSE = 4;

inline constexpr int AUCOMM_REGISTRANT_SLOTS = 16;

#pragma pack(push, 1)
// A scanner task that registered: its process and when that process started (0 when free).
struct AUCOMM_REGISTRANT {
    DWORD dwPid;
    FILETIME ftStart;
};

// Shared by every process: the layout is fixed.
struct AUCOMM_BLOCK {
    DWORD dwOwner;    // 0 free, 1 claimed
    DWORD dwKind;     // AUCOMM_KIND_...
    WORD wRegistered; // scanner tasks that take part in pauses
    WORD wState;      // AUCOMM_STATE_...
    WORD wPaused;
    WORD wResumed;
    WORD wFailed;
    char szEngineVersion[20]; // narrow, zero-terminated
    char szDatVersion[20];    // "%d.%1d.%02d" of the DAT version number
    char szExtraCount[20];    // "%ld" of the number of extra signatures
    DWORD dwNumericVersion;   // (engine version without dots) * 65536 + DAT version number
    // After the given layout: the process that holds the claim, set by Claim and cleared by
    // Release, so that a claim left by a process that ended can be told from a live one.
    DWORD dwClaimerPid;      // 0 when free (or claimed by a process that recorded nobody)
    FILETIME ftClaimerStart; // when that process started, which tells it from a later one with its id
    // Who registered, so that a scanner that ended without unregistering (killed) stops counting.
    AUCOMM_REGISTRANT aRegistrants[AUCOMM_REGISTRANT_SLOTS];
};
#pragma pack(pop)
static_assert(sizeof(AUCOMM_BLOCK) == 94 + 12 * AUCOMM_REGISTRANT_SLOTS,
              "the coordination block is shared across processes");

// A dead registration.  Each registration records its process in a free slot (one without a slot,
// when all are taken, counts as before).  A slot whose process has ended is dropped, and the count
// with it, at the next registration and on every turn of the update job's waits, so that a killed
// scanner is neither waited for nor counted for good.  An unregistration gives back this process's
// slot; a process with none (a successor giving back the registration of the run it took over)
// gives back a dead slot, or else one of the registrations without a slot, never a live one's.

// A dead claim.  A claim whose process has ended (killed while it held the block, the scanners
// perhaps paused with mail held) is abandoned: WaitReleased no longer waits for it, and the next
// Claim takes it over.  A Claim that asks (pbTookOver) keeps the dead claim's kind and is told, so
// that it resumes the scanners that claim paused (anti-virus in mode 0, as after a failed install;
// anti-spam likewise) through its usual resume before it releases or uses the block.  A Claim that
// does not ask gets the block in its own kind, for a caller whose own pause and resume follow.  A
// claim of a live process, this one included, is never taken over.  ClaimResumingDead is the whole
// takeover for a caller that goes on with its own update: the dead claim's resume while this
// process holds it, then the block released and claimed again in the caller's own kind.

class CVH_UT_AUCommunication {
  public:
    CVH_UT_AUCommunication() = default;
    ~CVH_UT_AUCommunication() { Close(); }
    CVH_UT_AUCommunication(const CVH_UT_AUCommunication&) = delete;
    CVH_UT_AUCommunication& operator=(const CVH_UT_AUCommunication&) = delete;

    // 0; the mutex's status when it cannot be had; 0x3303 when an object cannot be allocated; the
    // shared memory status when the mapping fails (nothing is then held).
    STATUS Create();
    void Close();

    // Every operation below but GetEngineInfo locks the mutex and throws its status (a bare DWORD)
    // when that fails; on a block that is not created each throws VHERR_OBJECT_STATE.  A stop flag
    // may be NULL (never set).
    STATUS Claim(DWORD dwKind, BOOL bWait, const std::atomic<DWORD>* pdwStop, BOOL* pbTookOver = nullptr);
    // Claim, where each dead claim met is first given to resumeDead with its kind (its result is the
    // resume's own affair) and then released.  A resume that throws leaves the block released.
    using DeadClaimResume = std::function<void(DWORD dwDeadKind)>;
    STATUS ClaimResumingDead(DWORD dwKind, BOOL bWait, const std::atomic<DWORD>* pdwStop,
                             const DeadClaimResume& resumeDead);
    void Release();
    DWORD GetState(WORD* pwState);
    DWORD GetKind();
    void RegisterScanner(BOOL bRegister);
    void ClearCounters();
    void ReportDone(BOOL bResumed);
    void ReportFailed();
    STATUS WaitScannersPaused(const std::atomic<DWORD>* pdwStop);
    STATUS WaitScannersResumed(const std::atomic<DWORD>* pdwStop);
    STATUS WaitReleased(const std::atomic<DWORD>* pdwStop);
    // Publishes the versions of the given engine, or of one loaded from TALVEX_VHX_ENGINE_PATH.
    STATUS UpdateEngineInfo(CVH_UT_Corvane* pEngine);
    // The three texts of the block (read without the mutex); a NULL output is skipped.
    void GetEngineInfo(CVH_UT_String* pstrEngineVersion, CVH_UT_String* pstrDatVersion,
                       CVH_UT_String* pstrExtraCount);

  private:
    class Lock;
    AUCOMM_BLOCK* Block();
    STATUS WaitCounted(BOOL bResume, DWORD dwTurns, STATUS wFailure, const std::atomic<DWORD>* pdwStop);
    static void ClearCountersLocked(AUCOMM_BLOCK* pBlock);
    static void RecordClaimerLocked(AUCOMM_BLOCK* pBlock);
    static BOOL ClaimerGoneLocked(const AUCOMM_BLOCK* pBlock);
    static void DropGoneRegistrantsLocked(AUCOMM_BLOCK* pBlock);

    std::unique_ptr<CVH_UT_Mutex> m_pMutex;
    std::unique_ptr<CVH_UT_SharedMemoryFile> m_pSharedMemory;
    AUCOMM_BLOCK* m_pBlock = nullptr;
};

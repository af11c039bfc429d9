// The anti-spam counters that every task of one server adds to in a named shared block, and the
// server's Home document in the anti-spam configuration database that keeps their totals.
#pragma once
#include <cstddef>
#include <memory>
#include "notesrt/nsfdata.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_Mutex;
class CVH_UT_MsgString;
class CVH_UT_SharedMemoryFile;

inline constexpr const char VH_SPAMSTATS_MUTEX_NAME[] = "SS";
inline constexpr const char VH_SPAMSTATS_BLOCK_NAME[] = "SP";
inline constexpr DWORD VH_SPAMSTATS_MUTEX_WAIT = 10000;

// Scan kinds of CountScan.
inline constexpr WORD VH_SPAMSTATS_KIND_MARKED = 1;
inline constexpr WORD VH_SPAMSTATS_KIND_QUARANTINED = 2;
inline constexpr WORD VH_SPAMSTATS_KIND_DISCARDED = 3;

// The shared block "SP" as every task of the server maps it.
#pragma pack(push, 1)
struct VH_SPAMSTATS_COUNTERS {
    DWORD dwScanned;
    DWORD dwMarked;
    DWORD dwQuarantined;
    DWORD dwDiscarded;
    DWORD dwScanTime; // sum of the scan times in milliseconds
};
#pragma pack(pop)
static_assert(sizeof(VH_SPAMSTATS_COUNTERS) == 20);
static_assert(offsetof(VH_SPAMSTATS_COUNTERS, dwMarked) == 4);
static_assert(offsetof(VH_SPAMSTATS_COUNTERS, dwQuarantined) == 8);
static_assert(offsetof(VH_SPAMSTATS_COUNTERS, dwDiscarded) == 12);
static_assert(offsetof(VH_SPAMSTATS_COUNTERS, dwScanTime) == 16);

class CVH_UT_SpamStats {
  public:
    CVH_UT_SpamStats();
    ~CVH_UT_SpamStats();
    CVH_UT_SpamStats(const CVH_UT_SpamStats&) = delete;
    CVH_UT_SpamStats& operator=(const CVH_UT_SpamStats&) = delete;

    // Creates the mutex "SS" and maps the block "SP" (zeros for its first creator).  0 also when it
    // is open already; VHERR_SPAMSTATS_NO_MEMORY, the mutex's or the shared memory's status.
    STATUS Open();
    void Close();
    BOOL IsOpen() const { return m_pCounters != nullptr; }

    // One message scanned for spam: kind 1 marked, 2 quarantined, 3 discarded, others none of them.
    // Throws, as a bare DWORD, VHERR_OBJECT_STATE when not open and the mutex's failures.
    void CountScan(WORD wKind, DWORD dwScanTime);
    // A copy of the counters (delete it), which stay in the block until UpdateHomeCounters has saved
    // them: counts are never lost to a Home document that cannot be written.  *ppCopy is NULL on
    // failure; VHERR_MISSING_ARGUMENT without ppCopy, VHERR_OBJECT_STATE when not open,
    // VHERR_SPAMSTATS_NO_MEMORY; mutex failures are thrown.
    STATUS TakeCounters(VH_SPAMSTATS_COUNTERS** ppCopy);

    // Adds a copy from TakeCounters into the Home document and, once it is saved, removes exactly
    // those counts from the block (later scans stay).  VHERR_OBJECT_STATE when not open,
    // VHERR_MISSING_ARGUMENT, VHERR_SPAMSTATS_NO_HOME, or the status of a failing write or save.
    // A mutex failure after the save is thrown and leaves the counts in the block: they may then be
    // counted twice, but never lost.
    STATUS UpdateHomeCounters(const VH_SPAMSTATS_COUNTERS* pCopy);
    // Stores the versions when either differs from the Home document's; with bAnnounce that change
    // is also written to the console (message VHMSG_SPAMSTATS_VERSIONS, when pMessages is given).
    STATUS UpdateHomeVersions(CVH_UT_MsgString* pMessages, const CVH_UT_String& strEngineVersion,
                              const CVH_UT_String& strRuleSetVersion, BOOL bAnnounce);
    // The Home document's versions; a field that is there but empty gives
    // VHERR_SPAMSTATS_EMPTY_VERSION (the other is still read).
    STATUS GetHomeVersions(CVH_UT_String* pstrEngineVersion, CVH_UT_String* pstrRuleSetVersion);

    // Finds, else creates, this server's Home document; on TRUE both handles are open and the caller
    // closes them, on FALSE both are 0.
    BOOL OpenHomeDocument(DBHANDLE* phDb, NOTEHANDLE* phNote);
    // A new, saved Home document in the open database.
    BOOL CreateHomeDocument(DBHANDLE* phDb, NOTEHANDLE* phNote);

  private:
    // Under the mutex, takes the saved counts off the block.
    void DropCounters(const VH_SPAMSTATS_COUNTERS& saved);

    VH_SPAMSTATS_COUNTERS* m_pCounters = nullptr;
    std::unique_ptr<CVH_UT_Mutex> m_pMutex;
    std::unique_ptr<CVH_UT_SharedMemoryFile> m_pSharedMemory;
};

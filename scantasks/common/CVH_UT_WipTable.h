// The shared table of notes waiting to be scanned, being scanned and just scanned: one block "WP" of
// counters, switches and list heads, entries in 606-slot blocks of shared runtime memory, one robust
// lock in "WP" around every access.  Each process builds its own table object over the same block and
// keeps the entry blocks it has used mapped until one is freed.
#pragma once
#include <cstddef>
#include <cstring>
#include <vector>
#include "notesrt/global.h"
#include "CVH_UT_WipLock.h"

class CVH_UT_DbCache;
class CVH_CM_ConfigCache;
class CVH_CM_OAInterface;
class CVH_CM_SlotFile;

inline constexpr const char WIP_NAME[] = "WP";
inline constexpr DWORD WIP_MUTEX_WAIT = 10000;

// Table types: who built it.
inline constexpr WORD WIP_TYPE_ONACCESS = 1;
inline constexpr WORD WIP_TYPE_ONDEMAND = 2;
inline constexpr WORD WIP_TYPE_HOOK = 3;

// Entry kinds; kind 3 separates the on-access side (below) from the on-demand side (above).
inline constexpr WORD WIP_NOTE_UPDATED = 1;
inline constexpr WORD WIP_NOTE_OPENED = 2;
inline constexpr WORD WIP_ON_DEMAND = 4;
inline constexpr WORD WIP_DESIGN_SCAN = 5;
inline constexpr WORD WIP_QUARANTINE_RESCAN = 6;

// Sub-kinds of on-access entries.
inline constexpr WORD WIP_SUBKIND_MAIL = 1;
inline constexpr WORD WIP_SUBKIND_NOTE = 2;

// Entry states.
inline constexpr WORD WIP_FREE = 1;
inline constexpr WORD WIP_NEW = 2;
inline constexpr WORD WIP_ADDED = 3;
inline constexpr WORD WIP_DUPLICATE = 4;
inline constexpr WORD WIP_READY = 5;
inline constexpr WORD WIP_WAITING = 6;
inline constexpr WORD WIP_TAKEN = 7;
inline constexpr WORD WIP_SCANNED = 8;
inline constexpr WORD WIP_DONE = 9;

inline constexpr WORD WIP_SLOTS_PER_BLOCK = 606;

#pragma pack(push, 1)
// A TIMEDATE at an unaligned place: copied in and out, never referenced.
struct WipTime {
    BYTE Bytes[sizeof(TIMEDATE)];
    TIMEDATE Get() const {
        TIMEDATE td;
        std::memcpy(&td, Bytes, sizeof td);
        return td;
    }
    void Set(const TIMEDATE& td) { std::memcpy(Bytes, &td, sizeof td); }
};

struct WipTicket {
    DWORD hBlock; // shared runtime memory handle of the entry block
    WORD wOffset; // 12 + 108 x slot
};

struct WipHeader {
    WipTime tdNextStatistics;
    DWORD dwOACompleted;
    DWORD dwODCompleted;
    DWORD dwSpam;
    WORD wGeneration;
    DWORD dwOARunning;
    DWORD dwOAVirusOff;
    DWORD dwOANotesOff;
    DWORD dwOACount;
    DWORD dwODCount;
    DWORD hFirstFree;
    DWORD hLastFree;
    WipTicket EntryHead;
    WipTicket EntryTail;
    WipTicket WaitHead;
    WipTicket WaitTail;
    WipTicket ReadyHead;
    WipTicket ReadyTail;
};

struct WipEntry {
    WipTicket Next;
    WipTicket Previous;
    WipTicket ChainNext;
    WipTicket ChainPrevious;
    WipTicket WaitNext;
    WipTicket ReadyNext;
    WORD wKind;
    WORD wState;
    WORD wSavedState;
    BYTE DbID[8];
    DWORD dwNoteID;
    WipTime tdAdded;
    WipTime tdReference;
    WORD wSubKind;
    DWORD dwOpenerReleased;
    DWORD dwCompletedUnscanned;
    DWORD dwNoteChanged;
    DWORD dwDbRef;
    DWORD hDb;
    DWORD hWorkerDb;
    DWORD dwConfigRef;
    DWORD dwConfig;  // reference into the scanner's configuration cache, never an address
    DWORD dwBanList; // likewise
};

struct WipEntryBlock {
    DWORD hPrevious;
    DWORD hNext;
    WORD wFreeCount;
    WORD wLowestFree;
    WipEntry Slots[WIP_SLOTS_PER_BLOCK];
};

// The index of the entries by database id and note id, so that finding the entry a new one waits
// behind walks one bucket, not the table.  Derived from the entry list: rebuilt from it when a holder
// of the table's lock died mid-operation.  Per slot, behind the slots of an entry block: the next
// entry of its bucket and its place in the entry list (the order of adding).
struct WipSlotLink {
    WipTicket HashNext;
    DWORD dwSequence;
};
struct WipBlockLinks {
    WipSlotLink Links[WIP_SLOTS_PER_BLOCK];
};
inline constexpr DWORD WIP_INDEX_BUCKETS = 1024;
// In the "WP" block behind the lock area; buckets are in the order of the entry list.
struct WipIndexArea {
    DWORD dwNextSequence;
    WipTicket Buckets[WIP_INDEX_BUCKETS];
};
inline constexpr DWORD WIP_INDEX_AREA_OFFSET = 256;
#pragma pack(pop)

static_assert(sizeof(WipTicket) == 6);
static_assert(sizeof(WipHeader) == 86);
static_assert(offsetof(WipHeader, wGeneration) == 20 && offsetof(WipHeader, dwOARunning) == 22);
static_assert(offsetof(WipHeader, hFirstFree) == 42 && offsetof(WipHeader, EntryHead) == 50);
static_assert(offsetof(WipHeader, ReadyTail) == 80);
static_assert(sizeof(WipEntry) == 108);
static_assert(offsetof(WipEntry, wKind) == 36 && offsetof(WipEntry, DbID) == 42);
static_assert(offsetof(WipEntry, tdAdded) == 54 && offsetof(WipEntry, wSubKind) == 70);
static_assert(offsetof(WipEntry, dwDbRef) == 84 && offsetof(WipEntry, dwConfig) == 100);
static_assert(sizeof(WipEntryBlock) == 65460);
static_assert(offsetof(WipEntryBlock, Slots) == 12);

class CVH_UT_WipTable {
  public:
    using ClockFn = void (*)(TIMEDATE*);

    // An empty table (type 0) when the type is unknown or header or mutex is missing.  Type 1 logs a
    // clean-date client on through the slot file; without it the table reports no clean date.
    CVH_UT_WipTable(WORD wType, WipHeader* pHeader, CVH_UT_WipLock* pMutex, CVH_UT_DbCache* pDbCache,
                    CVH_CM_ConfigCache* pConfigCache, CVH_CM_SlotFile* pSlotFile);
    ~CVH_UT_WipTable();
    CVH_UT_WipTable(const CVH_UT_WipTable&) = delete;
    CVH_UT_WipTable& operator=(const CVH_UT_WipTable&) = delete;

    // Statuses below are thrown as bare STATUS values.
    STATUS AddEntry(WORD wKind, const void* pDbID, DWORD dwNoteID, WORD wSubKind, WipTicket* pOut);
    void SetDatabase(const WipTicket* pTicket, DWORD dwDbRef, DWORD hDb);
    void GetDatabase(const WipTicket* pTicket, DWORD* pdwDbRef, DWORD* phDb);
    // A copy of the whole entry taken under the mutex: what a worker reads before its scan.
    void ReadEntry(const WipTicket* pTicket, WipEntry* pCopy);
    // The database handle a worker reopened for the entry (0 once it is closed again).
    void SetWorkerDatabase(const WipTicket* pTicket, DWORD hWorkerDb);
    void SetConfig(const WipTicket* pTicket, DWORD dwConfigRef, DWORD dwConfig, DWORD dwBanList);
    // What the reader of the entry's request stores, in one step: the database and the configuration,
    // which is 0 where none is needed (the anti-spam product installed alone).  From then on the entry
    // is ready: a duplicate waiting behind another scan can be handed out or completed.
    void FillRequest(const WipTicket* pTicket, DWORD dwDbRef, DWORD hDb, DWORD dwConfigRef, DWORD dwConfig,
                     DWORD dwBanList);
    void GetConfig(const WipTicket* pTicket, DWORD* pdwConfigRef, DWORD* pdwConfig, DWORD* pdwBanList);
    STATUS SetNoteID(const WipTicket* pTicket, DWORD dwNoteID);
    WORD GetState(const WipTicket* pTicket);
    void SetState(const WipTicket* pTicket, WORD wState);
    void NextGeneration();
    WORD GetGeneration();
    BOOL IsCurrentGeneration(WORD wGeneration);
    void CompleteEntry(const WipTicket* pTicket, BOOL bReleased);
    void ReleaseWaiter(const WipTicket* pTicket);
    void MarkNoteChanged(const WipTicket* pTicket);
    BOOL IsMailEntry(const WipTicket* pTicket);
    BOOL IsAwaitingRelease(const WipTicket* pTicket);
    BOOL HasNoPendingWork();
    BOOL HasPendingDuplicate(const void* pDbID, DWORD dwNoteID);
    void GetTimeAdded(const WipTicket* pTicket, TIMEDATE* pTime);
    void GetReferenceTime(const WipTicket* pTicket, TIMEDATE* pTime);
    void SetReferenceTime(const WipTicket* pTicket, const TIMEDATE* pTime);
    void TakeWaitingEntry(WipTicket* pOut);
    // The next ready entry that needs a scan; one that the scan it waited behind settled is completed
    // on the way instead.
    void TakeReadyEntry(WipTicket* pOut);
    // For a request just read and filled in: when the scan it waited behind settled it (it waits in
    // the ready queue for no scan of its own), it is completed now; TRUE then.
    BOOL CompleteIfSettled(const WipTicket* pTicket);
    void QueueWaitingEntry(const WipTicket* pTicket);
    void PurgeCompleted();
    void RemoveEntry(const WipTicket* pTicket, BOOL bReleased);
    DWORD GetEntryCount(BOOL bOnAccess);
    void CountSpam();
    BOOL GetStatistics(WORD wMinutes, DWORD* pdwOnAccess, DWORD* pdwOnDemand, DWORD* pdwSpam);
    void CleanupOnDemand();
    void CleanupForServerExit();
    // For an on-access scanner taking over from one that died: the dead run's update entries and
    // released openings are discarded; openers still waiting keep theirs until they give up.
    void DiscardDeadRunEntries();
    CVH_UT_DbCache* GetDatabaseCache() const { return m_pDbCache; }
    CVH_CM_ConfigCache* GetConfigCache() const { return m_pConfigCache; }
    // The hook's switch of on-access anti-virus scanning: a plain flag read without the mutex.
    BOOL IsOAVirusOff() const { return m_pHeader != nullptr && m_pHeader->dwOAVirusOff != 0; }
    BOOL HasHeader() const { return m_pHeader != nullptr; }

    WORD GetType() const { return m_wType; }
    // Tests set the clock; the default is the runtime's current time.
    void SetClock(ClockFn fnClock) { m_fnClock = fnClock; }
    static BOOL IsNone(const WipTicket& ticket) { return ticket.hBlock == 0 && ticket.wOffset == 0; }

  private:
    static constexpr WORD kFirstSlotOffset = offsetof(WipEntryBlock, Slots);
    class Guard;
    void CheckSetUp(BOOL bHeader = TRUE) const;
    static void CheckTicket(const void* p);
    void Lock();
    void Unlock();
    // Called several times in every operation: the entry of the block used last is found inline.
    WipEntry* Entry(const WipTicket& ticket) {
        if (ticket.hBlock == m_hLockedBlock && m_pLockedBlock != nullptr && IsSlotOffset(ticket.wOffset))
            return reinterpret_cast<WipEntry*>(reinterpret_cast<BYTE*>(m_pLockedBlock) + ticket.wOffset);
        return MappedEntry(ticket);
    }
    static bool IsSlotOffset(WORD wOffset) {
        const size_t nFromFirst = static_cast<size_t>(wOffset) - kFirstSlotOffset;
        return wOffset >= kFirstSlotOffset && nFromFirst < WIP_SLOTS_PER_BLOCK * sizeof(WipEntry) &&
               nFromFirst % sizeof(WipEntry) == 0;
    }
    WipEntry* MappedEntry(const WipTicket& ticket);
    WipEntryBlock* MapBlock(DWORD hBlock);
    void ForgetBlock(DWORD hBlock);
    void ForgetBlocks();
    void FreeBlock(DWORD hBlock);
    BOOL IsOwnSide(WORD wKind) const;
    // Filled in by its request's reader, whose database is never stored before the configuration.
    BOOL IsReady(const WipEntry* pEntry) const { return pEntry->hDb != 0; }

    BOOL AllocateSlot(WipTicket* pOut);
    void ReleaseSlot(const WipTicket& ticket);
    void FreeEntry(const WipTicket& ticket);
    WipTicket FindDuplicate(const BYTE* pDbID, DWORD dwNoteID, const WipTicket* pSkip);
    WipSlotLink* Link(const WipTicket& ticket);
    void IndexEntry(const WipTicket& ticket);
    void UnindexEntry(const WipTicket& ticket);
    void RebuildIndex();
    DWORD IndexLimit() const;
    void ChainDuplicate(const WipTicket& first, const WipTicket& added);
    void LowerTimes(const TIMEDATE& time);
    void QueueReadyEntry(const WipTicket& ticket);
    void UnlinkQueue(WipTicket& head, WipTicket& tail, WipTicket WipEntry::*link, const WipTicket& ticket);
    void UnlinkDuplicate(const WipTicket& ticket);
    void Unlink(const WipTicket& ticket);
    void DiscardEntry(const WipTicket& ticket);
    void Cleanup();
    void TakeFromQueue(WipTicket& head, WipTicket& tail, WipTicket WipEntry::*link, BOOL bNeedReady,
                       WipTicket* pOut);
    void Now(TIMEDATE* pTime) const { m_fnClock(pTime); }

    CVH_UT_DbCache* m_pDbCache = nullptr;
    CVH_CM_ConfigCache* m_pConfigCache = nullptr;
    CVH_UT_WipLock* m_pMutex = nullptr;
    WipHeader* m_pHeader = nullptr;
    CVH_CM_OAInterface* m_pCleanDate = nullptr;
    // The entry blocks this table keeps locked, changed under the table's lock only; the last one
    // used is looked at first.
    struct MappedBlock {
        DWORD hBlock;
        WipEntryBlock* pBlock;
    };
    std::vector<MappedBlock> m_Mapped;
    DWORD m_dwMappedEpoch = 0;
    DWORD m_hLockedBlock = 0;
    WipEntryBlock* m_pLockedBlock = nullptr;
    WORD m_wType = 0;
    ClockFn m_fnClock;
};

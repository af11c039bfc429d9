/*
 * Keeps the entries for on-access and on-demand scans in shared memory blocks, where a ticket
 * (block handle and offset) names them across processes. An entry stays in one list in order of
 * adding and may also sit in the waiting queue, the ready queue or a chain of duplicates for the
 * same note. AddEntry creates it, TakeWaitingEntry and TakeReadyEntry hand it out, and
 * CompleteEntry finishes it together with the duplicates it settles; finished on-access entries
 * stay listed until PurgeCompleted. Operations hold the one table lock through a Guard, and entry
 * pointers are good only while it is held.
 */
#include "CVH_UT_WipTable.h"
#include <cstring>
#include <new>
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include "CVH_CM_ConfigCache.h"
#include "CVH_CM_OAInterface.h"
#include "base/diag/CVH_UT_Status.h"
#include "codes/VH_Codes.h"

namespace {

// MapBlock refuses handle 0, so this ticket can mark the end of a list and an empty head or tail.
constexpr WipTicket kNone{0, 0};
// Slots start behind the 12-byte head of a block, so slot i lies at 12 + i * sizeof(WipEntry).
constexpr WORD kFirstSlot = 12;
constexpr WORD kCleanDateProgID = 6;

bool Same(const WipTicket& a, const WipTicket& b) {
    return a.hBlock == b.hBlock && a.wOffset == b.wOffset;
}

} // namespace

// Holds the table lock for one operation.
class CVH_UT_WipTable::Guard {
  public:
    // When Lock throws, the Guard is not constructed and its destructor does not run, so nothing
    // is unlocked that was not locked.
    explicit Guard(CVH_UT_WipTable* pTable) : m_pTable(pTable) { m_pTable->Lock(); }
    ~Guard() {
        if (m_bHeld) {
            // Unlock can throw, and an exception leaving a destructor would end the process.
            try {
                m_pTable->Unlock();
            } catch (...) {
            }
        }
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    void Release() {
        // Cleared first, so that the destructor does not try again after an Unlock that throws.
        m_bHeld = false;
        m_pTable->Unlock();
    }

  private:
    CVH_UT_WipTable* m_pTable;
    bool m_bHeld = true;
};

CVH_UT_WipTable::CVH_UT_WipTable(WORD wType, WipHeader* pHeader, CVH_UT_WipLock* pMutex,
                                 CVH_UT_DbCache* pDbCache, CVH_CM_ConfigCache* pConfigCache,
                                 CVH_CM_SlotFile* pSlotFile)
    : m_fnClock(OSCurrentTIMEDATE) {
    if (wType < WIP_TYPE_ONACCESS || wType > WIP_TYPE_HOOK || pHeader == nullptr || pMutex == nullptr)
        return;
    m_wType = wType;
    m_pHeader = pHeader;
    m_pMutex = pMutex;
    m_pDbCache = pDbCache;
    m_pConfigCache = pConfigCache;
    if (wType != WIP_TYPE_ONACCESS || pSlotFile == nullptr)
        return;
    // The table works without this object: a failed creation or logon leaves m_pCleanDate null,
    // and PurgeCompleted then frees entries without recording a date.
    try {
        m_pCleanDate = new (std::nothrow) CVH_CM_OAInterface(pSlotFile);
    } catch (...) {
        m_pCleanDate = nullptr;
    }
    if (m_pCleanDate != nullptr && m_pCleanDate->Logon(kCleanDateProgID) != NOERROR) {
        delete m_pCleanDate;
        m_pCleanDate = nullptr;
    }
}

// Discards what Cleanup selects for this side, then unmaps. ForgetBlocks comes last because
// Cleanup maps blocks as it walks.
CVH_UT_WipTable::~CVH_UT_WipTable() {
    if (m_wType == WIP_TYPE_ONACCESS || m_wType == WIP_TYPE_ONDEMAND) {
        try {
            Guard guard(this);
            Cleanup();
        } catch (...) {
        }
    }
    delete m_pCleanDate;
    ForgetBlocks();
}

// A type of 0 or a null mutex marks a table whose constructor turned down its arguments. The table
// throws its own errors as STATUS, while those of the lock come as bare DWORD, so a handler has to
// cater for both.
void CVH_UT_WipTable::CheckSetUp(BOOL bHeader) const {
    if (m_wType == 0 || m_pMutex == nullptr || (bHeader && m_pHeader == nullptr))
        throw STATUS(VHERR_OBJECT_STATE);
}

// Used for output and data pointers as well as tickets. It tests the pointer alone, not whether
// the ticket names a live entry.
void CVH_UT_WipTable::CheckTicket(const void* p) {
    if (p == nullptr)
        throw STATUS(VHERR_MISSING_ARGUMENT);
}

// Besides the mutex it provides what the operations rest on: mappings that match the current block
// epoch, and an index rebuilt from the list if the last owner died.
void CVH_UT_WipTable::Lock() {
    CheckSetUp();
    const BOOL bWhole = m_pMutex->Lock();
    // A block freed by any table since this one last held the lock may be gone: map afresh.
    const DWORD dwEpoch = m_pMutex->BlockEpoch();
    if (dwEpoch != m_dwMappedEpoch) {
        ForgetBlocks();
        m_dwMappedEpoch = dwEpoch;
    }
    if (!bWhole && m_pHeader != nullptr) {
        // Its last holder died in an operation: the index may be half changed, the list is what counts.
        try {
            RebuildIndex();
        } catch (...) {
            // The caller gets no Guard when this throws, so the mutex has to be given back here.
            m_pMutex->Unlock();
            throw;
        }
    }
}

void CVH_UT_WipTable::Unlock() {
    m_pMutex->Unlock();
}

// Makes the ticket's block the current one and returns the slot in it. The slot code relies on
// that side effect when it reads the block head through m_pLockedBlock.
WipEntry* CVH_UT_WipTable::MappedEntry(const WipTicket& ticket) {
    if (ticket.hBlock != m_hLockedBlock || m_pLockedBlock == nullptr) {
        m_pLockedBlock = MapBlock(ticket.hBlock); // throws before the guard releases the lock
        m_hLockedBlock = ticket.hBlock;
    }
    if (!IsSlotOffset(ticket.wOffset))
        throw STATUS(VHERR_MISSING_ARGUMENT);
    return reinterpret_cast<WipEntry*>(reinterpret_cast<BYTE*>(m_pLockedBlock) + ticket.wOffset);
}

// Maps a block once and keeps it mapped, so a pointer into it survives access to another block. It
// ends when the block is forgotten, through FreeBlock or a new epoch seen by Lock. Handle 0 and a
// failed OSLock both throw VHERR_WIP_LOCK.
WipEntryBlock* CVH_UT_WipTable::MapBlock(DWORD hBlock) {
    for (const MappedBlock& mapped : m_Mapped)
        if (mapped.hBlock == hBlock)
            return mapped.pBlock;
    auto* pBlock = hBlock == 0 ? nullptr : OSLock(WipEntryBlock, hBlock);
    if (pBlock == nullptr)
        throw STATUS(VHERR_WIP_LOCK);
    m_Mapped.push_back(MappedBlock{hBlock, pBlock});
    return pBlock;
}

void CVH_UT_WipTable::ForgetBlock(DWORD hBlock) {
    for (auto it = m_Mapped.begin(); it != m_Mapped.end(); ++it) {
        if (it->hBlock == hBlock) {
            OSUnlock(hBlock);
            m_Mapped.erase(it);
            break;
        }
    }
    // The shortcut to the last used block must go too, or the next access would use an unmapped
    // address.
    if (m_hLockedBlock == hBlock) {
        m_hLockedBlock = 0;
        m_pLockedBlock = nullptr;
    }
}

void CVH_UT_WipTable::ForgetBlocks() {
    for (const MappedBlock& mapped : m_Mapped)
        OSUnlock(mapped.hBlock);
    m_Mapped.clear();
    m_hLockedBlock = 0;
    m_pLockedBlock = nullptr;
}

// Under the lock: the other tables drop their mapping of it at their next lock.
void CVH_UT_WipTable::FreeBlock(DWORD hBlock) {
    // Our own mapping goes before the memory does.
    ForgetBlock(hBlock);
    OSMemFree(hBlock);
    m_pMutex->RaiseBlockEpoch();
    // This table has already dropped the block, so it takes over the new value at once. With the
    // epoch going from 7 to 8 it stands at 8 and keeps its other mappings, while tables still at 7
    // map afresh.
    m_dwMappedEpoch = m_pMutex->BlockEpoch();
}

// Both sides share one list and the same queues and are told apart by kind: above 3 is on-demand,
// below 3 is on-access, and 3 itself belongs to neither here. The hook type goes with on-access.
BOOL CVH_UT_WipTable::IsOwnSide(WORD wKind) const {
    return m_wType == WIP_TYPE_ONDEMAND ? wKind > 3 : wKind < 3;
}

// ---- slots ----

BOOL CVH_UT_WipTable::AllocateSlot(WipTicket* pOut) {
    // Slots come from the first block of the free list, which links the blocks that have a free
    // slot left. An empty list means that a new block has to be allocated, and its first slot is
    // handed out at once.
    if (m_pHeader->hFirstFree == 0) {
        MEMHANDLE hBlock = NULLHANDLE;
        if (OSMemAlloc(MEM_SHARE, sizeof(WipEntryBlock) + sizeof(WipBlockLinks), &hBlock) != NOERROR ||
            hBlock == NULLHANDLE)
            return FALSE;
        WipTicket first{hBlock, kFirstSlot};
        Entry(first);
        WipEntryBlock* pBlock = m_pLockedBlock;
        // Covers the links that lie behind the slots as well, so that no stale handle or ticket is
        // read from them.
        std::memset(pBlock, 0, sizeof(WipEntryBlock) + sizeof(WipBlockLinks));
        pBlock->wFreeCount = WIP_SLOTS_PER_BLOCK - 1;
        pBlock->wLowestFree = kFirstSlot + sizeof(WipEntry);
        pBlock->Slots[0].wState = WIP_NEW;
        for (WORD i = 1; i < WIP_SLOTS_PER_BLOCK; ++i)
            pBlock->Slots[i].wState = WIP_FREE;
        m_pHeader->hFirstFree = m_pHeader->hLastFree = hBlock;
        *pOut = first;
        return TRUE;
    }
    const DWORD hBlock = m_pHeader->hFirstFree;
    Entry(WipTicket{hBlock, kFirstSlot});
    WipEntryBlock* pBlock = m_pLockedBlock;
    --pBlock->wFreeCount;
    *pOut = WipTicket{hBlock, pBlock->wLowestFree};
    // The block has given its last slot and leaves the free list. It was the first one, so there
    // is no previous block to mend.
    if (pBlock->wFreeCount == 0) {
        const DWORD hNext = pBlock->hNext;
        pBlock->wLowestFree = 0;
        pBlock->hNext = pBlock->hPrevious = 0;
        m_pHeader->hFirstFree = hNext;
        if (hNext == 0) {
            m_pHeader->hLastFree = 0;
        } else {
            Entry(WipTicket{hNext, kFirstSlot});
            m_pLockedBlock->hPrevious = 0;
        }
        return TRUE;
    }
    // Slots below the old lowest one are in use, so the search starts just above it: with slot 2
    // taken, wFrom is 3. The taken slot still reads WIP_FREE here; AddEntry sets its state before
    // the lock is given back.
    const WORD wFrom = static_cast<WORD>((pBlock->wLowestFree - kFirstSlot) / sizeof(WipEntry) + 1);
    for (WORD i = wFrom; i < WIP_SLOTS_PER_BLOCK; ++i) {
        if (pBlock->Slots[i].wState == WIP_FREE) {
            pBlock->wLowestFree = static_cast<WORD>(kFirstSlot + i * sizeof(WipEntry));
            return TRUE;
        }
    }
    pBlock->wLowestFree = 0; // a count that disagrees with the slots: no slot is offered twice
    return TRUE;
}

// Frees the slot and keeps the free list in step. A block that was full goes back to the list's
// tail, and one that has become empty is freed unless it is the sole block listed.
void CVH_UT_WipTable::ReleaseSlot(const WipTicket& ticket) {
    Entry(ticket)->wState = WIP_FREE;
    WipEntryBlock* pBlock = m_pLockedBlock;
    ++pBlock->wFreeCount;
    if (pBlock->wFreeCount == WIP_SLOTS_PER_BLOCK) {
        // A lone empty block is kept, so that adding and freeing a single entry does not allocate
        // and free memory over and over.
        if (m_pHeader->hFirstFree == ticket.hBlock && m_pHeader->hLastFree == ticket.hBlock) {
            pBlock->hNext = pBlock->hPrevious = 0;
            pBlock->wLowestFree = kFirstSlot;
            return;
        }
        // Read before FreeBlock, after which pBlock points at unmapped memory.
        const DWORD hPrevious = pBlock->hPrevious;
        const DWORD hNext = pBlock->hNext;
        FreeBlock(ticket.hBlock);
        if (hPrevious == 0) {
            m_pHeader->hFirstFree = hNext;
        } else {
            Entry(WipTicket{hPrevious, kFirstSlot});
            m_pLockedBlock->hNext = hNext;
        }
        if (hNext == 0) {
            m_pHeader->hLastFree = hPrevious;
        } else {
            Entry(WipTicket{hNext, kFirstSlot});
            m_pLockedBlock->hPrevious = hPrevious;
        }
        return;
    }
    // A full block carries wLowestFree 0, which no offset is below, so the count of 1 has to cover
    // that case.
    if (pBlock->wFreeCount == 1 || ticket.wOffset < pBlock->wLowestFree)
        pBlock->wLowestFree = ticket.wOffset;
    // With more than one free slot the block was in the list already, and linking it a second time
    // would break the list.
    if (pBlock->wFreeCount != 1)
        return;
    const DWORD hLast = m_pHeader->hLastFree;
    pBlock->hPrevious = hLast;
    pBlock->hNext = 0;
    if (hLast == 0) {
        m_pHeader->hFirstFree = ticket.hBlock;
    } else {
        Entry(WipTicket{hLast, kFirstSlot});
        m_pLockedBlock->hNext = ticket.hBlock;
    }
    m_pHeader->hLastFree = ticket.hBlock;
}

// Takes the entry out of the index and the list and gives its slot back, but leaves queues and
// duplicate chains alone: the caller must have seen to those. For kinds up to 3 with cache
// references it lets go of the lock for a while, so entry pointers read earlier must not be used
// after it returns.
void CVH_UT_WipTable::FreeEntry(const WipTicket& ticket) {
    UnindexEntry(ticket);
    WipEntry* pEntry = Entry(ticket);
    // Copied now, since ReleaseSlot may free the whole block with the entry in it.
    const WORD wKind = pEntry->wKind;
    const DWORD dwDbRef = pEntry->dwDbRef;
    const DWORD dwConfigRef = pEntry->dwConfigRef;
    const WipTicket next = pEntry->Next;
    const WipTicket previous = pEntry->Previous;
    ReleaseSlot(ticket);
    if (m_wType == WIP_TYPE_ONDEMAND) {
        // Stops at 0 rather than wrapping round to 0xFFFFFFFF.
        if (m_pHeader->dwODCount > 0)
            --m_pHeader->dwODCount;
    } else if (m_pHeader->dwOACount > 0) {
        --m_pHeader->dwOACount;
    }
    if (IsNone(previous))
        m_pHeader->EntryHead = next;
    else
        Entry(previous)->Next = next;
    if (IsNone(next))
        m_pHeader->EntryTail = previous;
    else
        Entry(next)->Previous = previous;
    // On-demand kinds return with the lock held throughout, which CompleteEntry counts on when it
    // goes on to the next chain member.
    if (wKind > 3)
        return;
    const bool bDb = m_pDbCache != nullptr && dwDbRef != 0;
    const bool bConfig = m_pConfigCache != nullptr && dwConfigRef != 0;
    if (!bDb && !bConfig)
        return;
    // The caches take their own mutexes and close databases: not under the table's.
    Unlock();
    if (bDb)
        m_pDbCache->Release(dwDbRef);
    if (bConfig)
        m_pConfigCache->Release(dwConfigRef);
    // The caller's Guard expects to own the lock again. Relocking may find a new epoch and drop
    // the mappings.
    Lock();
}

// ---- lists ----

void CVH_UT_WipTable::ChainDuplicate(const WipTicket& first, const WipTicket& added) {
    // An update goes right behind the first member that is not an update; other kinds go to the
    // end. Opening A, opening B and then update U give A, U, B, so CompleteEntry reaches the
    // update before the later opening.
    WipEntry* pAdded = Entry(added);
    pAdded->wState = WIP_DUPLICATE;
    const WORD wAddedKind = pAdded->wKind;
    WipTicket member = first;
    for (;;) {
        WipEntry* pMember = Entry(member);
        if ((wAddedKind == WIP_NOTE_UPDATED && pMember->wKind != WIP_NOTE_UPDATED) ||
            IsNone(pMember->ChainNext))
            break;
        member = pMember->ChainNext;
    }
    WipEntry* pMember = Entry(member);
    // Notes how far the member had got when this entry was chained behind it. CompleteEntry uses
    // it to tell whether an update had already been taken and may have missed the later change.
    pMember->wSavedState = pMember->wState;
    const WipTicket former = pMember->ChainNext;
    pMember->ChainNext = added;
    pAdded = Entry(added);
    pAdded->ChainPrevious = member;
    pAdded->ChainNext = former;
    if (!IsNone(former))
        Entry(former)->ChainPrevious = added;
}

// Keeps the added times from falling along the list, which PurgeCompleted relies on. It walks back
// from the tail and stops at the first time not above the new one: 10:00, 10:05, 10:07 with a new
// 10:04 become 10:00, 10:04, 10:04.
void CVH_UT_WipTable::LowerTimes(const TIMEDATE& time) {
    for (WipTicket t = m_pHeader->EntryTail; !IsNone(t);) {
        WipEntry* pEntry = Entry(t);
        const TIMEDATE added = pEntry->tdAdded.Get();
        if (TimeDateCompare(&added, &time) <= 0)
            return;
        pEntry->tdAdded.Set(time);
        t = pEntry->Previous;
    }
}

// The entry must not be in the ready queue already: clearing ReadyNext would cut off whatever
// stood behind it.
void CVH_UT_WipTable::QueueReadyEntry(const WipTicket& ticket) {
    WipEntry* pEntry = Entry(ticket);
    pEntry->wState = WIP_READY;
    pEntry->ReadyNext = kNone;
    if (IsNone(m_pHeader->ReadyTail))
        m_pHeader->ReadyHead = ticket;
    else
        Entry(m_pHeader->ReadyTail)->ReadyNext = ticket;
    m_pHeader->ReadyTail = ticket;
}

// The queues are singly linked, so the predecessor is found by walking from the head; link selects
// the waiting or the ready queue. A ticket that is not queued changes nothing, and removing the
// sole member leaves both ends at none.
void CVH_UT_WipTable::UnlinkQueue(WipTicket& head, WipTicket& tail, WipTicket WipEntry::*link,
                                  const WipTicket& ticket) {
    WipTicket previous = kNone;
    for (WipTicket t = head; !IsNone(t);) {
        WipEntry* pEntry = Entry(t);
        const WipTicket next = pEntry->*link;
        if (Same(t, ticket)) {
            pEntry->*link = kNone;
            if (IsNone(previous))
                head = next;
            else
                Entry(previous)->*link = next;
            if (Same(tail, ticket))
                tail = previous;
            return;
        }
        previous = t;
        t = next;
    }
}

void CVH_UT_WipTable::UnlinkDuplicate(const WipTicket& ticket) {
    WipEntry* pEntry = Entry(ticket);
    const WipTicket previous = pEntry->ChainPrevious;
    const WipTicket next = pEntry->ChainNext;
    pEntry->ChainPrevious = pEntry->ChainNext = kNone;
    if (!IsNone(previous))
        Entry(previous)->ChainNext = next;
    if (!IsNone(next))
        Entry(next)->ChainPrevious = previous;
    // The removed entry led the chain, so no completion would reach its followers any more. The
    // next one is queued to lead in its place.
    if (IsNone(previous) && !IsNone(next))
        QueueReadyEntry(next);
}

void CVH_UT_WipTable::Unlink(const WipTicket& ticket) {
    // The state is not consulted: both queues are searched, and being in neither does no harm.
    UnlinkQueue(m_pHeader->WaitHead, m_pHeader->WaitTail, &WipEntry::WaitNext, ticket);
    UnlinkQueue(m_pHeader->ReadyHead, m_pHeader->ReadyTail, &WipEntry::ReadyNext, ticket);
    const WipEntry* pEntry = Entry(ticket);
    if (!IsNone(pEntry->ChainNext) || !IsNone(pEntry->ChainPrevious))
        UnlinkDuplicate(ticket);
}

void CVH_UT_WipTable::DiscardEntry(const WipTicket& ticket) {
    Unlink(ticket);
    FreeEntry(ticket);
}

// Must run under the lock. The on-access side keeps openings whose opener has not been released,
// since ReleaseWaiter may still come with their tickets.
void CVH_UT_WipTable::Cleanup() {
    if (m_wType != WIP_TYPE_ONACCESS && m_wType != WIP_TYPE_ONDEMAND)
        return;
    // Start over after each discard: freeing may let go of the mutex around the cache releases.
    for (WipTicket t = m_pHeader->EntryHead; !IsNone(t);) {
        const WipEntry* pEntry = Entry(t);
        const bool bDiscard = m_wType == WIP_TYPE_ONDEMAND
                                  ? pEntry->wKind > 3
                                  : pEntry->wKind == WIP_NOTE_UPDATED ||
                                        (pEntry->wKind == WIP_NOTE_OPENED && pEntry->dwOpenerReleased != 0);
        if (!bDiscard) {
            t = pEntry->Next;
            continue;
        }
        DiscardEntry(t);
        t = m_pHeader->EntryHead;
    }
}

// Hands out the entry nearest the head that belongs to this side and, with bNeedReady, has its
// request ready; the others keep their places. With an on-demand entry first and an on-access one
// second, an on-access table takes the second, and head and tail then both name the first. When
// none fits, *pOut keeps what the caller put there.
void CVH_UT_WipTable::TakeFromQueue(WipTicket& head, WipTicket& tail, WipTicket WipEntry::*link,
                                    BOOL bNeedReady, WipTicket* pOut) {
    WipTicket previous = kNone;
    for (WipTicket t = head; !IsNone(t);) {
        WipEntry* pEntry = Entry(t);
        const WipTicket next = pEntry->*link;
        if (IsOwnSide(pEntry->wKind) && (!bNeedReady || IsReady(pEntry))) {
            pEntry->wState = WIP_TAKEN;
            pEntry->*link = kNone;
            if (IsNone(previous))
                head = next;
            else
                Entry(previous)->*link = next;
            if (Same(tail, t))
                tail = previous;
            *pOut = t;
            return;
        }
        previous = t;
        t = next;
    }
}

// ---- operations ----

STATUS CVH_UT_WipTable::AddEntry(WORD wKind, const void* pDbID, DWORD dwNoteID, WORD wSubKind,
                                 WipTicket* pOut) {
    // A kind that is foreign to this side comes back as an error code, while null pointers throw.
    // With NOERROR and VHERR_WIP_DUPLICATE alike, *pOut names a new entry, which is in no queue
    // yet.
    const bool bAccepted = m_wType == WIP_TYPE_ONDEMAND
                               ? wKind >= WIP_ON_DEMAND && wKind <= WIP_QUARANTINE_RESCAN
                               : wKind == WIP_NOTE_UPDATED || wKind == WIP_NOTE_OPENED;
    if (!bAccepted || m_wType == 0)
        return VHERR_MISSING_ARGUMENT;
    CheckTicket(pDbID);
    CheckTicket(pOut);
    *pOut = kNone;
    // Read before the lock, to keep it short: a later add that read an earlier time lowers the times
    // it finds above its own, as a clock that went back does.
    TIMEDATE now;
    Now(&now);
    Guard guard(this);
    // Searched before the new entry is indexed, so that it cannot find itself.
    const WipTicket duplicate = FindDuplicate(static_cast<const BYTE*>(pDbID), dwNoteID, nullptr);
    WipTicket added;
    if (!AllocateSlot(&added))
        return VHERR_WIP_NO_SLOT;
    WipEntry* pEntry = Entry(added);
    static const WipEntry kEmpty{};
    std::memcpy(pEntry, &kEmpty, sizeof(WipEntry)); // a few wide stores, not a string instruction
    pEntry->Previous = m_pHeader->EntryTail;
    pEntry->wKind = wKind;
    pEntry->wState = pEntry->wSavedState = WIP_ADDED;
    std::memcpy(pEntry->DbID, pDbID, 8);
    pEntry->dwNoteID = dwNoteID;
    pEntry->tdAdded.Set(now);
    pEntry->tdReference.Set(now);
    pEntry->wSubKind = wSubKind;
    WipSlotLink* pLink = Link(added);
    pLink->HashNext = kNone;
    // Numbered under the lock, so the numbers follow the order of adding until the counter wraps.
    pLink->dwSequence = m_pMutex->Index()->dwNextSequence++;
    IndexEntry(added);
    if (m_wType == WIP_TYPE_ONDEMAND)
        ++m_pHeader->dwODCount;
    else
        ++m_pHeader->dwOACount;
    if (IsNone(m_pHeader->EntryTail)) {
        m_pHeader->EntryHead = added;
    } else {
        WipEntry* pTail = Entry(m_pHeader->EntryTail);
        pTail->Next = added;
        const TIMEDATE tailAdded = pTail->tdAdded.Get();
        if (TimeDateCompare(&tailAdded, &now) > 0)
            LowerTimes(now);
    }
    m_pHeader->EntryTail = added;
    *pOut = added;
    if (IsNone(duplicate))
        return NOERROR;
    ChainDuplicate(duplicate, added);
    return VHERR_WIP_DUPLICATE;
}

// The reference stays with the entry: for kinds up to 3, FreeEntry releases it to the database
// cache.
void CVH_UT_WipTable::SetDatabase(const WipTicket* pTicket, DWORD dwDbRef, DWORD hDb) {
    CheckTicket(pTicket);
    if (hDb == 0)
        throw STATUS(VHERR_MISSING_ARGUMENT);
    Guard guard(this);
    WipEntry* pEntry = Entry(*pTicket);
    pEntry->dwDbRef = dwDbRef;
    pEntry->hDb = hDb;
}

void CVH_UT_WipTable::GetDatabase(const WipTicket* pTicket, DWORD* pdwDbRef, DWORD* phDb) {
    CheckTicket(pTicket);
    CheckTicket(pdwDbRef);
    CheckTicket(phDb);
    Guard guard(this);
    const WipEntry* pEntry = Entry(*pTicket);
    *pdwDbRef = pEntry->dwDbRef;
    *phDb = pEntry->hDb;
}

// Copies the whole entry under one hold of the lock, so its fields belong together. The links in
// the copy may be out of date as soon as this returns.
void CVH_UT_WipTable::ReadEntry(const WipTicket* pTicket, WipEntry* pCopy) {
    CheckTicket(pTicket);
    CheckTicket(pCopy);
    Guard guard(this);
    std::memcpy(pCopy, Entry(*pTicket), sizeof *pCopy);
}

void CVH_UT_WipTable::SetWorkerDatabase(const WipTicket* pTicket, DWORD hWorkerDb) {
    CheckTicket(pTicket);
    Guard guard(this);
    Entry(*pTicket)->hWorkerDb = hWorkerDb;
}

void CVH_UT_WipTable::SetConfig(const WipTicket* pTicket, DWORD dwConfigRef, DWORD dwConfig,
                                DWORD dwBanList) {
    CheckTicket(pTicket);
    if (dwConfig == 0)
        throw STATUS(VHERR_MISSING_ARGUMENT);
    Guard guard(this);
    WipEntry* pEntry = Entry(*pTicket);
    pEntry->dwConfigRef = dwConfigRef;
    pEntry->dwConfig = dwConfig;
    pEntry->dwBanList = dwBanList;
}

// Sets configuration and database under one hold of the lock, so that another table does not find
// half a request. Of the values, hDb alone is checked here.
void CVH_UT_WipTable::FillRequest(const WipTicket* pTicket, DWORD dwDbRef, DWORD hDb, DWORD dwConfigRef,
                                  DWORD dwConfig, DWORD dwBanList) {
    CheckTicket(pTicket);
    if (hDb == 0)
        throw STATUS(VHERR_MISSING_ARGUMENT);
    Guard guard(this);
    WipEntry* pEntry = Entry(*pTicket);
    pEntry->dwConfigRef = dwConfigRef;
    pEntry->dwConfig = dwConfig;
    pEntry->dwBanList = dwBanList;
    pEntry->dwDbRef = dwDbRef;
    pEntry->hDb = hDb;
}

void CVH_UT_WipTable::GetConfig(const WipTicket* pTicket, DWORD* pdwConfigRef, DWORD* pdwConfig,
                                DWORD* pdwBanList) {
    CheckTicket(pTicket);
    CheckTicket(pdwConfigRef);
    CheckTicket(pdwConfig);
    CheckTicket(pdwBanList);
    Guard guard(this);
    const WipEntry* pEntry = Entry(*pTicket);
    *pdwConfigRef = pEntry->dwConfigRef;
    *pdwConfig = pEntry->dwConfig;
    *pdwBanList = pEntry->dwBanList;
}

STATUS CVH_UT_WipTable::SetNoteID(const WipTicket* pTicket, DWORD dwNoteID) {
    CheckTicket(pTicket);
    if (dwNoteID == 0)
        throw STATUS(VHERR_MISSING_ARGUMENT);
    Guard guard(this);
    BYTE dbID[8];
    // Taken out while the old note ID is still in place and put back under the new one, so that
    // lookups by ID find it.
    UnindexEntry(*pTicket);
    WipEntry* pEntry = Entry(*pTicket);
    pEntry->dwNoteID = dwNoteID;
    std::memcpy(dbID, pEntry->DbID, 8);
    IndexEntry(*pTicket);
    // The entry is indexed by now, so its own ticket is passed to keep it from matching itself.
    const WipTicket earlier = FindDuplicate(dbID, dwNoteID, pTicket);
    if (IsNone(earlier))
        return NOERROR;
    ChainDuplicate(earlier, *pTicket);
    return VHERR_WIP_DUPLICATE;
}

WORD CVH_UT_WipTable::GetState(const WipTicket* pTicket) {
    CheckTicket(pTicket);
    Guard guard(this);
    return Entry(*pTicket)->wState;
}

void CVH_UT_WipTable::SetState(const WipTicket* pTicket, WORD wState) {
    CheckTicket(pTicket);
    Guard guard(this);
    Entry(*pTicket)->wState = wState;
}

void CVH_UT_WipTable::NextGeneration() {
    Guard guard(this);
    // Leaves out 0 on wrapping: 65534 goes to 65535, and 65535 goes to 1.
    m_pHeader->wGeneration =
        m_pHeader->wGeneration >= 0xFFFF ? 1 : static_cast<WORD>(m_pHeader->wGeneration + 1);
}

WORD CVH_UT_WipTable::GetGeneration() {
    Guard guard(this);
    return m_pHeader->wGeneration;
}

BOOL CVH_UT_WipTable::IsCurrentGeneration(WORD wGeneration) {
    Guard guard(this);
    return m_pHeader->wGeneration == wGeneration;
}

// Finishes an entry and then deals with the chain behind it, one member per round. A follower is
// queued for its own scan, completed in the next round, or queued as settled if its request is not
// ready. On-demand entries are freed here, while on-access ones stay listed for PurgeCompleted.
void CVH_UT_WipTable::CompleteEntry(const WipTicket* pTicket, BOOL bReleased) {
    CheckTicket(pTicket);
    WipTicket ticket = *pTicket;
    // A duplicate completed on the strength of this scan completes in turn: along the chain.
    for (;;) {
        Guard guard(this);
        WipEntry* pEntry = Entry(ticket);
        // These are copied because FreeEntry may free the slot before they are used below.
        const WORD wKind = pEntry->wKind;
        const DWORD dwChanged = pEntry->dwNoteChanged;
        const WORD wSaved = pEntry->wSavedState;
        // An opening's scan counts when the worker completes it, not again when its opener does.
        const bool bCounted = pEntry->wState == WIP_SCANNED || pEntry->wState == WIP_DONE;
        // An opening whose opener has not been released stops at WIP_SCANNED, and ReleaseWaiter
        // finishes it. One that is already WIP_DONE does not fall back.
        if (wKind == WIP_NOTE_OPENED && !bReleased && pEntry->dwOpenerReleased == 0)
            pEntry->wState = pEntry->wState == WIP_DONE ? WIP_DONE : WIP_SCANNED;
        else
            pEntry->wState = WIP_DONE;
        const WipTicket next = pEntry->ChainNext;
        pEntry->ChainNext = pEntry->ChainPrevious = kNone;
        if (wKind > 3) {
            ++m_pHeader->dwODCompleted;
            FreeEntry(ticket);
        } else if (!bCounted) {
            ++m_pHeader->dwOACompleted;
        }
        if (IsNone(next))
            return;
        WipEntry* pNext = Entry(next);
        pNext->ChainPrevious = kNone;
        pNext->dwNoteChanged = dwChanged;
        // Once the note is marked as changed, no follower is rescanned. Otherwise an update needs
        // its own scan behind an opening, or behind an update that had reached WIP_TAKEN when it
        // was chained. For A, U, B with openings A and B, completing A queues update U and stops;
        // completing U then settles B without a scan.
        const bool bRescan =
            dwChanged == 0 &&
            ((wKind != WIP_NOTE_UPDATED && pNext->wKind == WIP_NOTE_UPDATED) ||
             (wKind == WIP_NOTE_UPDATED && pNext->wKind == WIP_NOTE_UPDATED && wSaved >= WIP_TAKEN));
        if (bRescan) {
            QueueReadyEntry(next);
            return;
        }
        pNext->dwCompletedUnscanned = 1;
        if (!IsReady(pNext)) {
            // Its request is still to be read, and the reader fills the entry: it is completed
            // once that is done (CompleteIfSettled), without a scan of its own.
            QueueReadyEntry(next);
            return;
        }
        guard.Release();
        ticket = next;
        // The caller's flag spoke for the first entry alone; followers go by their own
        // dwOpenerReleased.
        bReleased = FALSE;
    }
}

// Worker and opener can finish in either order, and the second one moves the entry to WIP_DONE. If
// the worker was first, the state is WIP_SCANNED and completion happens here; if not,
// CompleteEntry later finds dwOpenerReleased set.
void CVH_UT_WipTable::ReleaseWaiter(const WipTicket* pTicket) {
    CheckTicket(pTicket);
    WORD wState;
    {
        Guard guard(this);
        WipEntry* pEntry = Entry(*pTicket);
        pEntry->dwOpenerReleased = 1;
        wState = pEntry->wState;
    }
    if (wState == WIP_SCANNED)
        CompleteEntry(pTicket, TRUE);
}

// CompleteEntry hands this mark down the chain and, where it is set, completes followers without a
// rescan.
void CVH_UT_WipTable::MarkNoteChanged(const WipTicket* pTicket) {
    CheckTicket(pTicket);
    Guard guard(this);
    Entry(*pTicket)->dwNoteChanged = 1;
}

BOOL CVH_UT_WipTable::IsMailEntry(const WipTicket* pTicket) {
    CheckTicket(pTicket);
    Guard guard(this);
    return Entry(*pTicket)->wSubKind == WIP_SUBKIND_MAIL;
}

BOOL CVH_UT_WipTable::IsAwaitingRelease(const WipTicket* pTicket) {
    CheckTicket(pTicket);
    Guard guard(this);
    return Entry(*pTicket)->wState == WIP_SCANNED;
}

// Looks at kinds, not states: an on-access entry that is WIP_DONE still counts until
// PurgeCompleted has freed it.
BOOL CVH_UT_WipTable::HasNoPendingWork() {
    Guard guard(this);
    for (WipTicket t = m_pHeader->EntryHead; !IsNone(t);) {
        const WipEntry* pEntry = Entry(t);
        if (m_wType == WIP_TYPE_ONDEMAND ? pEntry->wKind > 3 : pEntry->wKind < 3)
            return FALSE;
        t = pEntry->Next;
    }
    return TRUE;
}

BOOL CVH_UT_WipTable::HasPendingDuplicate(const void* pDbID, DWORD dwNoteID) {
    CheckTicket(pDbID);
    Guard guard(this);
    return !IsNone(FindDuplicate(static_cast<const BYTE*>(pDbID), dwNoteID, nullptr));
}

void CVH_UT_WipTable::GetTimeAdded(const WipTicket* pTicket, TIMEDATE* pTime) {
    CheckTicket(pTicket);
    CheckTicket(pTime);
    Guard guard(this);
    *pTime = Entry(*pTicket)->tdAdded.Get();
}

void CVH_UT_WipTable::GetReferenceTime(const WipTicket* pTicket, TIMEDATE* pTime) {
    CheckTicket(pTicket);
    CheckTicket(pTime);
    Guard guard(this);
    *pTime = Entry(*pTicket)->tdReference.Get();
}

void CVH_UT_WipTable::SetReferenceTime(const WipTicket* pTicket, const TIMEDATE* pTime) {
    CheckTicket(pTicket);
    CheckTicket(pTime);
    Guard guard(this);
    Entry(*pTicket)->tdReference.Set(*pTime);
}

// Leaves *pOut at none when nothing fits, and for the hook type, which takes no work.
void CVH_UT_WipTable::TakeWaitingEntry(WipTicket* pOut) {
    CheckTicket(pOut);
    *pOut = kNone;
    if (m_wType == WIP_TYPE_HOOK)
        return;
    Guard guard(this);
    TakeFromQueue(m_pHeader->WaitHead, m_pHeader->WaitTail, &WipEntry::WaitNext, FALSE, pOut);
}

void CVH_UT_WipTable::TakeReadyEntry(WipTicket* pOut) {
    CheckTicket(pOut);
    *pOut = kNone;
    if (m_wType == WIP_TYPE_HOOK)
        return;
    // Repeats until an entry turns up that still needs a scan or the queue offers none. Completing
    // a settled entry can queue its follower, so the queue is read afresh in the next round.
    for (;;) {
        Guard guard(this);
        TakeFromQueue(m_pHeader->ReadyHead, m_pHeader->ReadyTail, &WipEntry::ReadyNext, TRUE, pOut);
        if (IsNone(*pOut) || Entry(*pOut)->dwCompletedUnscanned == 0)
            return;
        // Settled by the scan it waited behind: completed, not handed out.
        const WipTicket settled = *pOut;
        *pOut = kNone;
        guard.Release();
        CompleteEntry(&settled, FALSE);
    }
}

BOOL CVH_UT_WipTable::CompleteIfSettled(const WipTicket* pTicket) {
    CheckTicket(pTicket);
    {
        Guard guard(this);
        const WipEntry* pEntry = Entry(*pTicket);
        // The tests share one hold of the lock with the removal below. If TakeReadyEntry got here
        // first, the state is no longer WIP_READY and the entry is left to that caller.
        if (pEntry->wState != WIP_READY || pEntry->dwCompletedUnscanned == 0 || !IsReady(pEntry))
            return FALSE;
        UnlinkQueue(m_pHeader->ReadyHead, m_pHeader->ReadyTail, &WipEntry::ReadyNext, *pTicket);
        // Marked as taken so that CleanupForServerExit passes it over in the gap before
        // CompleteEntry locks again.
        Entry(*pTicket)->wState = WIP_TAKEN;
    }
    CompleteEntry(pTicket, FALSE);
    return TRUE;
}

// The entry must not be in the waiting queue already: clearing WaitNext would cut off those behind
// it.
void CVH_UT_WipTable::QueueWaitingEntry(const WipTicket* pTicket) {
    CheckTicket(pTicket);
    if (m_wType == WIP_TYPE_HOOK)
        return;
    Guard guard(this);
    WipEntry* pEntry = Entry(*pTicket);
    pEntry->wState = WIP_WAITING;
    pEntry->WaitNext = kNone;
    if (IsNone(m_pHeader->WaitTail))
        m_pHeader->WaitHead = *pTicket;
    else
        Entry(m_pHeader->WaitTail)->WaitNext = *pTicket;
    m_pHeader->WaitTail = *pTicket;
}

void CVH_UT_WipTable::PurgeCompleted() {
    if (m_wType != WIP_TYPE_ONACCESS)
        return;
    bool bFreed = false;
    TIMEDATE lastAdded{};
    {
        Guard guard(this);
        // The head is read anew in each round, since FreeEntry may let go of the lock. An
        // unfinished or on-demand entry at the head holds back the finished ones behind it, so the
        // recorded date does not run past it.
        while (!IsNone(m_pHeader->EntryHead)) {
            const WipTicket head = m_pHeader->EntryHead;
            const WipEntry* pEntry = Entry(head);
            if (pEntry->wKind > 3 || pEntry->wState != WIP_DONE)
                break;
            lastAdded = pEntry->tdAdded.Get();
            FreeEntry(head);
            bFreed = true;
        }
    }
    if (!bFreed || m_pCleanDate == nullptr)
        return;
    // One second earlier, because an entry still in the list may bear the same time: a last freed
    // entry of 10:07:30 gives 10:07:29.
    TimeDateAdjust(&lastAdded, -1);
    m_pCleanDate->SetOACleanDate(&lastAdded);
}

void CVH_UT_WipTable::RemoveEntry(const WipTicket* pTicket, BOOL bReleased) {
    CheckTicket(pTicket);
    {
        Guard guard(this);
        // Unlink clears the chain links, so the CompleteEntry below settles no followers. If this
        // entry led its chain, the next duplicate is queued as ready; if it stood further back,
        // its neighbours are joined.
        Unlink(*pTicket);
    }
    CompleteEntry(pTicket, bReleased);
}

DWORD CVH_UT_WipTable::GetEntryCount(BOOL bOnAccess) {
    Guard guard(this);
    return bOnAccess ? m_pHeader->dwOACount : m_pHeader->dwODCount;
}

void CVH_UT_WipTable::CountSpam() {
    Guard guard(this);
    ++m_pHeader->dwSpam;
}

BOOL CVH_UT_WipTable::GetStatistics(WORD wMinutes, DWORD* pdwOnAccess, DWORD* pdwOnDemand, DWORD* pdwSpam) {
    CheckTicket(pdwOnAccess);
    CheckTicket(pdwOnDemand);
    CheckTicket(pdwSpam);
    TIMEDATE now;
    Now(&now);
    Guard guard(this);
    // The counters are handed out and reset once per interval, for all callers together. A call at
    // 10:00 with wMinutes 5 sets the next time to 10:05; another at 10:04 gets FALSE and its
    // outputs stay untouched.
    const TIMEDATE next = m_pHeader->tdNextStatistics.Get();
    if (TimeDateCompare(&now, &next) < 0)
        return FALSE;
    *pdwOnAccess = m_pHeader->dwOACompleted;
    *pdwOnDemand = m_pHeader->dwODCompleted;
    *pdwSpam = m_pHeader->dwSpam;
    m_pHeader->dwOACompleted = m_pHeader->dwODCompleted = m_pHeader->dwSpam = 0;
    TimeDateAdjust(&now, static_cast<LONG>(wMinutes) * 60);
    m_pHeader->tdNextStatistics.Set(now);
    return TRUE;
}

void CVH_UT_WipTable::CleanupOnDemand() {
    if (m_wType != WIP_TYPE_ONDEMAND)
        return;
    Guard guard(this);
    Cleanup();
}

void CVH_UT_WipTable::DiscardDeadRunEntries() {
    if (m_wType != WIP_TYPE_ONACCESS)
        return;
    Guard guard(this);
    // Its cache references name nodes of the dead process: dropped here, never released.
    for (WipTicket t = m_pHeader->EntryHead; !IsNone(t);) {
        WipEntry* pEntry = Entry(t);
        if (pEntry->wKind < 3) {
            pEntry->dwDbRef = 0;
            pEntry->dwConfigRef = 0;
        }
        t = pEntry->Next;
    }
    // With both references at 0, FreeEntry returns before its unlock, so this pass keeps the lock
    // throughout.
    Cleanup();
}

void CVH_UT_WipTable::CleanupForServerExit() {
    if (m_wType != WIP_TYPE_HOOK)
        return;
    Guard guard(this);
    for (WipTicket t = m_pHeader->EntryHead; !IsNone(t);) {
        const WipEntry* pEntry = Entry(t);
        // Whoever took the entry may still come back with its ticket, so its slot must stay.
        if (pEntry->wState == WIP_TAKEN) {
            t = pEntry->Next;
            continue;
        }
        DiscardEntry(t);
        // Freeing may have let go of the lock, and the next entry may be gone, so the walk starts
        // over.
        t = m_pHeader->EntryHead;
    }
    const DWORD hBlock = m_pHeader->hFirstFree;
    // ReleaseSlot keeps an empty block when it is alone in the list; that one is given back here.
    // Blocks that still hold taken entries stay.
    if (hBlock == 0 || hBlock != m_pHeader->hLastFree)
        return;
    Entry(WipTicket{hBlock, kFirstSlot});
    if (m_pLockedBlock->wFreeCount != WIP_SLOTS_PER_BLOCK)
        return;
    FreeBlock(hBlock);
    // Cleared so that the next AllocateSlot makes a new block instead of using the freed handle.
    m_pHeader->hFirstFree = m_pHeader->hLastFree = 0;
}

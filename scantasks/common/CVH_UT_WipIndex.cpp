// The work table's index of its entries by database id and note id, kept under the table's lock.
#include <cstdint>
#include <cstring>
#include <vector>
#include "CVH_UT_WipTable.h"

namespace {

constexpr WipTicket kNone{0, 0};
constexpr WORD kFirstSlot = 12;

bool Same(const WipTicket& a, const WipTicket& b) {
    return a.hBlock == b.hBlock && a.wOffset == b.wOffset;
}

// Mixes the first eight bytes of the database id with the note id. Adding, removing and finding an
// entry each compute the bucket anew, so neither field may change while the entry is indexed.
DWORD Bucket(const BYTE* pDbID, DWORD dwNoteID) {
    uint64_t key = 0;
    std::memcpy(&key, pDbID, sizeof key);
    key ^= dwNoteID * 0x9E3779B97F4A7C15ull;
    key ^= key >> 29;
    key *= 0xBF58476D1CE4E5B9ull;
    key ^= key >> 32;
    return static_cast<DWORD>(key % WIP_INDEX_BUCKETS);
}

// Earlier in the entry list; sequences wrap.
bool IsBefore(DWORD dwA, DWORD dwB) {
    // The signed difference survives the wrap: 0xFFFFFFFF - 1 is 0xFFFFFFFE, or -2, so 0xFFFFFFFF
    // comes before 1. This holds while the two are less than 2^31 apart.
    return static_cast<int32_t>(dwA - dwB) < 0;
}

} // namespace

// The links lie behind the WipEntryBlock, one for each slot. Entry is called for its effect on
// m_pLockedBlock, which must be the ticket's block; offset 12 gives link 0, 12 + sizeof(WipEntry)
// link 1.
WipSlotLink* CVH_UT_WipTable::Link(const WipTicket& ticket) {
    Entry(ticket);
    auto* pLinks =
        reinterpret_cast<WipBlockLinks*>(reinterpret_cast<BYTE*>(m_pLockedBlock) + sizeof(WipEntryBlock));
    return &pLinks->Links[(ticket.wOffset - kFirstSlot) / sizeof(WipEntry)];
}

// Keeps each bucket's chain in rising sequence, so FindDuplicate meets the earliest match first.
// The link's dwSequence must be set before the call; entries with note id 0 are not indexed.
void CVH_UT_WipTable::IndexEntry(const WipTicket& ticket) {
    const WipEntry* pEntry = Entry(ticket);
    if (pEntry->dwNoteID == 0)
        return;
    WipSlotLink* pLink = Link(ticket);
    WipTicket* pNext = &m_pMutex->Index()->Buckets[Bucket(pEntry->DbID, pEntry->dwNoteID)];
    // Mostly the newest: at the bucket's end.
    while (!IsNone(*pNext) && !IsBefore(pLink->dwSequence, Link(*pNext)->dwSequence))
        pNext = &Link(*pNext)->HashNext;
    pLink->HashNext = *pNext;
    *pNext = ticket;
}

void CVH_UT_WipTable::UnindexEntry(const WipTicket& ticket) {
    const WipEntry* pEntry = Entry(ticket);
    if (pEntry->dwNoteID == 0)
        return;
    // Points at the link that leads to the current entry, be it the bucket or a HashNext, so the
    // first entry is removed like the others.
    WipTicket* pNext = &m_pMutex->Index()->Buckets[Bucket(pEntry->DbID, pEntry->dwNoteID)];
    for (DWORD dwSteps = 0; !IsNone(*pNext); ++dwSteps) {
        if (dwSteps > IndexLimit()) {
            RebuildIndex();
            return;
        }
        WipSlotLink* pLink = Link(*pNext);
        if (Same(*pNext, ticket)) {
            *pNext = pLink->HashNext;
            pLink->HashNext = kNone;
            return;
        }
        pNext = &pLink->HashNext;
    }
}

// A walk with more steps than this is taken for a damaged chain and the index is rebuilt: counts
// of 3 and 2 give 5 + WIP_SLOTS_PER_BLOCK.
DWORD CVH_UT_WipTable::IndexLimit() const {
    return m_pHeader->dwOACount + m_pHeader->dwODCount + WIP_SLOTS_PER_BLOCK;
}

void CVH_UT_WipTable::RebuildIndex() {
    WipIndexArea* pIndex = m_pMutex->Index();
    for (WipTicket& bucket : pIndex->Buckets)
        bucket = kNone;
    // The last entry of each bucket, so that appending needs no walk down the chain and keeps the
    // order of the entry list.
    std::vector<WipTicket> tails(WIP_INDEX_BUCKETS, kNone);
    DWORD dwSequence = 0;
    for (WipTicket t = m_pHeader->EntryHead; !IsNone(t);) {
        const WipEntry* pEntry = Entry(t);
        const WipTicket next = pEntry->Next;
        WipSlotLink* pLink = Link(t);
        // Numbers the entries afresh, those with note id 0 too: three entries get 1 to 3 and
        // dwNextSequence becomes 4.
        pLink->dwSequence = ++dwSequence;
        pLink->HashNext = kNone;
        if (pEntry->dwNoteID != 0) {
            const DWORD dwBucket = Bucket(pEntry->DbID, pEntry->dwNoteID);
            if (IsNone(tails[dwBucket]))
                pIndex->Buckets[dwBucket] = t;
            else
                Link(tails[dwBucket])->HashNext = t;
            tails[dwBucket] = t;
        }
        t = next;
    }
    pIndex->dwNextSequence = dwSequence + 1;
}

WipTicket CVH_UT_WipTable::FindDuplicate(const BYTE* pDbID, DWORD dwNoteID, const WipTicket* pSkip) {
    if (dwNoteID == 0)
        return kNone;
    WipTicket t = m_pMutex->Index()->Buckets[Bucket(pDbID, dwNoteID)];
    for (DWORD dwSteps = 0; !IsNone(t); ++dwSteps) {
        if (dwSteps > IndexLimit()) {
            RebuildIndex();
            return FindDuplicate(pDbID, dwNoteID, pSkip);
        }
        const WipEntry* pEntry = Entry(t);
        // Different keys can share a bucket, so both ids are compared. Entries in the three states
        // named here are passed over, as are those with a ChainPrevious.
        if ((pSkip == nullptr || !Same(t, *pSkip)) && std::memcmp(pEntry->DbID, pDbID, 8) == 0 &&
            pEntry->dwNoteID == dwNoteID && pEntry->wState != WIP_SCANNED && pEntry->wState != WIP_DONE &&
            pEntry->wState != WIP_FREE && IsNone(pEntry->ChainPrevious))
            return t;
        t = Link(t)->HashNext;
    }
    return kNone;
}

// ID tables: ordered sets of note ids behind runtime handles.
#include "idtable_table.h"
#include "notesrt/idtable.h"
#include "notesrt/nsferr.h"

namespace notesrt {

// Keeps ordered sets of ids and offers them to callers through handles. The ID functions look a
// handle up in one process-wide table and work on the IdTable behind it; the shared pointer they
// hold keeps that object alive even if its handle is destroyed meanwhile. Walking a set goes
// through Next, which finds its place by id and not by iterator, so the set may change between
// steps.
bool IdTable::Insert(DWORD id) {
    std::lock_guard lock(mutex_);
    return ids_.insert(id).second;
}

bool IdTable::Erase(DWORD id) {
    std::lock_guard lock(mutex_);
    return ids_.erase(id) != 0;
}

void IdTable::Clear() {
    std::lock_guard lock(mutex_);
    ids_.clear();
}

// The end hint makes each insert cheap when the ids ascend and lie above those present. Other
// orders give the same set, only more slowly, and duplicates are dropped.
void IdTable::InsertSorted(const std::vector<DWORD>& ids) {
    std::lock_guard lock(mutex_);
    for (DWORD id : ids) {
        ids_.insert(ids_.end(), id);
    }
}

void IdTable::EraseAll(const IdTable& other) {
    if (&other == this) {
        Clear();
        return;
    }
    // Copied under the other table's lock, which is released before this one's is taken. With no
    // two locks held at once, two tables erasing each other's ids cannot deadlock.
    std::vector<DWORD> remove = other.Ids();
    std::lock_guard lock(mutex_);
    for (DWORD id : remove) {
        ids_.erase(id);
    }
}

bool IdTable::Contains(DWORD id) const {
    std::lock_guard lock(mutex_);
    return ids_.count(id) != 0;
}

DWORD IdTable::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<DWORD>(ids_.size());
}

// The given id need not be in the set: with 1, 5 and 9, going on after 5 gives 9 even if 5 has
// just been erased.
std::optional<DWORD> IdTable::Next(std::optional<DWORD> after) const {
    std::lock_guard lock(mutex_);
    auto it = after ? ids_.upper_bound(*after) : ids_.begin();
    if (it == ids_.end()) {
        return std::nullopt;
    }
    return *it;
}

// An empty scanned_ would make Next start over at the lowest id, so scanEnded_ records that the
// scan is finished. After the end, and on a new table, calls without first give nothing until one
// sets it.
std::optional<DWORD> IdTable::Scan(bool first) {
    std::optional<DWORD> next;
    if (first || !scanEnded_) {
        next = Next(first ? std::nullopt : scanned_);
    }
    std::lock_guard lock(mutex_);
    scanned_ = next;
    scanEnded_ = !next.has_value();
    return next;
}

std::vector<DWORD> IdTable::Ids() const {
    std::lock_guard lock(mutex_);
    return {ids_.begin(), ids_.end()};
}

// With this base and the default mask the first handle is 0x03000001.
HandleTable<IdTable>& IdTableHandles() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static HandleTable<IdTable>& table = *new HandleTable<IdTable>(0x03000000);
    return table;
}

} // namespace notesrt

using notesrt::IdTable;
using notesrt::IdTableHandles;

STATUS IDCreateTable(DWORD alignment, DHANDLE* retTable) {
    if (retTable == nullptr || alignment != sizeof(NOTEID)) {
        return ERR_BAD_PARAM;
    }
    *retTable = IdTableHandles().Add(std::make_shared<IdTable>());
    return NOERROR;
}

STATUS IDDestroyTable(DHANDLE table) {
    return IdTableHandles().Remove(table) ? NOERROR : ERR_IDTABLE;
}

// An id already present is no error; only retInserted, which may be null, tells the difference.
STATUS IDInsert(DHANDLE table, DWORD id, BOOL* retInserted) {
    auto t = IdTableHandles().Get(table);
    if (!t) {
        return ERR_IDTABLE;
    }
    bool inserted = t->Insert(id);
    if (retInserted != nullptr) {
        *retInserted = inserted;
    }
    return NOERROR;
}

STATUS IDDelete(DHANDLE table, DWORD id, BOOL* retDeleted) {
    auto t = IdTableHandles().Get(table);
    if (!t) {
        return ERR_IDTABLE;
    }
    bool deleted = t->Erase(id);
    if (retDeleted != nullptr) {
        *retDeleted = deleted;
    }
    return NOERROR;
}

STATUS IDDeleteAll(DHANDLE table) {
    auto t = IdTableHandles().Get(table);
    if (!t) {
        return ERR_IDTABLE;
    }
    t->Clear();
    return NOERROR;
}

STATUS IDDeleteTable(DHANDLE table, DHANDLE idsToDelete) {
    auto t = IdTableHandles().Get(table);
    auto remove = IdTableHandles().Get(idsToDelete);
    if (!t || !remove) {
        return ERR_IDTABLE;
    }
    t->EraseAll(*remove);
    return NOERROR;
}

BOOL IDIsPresent(DHANDLE table, DWORD id) {
    auto t = IdTableHandles().Get(table);
    return t && t->Contains(id);
}

// An unknown handle counts as 0, the same as an empty table.
DWORD IDEntries(DHANDLE table) {
    auto t = IdTableHandles().Get(table);
    return t ? t->Count() : 0;
}

BOOL IDScan(DHANDLE table, BOOL first, DWORD* retID) {
    auto t = IdTableHandles().Get(table);
    if (!t || retID == nullptr) {
        return FALSE;
    }
    std::optional<DWORD> id = t->Scan(first != FALSE);
    if (!id) {
        return FALSE;
    }
    *retID = *id;
    return TRUE;
}

// The first status other than NOERROR from the routine ends the walk and is returned. Ids it adds
// above the current one are still visited: with 4 and 8, adding 6 during the call for 4 makes 6
// the next.
STATUS IDEnumerate(DHANDLE table, IDENUMERATEPROC routine, void* parameter) {
    auto t = IdTableHandles().Get(table);
    if (!t) {
        return ERR_IDTABLE;
    }
    if (routine == nullptr) {
        return ERR_BAD_PARAM;
    }
    // No lock is held across the routine, which may change this table.
    for (std::optional<DWORD> id = t->Next(std::nullopt); id; id = t->Next(id)) {
        if (STATUS status = routine(parameter, *id); status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}

// The objects this process hands out: one entry per object identity, its interfaces, its apartment
// and the references each holder process has.  An entry goes when no holder has a reference left.
#include "com_proxy.h"

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace winrt::com {
namespace {

// Keeps the table of objects handed out, so that a reference arriving as an object id leads back
// to a live pointer and its apartment. Export adds or reuses an entry and counts a reference for
// the holder; ReleaseExport, HolderGone and DisconnectExport take counts away. An entry whose last
// holder is gone is moved out under the lock and then passed to Retire outside it, because
// releasing an object can run code that comes back into this table.
struct IidLess {
    bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

struct Entry {
    IUnknown* identity = nullptr;                 // one reference
    std::map<IID, IUnknown*, IidLess> interfaces; // one reference each
    std::shared_ptr<ThreadQueue> apartment;
    std::map<uint32_t, uint64_t> refs; // holder -> count
};

// byId and byIdentity describe the same entries and must change together. Ids start at 1, since
// Unmarshal and DropRef treat 0 as no object, and are not reused, so an old reference cannot reach
// a newer object.
struct Exports {
    std::mutex lock;
    std::unordered_map<uint64_t, Entry> byId;
    std::unordered_map<IUnknown*, uint64_t> byIdentity;
    uint64_t next = 1;
    bool any = false;
};

Exports& TheExports() {
    static Exports* exports = new Exports;
    return *exports;
}

// Lets go of an entry's pointers in its apartment (its objects need not be thread-safe).
void Retire(Entry entry) {
    auto release = [entry]() {
        for (auto& [iid, itf] : entry.interfaces)
            itf->Release();
        entry.identity->Release();
    };
    // The releases run right here when there is no apartment, when this is its thread, or when
    // PostCall refuses because that thread has ended.
    if (!entry.apartment || entry.apartment->threadId() == GetCurrentThreadId() ||
        !entry.apartment->PostCall(release))
        release();
}

// Takes the entry out when nobody holds it; under the lock.
bool TakeIfUnused(Exports& e, uint64_t id, Entry* out) {
    auto it = e.byId.find(id);
    if (it == e.byId.end() || !it->second.refs.empty())
        return false;
    *out = std::move(it->second);
    // The identity is a raw pointer, so the move above has copied it and it still serves as the
    // key.
    e.byIdentity.erase(out->identity);
    e.byId.erase(it);
    return true;
}

} // namespace

HRESULT Export(IUnknown* object, REFIID iid, uint32_t holder, std::shared_ptr<ThreadQueue> apartment,
               ObjectRef* ref) {
    IUnknown* identity = nullptr;
    HRESULT hr = object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (FAILED(hr))
        return hr;
    IUnknown* itf = nullptr;
    hr = object->QueryInterface(iid, reinterpret_cast<void**>(&itf));
    if (FAILED(hr)) {
        identity->Release();
        return hr;
    }
    // A holder in another process has to be able to call back, so nothing is recorded unless this
    // process listens.
    if (holder != SelfPid() && !EnsureListening()) {
        itf->Release();
        identity->Release();
        return E_FAIL;
    }
    Exports& e = TheExports();
    // Both pointers carry a reference from QueryInterface. Whichever the table takes over is set
    // to null below; the other is a duplicate and is released after the lock is dropped.
    IUnknown* extraIdentity = identity;
    IUnknown* extraInterface = itf;
    {
        std::lock_guard guard(e.lock);
        e.any = true;
        uint64_t id;
        auto found = e.byIdentity.find(identity);
        if (found == e.byIdentity.end()) {
            id = e.next++;
            e.byIdentity[identity] = id;
            Entry& entry = e.byId[id];
            entry.identity = identity;
            // Set only by the first export; a later export of the same object leaves its apartment
            // as it is.
            entry.apartment = std::move(apartment);
            extraIdentity = nullptr;
        } else {
            id = found->second;
        }
        Entry& entry = e.byId[id];
        if (!entry.interfaces.count(iid)) {
            entry.interfaces[iid] = itf;
            extraInterface = nullptr;
        }
        // Exporting one object twice to holder 7 gives the same id and a count of 2, so that
        // holder has two references to give back.
        ++entry.refs[holder];
        *ref = ObjectRef{SelfPid(), id, iid};
    }
    if (extraInterface)
        extraInterface->Release();
    if (extraIdentity)
        extraIdentity->Release();
    return S_OK;
}

bool AddExportRef(uint64_t objectId, uint32_t holder) {
    Exports& e = TheExports();
    std::lock_guard guard(e.lock);
    auto it = e.byId.find(objectId);
    if (it == e.byId.end())
        return false;
    ++it->second.refs[holder];
    return true;
}

bool FindExport(uint64_t objectId, REFIID iid, IUnknown** object, std::shared_ptr<ThreadQueue>* apartment) {
    Exports& e = TheExports();
    std::lock_guard guard(e.lock);
    auto it = e.byId.find(objectId);
    if (it == e.byId.end())
        return false;
    Entry& entry = it->second;
    IUnknown* itf = nullptr;
    if (iid == IID_IUnknown) {
        itf = entry.identity;
    } else {
        auto i = entry.interfaces.find(iid);
        if (i == entry.interfaces.end())
            return false; // never handed out: a caller that made up the reference
        itf = i->second;
    }
    // Taken under the lock, so a release on another thread cannot destroy the object before the
    // caller has its own reference.
    itf->AddRef();
    *object = itf;
    *apartment = entry.apartment;
    return true;
}

void ReleaseExport(uint64_t objectId, uint32_t holder, uint32_t count) {
    Exports& e = TheExports();
    Entry retired;
    {
        std::lock_guard guard(e.lock);
        auto it = e.byId.find(objectId);
        if (it == e.byId.end())
            return;
        auto r = it->second.refs.find(holder);
        if (r == it->second.refs.end())
            return; // a holder cannot let go of references it does not have
        // A count that is too large ends at nothing instead of wrapping: a holder with 2
        // references that releases 5 simply loses its record.
        if (r->second <= count)
            it->second.refs.erase(r);
        else
            r->second -= count;
        if (!TakeIfUnused(e, objectId, &retired))
            return;
    }
    Retire(std::move(retired));
}

void HolderGone(uint32_t holder) {
    Exports& e = TheExports();
    std::vector<Entry> retired;
    {
        std::lock_guard guard(e.lock);
        std::vector<uint64_t> ids;
        // Ids are collected first because TakeIfUnused erases from byId, which would break this
        // loop.
        for (auto& [id, entry] : e.byId)
            if (entry.refs.erase(holder))
                ids.push_back(id);
        for (uint64_t id : ids) {
            Entry entry;
            if (TakeIfUnused(e, id, &entry))
                retired.push_back(std::move(entry));
        }
    }
    for (Entry& entry : retired)
        Retire(std::move(entry));
}

void DisconnectExport(IUnknown* object) {
    IUnknown* identity = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return;
    Exports& e = TheExports();
    Entry retired;
    bool found = false;
    {
        std::lock_guard guard(e.lock);
        auto it = e.byIdentity.find(identity);
        if (it != e.byIdentity.end()) {
            // Dropping every holder makes the entry unused, so it is taken out at once. Later
            // lookups of its id fail, and holders' own releases then find nothing to do.
            e.byId[it->second].refs.clear();
            found = TakeIfUnused(e, it->second, &retired);
        }
    }
    identity->Release();
    if (found)
        Retire(std::move(retired));
}

bool AnythingExported() {
    Exports& e = TheExports();
    std::lock_guard guard(e.lock);
    // Stays true after the first successful export, even when the table is empty again.
    return e.any;
}

} // namespace winrt::com

// Mutex objects and the process's registry of them.
#include "named_mutex.h"

#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>
#include "keep_forever.h"
#include "wake_word.h"

namespace winrt {

// Implements mutexes that live in a shared memory page, an object header followed by the lock
// itself. A registry keeps one MutexObject per name in the process together with its count of open
// handles, so repeated opens share one mapping. Waiting and releasing go to the shared lock, while
// owner thread and recursion depth are tracked beside it in process memory. Closing a handle
// lowers the count, and an entry is dropped once it has no handles and no live owner.
struct MutexLayout {
    ObjectHeader header;
    plshm::SharedMutex mutex;
};
// Processes that open the same name map the same bytes, so they must agree on this layout. The
// assertion stops a build in which the size has shifted.
static_assert(sizeof(MutexLayout) == 104);

// Every mutex this process has a handle to, or that one of its live threads still owns.
class MutexRegistry {
  public:
    static MutexRegistry& Get() {
        static MutexRegistry* registry = winrt::KeepForever(new MutexRegistry); // outlives exit-time closes
        return *registry;
    }

    // The lock is held from the lookup through the creation. Otherwise two threads opening one
    // name could both miss it and each make a mapping.
    std::shared_ptr<MutexObject> Open(const std::string& name, bool mayCreate, bool initialOwner,
                                      bool& existed, DWORD& error) {
        std::lock_guard guard(lock_);
        // Drops entries whose owner thread has ended since the last call, before the name is
        // looked up.
        Sweep();
        existed = false;
        if (!name.empty()) {
            if (auto it = entries_.find(name); it != entries_.end()) {
                // The existing object is shared and not locked, so initialOwner has no effect on
                // this path.
                ++it->second.handles;
                existed = true;
                return it->second.object;
            }
        }
        auto object = name.empty() ? MakeUnnamed(initialOwner, error)
                                   : MakeNamed(name, mayCreate, initialOwner, existed, error);
        if (object)
            entries_[object->key_] = Entry{object, 1};
        return object;
    }

    void Closed(const std::string& key) {
        std::lock_guard guard(lock_);
        // An unknown key or a count already at 0 is ignored, so the count can't go negative.
        if (auto it = entries_.find(key); it != entries_.end() && it->second.handles > 0)
            --it->second.handles;
        // The key may refer to the name inside the object that this erases, so it must not be used
        // after the sweep.
        Sweep();
    }

  private:
    struct Entry {
        std::shared_ptr<MutexObject> object;
        int handles;
    };

    // Runs only from Open and Closed. A mutex kept for its owner thread therefore stays until the
    // first such call after the thread ends or lets go.
    void Sweep() {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.handles == 0 && !it->second.object->OwnedByLiveThread())
                it = entries_.erase(it);
            else
                ++it;
        }
    }

    // Takes the first ownership as part of the set-up, while for a named mutex the header is not
    // yet marked as complete.
    static bool Initialise(ObjectHeader* header, bool initialOwner) {
        auto* layout = reinterpret_cast<MutexLayout*>(header);
        if (!layout->mutex.Init(true))
            return false;
        return !initialOwner || layout->mutex.Lock() == plshm::LockResult::Acquired;
    }

    std::shared_ptr<MutexObject> MakeNamed(const std::string& name, bool mayCreate, bool initialOwner,
                                           bool& existed, DWORD& error) {
        // Turns true only if the callback ran and succeeded, which means that this call created
        // the mutex. It is also true when no ownership was asked for, hence the test of both flags
        // below.
        bool owned = false;
        NamedObject object = OpenNamedObject(
            name, ObjectKind::Mutex, kHeaderPage, mayCreate,
            [&](ObjectHeader* header) { return owned = Initialise(header, initialOwner); }, error);
        if (!object.segment)
            return nullptr;
        existed = !object.created;
        auto mutex = std::make_shared<MutexObject>(name, std::move(object), plshm::Mapping());
        if (owned && initialOwner)
            mutex->Acquired(false);
        return mutex;
    }

    std::shared_ptr<MutexObject> MakeUnnamed(bool initialOwner, DWORD& error) {
        // An anonymous page stands in for the segment. Its header gets no kind or magic, since
        // nobody opens it by name and checks them.
        void* memory =
            ::mmap(nullptr, kHeaderPage, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        plshm::Mapping anonymous(memory, kHeaderPage);
        if (!Initialise(anonymous.as<ObjectHeader>(), initialOwner)) {
            error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        // Gives each unnamed mutex its own registry key, "#1", "#2" and so on. The counter needs
        // no atomic because Open holds the lock.
        std::string key = "#" + std::to_string(++unnamed_);
        auto mutex = std::make_shared<MutexObject>(key, NamedObject(), std::move(anonymous));
        if (initialOwner)
            mutex->Acquired(false);
        return mutex;
    }

    // Guards the entries, their handle counts and the unnamed counter.
    std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
    uint64_t unnamed_ = 0;
};

namespace {

pid_t ThisThread() {
    return static_cast<pid_t>(GetCurrentThreadId());
}

} // namespace

MutexObject::MutexObject(std::string key, NamedObject object, plshm::Mapping anonymous)
    : key_(std::move(key)), object_(std::move(object)), anonymous_(std::move(anonymous)) {
    // A named mutex comes with a header mapping and an unnamed one with the anonymous page. mutex_
    // points into that page, so the mapping must live as long as this object.
    void* page = object_.header ? object_.header.data() : anonymous_.data();
    mutex_ = &static_cast<MutexLayout*>(page)->mutex;
}

std::shared_ptr<MutexObject> MutexObject::Open(const std::string& name, bool mayCreate, bool initialOwner,
                                               bool& existed, DWORD& error) {
    return MutexRegistry::Get().Open(name, mayCreate, initialOwner, existed, error);
}

// Called once the lock is held. The first acquisition stores the thread and depth 1, a nested one
// makes it 2. After abandonment the depth restarts at 1 even if the ids match, because the old
// owner has ended and its id may have been reused.
void MutexObject::Acquired(bool abandoned) {
    pid_t me = ThisThread();
    if (!abandoned && ownerTid_.load() == me) {
        ++depth_;
    } else {
        ownerTid_.store(me);
        depth_ = 1;
    }
}

DWORD MutexObject::Wait(DWORD milliseconds) {
    plshm::LockResult r;
    if (milliseconds == INFINITE)
        r = mutex_->Lock();
    else if (milliseconds == 0)
        r = mutex_->TryLock();
    else {
        // A free mutex is taken without reading the clock for a deadline.
        r = mutex_->TryLock();
        // Only a busy mutex goes on to the timed lock; an acquired or abandoned result already
        // holds it and must not be locked twice.
        if (r == plshm::LockResult::TimedOut)
            r = mutex_->Lock(plshm::Deadline::After(milliseconds));
    }
    switch (r) {
    case plshm::LockResult::Acquired:
        Acquired(false);
        return WAIT_OBJECT_0;
    // The caller owns the mutex in this case too and has to release it; the code only warns that
    // the previous owner ended while holding it.
    case plshm::LockResult::Abandoned:
        Acquired(true);
        return WAIT_ABANDONED;
    case plshm::LockResult::TimedOut:
        return WAIT_TIMEOUT;
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
}

bool MutexObject::Release() {
    pid_t me = ThisThread();
    if (ownerTid_.load() != me) {
        SetLastError(ERROR_NOT_OWNER);
        return false;
    }
    // Kept to restore the state if the unlock fails. At depth 2 a release leaves 1 and the owner
    // in place; at depth 1 it leaves 0 and clears the owner.
    int depth = depth_;
    // Decided before the unlock: once it is let go, the count belongs to the next owner.
    const bool last = --depth_ == 0;
    if (last)
        ownerTid_.store(0);
    if (!mutex_->Unlock()) {
        depth_ = depth;
        ownerTid_.store(me);
        SetLastError(ERROR_NOT_OWNER);
        return false;
    }
    if (last)
        WakeAll(); // a multiple wait may be after it
    return true;
}

void MutexObject::HandleClosed() {
    MutexRegistry::Get().Closed(key_);
}

bool MutexObject::OwnedByLiveThread() const {
    pid_t tid = ownerTid_.load();
    // Signal 0 delivers nothing and only tests that the thread exists in this process. An owner of
    // 0 means that no thread here holds the mutex.
    return tid != 0 && ::syscall(SYS_tgkill, ::getpid(), tid, 0) == 0;
}

} // namespace winrt

// Registrations of Extension Manager callbacks, recursion ids, and the dispatch around hooked calls.
#include "em_dispatch.h"
#include "notesrt/nstatus.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <vector>

namespace notesrt::em {
namespace {

// Keeps the list of callbacks and runs the matching ones before and after a hooked call.
// EMRegister and EMDeregister change the list; RunBefore and RunAfter take a copy of the matching
// entries and pass each to Call, which checks again that the entry is still registered and marks
// it as running. The running marks let DropRegistrationsOf wait until a library's code is no
// longer in use. A per-thread list of recursion ids keeps a callback from being entered again
// through calls it makes itself. One mutex guards the registry's lists and is not held while a
// callback runs.
struct Registration {
    HEMREGISTRATION handle;
    EID notification;
    DWORD flags;
    EMHANDLER handler;
    RECURSION_ID recursionID;
};

class Registry {
  public:
    HEMREGISTRATION Add(EID notification, DWORD flags, EMHANDLER handler, RECURSION_ID recursionID) {
        std::lock_guard lock(mutex_);
        // The base marks the high byte and the counter fills the low 24 bits, so the first handle
        // is 0xE1000001.
        HEMREGISTRATION handle = kHandleBase | (next_++ & 0x00FFFFFF);
        registrations_.push_back({handle, notification, flags, handler, recursionID});
        // Every change to the list must refresh this count under the lock, since Matching decides
        // by it whether to look at the list at all.
        count_ = registrations_.size();
        return handle;
    }

    bool Remove(HEMREGISTRATION handle) {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(registrations_.begin(), registrations_.end(),
                               [handle](const Registration& r) { return r.handle == handle; });
        if (it == registrations_.end()) {
            return false;
        }
        registrations_.erase(it);
        count_ = registrations_.size();
        return true;
    }

    // Removes the registrations whose callback the predicate takes and waits until no other thread
    // runs one of those callbacks any more: the code they are in may go right after.
    template <typename Pred> void RemoveIfAndWait(Pred pred) {
        std::unique_lock lock(mutex_);
        // Erasing has to come before waiting: a thread that already holds a copy from Matching
        // then fails in Enter, so these registrations cannot start new calls during the wait.
        std::erase_if(registrations_, [&pred](const Registration& r) { return pred(r.handler); });
        count_ = registrations_.size();
        std::thread::id self = std::this_thread::get_id();
        // The wait gives up the mutex, which lets Leave take the finished calls off the list.
        // Calls on the current thread are left out because a callback that caused this removal
        // could not end while its own thread waits for it.
        ended_.wait(lock, [&] {
            return std::none_of(running_.begin(), running_.end(), [&](const Running& call) {
                return call.thread != self && pred(call.handler);
            });
        });
    }

    // Counts the callback as running while it is still registered; false when it is not.
    bool Enter(const Registration& r) {
        // Checking and marking happen under one lock. A removal therefore either comes first and
        // the callback is refused, or comes later and sees it as running.
        std::lock_guard lock(mutex_);
        bool registered = std::any_of(registrations_.begin(), registrations_.end(),
                                      [&r](const Registration& other) { return other.handle == r.handle; });
        if (registered) {
            running_.push_back({r.handler, std::this_thread::get_id()});
        }
        return registered;
    }

    void Leave(const Registration& r) {
        {
            std::lock_guard lock(mutex_);
            std::thread::id self = std::this_thread::get_id();
            // Callbacks nest on a thread, so the search runs from the back to take off the
            // innermost call of this handler.
            auto it = std::find_if(running_.rbegin(), running_.rend(), [&](const Running& call) {
                return call.handler == r.handler && call.thread == self;
            });
            if (it != running_.rend()) {
                // A reverse iterator's base lies one element further on, so the iterator is
                // advanced once to reach the found element itself: for the last of three,
                // next(it).base() is index 2.
                running_.erase(std::next(it).base());
            }
        }
        ended_.notify_all();
    }

    // The callbacks of the notification for that moment, in registration order.
    std::vector<Registration> Matching(EID notification, DWORD flag) const {
        std::vector<Registration> out;
        // With nothing registered, a hooked call gets by without taking the lock.
        if (count_ == 0) {
            return out;
        }
        std::lock_guard lock(mutex_);
        for (const Registration& r : registrations_) {
            if (r.notification == notification && (r.flags & flag) != 0) {
                out.push_back(r);
            }
        }
        return out;
    }

    RECURSION_ID NewRecursionID() {
        RECURSION_ID id = static_cast<RECURSION_ID>(++recursionIDs_);
        // Narrowing the counter can give 0, which IsActive takes to mean no recursion id, so that
        // value is skipped.
        return id == 0 ? static_cast<RECURSION_ID>(++recursionIDs_) : id;
    }

  private:
    struct Running {
        EMHANDLER handler;
        std::thread::id thread;
    };

    static constexpr DWORD kHandleBase = 0xE1000000;
    mutable std::mutex mutex_;
    std::condition_variable ended_; // a callback returned
    std::vector<Registration> registrations_;
    std::vector<Running> running_; // callbacks under way, on any thread
    std::atomic<size_t> count_{0};
    DWORD next_ = 1;
    std::atomic<unsigned> recursionIDs_{0};
};

Registry& Registrations() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static Registry& registry = *new Registry;
    return registry;
}

// The recursion ids whose callbacks run on this thread just now.
thread_local std::vector<RECURSION_ID> activeRecursion;

// If a callback with id 5 opens a note, the nested dispatch on the same thread passes over all
// registrations with id 5. Other threads still run them, and id 0 gives no such protection.
bool IsActive(RECURSION_ID id) {
    return id != 0 && std::find(activeRecursion.begin(), activeRecursion.end(), id) != activeRecursion.end();
}

// Pushes and pops strictly in pairs, so nested callbacks leave the list as they found it, even for
// id 0.
class ActiveScope {
  public:
    explicit ActiveScope(RECURSION_ID id) { activeRecursion.push_back(id); }
    ~ActiveScope() { activeRecursion.pop_back(); }
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;
};

// A callback counted as running for as long as it runs.
class RunningScope {
  public:
    explicit RunningScope(const Registration& r) : r_(r), entered_(Registrations().Enter(r)) {}
    ~RunningScope() {
        if (entered_) {
            Registrations().Leave(r_);
        }
    }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

    bool Entered() const { return entered_; }

  private:
    // Only a reference is kept, so the registration must outlive the scope; the dispatch loops
    // hold it in their copied list.
    const Registration& r_;
    bool entered_;
};

// The callback's status; one that throws lets the call go on as if it had not been there.  A
// callback deregistered meanwhile is not called (ERR_EM_CONTINUE).
STATUS Call(const Registration& r, EMRECORD* record) {
    RunningScope running(r);
    if (!running.Entered()) {
        return ERR_EM_CONTINUE;
    }
    // Declared after the running mark and so undone before it: the thread's recursion list is
    // restored before a waiting removal may go on to unload the library.
    ActiveScope scope(r.recursionID);
    try {
        return r.handler(record);
    } catch (...) {
        return ERR_EM_CONTINUE;
    }
}

// EMRegister refuses any notification not listed here, so a newly hooked call needs its case added
// before callbacks can be registered for it.
bool IsKnown(EID notification) {
    switch (notification) {
    case EM_NSFNOTEOPEN:
    case EM_NSFNOTEOPENBYUNID:
    case EM_NSFNOTEUPDATE:
    case EM_NSFNOTEOPENEXTENDED:
    case EM_NSFNOTEUPDATEXTENDED:
        return true;
    default:
        return false;
    }
}

} // namespace

STATUS RunBefore(EID notification, void* args) {
    for (const Registration& r : Registrations().Matching(notification, EM_REG_BEFORE)) {
        if (IsActive(r.recursionID)) {
            continue;
        }
        EMRECORD record{notification, EM_BEFORE, NOERROR, args};
        STATUS status = Call(r, &record);
        // The first callback that answers with anything but ERR_EM_CONTINUE decides: the remaining
        // callbacks are not asked.
        if (status != ERR_EM_CONTINUE) {
            return status;
        }
    }
    return ERR_EM_CONTINUE;
}

STATUS RunAfter(EID notification, void* args, STATUS status) {
    for (const Registration& r : Registrations().Matching(notification, EM_REG_AFTER)) {
        if (IsActive(r.recursionID)) {
            continue;
        }
        // Each callback sees the status as the ones before it left it. If the call gave NOERROR
        // and the first callback returns an error, the second finds that error in its record and
        // keeps it by returning ERR_EM_CONTINUE.
        EMRECORD record{notification, EM_AFTER, status, args};
        STATUS result = Call(r, &record);
        if (result != ERR_EM_CONTINUE) {
            status = result;
        }
    }
    return status;
}

void DropRegistrationsOf(const void* addressInLibrary) {
    Dl_info library{};
    if (dladdr(addressInLibrary, &library) == 0 || library.dli_fbase == nullptr) {
        return;
    }
    // Two addresses belong to the same library when dladdr reports the same load base for both. A
    // callback whose address cannot be resolved keeps its registration.
    Registrations().RemoveIfAndWait([&library](EMHANDLER handler) {
        Dl_info info{};
        return dladdr(reinterpret_cast<const void*>(handler), &info) != 0 &&
               info.dli_fbase == library.dli_fbase;
    });
}

} // namespace notesrt::em

STATUS EMCreateRecursionID(RECURSION_ID* retRecursionID) {
    if (retRecursionID == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retRecursionID = notesrt::em::Registrations().NewRecursionID();
    return NOERROR;
}

STATUS EMRegister(EID notification, DWORD flags, EMHANDLER handler, RECURSION_ID recursionID,
                  HEMREGISTRATION* retRegistration) {
    // The result is cleared before the checks, so a refused registration leaves NULLHANDLE and not
    // an old value.
    if (retRegistration != nullptr) {
        *retRegistration = NULLHANDLE;
    }
    if (handler == nullptr || retRegistration == nullptr) {
        return ERR_BAD_PARAM;
    }
    if (!notesrt::em::IsKnown(notification)) {
        return ERR_EM_BAD_EID;
    }
    // At least one of the two moments must be given and no other bit. With both, a single
    // registration and handle serve before and after the call.
    if ((flags & (EM_REG_BEFORE | EM_REG_AFTER)) == 0 ||
        (flags & ~DWORD{EM_REG_BEFORE | EM_REG_AFTER}) != 0) {
        return ERR_EM_BAD_FLAGS;
    }
    *retRegistration = notesrt::em::Registrations().Add(notification, flags, handler, recursionID);
    return NOERROR;
}

// Unlike the removal for a whole library, this does not wait for calls under way. A handle that is
// unknown or already removed gives ERR_EM_NO_HANDLE.
STATUS EMDeregister(HEMREGISTRATION registration) {
    return notesrt::em::Registrations().Remove(registration) ? NOERROR : ERR_EM_NO_HANDLE;
}

// Registrations of Extension Manager callbacks, recursion ids, and the dispatch around hooked calls.
#include "em_dispatch.h"
#include "notesrt/nstatus.h"

#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <vector>

namespace notesrt::em {
namespace {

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
        HEMREGISTRATION handle = kHandleBase | (next_++ & 0x00FFFFFF);
        registrations_.push_back({handle, notification, flags, handler, recursionID});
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

    template <typename Pred> void RemoveIf(Pred pred) {
        std::lock_guard lock(mutex_);
        std::erase_if(registrations_, pred);
        count_ = registrations_.size();
    }

    // The callbacks of the notification for that moment, in registration order.
    std::vector<Registration> Matching(EID notification, DWORD flag) const {
        std::vector<Registration> out;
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

    bool StillRegistered(HEMREGISTRATION handle) const {
        std::lock_guard lock(mutex_);
        return std::any_of(registrations_.begin(), registrations_.end(),
                           [handle](const Registration& r) { return r.handle == handle; });
    }

    RECURSION_ID NewRecursionID() {
        RECURSION_ID id = static_cast<RECURSION_ID>(++recursionIDs_);
        return id == 0 ? static_cast<RECURSION_ID>(++recursionIDs_) : id;
    }

  private:
    static constexpr DWORD kHandleBase = 0xE1000000;
    mutable std::mutex mutex_;
    std::vector<Registration> registrations_;
    std::atomic<size_t> count_{0};
    DWORD next_ = 1;
    std::atomic<unsigned> recursionIDs_{0};
};

Registry& Registrations() {
    static Registry registry;
    return registry;
}

// The recursion ids whose callbacks run on this thread just now.
thread_local std::vector<RECURSION_ID> activeRecursion;

bool IsActive(RECURSION_ID id) {
    return id != 0 && std::find(activeRecursion.begin(), activeRecursion.end(), id) != activeRecursion.end();
}

class ActiveScope {
  public:
    explicit ActiveScope(RECURSION_ID id) { activeRecursion.push_back(id); }
    ~ActiveScope() { activeRecursion.pop_back(); }
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;
};

// The callback's status; one that throws lets the call go on as if it had not been there.
STATUS Call(const Registration& r, EMRECORD* record) {
    ActiveScope scope(r.recursionID);
    try {
        return r.handler(record);
    } catch (...) {
        return ERR_EM_CONTINUE;
    }
}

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
        if (IsActive(r.recursionID) || !Registrations().StillRegistered(r.handle)) {
            continue;
        }
        EMRECORD record{notification, EM_BEFORE, NOERROR, args};
        STATUS status = Call(r, &record);
        if (status != ERR_EM_CONTINUE) {
            return status;
        }
    }
    return ERR_EM_CONTINUE;
}

STATUS RunAfter(EID notification, void* args, STATUS status) {
    for (const Registration& r : Registrations().Matching(notification, EM_REG_AFTER)) {
        if (IsActive(r.recursionID) || !Registrations().StillRegistered(r.handle)) {
            continue;
        }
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
    Registrations().RemoveIf([&library](const Registration& r) {
        Dl_info info{};
        return dladdr(reinterpret_cast<const void*>(r.handler), &info) != 0 &&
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
    if (retRegistration != nullptr) {
        *retRegistration = NULLHANDLE;
    }
    if (handler == nullptr || retRegistration == nullptr) {
        return ERR_BAD_PARAM;
    }
    if (!notesrt::em::IsKnown(notification)) {
        return ERR_EM_BAD_EID;
    }
    if ((flags & (EM_REG_BEFORE | EM_REG_AFTER)) == 0 ||
        (flags & ~DWORD{EM_REG_BEFORE | EM_REG_AFTER}) != 0) {
        return ERR_EM_BAD_FLAGS;
    }
    *retRegistration = notesrt::em::Registrations().Add(notification, flags, handler, recursionID);
    return NOERROR;
}

STATUS EMDeregister(HEMREGISTRATION registration) {
    return notesrt::em::Registrations().Remove(registration) ? NOERROR : ERR_EM_NO_HANDLE;
}

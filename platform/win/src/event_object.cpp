// Events and their calls.
#include "event_object.h"

#include "wake_word.h"
#include "winrt/synchapi.h"

namespace winrt {
namespace {

// Implements event objects as a signalled word that waiters test and setters change, and the
// Windows calls that work on them. A named event keeps the word in a shared segment behind the
// object header, an unnamed one in the object itself; state_ points to whichever applies, so the
// other methods need not tell them apart. Set stores the word and wakes waiters, which then try to
// take the signal through TryTake. Watches add conditions that are looked at during TryTake and
// can set the event.
struct EventLayout {
    ObjectHeader header;
    EventObject::State state;
};
// Processes share these bytes, so every build must agree on the layout: 8 bytes of State after 64
// of header.
static_assert(sizeof(EventLayout) == 72);

} // namespace

std::shared_ptr<EventObject> EventObject::Open(const std::string& name, bool mayCreate, bool manualReset,
                                               bool initialState, bool& existed, DWORD& error) {
    auto event = std::make_shared<EventObject>();
    existed = false;
    // state_ already points to local_, so only the values need setting.
    if (name.empty()) {
        event->local_.manualReset = manualReset;
        event->local_.signalled.store(initialState);
        return event;
    }
    event->object_ = OpenNamedObject(
        name, ObjectKind::Event, kHeaderPage, mayCreate,
        [&](ObjectHeader* header) {
            auto* layout = reinterpret_cast<EventLayout*>(header);
            layout->state.manualReset = manualReset;
            layout->state.signalled.store(initialState);
            return true;
        },
        error);
    if (!event->object_.segment)
        return nullptr;
    existed = !event->object_.created;
    // The state lies inside the segment that object_ holds, so the pointer is good only as long as
    // object_ is.
    event->state_ = &event->object_.header.as<EventLayout>()->state;
    return event;
}

void EventObject::Set() {
    // The store comes before the wake; a waiter woken first could still read 0 and go back to
    // sleep.
    state_->signalled.store(1, std::memory_order_release);
    WakeAll();
}

void EventObject::Reset() {
    state_->signalled.store(0, std::memory_order_release);
}

void EventObject::Watch(std::function<bool()> fired) {
    std::lock_guard lock(watchMutex_);
    watches_.push_back(std::move(fired));
    watching_.store(true, std::memory_order_release);
}

// Runs each condition with watchMutex_ held, so a condition must not call Watch on the same event:
// the mutex is not recursive.
void EventObject::LookAtWatches() {
    bool set = false;
    {
        std::lock_guard lock(watchMutex_);
        for (auto it = watches_.begin(); it != watches_.end();) {
            if ((*it)()) {
                it = watches_.erase(it);
                set = true;
            } else {
                ++it;
            }
        }
        watching_.store(!watches_.empty(), std::memory_order_release);
    }
    // Done after the lock is released, and once however many conditions fired.
    if (set)
        Set();
}

// A manual-reset event is only looked at and stays signalled. An auto-reset one is taken by
// swapping 1 for 0 in one step, so of several waiters racing for one Set just one succeeds.
DWORD EventObject::TryTake() {
    if (watching_.load(std::memory_order_acquire))
        LookAtWatches();
    if (state_->manualReset)
        return state_->signalled.load(std::memory_order_acquire) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    uint32_t expected = 1;
    return state_->signalled.compare_exchange_strong(expected, 0, std::memory_order_acq_rel) ? WAIT_OBJECT_0
                                                                                             : WAIT_TIMEOUT;
}

// Gives back the signal that a successful TryTake removed. A manual-reset event lost nothing, and
// setting it here could undo a Reset made meanwhile.
void EventObject::Untake() {
    if (!state_->manualReset)
        Set();
}

} // namespace winrt

namespace {

using winrt::EventObject;

std::string NameOf(LPCSTR name) {
    return name ? std::string(name) : std::string();
}
std::string NameOf(LPCWSTR name) {
    return name ? winrt::NarrowName(name) : std::string();
}

template <class Name> HANDLE Create(BOOL manualReset, BOOL initialState, Name name) {
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
    auto event =
        EventObject::Open(NameOf(name), true, manualReset != FALSE, initialState != FALSE, existed, error);
    if (!event) {
        SetLastError(error);
        return nullptr;
    }
    HANDLE handle = winrt::AddHandle(std::move(event));
    // Set last, so nothing done while adding the handle can overwrite it. An existing event still
    // returns a valid handle, and this code is how the caller can tell.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

template <class Name> HANDLE Open(Name name) {
    std::string narrow = NameOf(name);
    // EventObject::Open would take an empty name as a request for a new unnamed event, so it is
    // refused first.
    if (narrow.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
    auto event = EventObject::Open(narrow, false, false, false, existed, error);
    if (!event) {
        SetLastError(error);
        return nullptr;
    }
    return winrt::AddHandle(std::move(event));
}

} // namespace

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return Create(manualReset, initialState, name);
}
HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    return Create(manualReset, initialState, name);
}
HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
    return Open(name);
}
HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
    return Open(name);
}

BOOL SetEvent(HANDLE handle) {
    auto event = winrt::FindHandleOf<EventObject>(handle);
    if (!event)
        return FALSE;
    event->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    auto event = winrt::FindHandleOf<EventObject>(handle);
    if (!event)
        return FALSE;
    event->Reset();
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    // The shared pointers keep the objects alive through the wait, even if another thread closes a
    // handle.
    std::vector<std::shared_ptr<winrt::KernelObject>> objects;
    if (count == 0 || !winrt::ObjectsOf(count, handles, waitAll != FALSE, objects))
        return count == 0 ? (SetLastError(ERROR_INVALID_PARAMETER), WAIT_FAILED) : WAIT_FAILED;
    return winrt::WaitObjects(objects, waitAll != FALSE, milliseconds);
}

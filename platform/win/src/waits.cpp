// The wait loop: take what is signalled, else sleep on the wake word until something changed.
// Objects that can change unseen (mutexes left by a dead owner, processes that end) are looked at
// again every few milliseconds.
#include "waits.h"

#include "named_mutex.h"
#include "wake_word.h"

#include <algorithm>

namespace winrt {
namespace {

// Implements single and multiple waits with one loop in WaitObjects. Each round reads the wake
// word, tries to take the objects through TakeFirst or TakeAll, checks the extra input and the
// time limit, and then sleeps until the word changes or the shortest limit runs out. ObjectsOf
// turns handles into the shared pointers that the loop works on.
constexpr DWORD kPollMs = 10;

DWORD TryTake(KernelObject& object) {
    if (auto* waitable = dynamic_cast<Waitable*>(&object))
        return waitable->TryTake();
    return object.Wait(0);
}

// Undoes TryTake when a wait for all fails halfway. An object that is neither Waitable nor a mutex
// is left as it is.
void Untake(KernelObject& object) {
    if (auto* waitable = dynamic_cast<Waitable*>(&object))
        waitable->Untake();
    else if (auto* mutex = dynamic_cast<MutexObject*>(&object))
        mutex->Release();
}

bool NeedsPolling(const KernelObject& object) {
    auto* waitable = dynamic_cast<const Waitable*>(&object);
    return !waitable || waitable->NeedsPolling();
}

DWORD TakeFirst(const std::vector<std::shared_ptr<KernelObject>>& objects) {
    for (size_t i = 0; i < objects.size(); ++i) {
        DWORD r = TryTake(*objects[i]);
        // The lowest index wins: with objects 1 and 2 free, 1 is taken and 2 is not touched.
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED)
            return r + static_cast<DWORD>(i);
        if (r != WAIT_TIMEOUT)
            return WAIT_FAILED;
    }
    return WAIT_TIMEOUT;
}

DWORD TakeAll(const std::vector<std::shared_ptr<KernelObject>>& objects) {
    DWORD result = WAIT_OBJECT_0;
    for (size_t i = 0; i < objects.size(); ++i) {
        DWORD r = TryTake(*objects[i]);
        // Only the first abandoned object is reported: if objects 1 and 2 are abandoned, the
        // result is WAIT_ABANDONED + 1.
        if (r == WAIT_ABANDONED && result == WAIT_OBJECT_0)
            result = WAIT_ABANDONED + static_cast<DWORD>(i);
        if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
            while (i-- > 0)
                Untake(*objects[i]);
            return r == WAIT_TIMEOUT ? WAIT_TIMEOUT : WAIT_FAILED;
        }
    }
    return result;
}

} // namespace

DWORD Waitable::Wait(DWORD milliseconds) {
    return WaitObjects({shared_from_this()}, false, milliseconds);
}

DWORD WaitObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool all, DWORD milliseconds,
                  const InputCheck& input) {
    bool poll = std::any_of(objects.begin(), objects.end(), [](const auto& o) { return NeedsPolling(*o); });
    DWORD start = GetTickCount();
    for (;;) {
        // Read before the objects are tried: a signal that comes in between changes the word, so
        // WakeWait returns at once instead of sleeping through it.
        uint32_t seen = WakeSnapshot();
        DWORD r = objects.empty() ? WAIT_TIMEOUT : all ? TakeAll(objects) : TakeFirst(objects);
        if (r != WAIT_TIMEOUT)
            return r;
        DWORD sleep = INFINITE;
        if (input) {
            sleep = input();
            if (sleep == 0)
                return WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
        }
        if (milliseconds != INFINITE) {
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // is 32 ms. As the objects were tried first, a limit of 0 still makes one attempt.
            DWORD elapsed = GetTickCount() - start;
            if (elapsed >= milliseconds)
                return WAIT_TIMEOUT;
            sleep = std::min(sleep, milliseconds - elapsed);
        }
        if (poll)
            sleep = std::min(sleep, kPollMs);
        WakeWait(seen, sleep);
    }
}

bool ObjectsOf(DWORD count, const HANDLE* handles, bool all,
               std::vector<std::shared_ptr<KernelObject>>& out) {
    out.clear();
    if (count > 64 || (count && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (DWORD i = 0; i < count; ++i) {
        auto object = FindHandle(handles[i]);
        if (!object)
            return false;
        // The comparison is of objects, so two handles that lead to the same object are refused
        // too.
        if (all && std::find(out.begin(), out.end(), object) != out.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        out.push_back(std::move(object));
    }
    return true;
}

} // namespace winrt

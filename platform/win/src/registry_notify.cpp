// Registry change notification: the event is set when a look at it finds the key's change counts
// moved since the call.  Every process's writes bump those counts in the shared store, so a change
// made anywhere shows, at the cost of one small read per look.
#include "event_object.h"
#include "registry_keys.h"
#include "winrt/synchapi.h"

using namespace winrt::registry;

namespace {

constexpr DWORD kKnownFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                               REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY |
                               REG_NOTIFY_THREAD_AGNOSTIC;

// The counts a notification compares; attributes and security are not kept, so those filters
// alone never fire.
struct Watched {
    int64_t names = 0;
    int64_t values = 0;
    bool operator==(const Watched&) const = default;
};

Watched Select(const ChangeCounts& counts, bool subtree, DWORD filter) {
    Watched w;
    if (filter & REG_NOTIFY_CHANGE_NAME)
        w.names = subtree ? counts.treeNames : counts.names;
    if (filter & REG_NOTIFY_CHANGE_LAST_SET)
        w.values = subtree ? counts.treeValues : counts.values;
    return w;
}

} // namespace

LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous) {
    if (filter == 0 || (filter & ~kKnownFilter) || (asynchronous && !event))
        return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    LONG error = Lookup(key, &ref);
    if (error != ERROR_SUCCESS)
        return error;
    if (!(ref.access & KEY_NOTIFY))
        return ERROR_ACCESS_DENIED;
    std::shared_ptr<winrt::EventObject> target;
    if (asynchronous) {
        target = winrt::FindHandleOf<winrt::EventObject>(event);
        if (!target)
            return ERROR_INVALID_HANDLE;
    } else {
        bool existed = false;
        DWORD openError = ERROR_SUCCESS;
        target = winrt::EventObject::Open("", true, true, false, existed, openError);
        if (!target)
            return openError;
    }
    ChangeCounts counts;
    if ((error = ref.store->Changes(ref.id, &counts)) != ERROR_SUCCESS)
        return error;
    bool subtree = watchSubtree != FALSE;
    Watched baseline = Select(counts, subtree, filter);
    target->Watch([store = ref.store, id = ref.id, subtree, filter, baseline] {
        ChangeCounts now;
        // A store that cannot be read any more counts as a change: the caller reads again and
        // sees the error itself.
        if (store->Changes(id, &now) != ERROR_SUCCESS)
            return true;
        return !(Select(now, subtree, filter) == baseline);
    });
    if (!asynchronous)
        target->Wait(INFINITE);
    return ERROR_SUCCESS;
}

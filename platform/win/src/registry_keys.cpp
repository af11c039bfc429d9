// Open registry keys of this process: the handle table behind HKEY.
#include "registry_keys.h"

#include <mutex>
#include <unordered_map>
#include "registry_root.h"
#include "keep_forever.h"

namespace winrt::registry {
namespace {

// KEY_ALL_ACCESS also carries standard rights; the mask keeps the six key-specific bits, 0x3F.
constexpr REGSAM kAllRights = KEY_ALL_ACCESS & 0x3F;

// Maps each handle to the KeyRef it owns. The handle's value is the address of that KeyRef, so it
// is unique among open handles.
class HandleTable {
  public:
    HKEY Add(KeyRef ref) {
        auto owned = std::make_unique<KeyRef>(std::move(ref));
        // The address has to be taken before the pointer is moved into the map.
        HKEY handle = reinterpret_cast<HKEY>(owned.get());
        std::lock_guard lock(mutex_);
        keys_.emplace(handle, std::move(owned));
        return handle;
    }
    // Copies the KeyRef out under the lock, so the caller can go on using the store even if
    // another thread closes the handle meanwhile.
    bool Find(HKEY handle, KeyRef* ref) {
        std::lock_guard lock(mutex_);
        auto it = keys_.find(handle);
        if (it == keys_.end())
            return false;
        *ref = *it->second;
        return true;
    }
    bool Remove(HKEY handle) {
        std::lock_guard lock(mutex_);
        return keys_.erase(handle) > 0;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<HKEY, std::unique_ptr<KeyRef>> keys_;
};

HandleTable& Handles() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static HandleTable& table = *winrt::KeepForever(new HandleTable);
    return table;
}

bool IsPredefined(HKEY key) {
    uintptr_t value = reinterpret_cast<uintptr_t>(key);
    return value >= 0x80000000u && value <= 0x80000005u;
}

} // namespace

REGSAM SpecificRights(REGSAM access) {
    constexpr REGSAM kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u, kGenericAll = 0x10000000u,
                     kMaximumAllowed = 0x02000000u;
    // Generic read adds 0x19 and generic write 0x06, so both together give 0x1F. Standard rights
    // in the mask are dropped.
    REGSAM rights = access & kAllRights;
    if (access & (kGenericAll | kMaximumAllowed))
        rights |= kAllRights;
    if (access & kGenericRead)
        rights |= KEY_READ & 0x3F;
    if (access & kGenericWrite)
        rights |= KEY_WRITE & 0x3F;
    return rights;
}

// Predefined keys are resolved anew at each call, so they follow a change of the root or a fork,
// while a table handle stays with the store it was opened on.
LONG Lookup(HKEY key, KeyRef* ref) {
    if (!IsPredefined(key))
        return Handles().Find(key, ref) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    if (key == HKEY_PERFORMANCE_DATA)
        return ERROR_CALL_NOT_IMPLEMENTED; // no performance counters here
    LONG error = CurrentStore(&ref->store);
    if (error != ERROR_SUCCESS)
        return error;
    // The final else below is left with HKEY_CLASSES_ROOT, whose id comes from the store because
    // it is an ordinary key and not a fixed root.
    ref->access = kAllRights;
    if (key == HKEY_LOCAL_MACHINE)
        ref->id = kLocalMachine;
    else if (key == HKEY_CURRENT_USER)
        ref->id = kCurrentUser;
    else if (key == HKEY_USERS)
        ref->id = kUsers;
    else if (key == HKEY_CURRENT_CONFIG)
        ref->id = kCurrentConfig;
    else
        ref->id = ref->store->ClassesRoot();
    return ERROR_SUCCESS;
}

HKEY AddHandle(KeyRef ref) {
    return Handles().Add(std::move(ref));
}

LONG RemoveHandle(HKEY key) {
    // Closing a predefined key succeeds and does nothing, since it has no entry in the table.
    if (IsPredefined(key))
        return ERROR_SUCCESS;
    return Handles().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // "\A\\B" gives "A" and "B". An empty path gives no parts, which the store takes as the parent
    // key itself.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace winrt::registry

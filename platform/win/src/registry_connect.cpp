// RegConnectRegistry: the HKEY_LOCAL_MACHINE or HKEY_USERS of this or another computer, each
// handle holding its own connection to that computer's registry file.
#include "computers.h"
#include "file_text.h"
#include "registry_keys.h"
#include "registry_root.h"
#include "winrt/kernel.h"
#include "winrt/namedpipeapi.h"

namespace {

using namespace winrt::registry;

// The result is written only on success. For this computer the handle shares the process's store
// through Lookup; for another one it gets a store opened just for it.
LONG Connect(const std::string& machine, HKEY key, PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    if (key != HKEY_LOCAL_MACHINE && key != HKEY_USERS)
        return ERROR_INVALID_HANDLE;
    KeyRef ref;
    if (winrt::IsThisComputer(machine)) {
        if (LONG error = Lookup(key, &ref); error != ERROR_SUCCESS)
            return error;
    } else {
        // The other computer's registry is reached as a directory, which Store::Open takes as its
        // root.
        std::string root;
        if (!winrt::ComputerRoot(machine, &root))
            return ERROR_BAD_NETPATH;
        std::unique_ptr<Store> store;
        if (LONG error = Store::Open(root, &store); error != ERROR_SUCCESS)
            return error;
        // The KeyRef becomes an owner of the store, so the connection closes when the last copy of
        // that KeyRef is gone.
        ref.store = std::move(store);
        ref.access = SpecificRights(KEY_ALL_ACCESS);
        ref.id = key == HKEY_LOCAL_MACHINE ? kLocalMachine : kUsers;
    }
    *result = AddHandle(std::move(ref));
    return ERROR_SUCCESS;
}

} // namespace

LSTATUS RegConnectRegistryW(LPCWSTR machine, HKEY key, PHKEY result) {
    return Connect(winrt::text::ToUtf8(machine), key, result);
}

// A null machine name is passed on as the empty string.
LSTATUS RegConnectRegistryA(LPCSTR machine, HKEY key, PHKEY result) {
    return Connect(machine ? machine : "", key, result);
}

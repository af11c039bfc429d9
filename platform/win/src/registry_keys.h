// Open registry keys of this process: the handle table behind HKEY, and what a handle stands for.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "registry_store.h"
#include "winrt/registry.h"

namespace winrt::registry {

struct KeyRef {
    std::shared_ptr<Store> store;
    KeyId id = 0;
    REGSAM access = 0; // specific rights only (KEY_QUERY_VALUE ...)
};

// A predefined root or a handle of the table; ERROR_INVALID_HANDLE for anything else.
LONG Lookup(HKEY key, KeyRef* ref);
HKEY AddHandle(KeyRef ref);
LONG RemoveHandle(HKEY key);

// The rights of an access mask, with the generic rights mapped.
REGSAM SpecificRights(REGSAM access);

// Splits a sub-key path at backslashes, dropping empty components.
std::vector<std::string> SplitPath(const std::string& path);

} // namespace winrt::registry

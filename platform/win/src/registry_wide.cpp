// The wide (W) registry calls.
#include "file_text.h"
#include "registry_ops.h"

using namespace winrt::registry;
using winrt::text::ToUtf8;

// Puts the wide calls on top of the shared registry operations: names come in as UTF-16, are
// handled as UTF-8 and go back out as UTF-16. Most calls pass straight on to an operation of the
// same kind, while sub-key enumeration and key deletion look up the handle and call its store
// themselves. Errors are returned as status codes, and value bytes leave through CopyData.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
    return OpenKey(key, ToUtf8(subKey), access, result);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, SECURITY_ATTRIBUTES*,
                        PHKEY result, LPDWORD disposition) {
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return CreateKey(key, ToUtf8(subKey), access, result, disposition);
}

LSTATUS RegCloseKey(HKEY key) {
    return RemoveHandle(key);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    // Data without a size gives no capacity to copy against. Leaving out both is allowed, for a
    // caller who wants only the type.
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    Value value;
    LONG error = QueryValue(key, ToUtf8(name), &value);
    if (error != ERROR_SUCCESS)
        return error;
    // Set before the copy, so the caller has the type even when CopyData returns an error.
    if (type)
        *type = value.type;
    return CopyData(value.data, data, size);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    return SetValue(key, ToUtf8(name), type, data, size);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD, LPWSTR keyClass,
                      LPDWORD classLength, PFILETIME lastWriteTime) {
    if (!name || !nameLength)
        return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    LONG error = Lookup(key, &ref);
    if (error != ERROR_SUCCESS)
        return error;
    // The store gets only a key id, so the handle's access mask has to be tested here.
    if (!(ref.access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    SubKey sub;
    if ((error = ref.store->EnumKey(ref.id, index, &sub)) != ERROR_SUCCESS)
        return error;
    std::u16string wide = winrt::text::ToUtf16(sub.name);
    // The length counts UTF-16 units, with the terminator on entry and without it on return: a
    // five-unit name needs 6 and reports 5. A short buffer leaves the length unchanged.
    if (*nameLength <= wide.size())
        return ERROR_MORE_DATA;
    winrt::text::CopyOut(wide, name, *nameLength);
    *nameLength = static_cast<DWORD>(wide.size());
    if (keyClass && classLength && *classLength > 0)
        keyClass[0] = 0; // keys carry no class
    if (classLength)
        *classLength = 0;
    if (lastWriteTime) {
        uint64_t ticks = static_cast<uint64_t>(sub.written);
        *lastWriteTime = FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    }
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD size) {
    if (!name || !nameLength || (data && !size))
        return ERROR_INVALID_PARAMETER;
    Value value;
    if (LONG error = EnumValue(key, index, &value); error != ERROR_SUCCESS)
        return error;
    std::u16string wide = winrt::text::ToUtf16(value.name);
    // Tested before any output is written, so a short name buffer leaves type, data and size
    // untouched.
    if (*nameLength <= wide.size())
        return ERROR_MORE_DATA;
    winrt::text::CopyOut(wide, name, *nameLength);
    *nameLength = static_cast<DWORD>(wide.size());
    if (type)
        *type = value.type;
    return CopyData(value.data, data, size);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
    return DeleteValue(key, ToUtf8(name));
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    if (!subKey || !*subKey)
        return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    LONG error = Lookup(key, &ref);
    if (error != ERROR_SUCCESS)
        return error;
    std::vector<std::string> path = SplitPath(ToUtf8(subKey));
    // Without a component, no key below the handle's own is named.
    if (path.empty())
        return ERROR_INVALID_PARAMETER;
    return ref.store->DeleteKey(ref.id, path);
}

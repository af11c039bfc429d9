// The narrow (A) registry calls: names and text values in UTF-8, stored as UTF-16 like the W calls.
#include "registry_ops.h"

using namespace winrt::registry;

namespace {
// A null name becomes the empty one: the unnamed value for value calls, the key itself for
// RegOpenKeyExA, this process's user for WinRtSetRegKeyReadOnly.
std::string Name(LPCSTR name) {
    return name ? name : "";
}
} // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    return OpenKey(key, Name(subKey), access, result);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, SECURITY_ATTRIBUTES*,
                        PHKEY result, LPDWORD disposition) {
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return CreateKey(key, subKey, access, result, disposition);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    Value value;
    LONG error = QueryValue(key, Name(name), &value);
    if (error != ERROR_SUCCESS)
        return error;
    if (type)
        *type = value.type;
    // Converted before CopyData so that the size reported is in UTF-8 bytes: "é" with its
    // terminator is 4 bytes stored and 3 handed out.
    if (IsTextType(value.type))
        value.data = WideBytesToUtf8(value.data);
    return CopyData(value.data, data, size);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (!data && size > 0)
        return ERROR_INVALID_PARAMETER;
    // Other types are stored byte for byte. Text doubles or shrinks on the way: "Hi" with its
    // terminator comes in as 3 bytes and is stored as 6.
    if (!IsTextType(type))
        return SetValue(key, Name(name), type, data, size);
    std::vector<uint8_t> wide = Utf8BytesToWide(data, size);
    return SetValue(key, Name(name), type, wide.data(), static_cast<DWORD>(wide.size()));
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD size) {
    if (!name || !nameLength || (data && !size))
        return ERROR_INVALID_PARAMETER;
    Value value;
    if (LONG error = EnumValue(key, index, &value); error != ERROR_SUCCESS)
        return error;
    // The buffer needs room for the terminator too: a 4-byte name needs a length of at least 5 and
    // is then reported as 4. When it is too short, nothing is written.
    if (*nameLength <= value.name.size())
        return ERROR_MORE_DATA;
    value.name.copy(name, value.name.size());
    name[value.name.size()] = '\0';
    *nameLength = static_cast<DWORD>(value.name.size());
    if (type)
        *type = value.type;
    if (IsTextType(value.type))
        value.data = WideBytesToUtf8(value.data);
    // The name and type are already written here, so they are valid even when the data does not
    // fit and this gives ERROR_MORE_DATA.
    return CopyData(value.data, data, size);
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR name) {
    return DeleteValue(key, Name(name));
}

LSTATUS WinRtSetRegKeyReadOnly(HKEY key, LPCSTR user, BOOL readOnly) {
    return SetReadOnly(key, Name(user), readOnly != FALSE);
}

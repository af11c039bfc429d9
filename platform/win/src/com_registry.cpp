// Reads of the classes tree.
#include "com_registry.h"

#include "file_text.h"
#include "winrt/registry.h"

#include <vector>

namespace winrt::com {

// Reads default values under HKEY_CLASSES_ROOT as plain strings and writes GUIDs in the braced
// form, which takes 38 characters plus the terminator.
std::string GuidText(REFGUID guid) {
    WCHAR text[40];
    StringFromGUID2(guid, text, 40);
    return winrt::text::ToUtf8(text);
}

bool ClassesDefault(const std::string& key, std::string* value) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD size = 0;
    LONG rc = RegQueryValueExA(k, nullptr, nullptr, &type, nullptr, &size);
    std::vector<char> buffer(size + 1);
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // The stored size can count terminators: "abc" may arrive as 4 bytes and is cut to 3. A value
    // of nothing but terminators ends up empty and reports false.
    while (size > 0 && buffer[size - 1] == 0)
        --size;
    value->assign(buffer.data(), size);
    return !value->empty();
}

} // namespace winrt::com

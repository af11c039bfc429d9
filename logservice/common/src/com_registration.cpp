/*
 * Sets and removes keys under HKEY_CLASSES_ROOT and formats GUIDs as text for use there. Removal
 * works from the leaves upwards, because RegDeleteKeyW refuses a key that still has subkeys.
 */
#include "logcommon/com_registration.h"

#include "logcommon/text.h"
#include "winrt/registry.h"

#include "plutf/utf.h"

namespace logcommon {

std::string GuidText(REFGUID guid) {
    // The braced form takes 38 characters plus the terminator, so 40 is enough.
    WCHAR text[40];
    StringFromGUID2(guid, text, 40);
    return plutf::Utf8FromUtf16(std::u16string_view(text));
}

bool SetClassesDefault(const std::string& key, const std::string& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    // A null value name selects the key's default value, and the REG_SZ size has to include the
    // terminating NUL.
    LSTATUS rc = RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

namespace {

// Empties the key but leaves the key itself for the caller to delete.
void DeleteTree(HKEY parent, const std::u16string& name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) {
        return;
    }
    for (;;) {
        WCHAR sub[256];
        DWORD length = 256;
        // Index 0 is asked for each time because deleting a child shifts the others down. The
        // length is reset on each pass since the call overwrites it.
        if (RegEnumKeyExW(k, 0, sub, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        std::u16string child(sub, length);
        DeleteTree(k, child);
        if (RegDeleteKeyW(k, child.c_str()) != ERROR_SUCCESS) {
            break; // never loop on a key that stays
        }
    }
    RegCloseKey(k);
}

} // namespace

// Splits at the last backslash: "A\B\C" opens "A\B" as parent and removes "C" from it. A name
// without a backslash is removed directly under the root.
void DeleteClassesTree(const std::string& key) {
    size_t slash = key.rfind('\\');
    std::u16string leaf = WideFromUtf8(slash == std::string::npos ? key : key.substr(slash + 1));
    HKEY parent = HKEY_CLASSES_ROOT;
    if (slash != std::string::npos &&
        RegOpenKeyExW(HKEY_CLASSES_ROOT, WideFromUtf8(key.substr(0, slash)).c_str(), 0, KEY_ALL_ACCESS,
                      &parent) != ERROR_SUCCESS) {
        return;
    }
    DeleteTree(parent, leaf);
    RegDeleteKeyW(parent, leaf.c_str());
    if (parent != HKEY_CLASSES_ROOT) {
        RegCloseKey(parent);
    }
}

} // namespace logcommon

// Type-library registration under HKCR\TypeLib.
#include "com_registry.h"
#include "file_text.h"
#include "winrt/typelib.h"
#include "winrt/registry.h"

#include <cstdio>
#include <string>

namespace {

using winrt::text::ToUtf16;
using winrt::text::ToUtf8;

// Writes and removes the registry entries of a type library, building every path from a library
// id, a version, a locale and a platform name. Registration hangs the module path, flags and help
// directory under the version key; removal starts at the leaf and deletes a parent only when
// nothing else needs it. Both directions use the same key builders, so a changed text format would
// leave earlier entries unreachable. Version numbers are written in hexadecimal: 10.0 becomes
// "a.0".
std::string VersionKey(REFGUID libId, WORD major, WORD minor) {
    char version[16];
    std::snprintf(version, sizeof version, "%x.%x", major, minor);
    return "TypeLib\\" + winrt::com::GuidText(libId) + "\\" + version;
}

// The locale is bare hexadecimal, so lcid 1033 gives "409". The table is indexed by the SYSKIND
// value and must keep that order; the unsigned cast also sends negative values to the "win32"
// fallback.
std::string LocaleKey(const std::string& version, LCID lcid, SYSKIND syskind) {
    static const char* const kinds[] = {"win16", "win32", "mac", "win64"};
    char locale[16];
    std::snprintf(locale, sizeof locale, "%lx", static_cast<unsigned long>(lcid));
    const unsigned kind = static_cast<unsigned>(syskind);
    return version + "\\" + locale + "\\" + (kind < 4 ? kinds[kind] : "win32");
}

bool SetDefault(const std::string& key, const std::u16string& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, ToUtf16(key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // A null value name addresses the key's default value. The byte count includes the terminator:
    // two characters take (2 + 1) * 2 = 6 bytes.
    const LSTATUS rc = RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                      static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

bool Exists(const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ToUtf16(key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

// Asking for index 0 is enough to learn whether a subkey exists. A key that cannot be opened
// counts as having none.
bool HasSubkeys(const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ToUtf16(key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    WCHAR name[256];
    DWORD length = 256;
    const bool any = RegEnumKeyExW(k, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(k);
    return any;
}

void Delete(const std::string& key) {
    RegDeleteKeyW(HKEY_CLASSES_ROOT, ToUtf16(key).c_str());
}

// Expects a key with at least one backslash; without one the whole key comes back.
std::string Parent(const std::string& key) {
    return key.substr(0, key.rfind('\\'));
}

} // namespace

HRESULT RegisterTypeLib(const TLIBATTR* attributes, LPCOLESTR helpText, LPCOLESTR fullPath,
                        LPCOLESTR helpDir) {
    if (attributes == nullptr || fullPath == nullptr || *fullPath == 0)
        return E_INVALIDARG;
    const std::string module = ToUtf8(fullPath);
    // For "C:\a\b.tlb" this keeps "C:\a\", and the trailing separator goes below. A bare file name
    // gives an empty directory, because npos + 1 is 0.
    std::string directory = helpDir ? ToUtf8(helpDir) : module.substr(0, module.find_last_of("\\/") + 1);
    if (!helpDir && directory.size() > 1)
        directory.pop_back(); // the directory without its separator
    const std::string version =
        VersionKey(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum);
    // The chain stops at the first failed write, and keys written before it stay in place.
    const bool ok = SetDefault(version, helpText ? std::u16string(helpText) : std::u16string()) &&
                    SetDefault(LocaleKey(version, attributes->lcid, attributes->syskind), fullPath) &&
                    SetDefault(version + "\\FLAGS", ToUtf16(std::to_string(attributes->wLibFlags))) &&
                    SetDefault(version + "\\HELPDIR", ToUtf16(directory));
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(REFGUID libId, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
    const std::string version = VersionKey(libId, major, minor);
    const std::string module = LocaleKey(version, lcid, syskind);
    if (!Exists(module))
        return TYPE_E_REGISTRYACCESS;
    Delete(module);
    // The locale key may still hold another platform's module, so it goes only when empty.
    if (!HasSubkeys(Parent(module)))
        Delete(Parent(module));
    // The version goes with its last module; the library with its last version.
    bool otherModules = false;
    {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ToUtf16(version).c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
            WCHAR name[256];
            for (DWORD i = 0;; ++i) {
                DWORD length = 256;
                if (RegEnumKeyExW(k, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                    break;
                const std::string sub = ToUtf8(name);
                if (!winrt::text::EqualNoCase(sub, "FLAGS") && !winrt::text::EqualNoCase(sub, "HELPDIR"))
                    otherModules = true;
            }
            RegCloseKey(k);
        }
    }
    // FLAGS and HELPDIR belong to the version, not to a module, so they don't keep it alive. They
    // go first because RegDeleteKeyW does not remove a key that has subkeys.
    if (!otherModules) {
        Delete(version + "\\FLAGS");
        Delete(version + "\\HELPDIR");
        Delete(version);
        if (!HasSubkeys(Parent(version)))
            Delete(Parent(version));
    }
    return S_OK;
}

// The self-registration entry points of the anti-spam COM server stand-in.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "spamdhost.h"
#include "winrt/objbase.h"
#include "winrt/registry.h"

namespace {

// Writes and removes the registry entries of one COM class under HKEY_CLASSES_ROOT.
// DllRegisterServer asks the dynamic loader which library holds this code, then stores that path,
// the threading model and the two links between class and programmatic name, giving up at the
// first value that fails. DllUnregisterServer deletes the two top keys with all that lies below
// them.
std::string OwnPath() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&OwnPath), &info);
    return info.dli_fname != nullptr ? info.dli_fname : "";
}

bool SetValue(const std::string& key, const char* pszName, const std::string& value) {
    HKEY hKey = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // REG_SZ data includes its terminating null, hence the extra byte: "Both" is stored as 5
    // bytes.
    const LSTATUS rc = RegSetValueExA(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                      static_cast<DWORD>(value.size() + 1));
    RegCloseKey(hKey);
    return rc == ERROR_SUCCESS;
}

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The key and everything below it.
void DeleteTree(const std::string& key) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS)
        return;
    // The names are collected before anything is deleted, because removing a subkey during an
    // enumeration by index would shift the others and skip some.
    std::vector<std::string> children;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // Goes in as the buffer size and comes back as the name's length, so it must be set afresh
        // for each call.
        DWORD length = 256;
        if (RegEnumKeyExW(hKey, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(name, name + length);
    }
    RegCloseKey(hKey);
    for (const std::string& child : children)
        DeleteTree(key + "\\" + child);
    // The children are gone by now, which matters because RegDeleteKeyW refuses a key that still
    // has subkeys.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, Wide(key).c_str());
}

const std::string kClassKey = std::string("CLSID\\") + SPAMDHOST_CLSID_TEXT;

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    const std::string path = OwnPath();
    const bool bDone = !path.empty() && SetValue(kClassKey + "\\InprocServer32", nullptr, path) &&
                       SetValue(kClassKey + "\\InprocServer32", "ThreadingModel", "Both") &&
                       SetValue(kClassKey + "\\ProgID", nullptr, SPAMDHOST_PROGID) &&
                       SetValue(std::string(SPAMDHOST_PROGID) + "\\CLSID", nullptr, SPAMDHOST_CLSID_TEXT);
    return bDone ? S_OK : E_FAIL;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    // DeleteTree returns quietly when a key cannot be opened, so unregistering a class that is not
    // registered also gives S_OK.
    DeleteTree(kClassKey);
    DeleteTree(SPAMDHOST_PROGID);
    return S_OK;
}

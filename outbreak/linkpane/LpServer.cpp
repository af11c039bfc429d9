// Registration writes the keys of the class's registry script with the module path filled in;
// unregistration removes the class's own keys and leaves ProgIDs that another class took over.
#include "LpServer.h"
#include "winrt/registry.h"

#include <dlfcn.h>

namespace {

// Writes, reads and deletes the keys under HKEY_CLASSES_ROOT that describe a COM class.
// LpRegisterClass builds them from an LpClassKeys through SetValue, and LpUnregisterClass takes
// them away with LpDeleteClassesTree, using Default to see whom the ProgID points to. LpGuidText
// gives the class id the same spelling in both, which that comparison depends on. LpModulePath
// finds the path to register, and LpSetClassValue adds single values to a class.
bool SetValue(const std::string& key, const char* name, const std::string& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

// A missing key, a failed read and a value too long for the buffer all give "". The zeroed buffer
// and the size of 511 leave room for a final NUL, which a stored string may lack.
std::string Default(const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return {};
    char buffer[512] = {};
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::string(buffer) : std::string();
}

} // namespace

// Works depth first, because RegDeleteKeyW does not remove a key that still has subkeys. A key
// that cannot be opened is passed over silently.
void LpDeleteClassesTree(const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
        return;
    for (;;) {
        WCHAR name[256];
        // Reset on each pass, since the call replaces it with the length of the name found; 256
        // holds a name of 255 characters and its NUL.
        DWORD length = 256;
        // The index stays 0: once the recursive call has deleted this subkey, the next one takes
        // its place. Counting upwards would skip every second subkey.
        if (RegEnumKeyExW(k, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        LpDeleteClassesTree(key + "\\" + std::string(name, name + length));
    }
    RegCloseKey(k);
    std::u16string wide(key.begin(), key.end());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, wide.c_str());
}

// The text is 38 characters long: 32 hex digits, 4 hyphens and 2 braces. The 40-unit buffer also
// holds the NUL.
std::string LpGuidText(const GUID& guid) {
    WCHAR text[40];
    StringFromGUID2(guid, text, 40);
    return std::string(text, text + 38);
}

// Finds the loaded library that contains the address. An address in none gives "", which
// LpRegisterClass and LpRegisterFromResource treat as a failure.
std::string LpModulePath(const void* address) {
    Dl_info info{};
    dladdr(address, &info);
    return info.dli_fname ? info.dli_fname : "";
}

HRESULT LpRegisterClass(const LpClassKeys& c, const std::string& modulePath) {
    std::string id = LpGuidText(c.clsid);
    std::string key = "CLSID\\" + id;
    // The chain stops at the first failure, and an empty path fails before anything is written.
    // The versioned ProgID gets the class id in c.progIdClsid, which may differ from id; the
    // version-independent one gets id, and LpUnregisterClass checks that one.
    bool ok = !modulePath.empty() && SetValue(c.progId, nullptr, c.name) &&
              SetValue(std::string(c.progId) + "\\CLSID", nullptr, c.progIdClsid) &&
              SetValue(c.progIdAlone, nullptr, c.name) &&
              SetValue(std::string(c.progIdAlone) + "\\CLSID", nullptr, id) &&
              SetValue(std::string(c.progIdAlone) + "\\CurVer", nullptr, c.progId) &&
              SetValue(key, nullptr, c.name) && SetValue(key + "\\ProgID", nullptr, c.progId) &&
              SetValue(key + "\\VersionIndependentProgID", nullptr, c.progIdAlone) &&
              SetValue(key + "\\InprocServer32", nullptr, modulePath) &&
              SetValue(key + "\\InprocServer32", "ThreadingModel", "Apartment") &&
              SetValue(key + "\\TypeLib", nullptr, c.typeLib);
    return ok ? S_OK : E_FAIL;
}

HRESULT LpUnregisterClass(const LpClassKeys& c) {
    std::string id = LpGuidText(c.clsid);
    LpDeleteClassesTree("CLSID\\" + id);
    // The ProgIDs go only while the version-independent one still names this class. If another
    // class has registered it since, both keys stay.
    if (Default(std::string(c.progIdAlone) + "\\CLSID") == id) {
        LpDeleteClassesTree(c.progIdAlone);
        LpDeleteClassesTree(c.progId);
    }
    return S_OK;
}

// Only the class id follows the argument; the names and the two GUID texts are the same for every
// caller.
LpClassKeys LpImplementorKeys(const CLSID& clsid) {
    return {clsid,
            "Implementor Class",
            "LinkPane.Implementor.1",
            "LinkPane.Implementor",
            "{5220F164-854B-11D3-993B-0000E8D86C37}",
            "{9EB606F7-8068-11D3-9934-0000E8D86C37}"};
}

HRESULT LpSetClassValue(const CLSID& clsid, const std::string& subKey, const char* name,
                        const std::string& value) {
    // An empty subKey addresses the class key itself. With "InprocServer32" the path becomes
    // CLSID\{...}\InprocServer32, and a null name sets that key's default value.
    std::string key = "CLSID\\" + LpGuidText(clsid) + (subKey.empty() ? "" : "\\" + subKey);
    return SetValue(key, name, value) ? S_OK : E_FAIL;
}

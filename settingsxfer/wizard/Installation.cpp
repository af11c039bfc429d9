// The data directory's installation keys and the export and import library's loading.
#include "Installation.h"
#include "settingsxfer/Source/Export_Import_Configuration.h"
#include "winrt/registry.h"
#include <initializer_list>

namespace eiwizard {

bool WinrtMachineKeys::Opens(const std::string& key) const {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(h);
    return true;
}

std::optional<std::string> WinrtMachineKeys::Value(const std::string& key, const std::string& name) const {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // One byte more than the size passed stays zero, so the text ends even if the stored value has
    // no terminator. A value longer than 260 bytes makes the query fail and reads as none.
    char buffer[261] = {};
    DWORD size = 260;
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExA(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(h);
    // Values of other types count as missing; a REG_EXPAND_SZ value is returned with its variables
    // unexpanded.
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    return std::string(buffer);
}

namespace {

// The description only has to exist as a string value; its text is not looked at.
bool Qualifies(const MachineKeys& keys, const std::string& key) {
    return keys.Opens(key) && keys.Value(key, "Description").has_value();
}

} // namespace

std::optional<std::string> FindNotesDataDirectory(const MachineKeys& keys) {
    const char* const kClient4 = "SOFTWARE\\Lotus\\Notes\\4.0";
    std::string used;
    std::string valueName = "PARTITION1";
    for (const char* key : {kClient4, "SOFTWARE\\Lotus\\Notes\\6.0", "SOFTWARE\\Lotus\\Notes\\5.0"}) {
        if (Qualifies(keys, key)) {
            used = key;
            // This compares pointers, not texts; it works because the list holds kClient4 itself.
            valueName = key == kClient4 ? "CLIENT1" : "PARTITION1";
            break;
        }
    }
    // A server key of its own wins; a stray one without a description does not hide the client found.
    if (Qualifies(keys, "SOFTWARE\\Lotus\\Domino\\6.0")) {
        used = "SOFTWARE\\Lotus\\Domino\\6.0";
    } else if (used.empty()) {
        for (const char* key : {"SOFTWARE\\Lotus\\Domino\\5.0", "SOFTWARE\\Lotus\\Domino"}) {
            if (Qualifies(keys, key)) {
                used = key;
                break;
            }
        }
        // The last resort needs no description, only a key that opens.
        if (used.empty() && keys.Opens("SOFTWARE\\Lotus\\QuickPlace")) {
            used = "SOFTWARE\\Lotus\\QuickPlace";
        }
    }
    if (used.empty()) {
        return std::nullopt;
    }
    if (auto dir = keys.Value(used, valueName)) {
        return dir;
    }
    return keys.Value(used, "Path");
}

// The functions handed out by Calls() point into this module, so they must not be called once this
// object is gone.
ExpImpLibrary::~ExpImpLibrary() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
}

bool ExpImpLibrary::Load(const MachineKeys& keys) {
    std::optional<std::string> dir = keys.Value(kProductKey, "Common Directory");
    // The empty check also protects path.back() below, which needs at least one character.
    if (!dir || dir->empty()) {
        return false;
    }
    std::string path = *dir;
    // A directory ending in either kind of slash is used as it is; "C:\Common" becomes
    // "C:\Common\TalvexExpImp.dll".
    if (path.back() != '\\' && path.back() != '/') {
        path += '\\';
    }
    path += "TalvexExpImp.dll";
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) {
        return false;
    }
    export_ = GetProcAddress(module_, "ExportSettings");
    import_ = GetProcAddress(module_, "ImportSettings");
    errorStr_ = GetProcAddress(module_, "GetErrorStr");
    // When an export is missing the module stays loaded, and the destructor frees it.
    return export_ != nullptr && import_ != nullptr && errorStr_ != nullptr;
}

// Call this only after Load() returned true, since the pointers are cast and captured without a
// check.
ExpImpCalls ExpImpLibrary::Calls() const {
    auto exportFn = reinterpret_cast<PFN_ExportSettings>(export_);
    auto importFn = reinterpret_cast<PFN_ImportSettings>(import_);
    auto errorFn = reinterpret_cast<PFN_GetErrorStr>(errorStr_);
    ExpImpCalls calls;
    // The check box's meaning is turned round for the library: exportServerDocsOnly set to true is
    // passed as false.
    calls.exportSettings = [exportFn](const EISettings& s) {
        return exportFn(kConfigDatabase, s.exportServer.c_str(), s.exportFile.c_str(),
                        "Vorholt for Lotus Domino", "5.3.0", s.exportTarget.c_str(), !s.exportServerDocsOnly,
                        s.logFile.c_str(), s.debugLogging, 0, 1);
    };
    calls.importSettings = [importFn](const EISettings& s) {
        // The argument order differs from the export's: the all-servers flag stands between the
        // file and the target.
        return importFn(kConfigDatabase, s.importServer.c_str(), s.importFile.c_str(), s.importAllServers,
                        s.importTarget.c_str(), !s.importServerDocsOnly, s.logFile.c_str(), s.debugLogging, 0,
                        1);
    };
    calls.getErrorStr = [errorFn](char* buffer, int size) { return errorFn(buffer, size); };
    return calls;
}

} // namespace eiwizard

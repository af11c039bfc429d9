// Destination resolution from the client configuration, through the directory of published
// alerting servers when the configuration allows it and the directory is there.
#include "destination.h"
#include "alerting/common/include/alvsystem.h"
#include "client_config.h"
#include "directory_lookup.h"
#include "keep_loaded.h"
#include "key_watch.h"
#include <mutex>
#include "winrt/processenv.h"
#include "winrt/sysinfo.h"

namespace kveventu {
namespace {

bool DirectoryAllowed(const AlertClientConfig& config) {
    bool folder = (config.alertType & kAlertFolder) && !config.centralizedPath.empty();
    bool nothingNamed = config.serverPath.empty() && config.logicalName.empty();
    return IsWindows2000OrLater() && !folder && config.noActiveDir == 0 && config.activeDirectory == 1 &&
           !(nothingNamed && AlertingServiceInstalledHere()) && DirectoryAvailable();
}

// The published server for the configuration: the default one when the configured name is empty,
// "*" or the default's (with or without its "*"), else the one publishing the configured name.
void FromDirectory(const AlertClientConfig& config, Destination& destination) {
    std::u16string server, name;
    const std::u16string& wanted = config.logicalName;
    if (DirectoryDefault(&server, &name) == 0 &&
        (wanted.empty() || wanted == u"*" || wanted == name || wanted == u"*" + name)) {
        destination.target = server;
        destination.logicalName = u"*" + name;
        destination.fromDirectory = destination.usePipe = destination.defaultServer = true;
        return;
    }
    if (wanted.empty())
        return;
    destination.logicalName = wanted;
    name = wanted;
    if (DirectoryServerOf(&name, &server) == 0) {
        destination.target = server;
        destination.fromDirectory = destination.usePipe = true;
    }
}

} // namespace

namespace {

bool ServiceKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      reinterpret_cast<LPCWSTR>(
                          u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\CurrentVersion"),
                      0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

} // namespace

bool AlertingServiceInstalledHere() {
    // Kept until a key under the shared components comes or goes; made once, never destroyed.
    static const std::u16string kShared = u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components";
    static std::mutex* mutex = [] {
        KeepLibraryLoaded();
        return new std::mutex;
    }();
    static KeyWatch* watch = new KeyWatch(REG_NOTIFY_CHANGE_NAME, true);
    static bool installed = false;
    std::lock_guard lock(*mutex);
    if (watch->Unchanged(HKEY_LOCAL_MACHINE, kShared))
        return installed;
    // A key that cannot be watched is read again at every call (Unchanged stays false).
    watch->Arm(HKEY_LOCAL_MACHINE, kShared);
    installed = ServiceKeyExists();
    return installed;
}

bool ResolveDestination(const char16_t* computer, int appType, Destination& destination) {
    SelectApp(appType);
    destination = Destination{};
    AlertClientConfig config;
    if (!ReadConfig(computer, config))
        return false;
    if (config.alertType & kAlertingOff)
        return true;
    if (DirectoryAllowed(config)) {
        FromDirectory(config, destination);
        if (destination.fromDirectory)
            return true;
    }
    if (config.alertType & kAlertFolder) {
        WCHAR expanded[260] = {};
        DWORD n = ExpandEnvironmentStringsW(reinterpret_cast<LPCWSTR>(config.centralizedPath.c_str()),
                                            expanded, 260);
        destination.target = n > 0 && n <= 260 ? std::u16string(reinterpret_cast<const char16_t*>(expanded))
                                               : config.centralizedPath.substr(0, 259);
        return true;
    }
    destination.usePipe = true;
    destination.target = config.serverPath;
    if (destination.target.empty()) {
        if (computer && !IsThisComputer(computer)) {
            destination.target = computer;
        } else {
            WCHAR name[64];
            DWORD size = 64;
            if (GetComputerNameW(name, &size))
                destination.target.assign(reinterpret_cast<const char16_t*>(name), size);
        }
    }
    return true;
}

} // namespace kveventu

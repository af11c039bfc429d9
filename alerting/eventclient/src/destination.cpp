// Destination resolution from the client configuration.  The directory of published alerting
// servers is not consulted: its lookup library is not part of this build, which the resolution
// treats as the directory being unavailable.
#include "destination.h"
#include "client_config.h"
#include "winrt/processenv.h"
#include "winrt/sysinfo.h"

namespace kveventu {

bool ResolveDestination(const char16_t* computer, int appType, Destination& destination) {
    SelectApp(appType);
    destination = Destination{};
    AlertClientConfig config;
    if (!ReadConfig(computer, config))
        return false;
    if (config.alertType & kAlertingOff)
        return true;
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

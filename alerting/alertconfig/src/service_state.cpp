// The alerting service's state through the target's service control manager.
#include "service_state.h"
#include "winrt/winsvc.h"

namespace alvcnfg {

// Asks the target's service control manager for the service's state, requesting only the rights to
// connect and to query. Only SERVICE_RUNNING counts, so a service that is paused or still starting
// reads as not running.
bool IsAlertServiceRunning(const UtilityCalls& utility, const std::u16string& target) {
    if (utility.UTIL_GetOsVersion && utility.UTIL_GetOsVersion() == 2)
        return true;
    // A null machine name means the local computer, which is how an empty target is asked.
    SC_HANDLE manager = OpenSCManagerW(target.empty() ? nullptr : reinterpret_cast<LPCWSTR>(target.c_str()),
                                       nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return false;
    SC_HANDLE service = OpenServiceA(manager, kAlertServiceName, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status = {};
    bool running =
        service && QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return running;
}

} // namespace alvcnfg

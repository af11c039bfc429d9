// Install, start, stop and remove of a service through the service control manager.
#include "service_helpers.h"

#include "logcommon/timing.h"
#include "winrt/objbase.h"
#include "winrt/winsvc.h"

namespace pipeservice {
namespace {

// Opens the service manager and a service for each request and answers S_OK or E_FAIL. Installing
// first removes a service of the same name, and removing first stops it, so each step builds on
// the one before. Stopping and removing poll at the same interval, but only stopping has a time
// limit.
constexpr DWORD kPollMs = 100, kStopLimitMs = 10000;

// The manager and the service, closed at the end of a helper.
struct Opened {
    SC_HANDLE manager = nullptr, service = nullptr;
    Opened(const std::string& machine, const std::string& name) {
        // An empty machine name becomes null, which means the local computer.
        manager = OpenSCManagerA(machine.empty() ? nullptr : machine.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
        // Stays null if either open fails, so the helpers need to check only service.
        if (manager)
            service = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS);
    }
    ~Opened() {
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

bool Stopped(SC_HANDLE service) {
    SERVICE_STATUS status{};
    // A failed query counts as not stopped, so IsServiceRunning answers S_OK for it, as it does
    // for a service still starting or stopping.
    return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED;
}

} // namespace

long IsServiceRunning(const std::string& machine, const std::string& name) {
    Opened o(machine, name);
    return o.service && !Stopped(o.service) ? S_OK : E_FAIL;
}

long StopService(const std::string& machine, const std::string& name) {
    Opened o(machine, name);
    if (!o.service)
        return E_FAIL;
    SERVICE_STATUS status{};
    if (!Stopped(o.service))
        ControlService(o.service, SERVICE_CONTROL_STOP, &status);
    // The state decides, not the result of ControlService. From 0 to 10000 in steps of 100 this
    // makes up to 101 checks.
    for (DWORD waited = 0; waited <= kStopLimitMs; waited += kPollMs) {
        if (Stopped(o.service))
            return S_OK;
        Sleep(logcommon::ScaledWait(kPollMs));
    }
    return E_FAIL;
}

long RemoveService(const std::string& machine, const std::string& name) {
    // The result is not needed: a service that is missing or will not stop is settled by the open
    // and delete below.
    StopService(machine, name);
    {
        // Closed at the end of this block, before the polling, because a deleted service
        // disappears only once its open handles are closed.
        Opened o(machine, name);
        if (!o.service || !DeleteService(o.service))
            return E_FAIL;
    }
    for (;;) {
        SC_HANDLE manager =
            OpenSCManagerA(machine.empty() ? nullptr : machine.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager)
            return E_FAIL;
        SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS);
        if (service)
            CloseServiceHandle(service);
        CloseServiceHandle(manager);
        // The name is free once the service can no longer be opened. The handles of this turn are
        // already closed, so the poll itself does not keep the service alive.
        if (!service)
            return S_OK;
        Sleep(logcommon::ScaledWait(kPollMs));
    }
}

long InstallService(const std::string& machine, const std::string& name, const std::string& directory,
                    const std::string& program, const char* dependencies, const char* account,
                    const char* password) {
    // Not checked, since there may be nothing to remove. If an old service is still there,
    // CreateServiceA fails below.
    RemoveService(machine, name);
    SC_HANDLE manager =
        OpenSCManagerA(machine.empty() ? nullptr : machine.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return E_FAIL;
    std::string path = directory + program;
    SC_HANDLE service = CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       path.c_str(), nullptr, nullptr, dependencies, account, password);
    // Success means created and started. A service that was created but did not start gives E_FAIL
    // and stays installed.
    bool ok = service && StartServiceA(service, 0, nullptr);
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return ok ? S_OK : E_FAIL;
}

long StartService(const std::string& machine, const std::string& name) {
    Opened o(machine, name);
    return o.service && StartServiceA(o.service, 0, nullptr) ? S_OK : E_FAIL;
}

} // namespace pipeservice

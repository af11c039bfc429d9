/*
 * Stops and starts a Windows service through the service control manager and waits for it to reach
 * the wanted state. ServiceRestartSteps runs RestartService twice, first to stop and then to
 * start, and reports through callbacks. Each run opens the control, sends one request, may poll,
 * and closes again, so no handle is carried from the stop to the start.
 */
#include "outbreak/rulewizard/RwServiceRestart.h"
#include "winrt/kernel.h"
#include "winrt/winsvc.h"

namespace rulewiz {
namespace {

std::string Narrow(const std::u16string& text) {
    // Cuts each UTF-16 unit to one char, so the text survives only if it is plain ASCII.
    return std::string(text.begin(), text.end());
}

unsigned FailureMessage(DWORD error) {
    return error == ERROR_ACCESS_DENIED ? 296 : 297;
}

} // namespace

DWORD RwScmControl::Open(const std::u16string& computer, const std::u16string& service) {
    // Releases handles of an earlier Open, which would leak when the members are overwritten.
    Close();
    std::u16string machine = u"\\\\" + computer;
    SC_HANDLE manager = OpenSCManagerW(machine.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr)
        return GetLastError();
    SC_HANDLE handle = OpenServiceA(manager, Narrow(service).c_str(), SERVICE_ALL_ACCESS);
    if (handle == nullptr) {
        // The error is read before CloseServiceHandle, which may change the thread's last error.
        DWORD error = GetLastError();
        CloseServiceHandle(manager);
        return error;
    }
    // The members are set once both handles exist, so a failed Open leaves them null.
    m_manager = manager;
    m_service = handle;
    return 0;
}

DWORD RwScmControl::Send(bool start) {
    SERVICE_STATUS status{};
    SC_HANDLE service = static_cast<SC_HANDLE>(m_service);
    BOOL ok =
        start ? StartServiceA(service, 0, nullptr) : ControlService(service, SERVICE_CONTROL_STOP, &status);
    return ok ? 0 : GetLastError();
}

DWORD RwScmControl::State() {
    SERVICE_STATUS status{};
    return QueryServiceStatus(static_cast<SC_HANDLE>(m_service), &status) ? status.dwCurrentState : 0;
}

void RwScmControl::Pause() {
    Sleep(1000);
}

void RwScmControl::Close() {
    if (m_service != nullptr)
        CloseServiceHandle(static_cast<SC_HANDLE>(m_service));
    if (m_manager != nullptr)
        CloseServiceHandle(static_cast<SC_HANDLE>(m_manager));
    m_service = m_manager = nullptr;
}

DWORD RestartService(RwServiceControl& control, const std::u16string& computer, const std::u16string& service,
                     bool start, bool wait) {
    if (computer.empty() || service.empty())
        return 0;
    DWORD error = control.Open(computer, service);
    if (error != 0)
        return error;
    error = control.Send(start);
    if (error == 0 && wait) {
        DWORD goal = start ? SERVICE_RUNNING : SERVICE_STOPPED;
        // The state is read before each pause, so a service already at its goal costs no wait. An
        // unreadable state (0) matches neither goal and is polled on.
        for (int poll = 0; control.State() != goal && poll < kRestartPolls; ++poll)
            control.Pause();
    }
    control.Close();
    return error;
}

void ServiceRestartSteps(RwServiceControl& control, const std::u16string& computer,
                         const std::u16string& service, const std::function<void(unsigned)>& progress,
                         const std::function<void(unsigned)>& failure) {
    progress(298);
    DWORD error = RestartService(control, computer, service, false, true);
    // A service that was not running is as good as stopped, so the start still follows.
    if (error != 0 && error != ERROR_SERVICE_NOT_ACTIVE) {
        failure(FailureMessage(error));
        return;
    }
    progress(299);
    error = RestartService(control, computer, service, true, true);
    // Likewise, a service that something else has already started counts as success.
    if (error != 0 && error != ERROR_SERVICE_ALREADY_RUNNING)
        failure(FailureMessage(error));
}

} // namespace rulewiz

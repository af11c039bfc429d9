/*
 * Runs a program as a Windows service and handles its command-line switches for installing and
 * removing it. StartDispatcher hands the thread to the control manager, which calls back through
 * static functions that find the object in g_service. Main registers the control handler, runs
 * OnInit and then stays in Run until a stop request clears m_running. The status record is shared
 * by Main and Handle, and both report it to the control manager.
 */
#include "outbreak/service/ObNtService.h"
#include <cstdarg>
#include <cstdio>
#include <strings.h>
#include "winrt/fileapi.h"
#include "winrt/kernel.h"
#include "winrt/registry.h"
#include "winrt/winuser.h"

namespace {

// The callbacks carry no object pointer, so one service object per process is assumed: the object
// constructed last is the one that gets called.
ObNtService* g_service = nullptr; // the entry points of the control manager find the service here

constexpr DWORD kFirstUserControl = 128;
#ifndef SERVICE_QUERY_CONFIG
#define SERVICE_QUERY_CONFIG 0x0001
#endif

std::string EventSourceKey(const std::string& name) {
    return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name;
}

} // namespace

// The name is cut to 64 characters. It serves as service name, display name and event source key,
// so installing and removing must use the same one.
ObNtService::ObNtService(std::string name) : m_name(name.substr(0, 64)) {
    g_service = this;
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = SERVICE_STOPPED;
    m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
}

ObNtService::~ObNtService() {
    Trace("CNTService::~CNTService()");
    // Clears the pointer only if it is still this object's, so that a later object stays
    // reachable.
    if (g_service == this)
        g_service = nullptr;
}

void ObNtService::Trace(const char* format, ...) {
    char text[1024];
    int n = std::snprintf(text, sizeof text, "[%s](%lu): ", m_name.c_str(),
                          static_cast<unsigned long>(GetCurrentThreadId()));
    va_list args;
    va_start(args, format);
    // The message gets what the prefix leaves over: with a 20 character prefix that is 1024 - 2 -
    // 20 = 1002 bytes with the terminator, and longer text is cut. If the prefix fails or fills
    // the buffer, the message is left out.
    if (n > 0 && static_cast<size_t>(n) < sizeof text - 2)
        std::vsnprintf(text + n, sizeof text - 2 - static_cast<size_t>(n), format, args);
    va_end(args);
    std::string line = std::string(text) + "\n";
    OutputDebugStringA(line.c_str());
}

// The result tells whether the argument was one of the switches, not whether the work succeeded;
// failures are just printed. The switches match in any letter case.
bool ObNtService::HandleSwitch(const std::string& argument, const std::string& programPath) {
    if (strcasecmp(argument.c_str(), "-v") == 0) {
        std::printf("%s Version %d.%d\n", m_name.c_str(), 1, 0);
        std::printf("The service is %s installed\n", IsInstalled() ? "currently" : "not");
        return true;
    }
    if (strcasecmp(argument.c_str(), "-i") == 0) {
        if (IsInstalled())
            std::printf("%s is already installed\n", m_name.c_str());
        else if (Install(programPath))
            std::printf("%s installed\n", m_name.c_str());
        else
            std::printf("%s failed to install. Error %u\n", m_name.c_str(),
                        static_cast<unsigned>(GetLastError()));
        return true;
    }
    if (strcasecmp(argument.c_str(), "-u") == 0) {
        if (!IsInstalled())
            std::printf("%s is not installed\n", m_name.c_str());
        else if (Uninstall())
            std::printf("%s removed. (You must delete the file (%s) yourself.)\n", m_name.c_str(),
                        programPath.c_str());
        else
            std::printf("Could not remove %s. Error %u\n", m_name.c_str(),
                        static_cast<unsigned>(GetLastError()));
        return true;
    }
    return false;
}

// False also when the control manager cannot be opened, for example for lack of rights, so it does
// not prove that the service is absent.
bool ObNtService::IsInstalled() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr)
        return false;
    SC_HANDLE service = OpenServiceA(manager, m_name.c_str(), SERVICE_QUERY_CONFIG);
    if (service != nullptr)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return service != nullptr;
}

bool ObNtService::Install(const std::string& programPath) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr)
        return false;
    // Demand start means that the service is not started with the system but on request.
    SC_HANDLE service = CreateServiceA(manager, m_name.c_str(), m_name.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       programPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    CloseServiceHandle(manager);
    if (service == nullptr)
        return false;
    CloseServiceHandle(service);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, EventSourceKey(m_name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    DWORD types = 7;
    // The size of a registry string includes its terminator, hence the + 1.
    bool ok = RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ,
                             reinterpret_cast<const BYTE*>(programPath.c_str()),
                             static_cast<DWORD>(programPath.size() + 1)) == ERROR_SUCCESS &&
              RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                             sizeof types) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (ok)
        ReportEvent(1013, false);
    return ok;
}

bool ObNtService::Uninstall() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr)
        return false;
    bool removed = false;
    if (SC_HANDLE service = OpenServiceA(manager, m_name.c_str(), DELETE)) {
        removed = DeleteService(service) != 0;
        // Saved right after DeleteService and restored below, because the calls in between may
        // change the last error that HandleSwitch prints.
        DWORD error = GetLastError();
        ReportEvent(removed ? 1014 : 1015, !removed);
        CloseServiceHandle(service);
        SetLastError(error);
    }
    CloseServiceHandle(manager);
    DWORD error = GetLastError();
    std::u16string key;
    // Widens one char to one UTF-16 unit, which is right for ASCII names.
    for (char c : EventSourceKey(m_name))
        key += static_cast<char16_t>(c);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
    SetLastError(error);
    return removed;
}

bool ObNtService::StartDispatcher() {
    std::string name = m_name;
    // The table needs a writable name, hence the local copy, and a null entry marks its end. The
    // dispatcher call blocks until the service has stopped, so both locals live long enough.
    SERVICE_TABLE_ENTRYA table[] = {{name.data(), &ObNtService::ServiceMain}, {nullptr, nullptr}};
    Trace("Calling StartServiceCtrlDispatcher()");
    BOOL ok = StartServiceCtrlDispatcherA(table);
    Trace("Returned from StartServiceCtrlDispatcher()");
    return ok != 0;
}

void ObNtService::ServiceMain(DWORD, LPSTR*) {
    if (g_service != nullptr)
        g_service->Main();
}

void ObNtService::ControlHandler(DWORD control) {
    if (g_service != nullptr)
        g_service->Handle(control);
}

void ObNtService::Main() {
    Trace("Entering CNTService::ServiceMain()");
    m_status.dwCurrentState = SERVICE_START_PENDING;
    m_handle = RegisterServiceCtrlHandlerA(m_name.c_str(), &ObNtService::ControlHandler);
    // Without a handle no status can be reported, so there is nothing left to do but return.
    if (m_handle == nullptr) {
        ReportEvent(1016, true);
        return;
    }
    Trace("Entering CNTService::Initialize()");
    SetStatus(SERVICE_START_PENDING);
    bool ok = OnInit();
    // The error of a failed OnInit is read before the trace and event calls can change it. It
    // reaches the control manager with the SERVICE_STOPPED status at the end of Main.
    m_status.dwWin32ExitCode = ok ? 0 : GetLastError();
    m_status.dwCheckPoint = 0;
    m_status.dwWaitHint = 0;
    Trace("Leaving CNTService::Initialize()");
    if (ok) {
        ReportEvent(1018, false);
        SetStatus(SERVICE_RUNNING);
        m_status.dwWin32ExitCode = 0;
        m_running = true;
        // Returns once Handle has cleared m_running; the stopped status is sent after that, from
        // this thread.
        Run();
    } else {
        ReportEvent(1017, true);
    }
    SetStatus(SERVICE_STOPPED);
    Trace("Leaving CNTService::ServiceMain()");
}

void ObNtService::SetStatus(DWORD state) {
    Trace("CNTService::SetStatus(%lu, %lu)",
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_handle)),
          static_cast<unsigned long>(state));
    m_status.dwCurrentState = state;
    if (m_handle != nullptr)
        SetServiceStatus(m_handle, &m_status);
}

void ObNtService::Handle(DWORD control) {
    Trace("CNTService::Handler(%lu)", static_cast<unsigned long>(control));
    if (control == SERVICE_CONTROL_STOP) {
        // The pending state is reported before OnStop, so the control manager knows that the stop
        // is under way while OnStop works.
        SetStatus(SERVICE_STOP_PENDING);
        OnStop();
        // Ends the loop in Run at its next check, up to five seconds later if it has just begun to
        // sleep.
        m_running = false;
        ReportEvent(1020, false);
    } else if (control >= kFirstUserControl) {
        // Codes from 128 up are left to the service to define. A false result means that the code
        // is unknown, and it is treated like any other unknown control.
        if (!OnUserControl(control))
            ReportEvent(1019, true);
    } else if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE ||
               control == SERVICE_CONTROL_INTERROGATE || control == SERVICE_CONTROL_SHUTDOWN) {
        // These controls are only traced and do not change the state. Interrogate gets its answer
        // from the status report at the end of the method.
        Trace("CNTService::On%s()", control == SERVICE_CONTROL_PAUSE      ? "Pause"
                                    : control == SERVICE_CONTROL_CONTINUE ? "Continue"
                                    : control == SERVICE_CONTROL_SHUTDOWN ? "Shutdown"
                                                                          : "Interrogate");
    } else {
        ReportEvent(1019, true);
    }
    Trace("Updating status (%lu, %lu)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_handle)),
          static_cast<unsigned long>(m_status.dwCurrentState));
    if (m_handle != nullptr)
        SetServiceStatus(m_handle, &m_status);
}

void ObNtService::Run() {
    while (m_running) {
        Trace("Sleeping...");
        Sleep(5000);
    }
}

// Accepts no code at all, so user controls are reported as unknown where this implementation is
// used.
bool ObNtService::OnUserControl(DWORD code) {
    Trace("CNTService::OnUserControl(%8.8lXH)", static_cast<unsigned long>(code));
    return false;
}

void ObNtService::ReportEvent(int, bool) {}

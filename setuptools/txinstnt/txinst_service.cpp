// The service: status reports with their check points, the control handler and the worker on the
// service's main thread over the registry and real processes.
#include "txinst_service.h"

#include "txinst_worker.h"
#include "winrt/kernel.h"
#include "winrt/libloader.h"
#include "winrt/processthreads.h"
#include "winrt/registry.h"
#include "winrt/synchapi.h"
#include "winrt/winsvc.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>

namespace txinst {

namespace {

// State shared by Report, the control handler and the worker. ServiceMain sets the handle before
// the first report, since Report can't reach the service manager without it.
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status{};
DWORD g_checkPoint = 1;
HANDLE g_stopEvent = nullptr;

// The one place that sends a status. Start pending accepts no controls, so a stop can't be asked
// for before the service is up. Check points rise with each pending report and are 0 otherwise: a
// normal start sends 1 from ServiceMain, 2 from ReportRunning, then 0 for running, and a stop
// after that sends 3.
void Report(DWORD state, DWORD exitCode, DWORD waitHint) {
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwWin32ExitCode = exitCode;
    g_status.dwWaitHint = waitHint;
    g_status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    g_status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : g_checkPoint++;
    SetServiceStatus(g_statusHandle, &g_status);
}

void Handler(DWORD control) {
    if (control == SERVICE_CONTROL_STOP) {
        Report(SERVICE_STOP_PENDING, ERROR_SUCCESS, 0);
        // The event exists only from the running report until the worker ends; outside that time
        // there is nothing to signal.
        if (g_stopEvent != nullptr)
            SetEvent(g_stopEvent);
        return;
    }
    // Other controls are answered by sending the current state again.
    Report(g_status.dwCurrentState, ERROR_SUCCESS, 0);
}

// The stored size includes the terminating null, as a REG_SZ value should have it: "abc" is
// written as 4 bytes.
bool SetText(HKEY key, const char* name, const std::string& value) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// Connects the worker's sequence to the registry and to real processes. It borrows the key; Worker
// opens it and closes it after the sequence has ended.
class RegistryServices : public WorkerServices {
  public:
    explicit RegistryServices(HKEY key) : key_(key) {}
    void WriteStatus(const std::string& status, const std::string& info) override {
        SetText(key_, "Status", status);
        SetText(key_, "Info", info);
    }
    std::optional<std::string> ReadCommand(const char* name) override {
        // The query may fill 1024 bytes at most, so the last of the 1025 stays zero and ends the
        // string even if the stored data has no null. A longer value makes the query fail and so
        // counts as missing.
        char value[1025] = {};
        DWORD size = 1024, type = 0;
        if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        return std::string(value);
    }
    std::string CommandsRefused() override {
        char why[512];
        return StoreRefusal(WinRtGetRoot(), why, sizeof why);
    }
    RunResult Run(const std::string& commandLine) override {
        RunResult result;
        // CreateProcessW may write into the command line it is given, so it needs this writable
        // copy.
        std::u16string line(commandLine.begin(), commandLine.end());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // By the command-line rules, straight to the program: no shell reads the line.
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            // Read at once, before another call can replace the error code.
            result.error = GetLastError();
            return result;
        }
        result.created = true;
        // Waits without a limit, so the next command can't start while this one is still running.
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        // If the code can't be read, exit stays empty and RunOne reports that as a failure of its
        // own kind.
        if (GetExitCodeProcess(pi.hProcess, &code))
            result.exit = code;
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return result;
    }
    // The leading :: is needed; without it the method would call itself without end.
    void Sleep(unsigned milliseconds) override { ::Sleep(milliseconds); }
    void ReportRunning() override {
        Report(SERVICE_START_PENDING, ERROR_SUCCESS, 3000);
        // Created before the running report, because from that report on a stop may arrive and the
        // handler signals this event.
        g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Report(SERVICE_RUNNING, ERROR_SUCCESS, 0);
    }

  private:
    HKEY key_;
};

// Runs the whole sequence on the service's main thread and returns when it is over. Both branches
// report running and create the stop event, so the common ending can signal and close it whether
// or not the key could be opened.
void Worker() {
    HKEY machine = nullptr, key = nullptr;
    if (RegConnectRegistryA(nullptr, HKEY_LOCAL_MACHINE, &machine) != ERROR_SUCCESS) {
        std::printf("There was a problem connecting to the registry !\n");
    } else if (RegOpenKeyExA(machine, kInstallationKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        std::printf("There was a problem creating keys in the registry !\n");
        // Makes the failed open take the branch below, whatever the call left in the variable.
        key = nullptr;
    }
    if (key != nullptr) {
        RegistryServices services(key);
        RunCommands(services);
        RegCloseKey(key);
    } else {
        Report(SERVICE_START_PENDING, ERROR_SUCCESS, 3000);
        g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Report(SERVICE_RUNNING, ERROR_SUCCESS, 0);
    }
    if (machine != nullptr)
        RegCloseKey(machine);
    ::Sleep(1000);
    SetEvent(g_stopEvent);
    CloseHandle(g_stopEvent);
    // Cleared so that Handler's null check skips the closed event.
    g_stopEvent = nullptr;
}

void ServiceMain(DWORD, LPSTR*) {
    g_statusHandle = RegisterServiceCtrlHandlerA(kServiceName, Handler);
    // Without a handle no state can be reported, so there is nothing more to do here.
    if (g_statusHandle == nullptr)
        return;
    Report(SERVICE_START_PENDING, ERROR_SUCCESS, 3000);
    Worker();
    Report(SERVICE_STOPPED, GetLastError(), 0);
}

} // namespace

// Examines the store and then its folder, since whoever may write the folder can replace the file.
// It writes the reason into the caller's buffer and returns that same buffer; an empty text means
// no objection.
const char* StoreRefusal(const char* root, char* why, unsigned size) {
    const std::string store = std::string(root) + "/registry.db";
    for (const std::string& path : {store, std::string(root)}) {
        struct stat st {};
        // A path that can't be examined is refused, not passed over.
        if (::stat(path.c_str(), &st) != 0) {
            std::snprintf(why, size, "Commands refused: the registry store %s cannot be examined",
                          path.c_str());
            return why;
        }
        // The owner must be the user this process runs as, and neither group nor others may have
        // write permission. Mode 0644 leaves no bit of the mask 022 and passes; 0664 leaves 020
        // and is refused.
        if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            std::snprintf(why, size, "Commands refused: %s can be written by others than its owner",
                          path.c_str());
            return why;
        }
    }
    why[0] = '\0';
    return why;
}

void InstallService() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        std::printf("Could not open the Service Control Manager.\n");
        return;
    }
    char path[4096];
    // The call gives 0 on failure and the buffer's size when the path was cut off. Only a length
    // between the two is a full path that may be registered.
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    SC_HANDLE service =
        n > 0 && n < sizeof path
            ? CreateServiceA(manager, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path,
                             nullptr, nullptr, nullptr, nullptr, nullptr)
            : nullptr;
    std::printf(service != nullptr ? "%s installation successful.\n" : "%s installation unsuccessful.\n",
                kDisplayName);
    if (service != nullptr)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

void RemoveService() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        std::printf("Unable to open Service Control Manager.\n");
        return;
    }
    SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (service == nullptr) {
        std::printf("Unable to open service.\n");
        CloseServiceHandle(manager);
        return;
    }
    SERVICE_STATUS status{};
    // The stop request fails for a service that isn't running, and then the code goes straight on
    // to the removal.
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        std::printf("Stopping service .");
        std::fflush(stdout);
        ::Sleep(1000);
        // Asks once a second for as long as the stop is pending. The state that ends the loop
        // decides which message follows.
        while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOP_PENDING) {
            std::printf(".");
            std::fflush(stdout);
            ::Sleep(1000);
        }
        std::printf(status.dwCurrentState == SERVICE_STOPPED ? "\nService stopped successfully.\n"
                                                             : "\nFailed to stop service.\n");
    }
    std::printf(DeleteService(service) ? "Service was removed successfully.\n"
                                       : "Failed to delete service.\n");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

bool DispatchService() {
    // A writable array, because the table's name field is not a pointer to const and so can't take
    // a string literal. The empty second entry marks the table's end.
    static char name[] = "TxInstNT";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) != FALSE;
}

} // namespace txinst

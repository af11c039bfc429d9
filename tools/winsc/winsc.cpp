// winsc: the services of a Windows-side root from the command line, through its winscm.
//   winsc [--root <dir>] install <name> <program> [auto|demand]   (demand unless told)
//   winsc [--root <dir>] start <name> [args...]     waits until it runs or has stopped
//   winsc [--root <dir>] stop <name>                waits until it has stopped
//   winsc [--root <dir>] control <name> <128-255>
//   winsc [--root <dir>] query <name>
//   winsc [--root <dir>] delete <name>
// Output: one line "<name> <state>" (STOPPED, START_PENDING, STOP_PENDING, RUNNING, ...) with the
// exit code when stopped, or "<name> installed"/"<name> deleted"; errors go to stderr as
// "winsc: <what> failed (<error>)".  Exit 0 on success, 1 when the call failed, 2 for bad arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include "winrt/kernel.h"
#include "winrt/winsvc.h"

namespace {

// A start or stop that takes longer than this is reported as it stands.
constexpr auto kWaitLimit = std::chrono::seconds(60);

const char* StateName(DWORD state) {
    static const char* const names[] = {"UNKNOWN", "STOPPED",          "START_PENDING", "STOP_PENDING",
                                        "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
    return state < 8 ? names[state] : "UNKNOWN";
}

int Fail(const char* what) {
    std::fprintf(stderr, "winsc: %s failed (%u)\n", what, static_cast<unsigned>(GetLastError()));
    return 1;
}

void PrintStatus(const std::string& name, const SERVICE_STATUS& status) {
    if (status.dwCurrentState == SERVICE_STOPPED)
        std::printf("%s STOPPED exit %u\n", name.c_str(), static_cast<unsigned>(status.dwWin32ExitCode));
    else
        std::printf("%s %s\n", name.c_str(), StateName(status.dwCurrentState));
}

// Polls the status until it leaves the pending state `pending` (the control manager has no wait).
bool WaitWhile(SC_HANDLE service, DWORD pending, SERVICE_STATUS& status) {
    auto until = std::chrono::steady_clock::now() + kWaitLimit;
    while (QueryServiceStatus(service, &status)) {
        if (status.dwCurrentState != pending || std::chrono::steady_clock::now() > until)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int Usage() {
    std::fprintf(stderr, "usage: winsc [--root <dir>] install <name> <program> [auto|demand] | start <name> "
                         "[args...] | stop <name> | control <name> <code> | query <name> | delete <name>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--root") {
        WinRtSetRoot(args[1].c_str());
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2)
        return Usage();
    const std::string& command = args[0];
    const std::string& name = args[1];
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr)
        return Fail("connecting to the service control manager");
    int rc = 0;
    if (command == "install") {
        if (args.size() < 3 || args.size() > 4 ||
            (args.size() == 4 && args[3] != "auto" && args[3] != "demand"))
            return Usage();
        DWORD start = args.size() == 4 && args[3] == "auto" ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
        SC_HANDLE service = CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL,
                                           args[2].c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (service == nullptr)
            return Fail("install");
        std::printf("%s installed\n", name.c_str());
        CloseServiceHandle(service);
    } else {
        SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS);
        if (service == nullptr)
            return Fail("opening the service");
        SERVICE_STATUS status{};
        if (command == "start") {
            std::vector<const char*> serviceArgs;
            for (size_t i = 2; i < args.size(); ++i)
                serviceArgs.push_back(args[i].c_str());
            if (!StartServiceA(service, static_cast<DWORD>(serviceArgs.size()), serviceArgs.data()))
                rc = Fail("start");
            else if (!WaitWhile(service, SERVICE_START_PENDING, status))
                rc = Fail("query");
            else
                PrintStatus(name, status), rc = status.dwCurrentState == SERVICE_RUNNING ? 0 : 1;
        } else if (command == "stop") {
            if (!ControlService(service, SERVICE_CONTROL_STOP, &status))
                rc = Fail("stop");
            else if (!WaitWhile(service, SERVICE_STOP_PENDING, status))
                rc = Fail("query");
            else
                PrintStatus(name, status), rc = status.dwCurrentState == SERVICE_STOPPED ? 0 : 1;
        } else if (command == "control" && args.size() == 3) {
            char* end = nullptr;
            unsigned long code = std::strtoul(args[2].c_str(), &end, 10);
            if (*end != 0 || code < 128 || code > 255)
                return Usage();
            if (!ControlService(service, static_cast<DWORD>(code), &status))
                rc = Fail("control");
            else
                PrintStatus(name, status);
        } else if (command == "query" && args.size() == 2) {
            if (!QueryServiceStatus(service, &status))
                rc = Fail("query");
            else
                PrintStatus(name, status);
        } else if (command == "delete" && args.size() == 2) {
            if (!DeleteService(service))
                rc = Fail("delete");
            else
                std::printf("%s deleted\n", name.c_str());
        } else {
            rc = Usage();
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return rc;
}

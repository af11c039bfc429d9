// A service program for the service tests.  As a service it reports running, takes stop, pause,
// continue, shutdown and user codes (each control is appended to <root>/controls), and writes its
// pid and arguments to <root>/service (its second argument "-hold" keeps it stop-pending until the
// event "TestServiceGo" is set; "-linger" keeps its process for half a second after it reported
// stopped, as a slow exit does).  "--no-dispatcher" never connects; "--outside" prints what the
// dispatcher says outside winscm.
#include "winrt/synchapi.h"
#include "winrt/winsvc.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

SERVICE_STATUS_HANDLE handle = nullptr;
SERVICE_STATUS status{};
HANDLE stopEvent = nullptr;

void Report(DWORD state) {
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_STOP_PENDING
            ? 0
            : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    SetServiceStatus(handle, &status);
}

void Handler(DWORD control) {
    std::ofstream(std::string(WinRtGetRoot()) + "/controls", std::ios::app) << control << "\n";
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        Report(SERVICE_STOP_PENDING);
        SetEvent(stopEvent);
        break;
    case SERVICE_CONTROL_PAUSE:
        Report(SERVICE_PAUSED);
        break;
    case SERVICE_CONTROL_CONTINUE:
        Report(SERVICE_RUNNING);
        break;
    default:
        Report(status.dwCurrentState);
    }
}

void ServiceMain(DWORD argc, LPSTR* argv) {
    handle = RegisterServiceCtrlHandlerA(argv[0], Handler);
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    {
        std::ofstream out(std::string(WinRtGetRoot()) + "/service");
        out << getpid();
        for (DWORD i = 0; i < argc; ++i)
            out << " " << argv[i];
        out << "\n";
    }
    Report(SERVICE_RUNNING);
    WaitForSingleObject(stopEvent, INFINITE);
    // "-hold": stays stop-pending until the test sets the named event "TestServiceGo".
    if (argc > 2 && std::strcmp(argv[2], "-hold") == 0) {
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "TestServiceGo");
        WaitForSingleObject(go, INFINITE);
    }
    Report(SERVICE_STOPPED);
    if (argc > 2 && std::strcmp(argv[2], "-linger") == 0)
        usleep(500 * 1000);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--no-dispatcher") == 0) {
        pause();
        return 0;
    }
    char name[] = "TestService";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    BOOL ok = StartServiceCtrlDispatcherA(table);
    if (argc > 1 && std::strcmp(argv[1], "--outside") == 0)
        std::cout << (ok ? 0 : GetLastError()) << std::endl;
    return ok ? 0 : 1;
}

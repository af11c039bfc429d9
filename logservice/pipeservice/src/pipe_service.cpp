// The service's life: start, the pipe server and its connections, the stop that waits for clients.
#include "pipe_service.h"

#include "logcommon/log_pipe_message.h"
#include "logcommon/timing.h"
#include "logcommon/trace.h"
#include "logging_client.h"
#include "pipeservice/record_handover.h"
#include "winrt/eventlog.h"
#include "winrt/formatmessage.h"
#include "winrt/libloader.h"
#include "winrt/namedpipeapi.h"
#include "winrt/processthreads.h"
#include "winrt/registry.h"
#include "winrt/synchapi.h"
#include "winrt/winuser.h"

#include <cstdio>
#include <string>
#include <vector>

namespace pipeservice {
namespace {

// The service's process-wide state, as the service keeps it.
struct State {
    // Given by the service manager through ServiceMain. When it is empty, events use the fallback
    // name.
    std::string name;
    SERVICE_STATUS_HANDLE status = nullptr;
    // Manual-reset: once set it stays set, so the service main, the pipe server and each
    // connection can all see the same stop.
    HANDLE stop = nullptr;
    HANDLE serverThread = nullptr;
    HANDLE eventLog = nullptr;
    // Connections being served. The stop waits for this to reach zero, up to a number of passes.
    std::atomic<LONG> live{0};
};

// Never deleted, so a connection thread still running while the process exits does not meet a
// destroyed object.
State& The() {
    static State* state = new State;
    return *state;
}

void Debug(const char* text) {
    OutputDebugStringA(text);
}

// Declared ahead because Fail and Report call each other.
bool Report(DWORD state, DWORD exitCode, DWORD checkPoint, DWORD waitHint);

// The error routine: the failed call and the system's text, then a stop that waits for the server.
void Fail(const char* api) {
    // Read first, since the calls below may overwrite the thread's last error.
    DWORD error = GetLastError();
    char* text = nullptr;
    // The system allocates the text and stores its address in text, hence the cast of a pointer to
    // a pointer. LocalFree releases it; without a message it stays null.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, error, 0,
                   reinterpret_cast<LPSTR>(&text), 0, nullptr);
    char line[1024];
    std::snprintf(line, sizeof line, "API = %s, error code = %d, message = %s", api, static_cast<int>(error),
                  text ? text : "");
    LocalFree(text);
    Debug(line);
    State& s = The();
    if (s.stop)
        SetEvent(s.stop);
    DWORD checkPoint = 1;
    // Skipped when there is no server thread to wait for, which PipeServer uses when it fails on
    // that very thread.
    while (s.serverThread) {
        // A client that comes and goes completes a pending connect.
        HANDLE client = CreateFileA(PipeName().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client != INVALID_HANDLE_VALUE)
            CloseHandle(client);
        DWORD r = WaitForSingleObject(s.serverThread, logcommon::ScaledWait(1000));
        if (r != WAIT_TIMEOUT)
            break;
        Report(SERVICE_STOP_PENDING, 0, checkPoint++, kStopWaitHintMs);
    }
    Report(SERVICE_STOPPED, error, 0, 0);
}

bool Report(DWORD state, DWORD exitCode, DWORD checkPoint, DWORD waitHint) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    status.dwWin32ExitCode = exitCode;
    status.dwCheckPoint = checkPoint;
    status.dwWaitHint = waitHint;
    if (SetServiceStatus(The().status, &status))
        return true;
    // A failed SERVICE_STOPPED must not go to Fail, which itself ends by reporting SERVICE_STOPPED
    // and would come back here without end.
    if (state != SERVICE_STOPPED)
        Fail("SetServiceStatus");
    return false;
}

// The directory of this program, with its separator.
std::string ProgramDirectory() {
    char path[4096];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A result that fills the buffer may be cut short and counts as no path. Without a separator
    // the search gives npos, which plus 1 wraps to 0, so the directory is empty.
    std::string p(path, n < sizeof path ? n : 0);
    return p.substr(0, p.find_last_of("/\\") + 1);
}

void ReportEvent(DWORD id) {
    State& s = The();
    // The first event registers the source and writes its registry values; later ones reuse the
    // handle until the service main closes it.
    if (!s.eventLog) {
        std::string name = s.name.empty() ? kFallbackServiceName : s.name;
        s.eventLog = RegisterEventSourceA(nullptr, name.c_str());
        HKEY key = nullptr;
        std::string path = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + name;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) == ERROR_SUCCESS) {
            std::string file = ProgramDirectory() + "LogMsgRes.dll";
            RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(file.c_str()), static_cast<DWORD>(file.size() + 1));
            DWORD types = 7;
            RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                           sizeof types);
            RegCloseKey(key);
        }
    }
    if (s.eventLog)
        ReportEventA(s.eventLog, EVENTLOG_INFORMATION_TYPE, 0, id, nullptr, 0, 0, nullptr, nullptr);
}

// Waits for the overlapped operation or the stop event: true when the operation completed.
bool AwaitOperation(HANDLE operation) {
    // When both are signalled the lower index wins, so a completed operation is still handled
    // although a stop has come.
    HANDLE handles[] = {operation, The().stop};
    return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
}

DWORD Connection(void* parameter) {
    HANDLE pipe = parameter;
    State& s = The();
    // The logging client accepts calls only from the thread that made it, so each connection
    // thread enters COM for itself and keeps its client to itself.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    LOG_TRACE("Starting pipe Instance");
    // A stop may have come since the pipe server started this thread. The thread already owns the
    // pipe and must close it on this path too.
    if (WaitForSingleObject(s.stop, 0) == WAIT_OBJECT_0) {
        CloseHandle(pipe);
        CoUninitialize();
        return 0;
    }
    HANDLE readEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    {
        // The inner block destroys the client, and so releases its interfaces, before
        // CoUninitialize closes COM on this thread.
        LoggingClient client;
        ++s.live;
        LOG_TRACE("Starting Registered instance");
        ConnectionState state;
        std::vector<uint8_t> buffer(kPipeBufferBytes);
        // The connection's own: a read still pending at a stop completes into it at CancelIo below.
        OVERLAPPED overlapped{};
        for (;;) {
            // Each read starts from a cleared structure; the event is reused, as starting an
            // overlapped read resets it.
            overlapped = OVERLAPPED{};
            overlapped.hEvent = readEvent;
            DWORD read = 0;
            // A message already waiting is read at once. Otherwise the read is pending, and the
            // thread waits for a message or the stop.
            if (!ReadFile(pipe, buffer.data(), kPipeBufferBytes, &read, &overlapped)) {
                if (GetLastError() != ERROR_IO_PENDING || !AwaitOperation(readEvent) ||
                    !GetOverlappedResult(pipe, &overlapped, &read, FALSE))
                    break; // a stop, a gone client, or a message longer than the buffer
            }
            if (read == 0)
                break;
            if (auto record = logcommon::DecodeLogPipeMessage(buffer.data(), read)) {
                if (!HandOver(*record, state, client))
                    break; // lqhost stayed out of reach: the client sees its pipe break
            } else
                LOG_TRACE("Dropped a record whose fields run past its end (%u bytes)",
                          static_cast<unsigned>(read));
            // Needed for a busy client: reads that complete at once never reach AwaitOperation, so
            // the stop would go unnoticed.
            if (WaitForSingleObject(s.stop, 0) == WAIT_OBJECT_0)
                break;
        }
        LOG_TRACE("Shutting down instance");
        CancelIo(pipe);
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        // Lowered only after the pipe is closed, so the service main counts this connection until
        // then.
        --s.live;
    }
    CloseHandle(readEvent);
    CoUninitialize();
    return 0;
}

// Each turn makes one pipe instance, waits for a client, gives the pipe to a new thread and goes
// round to offer the next instance. A stop ends the pending wait and then the loop.
DWORD PipeServer(void*) {
    State& s = The();
    LOG_TRACE("Starting pipe server loop");
    std::string name = PipeName();
    do {
        HANDLE connectEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        HANDLE pipe =
            CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                             kPipeBufferBytes, kPipeBufferBytes, kPipeDefaultTimeoutMs, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            CloseHandle(connectEvent);
            // Fail sets the stop event, which wakes the service main. The handle is put back
            // afterwards because the service main waits on it and closes it.
            HANDLE self = s.serverThread;
            s.serverThread = nullptr; // the error routine does not wait for this thread
            Fail("CreatePipe");
            s.serverThread = self;
            break;
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = connectEvent;
        bool connected = ConnectNamedPipe(pipe, &overlapped) != FALSE;
        if (!connected) {
            DWORD error = GetLastError();
            // A client may connect between the creation of the pipe and this call.
            // ConnectNamedPipe then returns FALSE with ERROR_PIPE_CONNECTED, yet the pipe is ready
            // for use.
            connected =
                error == ERROR_PIPE_CONNECTED || (error == ERROR_IO_PENDING && AwaitOperation(connectEvent) &&
                                                  GetOverlappedResult(pipe, &overlapped, nullptr, FALSE));
        }
        if (connected) {
            LOG_TRACE("Starting pipe thread");
            // From here the connection thread owns the pipe; it is closed here only if no thread
            // could be made. Closing the thread handle does not end the thread.
            HANDLE thread = CreateThread(nullptr, 0, Connection, pipe, 0, nullptr);
            if (thread)
                CloseHandle(thread);
            else
                CloseHandle(pipe);
        } else {
            CancelIo(pipe);
            CloseHandle(pipe);
        }
        CloseHandle(connectEvent);
    } while (WaitForSingleObject(s.stop, 0) != WAIT_OBJECT_0);
    return 0;
}

} // namespace

std::string PipeName() {
    char name[128];
    // The dot stands for this computer and gives \\.\pipe\KVG_Trisk_LogPipe.
    std::snprintf(name, sizeof name, kPipeNameFormat, ".");
    return name;
}

void ControlHandler(DWORD control) {
    Debug("SetTheServiceStatus, Service_Ctrl function\n");
    // The handler only reports and sets the event, so it returns quickly; the waiting is done in
    // ServiceMain. Other controls are answered with SERVICE_RUNNING.
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING, 0, 0, 0);
        Debug("Signal service_main thread\n");
        SetEvent(The().stop);
    } else {
        Report(SERVICE_RUNNING, 0, 0, 0);
    }
}

void ServiceMain(DWORD argc, LPSTR* argv) {
    State& s = The();
    s.name = argc > 0 && argv[0] ? argv[0] : "";
    // Must come before any Report, which needs this handle.
    s.status = RegisterServiceCtrlHandlerA(s.name.c_str(), ControlHandler);
    if (!s.status)
        return;
    s.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!s.stop) {
        Fail("CreateEvent");
        return;
    }
    // Started suspended so that s.serverThread is filled in before PipeServer runs, since its
    // error path reads and restores that handle.
    HANDLE thread = CreateThread(nullptr, 0, PipeServer, nullptr, CREATE_SUSPENDED, nullptr);
    if (!thread) {
        Fail("CreateThread");
        return;
    }
    DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &s.serverThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    CloseHandle(thread);
    ResumeThread(s.serverThread);
    Report(SERVICE_RUNNING, 0, 0, 0);
    Debug("SetTheServiceStatus, SERVICE_RUNNING\n");
    ReportEvent(kEventStarted);
    while (WaitForSingleObject(s.stop, logcommon::ScaledWait(1000)) == WAIT_TIMEOUT) {
    }

    LOG_TRACE("Shutting down");
    // Passes 1 to 99 sleep while clients remain. With two clients that never leave, pass 100 turns
    // to the server thread although live is still 2. The pass number is also the check point,
    // which has to grow to show the service manager progress.
    for (DWORD pass = 1;; ++pass) {
        if (pass < static_cast<DWORD>(kStopClientPasses) + 1 && s.live.load() > 0) {
            LOG_TRACE("Clients still at %d\n", static_cast<int>(s.live.load()));
            Report(SERVICE_STOP_PENDING, 0, pass, kStopWaitHintMs);
            Sleep(logcommon::ScaledWait(kStopPassMs));
            continue;
        }
        // This wait has no pass limit: a timeout reports progress and goes round again until the
        // server thread has ended.
        DWORD r = WaitForSingleObject(s.serverThread, logcommon::ScaledWait(kStopPassMs));
        if (r == WAIT_OBJECT_0)
            break;
        if (r != WAIT_TIMEOUT) {
            Fail("WaitForMultipleObjects");
            return;
        }
        Report(SERVICE_STOP_PENDING, 0, pass, kStopWaitHintMs);
    }
    LOG_TRACE("Shutting down - finished waiting");
    if (!CloseHandle(s.stop) || !CloseHandle(s.serverThread)) {
        Fail("CloseHandle");
        return;
    }
    s.serverThread = nullptr;
    Debug("SetTheServiceStatus, SERVICE_STOPPED\n");
    ReportEvent(kEventStopped);
    Report(SERVICE_STOPPED, 0, 0, 0);
    DeregisterEventSource(s.eventLog);
    s.eventLog = nullptr;
}

} // namespace pipeservice

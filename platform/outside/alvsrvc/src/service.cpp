// The service: one pipe instance at a time, each message answered, journalled and delivered.
#include "service.h"

#include "alert_message.h"
#include "alvsrvc/journal.h"
#include "delivery.h"
#include "recipients.h"
#include "sample_alert.h"
#include "service_keys.h"
#include "winrt/fileapi.h"
#include "winrt/kernel.h"
#include "winrt/namedpipeapi.h"
#include "winrt/registry.h"
#include "winrt/synchapi.h"
#include "winrt/winsvc.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace alvsrvc {
namespace {

// 1 << 20 is 1048576 bytes. It sizes both the pipe's input buffer and the read buffer in
// ServiceMain, so a message up to this size fits whole.
constexpr DWORD kMaxMessage = 1 << 20;

SERVICE_STATUS_HANDLE g_status = nullptr;
// Atomic because the control handler sets it while ServiceMain's loop reads it on another thread.
std::atomic<bool> g_stopping{false};
// The number of the last message handled. ServiceMain sets it from the journal and HandleMessage
// raises it before use.
long g_number = 0;

void Report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // Stop and shutdown are accepted only while running, so neither arrives before the pipe
    // exists.
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    SetServiceStatus(g_status, &status);
}

// The order matters: the flag must be set before the pipe call, or the loop would wake up, take
// the call for a real message and then wait for a client again.
void Handler(DWORD control) {
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN)
        return;
    Report(SERVICE_STOP_PENDING);
    g_stopping = true;
    // Wakes the loop out of its wait for a client; it sees the stop before reading anything.
    char reply[8];
    DWORD read = 0;
    // Sends one byte, the zero of the empty string. The loop disconnects without replying, so the
    // call's result means nothing and is not checked.
    CallNamedPipeA(kPipeName, const_cast<char*>(""), 1, reply, sizeof reply, &read, 1000);
}

LONG SetText(HKEY key, const char* name, const std::string& value) {
    // The size includes the terminating zero, as REG_SZ values expect.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

// Reads one whole message into buffer; false when the client went or it is larger than we take.
bool ReadMessage(HANDLE pipe, std::vector<unsigned char>& buffer, DWORD* size, bool* tooLarge) {
    *size = 0;
    *tooLarge = false;
    // ReadFile succeeds when it reaches the end of the message; ERROR_MORE_DATA means the message
    // goes on and the next pass appends to what is there.
    for (;;) {
        DWORD read = 0;
        if (ReadFile(pipe, buffer.data() + *size, static_cast<DWORD>(buffer.size()) - *size, &read,
                     nullptr)) {
            *size += read;
            return true;
        }
        if (GetLastError() != ERROR_MORE_DATA)
            return false;
        *size += read;
        // Once the buffer is full, the remainder overwrites it from the start. A message of
        // 1048586 bytes fills it, then a second read gets the last 10 bytes and the function
        // returns true with *tooLarge set, so the client still gets an answer. Stopping early
        // would leave the remainder in the pipe.
        if (*size >= buffer.size()) {
            *tooLarge = true;
            *size = 0; // the rest is read and dropped
        }
    }
}

// Runs on the thread the dispatcher starts. The handler is registered first because Report needs
// its handle, and the pipe is created before SERVICE_RUNNING is reported, so whoever waited for
// that state, as Start does, finds the pipe there.
void ServiceMain(DWORD, LPSTR*) {
    g_status = RegisterServiceCtrlHandlerA(kServiceName, Handler);
    Report(SERVICE_START_PENDING);
    std::string root = WinRtGetRoot();
    // A restarted service numbers on from its journal.
    std::vector<JournalEntry> journal = ReadJournal(root);
    // Refused messages have numbers too, so the last entry counts whatever its outcome. After an
    // entry 7 the next message becomes 8.
    g_number = journal.empty() ? 0 : journal.back().number;
    // The single instance is created once and used for one client after another, with a disconnect
    // between them.
    HANDLE pipe = CreateNamedPipeA(kPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                   1, 4096, kMaxMessage, 5000, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        Report(SERVICE_STOPPED);
        return;
    }
    Report(SERVICE_RUNNING);
    std::vector<unsigned char> buffer(kMaxMessage);
    while (!g_stopping) {
        // ERROR_PIPE_CONNECTED means a client came before this call and is connected, so it is
        // served like any other. Other errors go back to the loop's check of g_stopping.
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
            continue;
        if (g_stopping) {
            DisconnectNamedPipe(pipe);
            break;
        }
        DWORD size = 0;
        bool tooLarge = false;
        // When the read fails, there is nobody to answer, and nothing is journalled or numbered.
        if (ReadMessage(pipe, buffer, &size, &tooLarge)) {
            // The null pointer is what tells HandleMessage that the message was too large; the
            // size passed with it is not used.
            std::string reply = tooLarge ? HandleMessage(root, nullptr, kMaxMessage + 1)
                                         : HandleMessage(root, buffer.data(), size);
            DWORD written = 0;
            // The reply goes out with its terminating zero, so "OK" is three bytes.
            WriteFile(pipe, reply.c_str(), static_cast<DWORD>(reply.size() + 1), &written, nullptr);
            // Waits until the client has read the reply, because disconnecting throws away what is
            // still unread.
            FlushFileBuffers(pipe);
        }
        DisconnectNamedPipe(pipe);
    }
    CloseHandle(pipe);
    Report(SERVICE_STOPPED);
}

} // namespace

// Each call uses up a number, also for a refused message. Deliveries come before the journal entry
// so that it can hold their outcomes, and the reply comes last, so a client that has its answer
// can look into the journal. The reply says whether the message was understood; the outcome of a
// delivery does not change it.
std::string HandleMessage(const std::string& root, const unsigned char* data, size_t size) {
    JournalEntry entry;
    entry.number = ++g_number;
    AlertMessage message;
    if (!data) {
        entry.reason = "larger than " + std::to_string(kMaxMessage) + " bytes";
    } else if (ParseAlertMessage(data, size, &message, &entry.reason)) {
        entry.accepted = true;
        entry.device = message.device;
        entry.priority = message.priority;
        entry.fields = message.fields;
        entry.text = message.text;
        // Settings and recipients are read for each message, so changes in the registry take
        // effect without a restart.
        ServiceSettings settings = ReadSettings();
        for (const std::string& recipient : RecipientsOf(message.device))
            entry.deliveries.push_back(Deliver(message, recipient, settings));
    }
    AppendJournal(root, entry);
    return entry.accepted ? "OK" : "REFUSED";
}

// Registers the service first, then writes the settings, each step only if the one before
// succeeded. A service that exists already counts as success, so the setup can be repeated to
// write the settings again.
unsigned long Install(const std::string& self, const std::string& notesIni) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return GetLastError();
    SC_HANDLE service = CreateServiceA(manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       self.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // The error is fetched before the handles are closed, since closing them could change it.
    DWORD error = service || GetLastError() == ERROR_SERVICE_EXISTS ? ERROR_SUCCESS : GetLastError();
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (error != ERROR_SUCCESS)
        return error;
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Keeps the slash: "/opt/bin/alvsrvc" gives "/opt/bin/". Without a slash, npos + 1 wraps to 0
    // and dir is empty.
    std::string dir = self.substr(0, self.find_last_of('/') + 1);
    rc = SetText(key, "szInstallDir", dir);
    if (rc == ERROR_SUCCESS && !WriteSampleAlert(dir))
        rc = ERROR_WRITE_FAULT;
    if (rc == ERROR_SUCCESS)
        rc = SetText(key, "szResourceDir", "Res0901");
    // An empty path leaves a NotesIni value from an earlier setup as it is.
    if (rc == ERROR_SUCCESS && !notesIni.empty())
        rc = SetText(key, kNotesIniValue, notesIni);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS) {
        HKEY recipients = nullptr;
        // Only makes sure that the key exists; recipients already in it are kept.
        rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRecipientsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &recipients, nullptr);
        if (rc == ERROR_SUCCESS)
            RegCloseKey(recipients);
    }
    return rc;
}

unsigned long Remove() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return GetLastError();
    SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
    // Covers both failures: a service that could not be opened and one that could not be deleted.
    // The error is taken before the handles are closed.
    DWORD error = service && DeleteService(service) ? ERROR_SUCCESS : GetLastError();
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // Only CurrentVersion, the mark of an installed service, is deleted; the Recipients key stays.
    // The path repeats kCurrentVersionKey in UTF-16 for the wide call, so the two must be changed
    // together.
    if (error == ERROR_SUCCESS)
        RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                      reinterpret_cast<LPCWSTR>(
                          u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\CurrentVersion"));
    return error;
}

namespace {

// Sends start (or stop) to the service and waits for the state.
unsigned long Drive(bool start) {
    // The control calls return before the service has changed its state, so the state is polled
    // afterwards. Any error skips the polling, which also keeps a null service handle out of the
    // query.
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return GetLastError();
    SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
    DWORD error = service ? ERROR_SUCCESS : GetLastError();
    SERVICE_STATUS status{};
    if (service && !(start ? StartServiceA(service, 0, nullptr)
                           : ControlService(service, SERVICE_CONTROL_STOP, &status)))
        error = GetLastError();
    // winscm may have started the auto-start service itself meanwhile; either way it is waited for.
    if (error == ERROR_SERVICE_ALREADY_RUNNING || error == ERROR_SERVICE_NOT_ACTIVE)
        error = ERROR_SUCCESS;
    const DWORD wanted = start ? SERVICE_RUNNING : SERVICE_STOPPED;
    // The time is counted in sleeps of 10 ms, so 2000 of them make up the 20 s limit.
    for (DWORD waited = 0; error == ERROR_SUCCESS; waited += 10) {
        if (!QueryServiceStatus(service, &status))
            error = GetLastError();
        else if (status.dwCurrentState == wanted)
            break;
        else if (waited >= 20000)
            error = ERROR_SERVICE_REQUEST_TIMEOUT;
        else
            Sleep(10);
    }
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return error;
}

} // namespace

unsigned long Start() {
    return Drive(true);
}

unsigned long Stop() {
    return Drive(false);
}

bool RunService() {
    // An array and not a literal, because the table takes a pointer to writable characters.
    char name[] = "Alvend";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    // Blocks until the service has stopped; the pair of nulls ends the table.
    return StartServiceCtrlDispatcherA(table);
}

} // namespace alvsrvc

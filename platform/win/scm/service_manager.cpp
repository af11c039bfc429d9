// The service manager: registry entries, starting, controlling and watching service programs.
#include "service_manager.h"

#include "file_text.h"
#include "winrt/registry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Keeps services as registry keys and runs each started one as a child process connected by a
// socket pair. Handle turns a request into a call and its result into a reply. Start forks the
// program and gives it a reader thread; that thread, in Read, takes in the service's messages,
// updates its Running entry and finally reaps the process. The tables and statuses are shared
// under lock_, and changed_ wakes Start, Control and Shutdown when a reader has changed something.
// Entries stay in running_ after their process has ended, marked by the ended flag.
extern char** environ;

namespace winscm {
namespace {

// The tables use lower-case names as keys, so Spooler and SPOOLER are one service. The parameter
// is unsigned char because tolower is undefined for negative values.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string KeyOf(const std::string& name) {
    return std::string(winrt::services::kServicesKey) + "\\" + name;
}

// A service exists exactly when its registry key can be opened for reading; the tables in memory
// do not count.
bool Exists(const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Returns the value as text and, if it is a four-byte REG_DWORD, also through number. For other
// types number is left alone, so callers preset it with their default. A missing value, or one
// longer than 4095 bytes, gives false.
bool ReadValue(const std::string& name, const char* value, std::string& text, DWORD* number = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char data[4096] = {};
    // One byte less than the buffer, so a zero always follows the data.
    DWORD size = sizeof data - 1, type = 0;
    LONG rc = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return false;
    if (number && type == REG_DWORD && size == 4)
        std::memcpy(number, data, 4);
    text.assign(data, strnlen(data, size));
    return true;
}

void SetText(HKEY key, const char* name, DWORD type, const std::string& text) {
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}

void SetNumber(HKEY key, const char* name, DWORD value) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Removes a key with its sub-keys.
void DeleteTree(HKEY parent, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, reinterpret_cast<LPCWSTR>(name.c_str()), 0, KEY_ALL_ACCESS, &key) ==
        ERROR_SUCCESS) {
        // Index 0 is read every time, because deleting a child moves the next one into its place;
        // counting up would skip every second key.
        for (;;) {
            WCHAR child[256];
            DWORD length = 256;
            if (RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            DeleteTree(key, std::u16string(reinterpret_cast<const char16_t*>(child), length));
        }
        // By now the children are gone, which matters because RegDeleteKeyW does not delete a key
        // that still has sub-keys.
        RegCloseKey(key);
    }
    RegDeleteKeyW(parent, reinterpret_cast<LPCWSTR>(name.c_str()));
}

// "path arg ..." with quotes around parts that hold blanks.
std::vector<std::string> SplitCommand(const std::string& command) {
    std::vector<std::string> parts;
    std::string current;
    // The flag any records that a quote was seen, so an empty pair of quotes still yields an empty
    // argument. For example, "/opt/my svc" -d "" gives three parts: /opt/my svc, -d and an empty
    // one. Without the flag the last would be lost, just as runs of blanks yield nothing.
    bool quoted = false, any = false;
    for (char c : command) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any || !current.empty())
                parts.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
        }
    }
    if (any || !current.empty())
        parts.push_back(current);
    return parts;
}

// The error code in decimal is the first field of each reply; the extra field carries a status
// text when there is one.
Fields Reply(DWORD error, const std::string& extra = std::string()) {
    Fields f{std::to_string(error)};
    if (!extra.empty())
        f.push_back(extra);
    return f;
}

bool Pending(DWORD state) {
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
           state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
}

} // namespace

ServiceManager::ServiceManager(DWORD startTimeoutMs, DWORD controlTimeoutMs)
    : startTimeoutMs_(startTimeoutMs), controlTimeoutMs_(controlTimeoutMs) {}

ServiceManager::~ServiceManager() {
    // With no waiting time, services still running are killed at once. The reader threads use this
    // object, so they must be joined before it goes.
    Shutdown(0);
}

// The verb is field 0 and the service name field 1. Create has its own fixed count of nine fields;
// a create or control request with another count falls through to the invalid-parameter reply at
// the end.
Fields ServiceManager::Handle(const Fields& r) {
    if (r.empty())
        return Reply(ERROR_INVALID_PARAMETER);
    const std::string& verb = r[0];
    if (verb == "ping")
        return Reply(ERROR_SUCCESS);
    if (verb == "create" && r.size() == 9)
        return Reply(Create(r));
    if (r.size() < 2 || r[1].empty())
        return Reply(ERROR_INVALID_PARAMETER);
    if (verb == "open") {
        // Start, Delete, Create and Control take the lock themselves; the open check reads
        // deletePending_ right here and so needs its own.
        std::lock_guard guard(lock_);
        if (deletePending_.count(Lower(r[1])))
            return Reply(ERROR_SERVICE_MARKED_FOR_DELETE);
        return Reply(Exists(r[1]) ? ERROR_SUCCESS : ERROR_SERVICE_DOES_NOT_EXIST);
    }
    if (verb == "delete")
        return Reply(Delete(r[1]));
    if (verb == "start")
        return Reply(Start(r[1], Fields(r.begin() + 2, r.end())));
    SERVICE_STATUS status{};
    if (verb == "control" && r.size() == 3) {
        DWORD error = Control(r[1], static_cast<DWORD>(std::strtoul(r[2].c_str(), nullptr, 10)), status);
        // The status is sent back along with an error too, so the caller also learns the state
        // that led to a refusal.
        return Reply(error, winrt::services::StatusText(status));
    }
    if (verb == "query") {
        // The readers of the services' channels change the table and the statuses under the lock.
        std::lock_guard guard(lock_);
        DWORD error = Query(r[1], status);
        return Reply(error, winrt::services::StatusText(status));
    }
    return Reply(ERROR_INVALID_PARAMETER);
}

// The fields after the name are display name, type, start, error control, image path, dependencies
// separated by line feeds, and account name.
DWORD ServiceManager::Create(const Fields& r) {
    const std::string& name = r[1];
    // A separator in the name would create a nested key instead of a service.
    if (name.find_first_of("\\/") != std::string::npos)
        return ERROR_INVALID_NAME;
    std::lock_guard guard(lock_);
    if (deletePending_.count(Lower(name)))
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (Exists(name))
        return ERROR_SERVICE_EXISTS;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return ERROR_ACCESS_DENIED;
    SetNumber(key, "Type", static_cast<DWORD>(std::strtoul(r[3].c_str(), nullptr, 10)));
    SetNumber(key, "Start", static_cast<DWORD>(std::strtoul(r[4].c_str(), nullptr, 10)));
    SetNumber(key, "ErrorControl", static_cast<DWORD>(std::strtoul(r[5].c_str(), nullptr, 10)));
    SetText(key, "ImagePath", REG_EXPAND_SZ, r[6]);
    SetText(key, "DisplayName", REG_SZ, r[2].empty() ? name : r[2]);
    SetText(key, "ObjectName", REG_SZ, r[8]);
    if (!r[7].empty()) {
        // Builds a list of zero-terminated strings closed by one more zero. The lines a and b
        // become a, 0, b, 0, and the size plus one takes in the string's own terminator as the
        // fifth byte.
        std::string multi = r[7];
        std::replace(multi.begin(), multi.end(), '\n', '\0');
        multi.push_back('\0');
        RegSetValueExA(key, "DependOnService", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                       static_cast<DWORD>(multi.size() + 1));
    }
    RegCloseKey(key);
    return ERROR_SUCCESS;
}

DWORD ServiceManager::Delete(const std::string& name) {
    std::lock_guard guard(lock_);
    std::string lower = Lower(name);
    if (deletePending_.count(lower))
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (!Exists(name))
        return ERROR_SERVICE_DOES_NOT_EXIST;
    // A service that is still active is only marked here. Its reader removes the key in Read once
    // the process has ended, and until then open, create and start answer that it is marked for
    // deletion.
    auto it = running_.find(lower);
    if (it != running_.end() && !it->second->ended && it->second->status.dwCurrentState != SERVICE_STOPPED) {
        deletePending_[lower] = true; // goes once it has stopped
        return ERROR_SUCCESS;
    }
    HKEY services = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, winrt::services::kServicesKey, 0, KEY_ALL_ACCESS, &services) ==
        ERROR_SUCCESS) {
        DeleteTree(services, winrt::text::ToUtf16(name));
        RegCloseKey(services);
    }
    last_.erase(lower);
    return ERROR_SUCCESS;
}

// Call with lock_ held. Ended entries stay in the map for Query, so they are filtered out here. A
// service that reported its stop but whose process still lives is returned.
std::shared_ptr<ServiceManager::Running> ServiceManager::Find(const std::string& name) {
    auto it = running_.find(Lower(name));
    return it == running_.end() || it->second->ended ? nullptr : it->second;
}

// Returns success once the program has said hello and been sent its start message, not when the
// service reports that it runs. The lock is held throughout except while waiting on changed_.
DWORD ServiceManager::Start(const std::string& name, const Fields& args) {
    std::unique_lock held(lock_);
    std::string lower = Lower(name);
    if (deletePending_.count(lower))
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    // A service that said it stopped may still be ending its process: the new one starts once it
    // has (a restart asks for the start as soon as it sees the stop).
    for (auto service = Find(name); service; service = Find(name)) {
        // Any state but stopped is refused at once; a stopped one gets startTimeoutMs_ to end. The
        // lock is free during the wait, so the loop looks the name up again in case another caller
        // has started it meanwhile.
        if (service->status.dwCurrentState != SERVICE_STOPPED ||
            !changed_.wait_for(held, std::chrono::milliseconds(startTimeoutMs_),
                               [&] { return service->ended; }))
            return ERROR_SERVICE_ALREADY_RUNNING;
        if (deletePending_.count(lower))
            return ERROR_SERVICE_MARKED_FOR_DELETE;
    }
    std::string image;
    DWORD start = SERVICE_DEMAND_START;
    std::string ignored;
    if (!ReadValue(name, "ImagePath", image))
        return Exists(name) ? ERROR_PATH_NOT_FOUND : ERROR_SERVICE_DOES_NOT_EXIST;
    // If the value cannot be read, the preset demand start remains.
    ReadValue(name, "Start", ignored, &start);
    if (start == SERVICE_DISABLED)
        return ERROR_SERVICE_DISABLED;
    std::vector<std::string> command = SplitCommand(image);
    // execve does not search PATH, so the first part has to lead to an executable file as it
    // stands.
    if (command.empty() || ::access(command[0].c_str(), X_OK) != 0)
        return ERROR_FILE_NOT_FOUND;

    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries. Close-on-exec keeps both ends out of other programs
    // started meanwhile; the child clears it on its own end after the fork.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    // Everything the child needs is made before fork: it only changes its descriptor and execs.
    std::vector<std::string> env;
    // Inherited entries for these two variables are dropped before the new ones are added, so the
    // child does not find an old value first.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind(std::string(winrt::services::kChannelVariable) + "=", 0) != 0 &&
            entry.rfind("TALVEX_WINROOT=", 0) != 0)
            env.push_back(entry);
    }
    // The child learns its end of the channel by descriptor number, which stays the same across
    // fork and exec.
    env.push_back(std::string(winrt::services::kChannelVariable) + "=" + std::to_string(pair[1]));
    env.push_back(std::string("TALVEX_WINROOT=") + WinRtGetRoot());
    // These hold pointers into the strings of env and command, so neither may change from here
    // until the fork.
    std::vector<char*> envp, argv;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // If the exec fails, the child exits with 127 and its end of the channel closes. The reader
    // then marks the service ended, which wakes the wait for the hello below.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::fcntl(pair[1], F_SETFD, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    auto service = std::make_shared<Running>();
    service->name = name;
    service->pid = pid;
    service->channel = pair[0];
    service->status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    service->status.dwCurrentState = SERVICE_START_PENDING;
    // The old entry has ended, or the loop above would not have let us through, so its reader
    // needs the lock no more and joining it while holding the lock cannot block on it. Replacing
    // the entry without the join would destroy a joinable thread, which terminates the program.
    if (auto old = running_.find(lower); old != running_.end() && old->second->reader.joinable())
        old->second->reader.join();
    running_[lower] = service;
    service->reader = std::thread([this, service] { Read(service); });
    // The wait releases the lock, which the reader needs to record the hello. An early end of the
    // process also finishes the wait, so a program that fails at once does not use up the whole
    // timeout.
    bool connected = changed_.wait_for(held, std::chrono::milliseconds(startTimeoutMs_),
                                       [&] { return service->hello || service->ended; });
    if (!connected || !service->hello) {
        ::kill(pid, SIGKILL); // the reader reaps it and records it stopped
        // No time limit is given: the process has been killed, and its reader sets ended after
        // reaping it.
        changed_.wait(held, [&] { return service->ended; });
        last_[lower].dwWin32ExitCode = ERROR_SERVICE_REQUEST_TIMEOUT;
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    Fields message{"start", name};
    message.insert(message.end(), args.begin(), args.end());
    winrt::services::Send(service->channel, message);
    return ERROR_SUCCESS;
}

void ServiceManager::Read(std::shared_ptr<Running> service) {
    Fields message;
    // Receiving happens without the lock, so a silent service blocks nobody but its own reader.
    // The loop ends when the channel does.
    while (winrt::services::Receive(service->channel, message)) {
        std::lock_guard guard(lock_);
        if (message[0] == "hello") {
            service->hello = true;
        } else if (message[0] == "status" && message.size() == 3) {
            SERVICE_STATUS status{};
            // Parsed into a local first, so a text that cannot be read leaves the last good status
            // standing.
            if (winrt::services::StatusFrom(message[2], status))
                service->status = status;
        } else if (message[0] == "done") {
            // A count rather than a flag, so that Control can tell a new answer from earlier ones.
            ++service->doneCount;
        }
        changed_.notify_all();
    }
    int code = 0;
    // Also done without the lock, because a process may live on for a while after closing its
    // channel. An interrupted wait is repeated.
    while (::waitpid(service->pid, &code, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard guard(lock_);
    ::close(service->channel);
    service->channel = -1;
    // A stop the service reported itself keeps its exit code; any other end is recorded as an
    // aborted process.
    if (service->status.dwCurrentState != SERVICE_STOPPED) {
        // Ended without saying it stopped.
        service->status.dwCurrentState = SERVICE_STOPPED;
        service->status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
    }
    service->status.dwControlsAccepted = 0;
    service->status.dwCheckPoint = service->status.dwWaitHint = 0;
    service->ended = true;
    std::string lower = Lower(service->name);
    last_[lower] = service->status;
    // Completes a Delete that came while the service was active. The erase tells whether there was
    // such a mark and clears it, so the name can be created again.
    if (deletePending_.erase(lower)) {
        HKEY services = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, winrt::services::kServicesKey, 0, KEY_ALL_ACCESS, &services) ==
            ERROR_SUCCESS) {
            DeleteTree(services, winrt::text::ToUtf16(service->name));
            RegCloseKey(services);
        }
        last_.erase(lower);
    }
    // Comes last, so that those woken find the final status, the ended flag and the registry
    // already up to date.
    changed_.notify_all();
}

DWORD ServiceManager::Control(const std::string& name, DWORD code, SERVICE_STATUS& status) {
    std::unique_lock held(lock_);
    auto service = Find(name);
    if (!service || service->status.dwCurrentState == SERVICE_STOPPED) { // its process may still be ending
        // Fills in the status for the reply; the error is decided separately on the next line.
        Query(name, status);
        return Exists(name) ? ERROR_SERVICE_NOT_ACTIVE : ERROR_SERVICE_DOES_NOT_EXIST;
    }
    status = service->status;
    DWORD accepted = service->status.dwControlsAccepted;
    // Codes 128 to 255 are the service's own and are passed on without an accept bit, as is
    // interrogate. Stop, pause, continue and shutdown need the matching bit in the accepted
    // controls.
    bool user = code >= 128 && code <= 255;
    bool known = code == SERVICE_CONTROL_INTERROGATE || user ||
                 (code == SERVICE_CONTROL_STOP && (accepted & SERVICE_ACCEPT_STOP)) ||
                 ((code == SERVICE_CONTROL_PAUSE || code == SERVICE_CONTROL_CONTINUE) &&
                  (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE)) ||
                 (code == SERVICE_CONTROL_SHUTDOWN && (accepted & SERVICE_ACCEPT_SHUTDOWN));
    // Tested before the code itself, so during a pending state even an unknown control gets this
    // answer.
    if (Pending(service->status.dwCurrentState) || !service->hello)
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (!known)
        return ERROR_INVALID_SERVICE_CONTROL;
    // Read under the lock before sending: the reader cannot count the answer until the wait
    // releases the lock, so none is missed. With 3 before, the wait ends at 4, or when the process
    // ends.
    int before = service->doneCount;
    winrt::services::Send(service->channel, {"control", service->name, std::to_string(code)});
    bool done = changed_.wait_for(held, std::chrono::milliseconds(controlTimeoutMs_),
                                  [&] { return service->doneCount > before || service->ended; });
    // Copied again after the wait, since the service may have reported a new state; on a timeout
    // the caller gets the latest one known.
    status = service->status;
    if (!done)
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    return ERROR_SUCCESS;
}

// With lock_ held.
DWORD ServiceManager::Query(const std::string& name, SERVICE_STATUS& status) {
    std::string lower = Lower(name);
    // The entry in memory comes first, including one whose process has ended, since it holds the
    // last reported status. For a service without an entry, the registry decides whether it exists
    // and the answer is stopped.
    if (auto it = running_.find(lower); it != running_.end()) {
        status = it->second->status;
        return ERROR_SUCCESS;
    }
    if (!Exists(name))
        return ERROR_SERVICE_DOES_NOT_EXIST;
    status = SERVICE_STATUS{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_STOPPED;
    if (auto it = last_.find(lower); it != last_.end())
        status = it->second;
    return ERROR_SUCCESS;
}

void ServiceManager::StartAutomatic() {
    HKEY services = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, winrt::services::kServicesKey, 0, KEY_READ, &services) !=
        ERROR_SUCCESS)
        return;
    // The names are collected and the key closed before anything starts, so the enumeration by
    // index is not disturbed by what a starting service changes in the registry.
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(services, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.push_back(
            winrt::text::ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), length)));
    }
    RegCloseKey(services);
    for (const auto& name : names) {
        std::string ignored;
        DWORD start = SERVICE_DEMAND_START;
        // A key without a start type or an image path is passed over. The result of Start is not
        // looked at, so one service that fails does not keep the others from starting.
        if (ReadValue(name, "Start", ignored, &start) && start == SERVICE_AUTO_START &&
            ReadValue(name, "ImagePath", ignored))
            Start(name, {});
    }
}

// Asks first, then forces. Services that accept the shutdown control are told, all get waitMs
// together to end, and whatever is left is killed, including those that could not be asked.
void ServiceManager::Shutdown(DWORD waitMs) {
    std::unique_lock held(lock_);
    for (auto& [name, service] : running_) {
        if (!service->ended && service->hello &&
            (service->status.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN))
            winrt::services::Send(service->channel,
                                  {"control", service->name, std::to_string(SERVICE_CONTROL_SHUTDOWN)});
    }
    auto allEnded = [&] {
        return std::all_of(running_.begin(), running_.end(), [](const auto& e) { return e.second->ended; });
    };
    // The wait gives up the lock, without which no reader could set its ended flag. With no
    // services the condition holds at once.
    changed_.wait_for(held, std::chrono::milliseconds(waitMs), allEnded);
    for (auto& [name, service] : running_)
        if (!service->ended)
            ::kill(service->pid, SIGKILL);
    changed_.wait(held, allEnded);
    for (auto& [name, service] : running_)
        if (service->reader.joinable()) {
            // The thread is joined with the lock released, so a reader can finish whatever it
            // still does under it.
            held.unlock();
            service->reader.join();
            held.lock();
        }
}

} // namespace winscm

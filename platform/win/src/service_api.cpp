// The service control calls: each a request to winscm over a connection of its own.
#include "computers.h"
#include "file_text.h"
#include "keep_forever.h"
#include "service_wire.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <signal.h>
#include <unistd.h>

namespace {

using winrt::services::Fields;

// What an SC_HANDLE points to. Make enters it in Live, Find admits only what is in there, and
// CloseServiceHandle takes it out and deletes it. A service inherits the root of the manager it
// was opened through, so its requests go to the same computer.
struct ScObject {
    // True for a manager handle, false for a service handle; Find refuses one where the other is
    // wanted.
    bool manager;
    std::string name;
    std::string root; // the computer's root; empty for this computer
};

// Guards the set of live handles. It is not held during a request, so a slow reply does not block
// calls on other handles.
std::mutex& Lock() {
    static auto* lock = winrt::KeepForever(new std::mutex);
    return *lock;
}
std::set<ScObject*>& Live() {
    static auto* live = winrt::KeepForever(new std::set<ScObject*>);
    return *live;
}

SC_HANDLE Make(bool manager, std::string name, std::string root) {
    auto* object = new ScObject{manager, std::move(name), std::move(root)};
    std::lock_guard guard(Lock());
    Live().insert(object);
    return reinterpret_cast<SC_HANDLE>(object);
}

// The object of a handle of the kind asked for, else nullptr (ERROR_INVALID_HANDLE).
const ScObject* Find(SC_HANDLE handle, bool manager) {
    auto* object = reinterpret_cast<ScObject*>(handle);
    std::lock_guard guard(Lock());
    // The set is searched before the object is read: a closed or made-up handle is compared as an
    // address and not dereferenced. The pointer returned stays valid only until that handle is
    // closed.
    if (!Live().count(object) || object->manager != manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

// Sends a request and takes the reply's fields after the error code; false with the last error.
bool Ask(const std::string& root, const Fields& request, Fields* reply = nullptr) {
    int fd = winrt::services::ConnectScm(root);
    Fields answer;
    // An empty answer counts as a failure, since the error code is read from answer[0].
    bool ok = fd >= 0 && winrt::services::Send(fd, request) == 0 && winrt::services::Receive(fd, answer) &&
              !answer.empty();
    if (fd >= 0)
        ::close(fd);
    if (!ok) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return false;
    }
    DWORD error = static_cast<DWORD>(std::strtoul(answer[0].c_str(), nullptr, 10));
    // Filled even when the code is an error, as StatusRequest passes on a status that comes with a
    // failed request.
    if (reply)
        reply->assign(answer.begin() + 1, answer.end());
    // Also set on success, so the last error is then ERROR_SUCCESS and not left over from an
    // earlier call.
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

std::string Text(LPCSTR text) {
    return text ? text : "";
}

} // namespace

SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR, DWORD) {
    std::string root;
    // For this computer the root stays empty, which is what ConnectScm is then given.
    if (!winrt::IsThisComputer(Text(machine)) && !winrt::ComputerRoot(Text(machine), &root))
        return nullptr; // ERROR_BAD_NETPATH
    // A manager handle is given out only if winscm answers. Whatever error the ping ends with, the
    // caller sees RPC_S_SERVER_UNAVAILABLE.
    if (!Ask(root, {"ping"})) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    return Make(true, "", root);
}

SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR, DWORD access) {
    std::string name = winrt::text::ToUtf8(machine);
    // A null machine is passed on as null, not as the converted text.
    return OpenSCManagerA(machine ? name.c_str() : nullptr, nullptr, access);
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR displayName, DWORD, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCSTR binaryPath, LPCSTR, LPDWORD tagId,
                         LPCSTR dependencies, LPCSTR account, LPCSTR) {
    const ScObject* m = Find(manager, true);
    if (!m)
        return nullptr;
    if (!name || !*name || !binaryPath || !*binaryPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Dependencies come as a list of names each with its terminator, ending in an empty one.
    std::string depends;
    // The list "a", "b", "" is sent as one field, "a\nb"; a null or empty list gives an empty
    // field.
    for (const char* d = dependencies; d && *d; d += std::char_traits<char>::length(d) + 1)
        depends.append(depends.empty() ? "" : "\n").append(d);
    if (!Ask(m->root,
             {"create", name, Text(displayName), std::to_string(serviceType), std::to_string(startType),
              std::to_string(errorControl), binaryPath, depends, account ? account : "LocalSystem"}))
        return nullptr;
    // No tags are handed out: a caller that asks for one gets 0.
    if (tagId)
        *tagId = 0;
    return Make(false, name, m->root);
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD) {
    const ScObject* m = Find(manager, true);
    if (!m)
        return nullptr;
    if (!name || !Ask(m->root, {"open", name}))
        return nullptr;
    return Make(false, name, m->root);
}

// The handle stays live after the service is deleted and must still be closed.
BOOL DeleteService(SC_HANDLE service) {
    const ScObject* s = Find(service, false);
    return s && Ask(s->root, {"delete", s->name});
}

BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv) {
    const ScObject* s = Find(service, false);
    if (!s)
        return FALSE;
    Fields request{"start", s->name};
    // A null argv makes argc irrelevant, and a null argument is sent as an empty string so that
    // those after it keep their places.
    for (DWORD i = 0; argv && i < argc; ++i)
        request.push_back(Text(argv[i]));
    return Ask(s->root, request);
}

namespace {

BOOL StatusRequest(const std::string& root, const Fields& request, LPSERVICE_STATUS status) {
    Fields reply;
    bool ok = Ask(root, request, &reply);
    // Taken before the status is parsed and put back afterwards, so that the caller sees the error
    // of the request itself.
    DWORD error = GetLastError();
    SERVICE_STATUS s{};
    // *status is written even if the request failed, provided the reply carries a readable status;
    // otherwise it keeps its old content.
    if (status && !reply.empty() && winrt::services::StatusFrom(reply[0], s))
        *status = s;
    SetLastError(error);
    return ok;
}

} // namespace

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    const ScObject* s = Find(service, false);
    if (!s || !status) {
        // Without s, Find has already set ERROR_INVALID_HANDLE, which must not be overwritten.
        if (s)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return StatusRequest(s->root, {"control", s->name, std::to_string(control)}, status);
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    const ScObject* s = Find(service, false);
    if (!s || !status) {
        if (s)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return StatusRequest(s->root, {"query", s->name}, status);
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    auto* object = reinterpret_cast<ScObject*>(handle);
    {
        std::lock_guard guard(Lock());
        // Erasing under the lock lets just one of several closing calls reach the delete; the
        // others get ERROR_INVALID_HANDLE. Both kinds of handle are closed here.
        if (!Live().erase(object)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete object;
    return TRUE;
}

DWORD WinRtScmProcessId(void) {
    std::ifstream in(winrt::services::ScmDirectory() + "/pid");
    long pid = 0;
    // Signal 0 delivers nothing and only tests the process. Numbers of 0 or below are refused
    // first, because kill would take them for process groups.
    if (!(in >> pid) || pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0)
        return 0;
    return static_cast<DWORD>(pid);
}

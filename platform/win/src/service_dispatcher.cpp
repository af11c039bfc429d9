// The dispatcher of a service program: the control channel winscm gave it, the service mains it
// starts and the handlers it runs.
#include "keep_forever.h"
#include "service_wire.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using winrt::services::Fields;

// One row of the service table. The dispatcher loop sets started, RegisterServiceCtrlHandlerA the
// handler and SetServiceStatus stopped; neither flag is cleared again, so an entry runs its main
// once.
struct Service {
    std::string name;
    LPSERVICE_MAIN_FUNCTIONA main = nullptr;
    LPHANDLER_FUNCTION handler = nullptr;
    bool started = false, stopped = false;
    std::vector<std::string> args;
    // Points into the strings of args, which must not change once this is filled.
    std::vector<char*> argv;
};

// The process's dispatcher: the original platform has one per service process too.
struct Dispatcher {
    // Guards the services and the sends on the channel. It must not be held while a service main
    // or a handler runs, because these call back into functions that take it.
    std::mutex lock;
    // -1 while no dispatcher runs; the functions below test this.
    int channel = -1;
    int wake = -1; // eventfd: a service stopped
    std::map<std::string, std::unique_ptr<Service>> services;
};

Dispatcher& TheDispatcher() {
    static auto* d = winrt::KeepForever(new Dispatcher);
    return *d;
}

// The caller holds d.lock, so messages from the loop and from service threads do not mix on the
// channel.
void SendLocked(Dispatcher& d, const Fields& fields) {
    if (d.channel >= 0)
        winrt::services::Send(d.channel, fields);
}

// False until a service has started, so the loop does not end before the first start. Services
// never started do not count: with two in the table, one started and stopped is enough.
bool AllStopped(Dispatcher& d) {
    bool any = false;
    for (auto& [name, s] : d.services) {
        if (s->started && !s->stopped)
            return false;
        any = any || s->started;
    }
    return any;
}

} // namespace

// Blocks the calling thread until the started services have stopped or the channel fails. Each
// service main gets a thread of its own, while handlers run on this one.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
    const char* variable = std::getenv(winrt::services::kChannelVariable);
    int channel = variable ? std::atoi(variable) : -1;
    // F_GETFD fails on a number that is no open descriptor, so a stale variable is caught here.
    if (!table || !table[0].lpServiceName || channel < 0 || ::fcntl(channel, F_GETFD) < 0) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    ::fcntl(channel, F_SETFD, FD_CLOEXEC); // programs it starts do not get it
    Dispatcher& d = TheDispatcher();
    {
        std::lock_guard guard(d.lock);
        if (d.channel >= 0) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        d.channel = channel;
        d.wake = ::eventfd(0, EFD_CLOEXEC);
        for (const auto* e = table; e->lpServiceName; ++e) {
            auto s = std::make_unique<Service>();
            s->name = e->lpServiceName;
            s->main = e->lpServiceProc;
            d.services[s->name] = std::move(s);
        }
        // Sent before the loop reads anything, under the same lock that published the channel, so
        // no status message can come before it.
        SendLocked(d, {"hello", std::to_string(::getpid())});
    }
    std::vector<std::thread> mains;
    bool result = true;
    for (;;) {
        pollfd fds[2] = {{channel, POLLIN, 0}, {d.wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno == EINTR)
            continue;
        // Looked at before the channel: once all have stopped, the loop ends without reading
        // further requests.
        if (fds[1].revents) {
            uint64_t n;
            // Resets the eventfd's counter; otherwise poll would return at once for the same stop
            // again.
            [[maybe_unused]] ssize_t r = ::read(d.wake, &n, sizeof n);
            std::lock_guard guard(d.lock);
            if (AllStopped(d))
                break;
            continue;
        }
        Fields message;
        if (!winrt::services::Receive(channel, message)) {
            result = false; // winscm went away
            SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
            break;
        }
        if (message.size() >= 2 && message[0] == "start") {
            std::lock_guard guard(d.lock);
            // An own-process service is started under whatever name it was installed with.
            Service* s = d.services.count(message[1]) ? d.services[message[1]].get()
                                                      : d.services.begin()->second.get();
            // A repeated start is dropped without a second thread.
            if (s->started)
                continue;
            s->started = true;
            // The name comes first, as a service main expects: "start", "spool", "-v" gives argc 2
            // with "spool" and "-v", then the null pointer.
            s->args.assign(message.begin() + 1, message.end());
            for (auto& a : s->args)
                s->argv.push_back(a.data());
            s->argv.push_back(nullptr);
            mains.emplace_back([s] { s->main(static_cast<DWORD>(s->args.size()), s->argv.data()); });
        } else if (message.size() >= 3 && message[0] == "control") {
            LPHANDLER_FUNCTION handler = nullptr;
            {
                std::lock_guard guard(d.lock);
                // The first started service with a handler is the fallback for a name not in the
                // table. The service addressed by name takes precedence below.
                for (auto& [name, s] : d.services)
                    if (s->started && s->handler && !handler)
                        handler = s->handler;
                if (d.services.count(message[1]) && d.services[message[1]]->handler)
                    handler = d.services[message[1]]->handler;
            }
            // Called without the lock, since a handler usually reports through SetServiceStatus.
            // Until it returns, no other message is read.
            if (handler)
                handler(static_cast<DWORD>(std::strtoul(message[2].c_str(), nullptr, 10)));
            std::lock_guard guard(d.lock);
            // Sent even when no handler was found, and only after the handler has returned.
            SendLocked(d, {"done", message[1]});
        }
    }
    // Joined before the channel is closed, because a main may still report its status. This wait
    // also applies when winscm went away.
    for (auto& t : mains)
        t.join();
    std::lock_guard guard(d.lock);
    ::close(d.channel);
    // From here SetServiceStatus sends nothing, RegisterServiceCtrlHandlerA fails, and a
    // dispatcher may be started again.
    d.channel = -1;
    return result ? TRUE : FALSE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR name, LPHANDLER_FUNCTION handler) {
    Dispatcher& d = TheDispatcher();
    std::lock_guard guard(d.lock);
    if (d.channel < 0 || !handler) {
        SetLastError(d.channel < 0 ? ERROR_FAILED_SERVICE_CONTROLLER_CONNECT : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Service* s = nullptr;
    if (name && d.services.count(name))
        s = d.services[name].get();
    // An unknown name falls back to the first started service in name order, which fits a service
    // installed under a name other than the one in its table.
    for (auto& [n, one] : d.services)
        if (!s && one->started)
            s = one.get();
    if (!s) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    s->handler = handler;
    // The handle is the entry's address; SetServiceStatus finds the entry by it.
    return s;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
    Dispatcher& d = TheDispatcher();
    std::lock_guard guard(d.lock);
    Service* s = nullptr;
    // The handle is only compared with the known entries, so a foreign one is refused without
    // being dereferenced.
    for (auto& [n, one] : d.services)
        if (one.get() == handle)
            s = one.get();
    if (!s || !status) {
        SetLastError(s ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Sent before stopped is set and under the same lock, so the final status is on its way before
    // the loop can see AllStopped and finish.
    SendLocked(d, {"status", s->name, winrt::services::StatusText(*status)});
    if (status->dwCurrentState == SERVICE_STOPPED) {
        s->stopped = true;
        // Adds 1 to the eventfd's counter to wake the poll. Stops that come close together may be
        // taken by one read, which loses nothing, as AllStopped goes by the flags.
        uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(d.wake, &one, sizeof one);
    }
    return TRUE;
}

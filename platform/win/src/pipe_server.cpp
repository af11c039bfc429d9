// Listeners and server instances of named pipes.
#include "pipe_server.h"

#include "keep_forever.h"
#include "pipe_path.h"

#include <cerrno>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace winrt::pipes {

// Lets clients of a named pipe reach its server instances over one Unix socket per key.
// PipeServer::Create finds or makes the key's Listener and counts the new instance in; the
// listener's thread accepts a client, reads its two-byte request, hands the socket to a free
// instance through TakeClient and answers with a Greeting. Instances own the listener, which holds
// them weakly, and the last to leave stops the thread. Serve takes lock_ and then an instance's
// stateLock_, so an instance must not hold stateLock_ when it calls Remove.
class Listener : public std::enable_shared_from_this<Listener> {
  public:
    Listener(std::string key, int fd, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD timeout)
        : key_(std::move(key)), fd_(fd), stop_(::eventfd(0, EFD_CLOEXEC)), openMode_(openMode),
          pipeMode_(pipeMode), maxInstances_(maxInstances), timeout_(timeout) {}

    // The listener of key in this process, made and started when there is none.
    static std::shared_ptr<Listener> Get(const std::string& key, DWORD openMode, DWORD pipeMode,
                                         DWORD maxInstances, DWORD timeout, DWORD& error);
    // Counts an instance in: false (ERROR_PIPE_BUSY) when the pipe has all it may have.
    bool Add(const std::shared_ptr<PipeServer>& server);
    // Counts it out; the last one ends the listener and removes its socket.
    void Remove(const PipeServer* server);
    DWORD openMode() const { return openMode_; }

  private:
    void Run();
    void Serve(int client);
    void Stop();

    static std::mutex& RegistryLock() {
        static auto* lock = winrt::KeepForever(new std::mutex);
        return *lock;
    }
    static std::map<std::string, std::weak_ptr<Listener>>& Registry() {
        static auto* map = winrt::KeepForever(new std::map<std::string, std::weak_ptr<Listener>>);
        return *map;
    }

    const std::string key_;
    int fd_;
    // Stop writes to this eventfd and nothing reads it, so it stays readable and Run sees it at
    // its next poll, however late that is.
    int stop_;
    const DWORD openMode_, pipeMode_, maxInstances_, timeout_;
    std::mutex lock_;
    std::vector<std::weak_ptr<PipeServer>> instances_;
    std::thread thread_;
    bool stopped_ = false;
};

namespace {

// Binds a new listening socket for key: a socket file left by a process that ended is replaced;
// one that a live process listens on is not.
int Bind(const std::string& key, DWORD& error) {
    sockaddr_un address;
    socklen_t length;
    if (!SocketAddress(key, address, length)) {
        error = ERROR_INVALID_NAME;
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return -1;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 128) == 0)
            return fd;
        // Only an address in use is worth a second try. The probe hangs up without a word, which a
        // live listener's Serve takes as a failed request and drops.
        if (errno != EADDRINUSE || attempt > 0)
            break;
        int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), length) == 0;
        if (probe >= 0)
            ::close(probe);
        if (live)
            break;
        ::unlink(SocketPath(key).c_str());
    }
    ::close(fd);
    error = ERROR_ACCESS_DENIED;
    return -1;
}

} // namespace

std::shared_ptr<Listener> Listener::Get(const std::string& key, DWORD openMode, DWORD pipeMode,
                                        DWORD maxInstances, DWORD timeout, DWORD& error) {
    // Held through Bind and the insert, so two threads that ask for one key cannot both bind it.
    std::lock_guard guard(RegistryLock());
    // An existing listener keeps the modes, limit and timeout of the call that made it; those
    // passed here are then ignored.
    if (auto existing = Registry()[key].lock())
        return existing;
    int fd = Bind(key, error);
    if (fd < 0)
        return nullptr;
    auto listener = std::make_shared<Listener>(key, fd, openMode, pipeMode, maxInstances, timeout);
    // The thread's own reference keeps the listener alive until Run returns, even after the last
    // instance has gone.
    listener->thread_ = std::thread([listener] { listener->Run(); });
    Registry()[key] = listener;
    return listener;
}

bool Listener::Add(const std::shared_ptr<PipeServer>& server) {
    std::lock_guard guard(lock_);
    // Instances already destroyed must not use up the limit: with a limit of 2 and one of two
    // entries expired, the new one fits.
    std::erase_if(instances_, [](const auto& w) { return w.expired(); });
    if (stopped_ || (maxInstances_ != PIPE_UNLIMITED_INSTANCES && instances_.size() >= maxInstances_)) {
        SetLastError(ERROR_PIPE_BUSY);
        return false;
    }
    instances_.push_back(server);
    return true;
}

void Listener::Remove(const PipeServer* server) {
    {
        std::lock_guard guard(lock_);
        std::erase_if(instances_, [&](const auto& w) {
            auto s = w.lock();
            return !s || s.get() == server;
        });
        if (!instances_.empty() || stopped_)
            return;
        stopped_ = true;
    }
    // Called without lock_: Stop may join the thread, which could be waiting for that lock in
    // Serve.
    Stop();
}

void Listener::Stop() {
    {
        // Leaves the registry before the thread ends, so Get stops handing out this listener; one
        // handed out just before is refused in Add by stopped_.
        std::lock_guard guard(RegistryLock());
        auto it = Registry().find(key_);
        if (it != Registry().end() && it->second.lock().get() == this)
            Registry().erase(it);
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(stop_, &one, sizeof one);
    // Serve can drop the last reference to an instance on the listener's own thread, and the
    // destructor then leads here; a thread cannot join itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach(); // it ends after this client and cleans up
        return;
    }
    thread_.join();
}

void Listener::Run() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || fds[1].revents)
            break;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            Serve(client);
    }
    ::unlink(SocketPath(key_).c_str());
    ::close(fd_);
    ::close(stop_);
}

void Listener::Serve(int client) {
    Greeting greeting{'B', static_cast<uint8_t>(openMode_ & PIPE_ACCESS_DUPLEX),
                      static_cast<uint8_t>(pipeMode_ & PIPE_TYPE_MESSAGE), 0, timeout_};
    ucred peer{};
    socklen_t size = sizeof peer;
    timeval limit{5, 0}; // a client that says nothing does not hold the pipe up
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char request[2] = {};
    // The socket keeps packet boundaries, so one recv gets the whole request; fewer than two
    // bytes, a hang-up or the time limit end the client here.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        ::recv(client, request, sizeof request, 0) != sizeof request) {
        ::close(client);
        return;
    }
    // The limit was for the request alone; the same socket goes on to carry the pipe.
    limit = timeval{0, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::shared_ptr<PipeServer> free;
    {
        std::lock_guard guard(lock_);
        // The oldest listening instance gets the client; the reference taken keeps it alive after
        // lock_ is released.
        for (auto& w : instances_) {
            auto s = w.lock();
            if (s && s->Free()) {
                free = std::move(s);
                break;
            }
        }
    }
    // Directions are named from the server's side: on a pipe opened with PIPE_ACCESS_INBOUND
    // alone, a client's kWantRead is refused and its kWantWrite passes.
    bool allowed = (!(request[1] & kWantRead) || (openMode_ & PIPE_ACCESS_OUTBOUND)) &&
                   (!(request[1] & kWantWrite) || (openMode_ & PIPE_ACCESS_INBOUND));
    if (peer.uid != ::getuid() || !allowed) {
        greeting.mark = 'D'; // the instance's user stands for every account the pipe admits
    } else if (request[0] == kAskFree) {
        greeting.mark = free ? 'F' : 'B';
    } else if (request[0] == kConnect && free) {
        greeting.mark = 'Y';
    }
    // Connected before the client hears so: its first write finds the instance taken.
    if (greeting.mark == 'Y')
        free->TakeClient(client);
    SendPacket(client, greeting.mark, &greeting.access, sizeof greeting - 1);
    // After 'Y' the instance has the descriptor, so closing it here would cut the new connection.
    if (greeting.mark != 'Y')
        ::close(client);
}

std::shared_ptr<PipeServer> PipeServer::Create(const std::string& key, DWORD openMode, DWORD pipeMode,
                                               DWORD maxInstances, DWORD defaultTimeout) {
    DWORD error = ERROR_SUCCESS;
    auto listener = Listener::Get(key, openMode, pipeMode, maxInstances, defaultTimeout, error);
    if (!listener) {
        SetLastError(error);
        return nullptr;
    }
    auto server = std::make_shared<PipeServer>(listener, openMode, pipeMode);
    if (!listener->Add(server))
        return nullptr;
    return server;
}

PipeServer::PipeServer(std::shared_ptr<Listener> listener, DWORD openMode, DWORD pipeMode)
    : PipeEnd((openMode & FILE_FLAG_OVERLAPPED) != 0, (pipeMode & PIPE_READMODE_MESSAGE) != 0,
              (openMode & PIPE_ACCESS_INBOUND) != 0, (openMode & PIPE_ACCESS_OUTBOUND) != 0),
      listener_(std::move(listener)), overlapped_((openMode & FILE_FLAG_OVERLAPPED) != 0) {}

PipeServer::~PipeServer() {
    if (listener_)
        listener_->Remove(this);
}

bool PipeServer::Free() const {
    std::lock_guard guard(stateLock_);
    return state_ == State::Listening;
}

void PipeServer::TakeClient(int fd) {
    Attach(fd);
    std::lock_guard guard(stateLock_);
    state_ = State::Connected;
    if (pendingConnect_)
        Complete(pendingConnect_, ERROR_SUCCESS, 0);
    pendingConnect_ = nullptr;
    connected_.notify_all();
}

BOOL PipeServer::Connect(OVERLAPPED* overlapped) {
    std::unique_lock held(stateLock_);
    // A new instance listens from the start, so a client may be in before the first Connect; after
    // Disconnect only this step lets clients in again.
    if (state_ == State::Disconnected)
        state_ = State::Listening;
    if (state_ == State::Connected) {
        if (overlapped && overlapped_)
            Complete(overlapped, ERROR_PIPE_CONNECTED, 0);
        SetLastError(ERROR_PIPE_CONNECTED);
        return FALSE;
    }
    if (state_ != State::Listening) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (overlapped && overlapped_) {
        // Still under stateLock_, so TakeClient cannot run before the request is recorded. It ends
        // once, through TakeClient, CancelConnect or HandleClosed, which each clear
        // pendingConnect_.
        Start(overlapped);
        pendingConnect_ = overlapped;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    connected_.wait(held, [&] { return state_ != State::Listening; });
    if (state_ != State::Connected) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    return TRUE;
}

BOOL PipeServer::Disconnect() {
    {
        std::lock_guard guard(stateLock_);
        if (state_ != State::Connected) {
            SetLastError(ERROR_PIPE_NOT_CONNECTED);
            return state_ == State::Disconnected ? TRUE : FALSE;
        }
        state_ = State::Disconnected;
    }
    Attach(-1);
    return TRUE;
}

void PipeServer::CancelConnect() {
    std::lock_guard guard(stateLock_);
    if (pendingConnect_)
        Complete(pendingConnect_, ERROR_OPERATION_ABORTED, 0);
    pendingConnect_ = nullptr;
}

void PipeServer::HandleClosed() {
    {
        std::lock_guard guard(stateLock_);
        // Closed comes first, so Free turns clients away and a waiting Connect wakes to fail
        // before the base class and the listener are told.
        state_ = State::Closed;
        if (pendingConnect_)
            Complete(pendingConnect_, ERROR_OPERATION_ABORTED, 0);
        pendingConnect_ = nullptr;
        connected_.notify_all();
    }
    PipeEnd::HandleClosed();
    // Moving listener_ out leaves it null, so the destructor does not count the instance out
    // again, and the local reference lasts through Remove.
    if (auto listener = std::move(listener_))
        listener->Remove(this);
}

DWORD PipeServer::NotConnectedError() const {
    std::lock_guard guard(stateLock_);
    switch (state_) {
    case State::Listening:
        return ERROR_PIPE_LISTENING;
    case State::Disconnected:
        return ERROR_PIPE_NOT_CONNECTED;
    // Connected lands here as well: the state stays so when the client hangs up, until Disconnect
    // or HandleClosed.
    default:
        return ERROR_BROKEN_PIPE;
    }
}

} // namespace winrt::pipes

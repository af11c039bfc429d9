// Connections between COM processes: one listening Unix-domain socket per process at
// <root>/com/<pid>, one outgoing connection per peer, a reader thread per connection.  A caller
// waits for its reply in its thread queue, so calls for its apartment (callbacks) run meanwhile.
#include "com_proxy.h"
#include "file_mapping.h"
#include "handle_table.h"
#include "root.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace winrt::com {
namespace {

class Connection;

// One waiting call. It lives on the stack of Invoke or SendMapping while Net::pending holds its
// address, so the entry must leave the map before that function returns. Deliver or
// Connection::Closed fills it in, holding the net lock and then the waiter's queue lock.
struct Pending {
    std::shared_ptr<ThreadQueue> waiter;
    // Only compared by address, never followed. The caller holds a shared_ptr to the connection
    // for the whole wait, so the address cannot be reused by a newer connection meanwhile.
    Connection* via = nullptr; // nullptr: a call within this process
    bool done = false;
    HRESULT hr = S_OK;
    std::vector<uint8_t> body;
    std::vector<ObjectRef> refs;
};

// State shared by callers, reader threads and the accept thread, guarded by lock. Where a queue
// lock is needed too, the net lock is taken first.
struct Net {
    std::mutex lock;
    std::map<uint32_t, std::shared_ptr<Connection>> outgoing;
    // Counts both directions: a peer we called and that also called us has 2. Closing one leaves 1
    // and its references stand; closing the other reaches 0 and HolderGone runs.
    std::map<uint32_t, int> live; // open connections per peer
    std::map<uint32_t, Pending*> pending;
    int listenFd = -1;
    std::string listenPath;
    pid_t listenPid = 0; // a forked copy must not take over its parent's socket
    std::atomic<uint32_t> nextCall{1};
    // As on the original platform, a process that sets nothing checks its callers.
    DWORD authnLevel = RPC_C_AUTHN_LEVEL_CONNECT;
    bool securityFixed = false;
};

Net& TheNet() {
    // Allocated once and never destroyed, because detached reader and accept threads may still use
    // it while the process exits.
    static Net* net = new Net;
    return *net;
}

// Hands a result to the caller waiting under callId and wakes it. The references in refs pass to
// the waiter, or are dropped when nobody waits under that number.
void Deliver(uint32_t callId, HRESULT hr, std::vector<uint8_t> body, std::vector<ObjectRef> refs) {
    Net& n = TheNet();
    std::shared_ptr<ThreadQueue> waiter;
    {
        std::lock_guard guard(n.lock);
        auto it = n.pending.find(callId);
        if (it == n.pending.end()) {
            for (const ObjectRef& r : refs)
                DropRef(r);
            return;
        }
        Pending* p = it->second;
        // Copied because the Pending may vanish as soon as the net lock is released; the Wake
        // below can then rely only on this shared_ptr.
        waiter = p->waiter;
        std::lock_guard q(waiter->Lock());
        p->hr = hr;
        p->body = std::move(body);
        p->refs = std::move(refs);
        p->done = true;
    }
    waiter->Wake();
}

// A socket address for path; a path too long for sun_path goes through /proc/self/fd of its
// directory, which stays open for the process's life.
bool Address(const std::string& path, sockaddr_un* address, socklen_t* length) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::string use = path;
    // A path must leave room for its terminating zero, which the memset above supplies. With
    // Linux's 108-byte sun_path, 107 characters fit directly and 108 take the detour.
    if (use.size() >= sizeof address->sun_path) {
        static std::mutex lock;
        static std::map<std::string, int>* dirs = new std::map<std::string, int>;
        std::string dir = path.substr(0, path.rfind('/'));
        std::lock_guard guard(lock);
        // A new entry starts at 0 and a failed open leaves -1, so both count as not yet open and
        // the next call tries again.
        int& fd = (*dirs)[dir];
        if (fd <= 0)
            fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        // Only the last component is kept: with the directory open as descriptor 7, a long path
        // ending in /com/42 becomes /proc/self/fd/7/42.
        use = "/proc/self/fd/" + std::to_string(fd) + path.substr(path.rfind('/'));
        if (use.size() >= sizeof address->sun_path)
            return false;
    }
    std::memcpy(address->sun_path, use.c_str(), use.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + use.size() + 1);
    return true;
}

// Gives an empty string when there is no root; callers test for that before they build an address.
std::string SocketPath(uint32_t pid) {
    std::string dir = ComDirectory();
    return dir.empty() ? dir : dir + "/" + std::to_string(pid);
}

// One stream socket to a peer process. The outgoing map, the reader thread and reply routes share
// ownership, and the descriptor closes when the last of them lets go. Frames of either direction
// can travel on it, so a callee replies over the connection that brought the call.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(int fd, uint32_t peer) : fd_(fd), peer_(peer) {}
    ~Connection() { ::close(fd_); }
    uint32_t peer() const { return peer_; }
    bool dead() const { return dead_; }

    // false when the peer is gone.
    bool Send(const Frame& frame, int passFd = -1) {
        std::vector<uint8_t> bytes = EncodeFrame(frame);
        // Held for the whole frame: a frame may take several sendmsg calls, and bytes from another
        // thread in between would destroy the framing for the peer.
        std::lock_guard guard(writeLock_);
        if (dead_)
            return false;
        size_t sent = 0;
        while (sent < bytes.size()) {
            msghdr msg{};
            iovec io{bytes.data() + sent, bytes.size() - sent};
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
            // The descriptor goes with the first bytes only. After an interrupted call sent is
            // still 0 and it is attached again; after a partial write it has already gone and must
            // not be sent twice. The caller keeps its own copy open.
            if (passFd >= 0 && sent == 0) {
                msg.msg_control = control;
                msg.msg_controllen = sizeof control;
                cmsghdr* c = CMSG_FIRSTHDR(&msg);
                c->cmsg_level = SOL_SOCKET;
                c->cmsg_type = SCM_RIGHTS;
                c->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
            }
            // MSG_NOSIGNAL turns a write to a closed socket into an error return instead of a
            // SIGPIPE that could end the process.
            ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // The peer closed its end (it ended) without our reader having seen it yet.
    bool PeerClosed() {
        pollfd p{fd_, POLLRDHUP, 0};
        return dead_ || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)));
    }

    void Start() {
        // The thread owns a reference, so the connection outlives its read loop. The object must
        // already be held by a shared_ptr and counted in Net::live, since Closed may run at once
        // and takes one off that count.
        auto self = shared_from_this();
        std::thread([self] { self->ReadLoop(); }).detach();
    }

  private:
    // Fills data completely or returns false on end of stream or error. The first descriptor that
    // arrives goes to *receivedFd, which must start at -1; further ones are closed so that they do
    // not leak.
    bool ReadExactly(void* data, size_t size, int* receivedFd) {
        auto* p = static_cast<uint8_t*>(data);
        size_t got = 0;
        while (got < size) {
            msghdr msg{};
            iovec io{p + got, size - got};
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                    continue;
                // The header's length includes the aligned header itself, so that is taken off
                // first: 8 bytes of payload with 4-byte ints mean two descriptors.
                size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                    if (receivedFd && *receivedFd < 0)
                        *receivedFd = fd;
                    else
                        ::close(fd);
                }
            }
            got += static_cast<size_t>(n);
        }
        return true;
    }

    void ReadLoop() {
        for (;;) {
            uint32_t length = 0;
            // Declared outside both reads because the sender attaches the descriptor to the start
            // of the frame, so it normally arrives with the length and must survive until the body
            // is read.
            int fd = -1;
            // The length is checked before the buffer is allocated, so a bad prefix cannot ask for
            // more than kMaxFrame bytes.
            if (!ReadExactly(&length, 4, &fd) || length == 0 || length > kMaxFrame) {
                if (fd >= 0)
                    ::close(fd);
                break;
            }
            std::vector<uint8_t> data(length);
            Frame frame;
            if (!ReadExactly(data.data(), length, &fd) || !DecodeFrame(data.data(), data.size(), &frame)) {
                if (fd >= 0)
                    ::close(fd);
                break; // a peer that breaks the form is cut off
            }
            Handle(std::move(frame), fd);
        }
        Closed();
    }

    // Runs on the reader thread and takes ownership of fd. Only a Mapping frame uses a descriptor;
    // the other kinds close it. Calls are handed to another thread, which leaves this one free to
    // read on while they run.
    void Handle(Frame frame, int fd) {
        switch (frame.kind) {
        case FrameKind::Call:
            if (fd >= 0)
                ::close(fd);
            DispatchIncoming(std::move(frame), shared_from_this());
            break;
        case FrameKind::Reply:
            if (fd >= 0)
                ::close(fd);
            Deliver(frame.callId, frame.hr, std::move(frame.body), std::move(frame.refs));
            break;
        case FrameKind::Release:
            if (fd >= 0)
                ::close(fd);
            // The holder is the connection's peer, not a value from the frame, so a process gives
            // back references counted under its own id only.
            ReleaseExport(frame.objectId, peer_, frame.count);
            break;
        case FrameKind::Mapping:
            TakeMapping(frame, fd);
            break;
        }
    }

    // Turns a received descriptor into a handle of this process and replies with its value. The
    // reply goes out on failure too, since the sender is waiting in SendMapping; its body is then
    // empty and only hr counts. A claimed size of 8192 over a file of 4096 bytes gives E_HANDLE.
    void TakeMapping(const Frame& frame, int fd) {
        Frame reply;
        reply.kind = FrameKind::Reply;
        reply.callId = frame.callId;
        ComWriter out;
        struct stat st {};
        // The size the sender claims must be there: a view past the memory's end would fault.
        if (fd < 0 || frame.size == 0 || ::fstat(fd, &st) != 0 ||
            frame.size > static_cast<uint64_t>(st.st_size)) {
            reply.hr = E_HANDLE;
            if (fd >= 0)
                ::close(fd);
        } else {
            auto mapping = std::make_shared<MappingObject>(NamedObject(), fd, frame.size, frame.writable);
            out.PutU64(reinterpret_cast<uint64_t>(AddHandle(std::move(mapping))));
        }
        reply.body = out.Bytes();
        Send(reply);
    }

    void Closed();

    int fd_;
    uint32_t peer_;
    std::mutex writeLock_;
    std::atomic<bool> dead_{false};

  public:
    static void DispatchIncoming(Frame frame, std::shared_ptr<Connection> via);
};

// Last step of the reader thread: stops further sends, fails the calls still waiting on this
// connection and, if it was the peer's last one, gives up what the peer held.
void Connection::Closed() {
    {
        // Must come before the sweep of pending calls. A caller registers first and sends
        // afterwards: if it registered before the sweep, the sweep fails its call; if later, its
        // Send finds dead_ set and returns false. Swapping the two steps could leave a caller
        // waiting forever.
        std::lock_guard guard(writeLock_);
        dead_ = true;
    }
    Net& n = TheNet();
    bool gone = false;
    std::vector<std::shared_ptr<ThreadQueue>> wake;
    {
        std::lock_guard guard(n.lock);
        auto out = n.outgoing.find(peer_);
        // ConnectionTo may already have put a newer connection under this pid; that one must stay.
        if (out != n.outgoing.end() && out->second.get() == this)
            n.outgoing.erase(out);
        // The count includes accepted connections, so losing only the outgoing one does not drop
        // the references of a peer that is still connected.
        gone = --n.live[peer_] <= 0;
        if (gone)
            n.live.erase(peer_);
        for (auto& [id, p] : n.pending) {
            // A call whose reply has already arrived keeps its result even though the connection
            // ended before the caller woke.
            if (p->via != this || p->done)
                continue;
            std::lock_guard q(p->waiter->Lock());
            p->hr = RPC_S_CALL_FAILED_HR;
            p->done = true;
            wake.push_back(p->waiter);
        }
    }
    // Waking and HolderGone come after the net lock is released, so neither runs with it held.
    for (auto& w : wake)
        w->Wake();
    if (gone)
        HolderGone(peer_);
}

// Where a call's reply goes: back over its connection, or to a waiter of this process.
struct ReplyRoute {
    // Empty for a call within this process. Otherwise it keeps the connection alive until the
    // reply has been sent, even if the reader has ended.
    std::shared_ptr<Connection> via;
    // The process id under which interfaces in the reply are exported.
    uint32_t holder;
    void Reply(uint32_t callId, HRESULT hr, const ComWriter& out) const {
        // Exporting comes before sending, because the references must be counted before the
        // receiver can use or release them. If the send fails, nobody will release them, so one
        // count per reference is taken back below.
        std::vector<ObjectRef> refs = ExportInterfaces(out, holder);
        if (!via) {
            Deliver(callId, hr, out.Bytes(), std::move(refs));
            return;
        }
        Frame reply;
        reply.kind = FrameKind::Reply;
        reply.callId = callId;
        reply.hr = hr;
        reply.body = out.Bytes();
        reply.refs = refs;
        if (!via->Send(reply)) {
            for (const ObjectRef& r : refs)
                ReleaseExport(r.objectId, holder, 1);
        }
    }
};

// Executes one call on the thread chosen by Dispatch and replies. It owns one reference to object,
// which is null for service calls (object id 0), and gives it up on the way out.
void RunCall(const Frame& frame, const ReplyRoute& route, IUnknown* object) {
    ComReader args(frame.body.data(), frame.body.size(), frame.refs);
    ComWriter out;
    HRESULT hr = S_OK;
    if (frame.objectId == 0) {
        hr = ServiceCall(frame.method, args, out);
    } else if (frame.iid == IID_IUnknown && frame.method == kQueryInterface) {
        // QueryInterface is answered here rather than by a stub. The requested interface travels
        // in the reply's interface list, and the reference obtained from the object is released
        // once the writer has it.
        IID iid = args.GetGuid();
        void* itf = nullptr;
        hr = args.Ok() ? object->QueryInterface(iid, &itf) : RPC_X_BAD_STUB_DATA_HR;
        if (SUCCEEDED(hr)) {
            out.PutInterface(iid, static_cast<IUnknown*>(itf));
            static_cast<IUnknown*>(itf)->Release();
        }
    } else if (frame.iid == IID_IUnknown && frame.method == kAddRefFor) {
        // The holder comes from the arguments, not from the connection, so one process can have a
        // reference counted for another. Bad arguments and an unknown object both give
        // RPC_E_DISCONNECTED.
        uint32_t holder = args.GetU32();
        hr = args.Ok() && AddExportRef(frame.objectId, holder) ? S_OK : RPC_E_DISCONNECTED;
    } else {
        hr = InvokeStub(frame.iid, object, frame.method, args, out);
    }
    // Released before the reply goes out, so this call's own reference no longer keeps the object
    // alive when the caller continues.
    if (object)
        object->Release();
    route.Reply(frame.callId, hr, out);
}

// Chooses the thread for a call: the object's apartment if it has one, otherwise a new thread.
// Each way out leads to one reply, since the caller is blocked until one comes.
void Dispatch(Frame frame, ReplyRoute route) {
    IUnknown* object = nullptr;
    std::shared_ptr<ThreadQueue> apartment;
    if (frame.objectId == 0) {
        apartment = ServiceApartment();
    } else if (!FindExport(frame.objectId, frame.iid, &object, &apartment)) {
        // Take over (and so release) the references that came with the call.
        ComReader dropped(nullptr, 0, std::move(frame.refs));
        ComWriter none;
        route.Reply(frame.callId, RPC_E_DISCONNECTED, none);
        return;
    }
    // Shared rather than moved into the closure, because the path for a refused post still needs
    // the frame's references and call id.
    auto shared = std::make_shared<Frame>(std::move(frame));
    auto run = [shared, route, object] { RunCall(*shared, route, object); };
    if (!apartment) {
        std::thread(run).detach();
    } else if (!apartment->PostCall(run)) {
        // The object's thread has ended.  For the activation service that is a server stopping
        // after a caller read its class file: the caller starts another.
        if (object)
            object->Release();
        ComReader dropped(nullptr, 0, std::move(shared->refs));
        ComWriter none;
        route.Reply(shared->callId, shared->objectId == 0 ? CO_E_SERVER_STOPPING : RPC_E_DISCONNECTED, none);
    }
}

void Connection::DispatchIncoming(Frame frame, std::shared_ptr<Connection> via) {
    // Read before via is moved from in the next statement.
    uint32_t holder = via->peer();
    Dispatch(std::move(frame), ReplyRoute{std::move(via), holder});
}

// Counts an accepted connection. It must run before Start; otherwise a peer that hangs up at once
// would be uncounted before it was counted. ConnectionTo does the same for outgoing ones under its
// own lock.
void Track(const std::shared_ptr<Connection>& c) {
    Net& n = TheNet();
    std::lock_guard guard(n.lock);
    ++n.live[c->peer()];
}

void AcceptLoop(int listenFd) {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern a single attempt or a passing shortage, so the loop goes on;
            // any other error ends the thread.
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        // The kernel supplies these credentials, so the peer's pid, used later as the holder of
        // references, does not depend on what the peer says.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            ::close(fd);
            continue;
        }
        Net& n = TheNet();
        DWORD level;
        {
            std::lock_guard guard(n.lock);
            // Read anew for each connection, so a level set later applies to connections accepted
            // from then on but not to those already open.
            level = n.authnLevel;
        }
        // The instance's user stands for local system and the administrators of the default list.
        if (level >= RPC_C_AUTHN_LEVEL_CONNECT && cred.uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        auto c = std::make_shared<Connection>(fd, static_cast<uint32_t>(cred.pid));
        Track(c);
        c->Start();
    }
}

// The outgoing connection to pid: nullptr when it cannot be reached.
std::shared_ptr<Connection> ConnectionTo(uint32_t pid) {
    Net& n = TheNet();
    {
        std::lock_guard guard(n.lock);
        auto it = n.outgoing.find(pid);
        if (it != n.outgoing.end()) {
            // A cached connection is probed first, since its process may have ended before the
            // reader noticed. When the entry is erased, the reader still holds the connection, and
            // its Closed corrects the live count.
            if (!it->second->PeerClosed())
                return it->second;
            n.outgoing.erase(it);
        }
    }
    std::string path = SocketPath(pid);
    sockaddr_un address;
    socklen_t length = 0;
    if (path.empty() || !Address(path, &address, &length))
        return nullptr;
    // Socket and connect run without the net lock, so a slow peer does not hold up other calls.
    // The map must therefore be checked again before the new connection is entered.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    } while (rc != 0 && errno == EINTR);
    ucred cred{};
    socklen_t len = sizeof cred;
    // The socket's name says which process it is; the credentials must agree.
    if (rc != 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        static_cast<uint32_t>(cred.pid) != pid) {
        ::close(fd);
        return nullptr;
    }
    auto c = std::make_shared<Connection>(fd, pid);
    {
        std::lock_guard guard(n.lock);
        auto it = n.outgoing.find(pid);
        // The losing connection was neither counted nor started, so dropping it just closes its
        // descriptor and needs no correction of the live count.
        if (it != n.outgoing.end() && !it->second->dead())
            return it->second; // another thread connected meanwhile; ours closes
        n.outgoing[pid] = c;
        // Counted under the same lock as the insertion and before Start, so the reader cannot take
        // the count down first.
        ++n.live[pid];
        n.securityFixed = true;
    }
    c->Start();
    return c;
}

// Blocks until p is done while the thread's queue keeps running calls, then returns the call's
// result. References in the reply move to reply, or are released if the caller passed null.
HRESULT Await(uint32_t callId, Pending& p, ComReader* reply) {
    p.waiter->PumpUntil([&p] { return p.done; });
    Net& n = TheNet();
    {
        // Deliver and Closed write to p under this lock. Once it has been taken and the entry
        // erased, neither can still be touching p, and the caller may let it go out of scope.
        std::lock_guard guard(n.lock);
        n.pending.erase(callId);
    }
    if (reply)
        *reply = ComReader(p.body.data(), p.body.size(), std::move(p.refs));
    else
        ComReader(p.body.data(), p.body.size(), std::move(p.refs)); // releases what came back
    return p.hr;
}

// Must come before the frame is sent or dispatched, because the reply can arrive before the send
// returns. The counter may wrap: after 4294967295 comes 0, which is skipped, and then 1, unless a
// long call still uses it.
uint32_t Register(Pending& p) {
    Net& n = TheNet();
    std::lock_guard guard(n.lock);
    uint32_t id;
    do {
        id = n.nextCall++;
    } while (id == 0 || n.pending.count(id));
    n.pending[id] = &p;
    return id;
}

// For a call whose frame could not be sent: its Pending is about to leave the stack, so its
// address must leave the map first.
void Unregister(uint32_t callId) {
    Net& n = TheNet();
    std::lock_guard guard(n.lock);
    n.pending.erase(callId);
}

} // namespace

uint32_t SelfPid() {
    return static_cast<uint32_t>(::getpid());
}

// Creates the directory on demand with access for its owner only. The result of mkdir is not
// checked, as the directory usually exists; a real failure shows up later when a socket is bound
// or connected.
std::string ComDirectory() {
    std::string root = Root();
    if (root.empty())
        return root;
    std::string dir = root + "/com";
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

void SetAuthenticationLevel(DWORD level) {
    Net& n = TheNet();
    std::lock_guard guard(n.lock);
    // The default level is stored as the connect level, so AcceptLoop can compare numbers without
    // a special case.
    n.authnLevel = level == RPC_C_AUTHN_LEVEL_DEFAULT ? RPC_C_AUTHN_LEVEL_CONNECT : level;
    n.securityFixed = true;
}

bool SecurityFixed() {
    Net& n = TheNet();
    std::lock_guard guard(n.lock);
    // AnythingExported runs with the net lock held; it must not call back into functions here that
    // take this lock.
    return n.securityFixed || AnythingExported();
}

// Makes this process reachable under its pid and starts the accept thread; repeated calls return
// early. All of it happens under the net lock, so two threads cannot both bind.
bool EnsureListening() {
    Net& n = TheNet();
    std::lock_guard guard(n.lock);
    std::string path = SocketPath(SelfPid());
    // A process whose root moved (a test's next instance) listens under the new root as well.
    if (n.listenFd >= 0 && n.listenPid == ::getpid() && n.listenPath == path)
        return true;
    n.securityFixed = true;
    sockaddr_un address;
    socklen_t length = 0;
    if (path.empty() || !Address(path, &address, &length))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ::unlink(path.c_str()); // left by an earlier process of the same id
    // Bind fails if the file exists, which is why the unlink comes first.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return false;
    }
    n.listenFd = fd;
    n.listenPath = path;
    n.listenPid = ::getpid();
    std::thread([fd] { AcceptLoop(fd); }).detach();
    return true;
}

// Makes one call and waits for its result. A call to this process takes the same path through
// Dispatch, so it still runs in the object's apartment, but without a socket.
HRESULT Invoke(uint32_t pid, uint64_t objectId, REFIID iid, uint32_t method, const ComWriter& args,
               ComReader* reply) {
    Pending p;
    p.waiter = CurrentQueue();
    Frame frame;
    frame.kind = FrameKind::Call;
    frame.objectId = objectId;
    frame.iid = iid;
    frame.method = method;
    frame.body = args.Bytes();
    if (pid == SelfPid()) {
        frame.refs = ExportInterfaces(args, pid);
        // Kept in a local because frame is moved into Dispatch before Await needs the number.
        uint32_t callId = Register(p);
        frame.callId = callId;
        Dispatch(std::move(frame), ReplyRoute{nullptr, pid});
        return Await(callId, p, reply);
    }
    // Connecting and listening come before ExportInterfaces, so the early returns have no exported
    // references to undo.
    std::shared_ptr<Connection> c = ConnectionTo(pid);
    if (!c)
        return RPC_S_SERVER_UNAVAILABLE_HR;
    // Callbacks into our objects need our socket.
    if (!args.Interfaces().empty() && !EnsureListening())
        return E_FAIL;
    frame.refs = ExportInterfaces(args, pid);
    p.via = c.get();
    frame.callId = Register(p);
    if (!c->Send(frame)) {
        Unregister(frame.callId);
        // The peer never took these references over, so the one count that each gained from the
        // export is given back here.
        for (const ObjectRef& r : frame.refs)
            ReleaseExport(r.objectId, pid, 1);
        return RPC_S_SERVER_UNAVAILABLE_HR;
    }
    return Await(frame.callId, p, reply);
}

// Gives back count references to an object of another process. No reply is awaited and the result
// of the send is ignored: if the owner has ended, there is nothing left to release.
void SendRelease(uint32_t pid, uint64_t objectId, uint32_t count) {
    if (pid == SelfPid()) {
        ReleaseExport(objectId, pid, count);
        return;
    }
    std::shared_ptr<Connection> c;
    {
        Net& n = TheNet();
        std::lock_guard guard(n.lock);
        auto it = n.outgoing.find(pid);
        if (it != n.outgoing.end())
            c = it->second;
    }
    if (!c)
        c = ConnectionTo(pid);
    if (!c)
        return; // the owner is gone, and its objects with it
    Frame frame;
    frame.kind = FrameKind::Release;
    frame.objectId = objectId;
    frame.count = count;
    c->Send(frame);
}

// Passes a file descriptor to another process and returns the handle value that is valid there, or
// 0 on failure. The caller keeps ownership of fd. The thread waits as in Invoke, so calls for its
// apartment may run meanwhile.
uint64_t SendMapping(uint32_t pid, int fd, uint64_t size, bool writable) {
    std::shared_ptr<Connection> c = ConnectionTo(pid);
    if (!c)
        return 0;
    Pending p;
    p.waiter = CurrentQueue();
    p.via = c.get();
    Frame frame;
    frame.kind = FrameKind::Mapping;
    frame.size = size;
    frame.writable = writable;
    frame.callId = Register(p);
    if (!c->Send(frame, fd)) {
        Unregister(frame.callId);
        return 0;
    }
    ComReader reply;
    if (FAILED(Await(frame.callId, p, &reply)))
        return 0;
    uint64_t handle = reply.GetU64();
    // A reply too short to hold the handle leaves the reader not Ok, and the value read is
    // discarded.
    return reply.Ok() ? handle : 0;
}

} // namespace winrt::com

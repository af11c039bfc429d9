// Reads, writes and overlapped completion of pipe ends.
#include "pipe_end.h"
#include <sys/ioctl.h>

#include "winrt/synchapi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace winrt::pipes {
namespace {

// Moves messages over the pipe's socket, one packet each, and reports overlapped results. Write
// sends in the calling thread; Read first tries without blocking and, if an overlapped read finds
// nothing, starts a thread that runs ReadNow again with waiting on. lock_ guards the socket number
// and the list of those threads, while readLock_ keeps reads apart. Cancel wakes the threads
// through the eventfd and joins them, which has to happen before the socket is closed under them.
constexpr char kData = 'M';

DWORD Finish(DWORD error, DWORD* out, DWORD bytes) {
    if (out)
        *out = bytes;
    return error;
}

// Waits until fd is readable or cancel is signalled: false when cancelled.
bool AwaitReadable(int fd, int cancel) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel, POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // Cancelling is looked at first, so a cancelled read leaves a waiting message in the
        // queue. A hang-up also ends the poll and returns true; the recv that follows then finds
        // the end.
        if (fds[1].revents)
            return false;
        return true;
    }
}

} // namespace

// The order matters: the count first, then the status with release, then the event, so a woken
// waiter finds both fields filled.
void Complete(OVERLAPPED* overlapped, DWORD error, DWORD bytes) {
    overlapped->InternalHigh = bytes;
    __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(error), __ATOMIC_RELEASE);
    if (overlapped->hEvent)
        SetEvent(overlapped->hEvent);
}

void Start(OVERLAPPED* overlapped) {
    overlapped->InternalHigh = 0;
    __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(ERROR_IO_PENDING), __ATOMIC_RELEASE);
    if (overlapped->hEvent)
        ResetEvent(overlapped->hEvent);
}

int SendPacket(int fd, char mark, const void* data, size_t size) {
    iovec parts[2] = {{&mark, 1}, {const_cast<void*>(data), size}};
    msghdr message{};
    message.msg_iov = parts;
    // An empty message still sends its mark, a packet of 1 byte. The reader can therefore take a
    // length of 0 as the peer's end.
    message.msg_iovlen = size ? 2 : 1;
    for (;;) {
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n >= 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

PipeEnd::PipeEnd(bool overlapped, bool messageRead, bool mayRead, bool mayWrite)
    : overlapped_(overlapped), messageRead_(messageRead), mayRead_(mayRead), mayWrite_(mayWrite),
      cancel_(::eventfd(0, EFD_CLOEXEC)) {}

PipeEnd::~PipeEnd() {
    // Reading threads use this object and both descriptors, so they must be gone before anything
    // is closed.
    Cancel();
    if (fd_ >= 0)
        ::close(fd_);
    if (cancel_ >= 0)
        ::close(cancel_);
}

int PipeEnd::fd() const {
    std::lock_guard guard(lock_);
    return fd_;
}

void PipeEnd::Attach(int fd) {
    // Called before taking lock_, which Cancel locks itself. Closing the old socket with a read
    // still running could let that read hit a new descriptor with the same number.
    Cancel();
    std::lock_guard guard(lock_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    // Bytes left from the former peer must not reach reads on the new connection.
    rest_.clear();
}

void PipeEnd::Cancel() {
    std::vector<Pending> threads;
    {
        std::lock_guard guard(lock_);
        // Taking the whole list out means each thread is joined by one caller only. With no
        // threads the eventfd is left alone, so no stale signal remains.
        threads.swap(pending_);
        if (threads.empty())
            return;
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(cancel_, &one, sizeof one);
    // One write wakes them all, as the eventfd stays readable until it is read. A thread cannot
    // join itself, so one that gets here is detached.
    for (auto& p : threads)
        if (p.thread.get_id() != std::this_thread::get_id())
            p.thread.join();
        else
            p.thread.detach();
    // Drained only after the joins: earlier, a thread could miss the signal; not at all, and the
    // next waiting read would end as aborted.
    uint64_t drained;
    [[maybe_unused]] ssize_t r = ::read(cancel_, &drained, sizeof drained);
}

void PipeEnd::HandleClosed() {
    Cancel();
    std::lock_guard guard(lock_);
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR); // the peer sees the end now, not when the last reference goes
}

void PipeEnd::JoinFinished() {
    // Threads that completed hold nothing: joining them keeps the list short.
    std::lock_guard guard(lock_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        // The flag is the thread's last act, so the join returns almost at once although lock_ is
        // held.
        if (it->done->load()) {
            it->thread.join();
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

DWORD PipeEnd::ReadNow(int fd, void* buffer, DWORD count, DWORD* read, bool wait) {
    // Held for the whole read, waiting included, so no other read can take the packet between the
    // peek and the receive.
    std::lock_guard one(readLock_);
    char* out = static_cast<char*>(buffer);
    if (!rest_.empty()) {
        // Leftovers go out before new packets. A 10-byte message read 4 bytes at a time gives 4, 4
        // and 2; in message mode the first two return ERROR_MORE_DATA and the last succeeds.
        DWORD n = static_cast<DWORD>(std::min<size_t>(count, rest_.size()));
        std::memcpy(out, rest_.data(), n);
        rest_.erase(rest_.begin(), rest_.begin() + n);
        return Finish(!rest_.empty() && messageRead_ ? ERROR_MORE_DATA : ERROR_SUCCESS, read, n);
    }
    for (;;) {
        if (wait && !AwaitReadable(fd, cancel_))
            return Finish(ERROR_OPERATION_ABORTED, read, 0);
        char mark;
        // MSG_PEEK leaves the packet queued and MSG_TRUNC returns its full length despite the
        // one-byte buffer, so the vector can be sized exactly: 11 for a 10-byte message.
        ssize_t length = ::recv(fd, &mark, 1, MSG_PEEK | MSG_TRUNC | (wait ? 0 : MSG_DONTWAIT));
        if (length < 0 && errno == EINTR)
            continue;
        if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait)
                continue;
            return Finish(ERROR_IO_PENDING, read, 0);
        }
        if (length <= 0)
            return Finish(ERROR_BROKEN_PIPE, read, 0);
        std::vector<char> packet(static_cast<size_t>(length));
        ssize_t got = ::recv(fd, packet.data(), packet.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Finish(ERROR_BROKEN_PIPE, read, 0);
        if (packet[0] != kData)
            continue; // nothing else travels after the greeting
        // The mark is not part of the message. With got 11 and count 4, size is 10, n is 4 and 6
        // bytes go to rest_.
        size_t size = static_cast<size_t>(got) - 1;
        DWORD n = static_cast<DWORD>(std::min<size_t>(count, size));
        std::memcpy(out, packet.data() + 1, n);
        rest_.assign(packet.begin() + 1 + n, packet.begin() + static_cast<ptrdiff_t>(got));
        if (rest_.empty() && size == 0 && !messageRead_)
            continue; // an empty message carries nothing for a byte reader
        return Finish(!rest_.empty() && messageRead_ ? ERROR_MORE_DATA : ERROR_SUCCESS, read, n);
    }
}

DWORD PipeEnd::WriteNow(int fd, const void* buffer, DWORD count, DWORD* written) {
    int e = SendPacket(fd, kData, buffer, count);
    if (e == 0)
        return Finish(ERROR_SUCCESS, written, count);
    // A packet goes out whole or not at all, so written is count or 0. EMSGSIZE means the message
    // is too large for one packet.
    return Finish(e == EMSGSIZE ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BROKEN_PIPE, written, 0);
}

BOOL PipeEnd::Read(void* buffer, DWORD count, DWORD* read, OVERLAPPED* overlapped) {
    if (read)
        *read = 0;
    if (!mayRead_) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    int socket = fd();
    if (socket < 0) {
        SetLastError(NotConnectedError());
        return FALSE;
    }
    // Overlapped work needs both the handle's flag and an OVERLAPPED; otherwise the caller blocks
    // here until a message, the end or a cancel.
    if (!overlapped_ || !overlapped) {
        DWORD e = ReadNow(socket, buffer, count, read, true);
        SetLastError(e);
        return e == ERROR_SUCCESS;
    }
    JoinFinished();
    DWORD n = 0;
    // A message that is already there, or an error, completes at once with no thread started, and
    // still goes through Complete so the event is set.
    DWORD e = ReadNow(socket, buffer, count, &n, false);
    if (e != ERROR_IO_PENDING) {
        Complete(overlapped, e, n);
        if (read)
            *read = n;
        SetLastError(e);
        return e == ERROR_SUCCESS;
    }
    // Marked pending before the thread exists, because the thread may complete it immediately and
    // a later Start would wipe out that result.
    Start(overlapped);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard guard(lock_);
    // The thread keeps plain pointers, so buffer and overlapped must stay valid until completion.
    // lock_ is held from creation to insertion, so Cancel cannot miss a thread that is already
    // running.
    pending_.push_back(Pending{std::thread([this, socket, buffer, count, overlapped, done] {
                                   DWORD bytes = 0;
                                   DWORD error = ReadNow(socket, buffer, count, &bytes, true);
                                   Complete(overlapped, error, bytes);
                                   done->store(true);
                               }),
                               done});
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL PipeEnd::Flush() {
    const int socket = fd();
    if (socket < 0) {
        SetLastError(NotConnectedError());
        return FALSE;
    }
    // A packet stays charged to its sender until the peer has read it; a peer that goes drops its
    // unread packets, so its hang-up is looked at before and after the queue is found empty.
    auto gone = [socket] {
        // No events are requested, since poll reports hang-up and error regardless; unread input
        // therefore does not matter here.
        pollfd p{socket, 0, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
    };
    for (;;) {
        if (gone()) {
            SetLastError(ERROR_BROKEN_PIPE);
            return FALSE;
        }
        int queued = 0;
        if (::ioctl(socket, TIOCOUTQ, &queued) != 0) {
            SetLastError(ERROR_BROKEN_PIPE);
            return FALSE;
        }
        if (queued == 0) {
            if (gone()) {
                SetLastError(ERROR_BROKEN_PIPE);
                return FALSE;
            }
            return TRUE;
        }
        // Pauses up to 1 ms between looks at the queue; a hang-up ends the pause early.
        pollfd p{socket, 0, 0};
        ::poll(&p, 1, 1);
    }
}

BOOL PipeEnd::Write(const void* buffer, DWORD count, DWORD* written, OVERLAPPED* overlapped) {
    if (written)
        *written = 0;
    if (!mayWrite_) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    int socket = fd();
    DWORD n = 0;
    // A missing connection takes the same path as a failed send, so the OVERLAPPED is completed in
    // either case and a write is never left pending.
    DWORD e = socket < 0 ? NotConnectedError() : WriteNow(socket, buffer, count, &n);
    if (overlapped_ && overlapped)
        Complete(overlapped, e, n);
    if (written)
        *written = n;
    SetLastError(e);
    return e == ERROR_SUCCESS;
}

} // namespace winrt::pipes

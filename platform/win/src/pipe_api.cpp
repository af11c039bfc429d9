// The named-pipe calls and the client's connection.
#include "file_text.h"
#include "pipe_client.h"
#include "pipe_path.h"
#include "pipe_server.h"
#include "winrt/synchapi.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace winrt::pipes {
namespace {

// Carries out the named-pipe calls by passing them to the pipe ends behind the handles, and makes
// the client's connection. A client's path becomes a socket address, Greet sends a two-byte
// request there, and the mark in the server's greeting decides whether the socket becomes a
// PipeClient handle. WaitFree uses the same exchange just to ask for a free instance, and Call
// chains opening, waiting, one write and one read. Failures travel in the last error, so Call
// keeps it across closing its handle.
class PipeClient : public PipeEnd {
  public:
    PipeClient(int fd, bool overlapped, bool mayRead, bool mayWrite)
        : PipeEnd(overlapped, false, mayRead, mayWrite) {
        Attach(fd);
    }
};

// Connects to key and sends request; the server's greeting, or false with the last error set.
int Greet(const std::string& directory, const std::string& key, char request, char wants,
          Greeting& greeting) {
    sockaddr_un address;
    socklen_t length;
    if (!SocketAddressAt(directory, key, address, length)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    int rc;
    do
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    while (rc != 0 && errno == EINTR);
    ssize_t n = -1;
    char packet[2] = {request, wants};
    // MSG_NOSIGNAL turns a vanished server into an error return where SIGPIPE would end the
    // process. If connecting or sending fails, n stays -1 and the single check below covers it.
    if (rc == 0 && ::send(fd, packet, sizeof packet, MSG_NOSIGNAL) == sizeof packet) {
        do
            n = ::recv(fd, &greeting, sizeof greeting, 0);
        while (n < 0 && errno == EINTR);
    }
    // A greeting counts only when whole: a short packet, or 0 because the server closed, is
    // handled like a failed connection.
    if (n != static_cast<ssize_t>(sizeof greeting)) {
        ::close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND); // no pipe, or its server went away
        return -1;
    }
    return fd;
}

} // namespace

HANDLE OpenClient(const std::string& path, DWORD access, DWORD flags) {
    std::string key, directory;
    if (!ParsePipeName(path, key, &directory))
        return INVALID_HANDLE_VALUE;
    Greeting greeting{};
    // Tells the server which directions the client wants, so it can refuse. Read and write access
    // together send both bits; access with neither sends 0.
    char wants = static_cast<char>(((access & GENERIC_READ) ? kWantRead : 0) |
                                   ((access & GENERIC_WRITE) ? kWantWrite : 0));
    int fd = Greet(directory, key, kConnect, wants, greeting);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    // Any mark other than 'Y' and 'D' counts as busy, the one error that makes Call wait and try
    // again.
    DWORD error = greeting.mark == 'Y'   ? ERROR_SUCCESS
                  : greeting.mark == 'D' ? ERROR_ACCESS_DENIED
                                         : ERROR_PIPE_BUSY;
    // The socket is closed before the error is set, so that closing cannot disturb what the caller
    // reads.
    if (error != ERROR_SUCCESS) {
        ::close(fd);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // From here the client object owns fd and closes it when destroyed. It starts in byte mode;
    // SetMessageRead can change that later.
    auto client = std::make_shared<PipeClient>(fd, (flags & FILE_FLAG_OVERLAPPED) != 0,
                                               (access & GENERIC_READ) != 0, (access & GENERIC_WRITE) != 0);
    SetLastError(ERROR_SUCCESS);
    return AddHandle(std::move(client));
}

// The last error is put back after the lookup, so a caller can try any handle and decide for
// itself whether null is a failure.
std::shared_ptr<PipeEnd> EndOf(HANDLE handle) {
    DWORD kept = GetLastError();
    auto end = std::dynamic_pointer_cast<PipeEnd>(FindHandle(handle));
    SetLastError(kept);
    return end;
}

namespace {

std::string Narrow(LPCSTR text) {
    return text ? text : "";
}
std::string Narrow(LPCWSTR text) {
    return text::ToUtf8(text);
}

// Each round makes a new connection, asks, and closes it again. TRUE reserves nothing: another
// client may take the instance first, which is why Call goes back to OpenClient in a loop.
BOOL WaitFree(const std::string& path, DWORD timeout) {
    std::string key, directory;
    if (!ParsePipeName(path, key, &directory))
        return FALSE;
    DWORD start = GetTickCount();
    for (;;) {
        Greeting greeting{};
        int fd = Greet(directory, key, kAskFree, 0, greeting);
        if (fd < 0)
            return FALSE;
        ::close(fd);
        if (greeting.mark == 'F')
            return TRUE;
        if (greeting.mark == 'D') {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // The default wait is the one the server sent in its greeting, or 50 ms if it sent 0. It
        // is worked out anew in each round.
        DWORD limit = timeout == NMPWAIT_USE_DEFAULT_WAIT
                          ? (greeting.defaultTimeout ? greeting.defaultTimeout : 50)
                          : timeout;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32. The test follows the question, so even a very short timeout asks once.
        if (limit != NMPWAIT_WAIT_FOREVER && GetTickCount() - start >= limit) {
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
        Sleep(5); // an instance comes free without telling waiters of other processes
    }
}

BOOL Call(const std::string& path, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD read,
          DWORD timeout) {
    if (read)
        *read = 0;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Only a busy pipe leads to another round; success and all other errors leave the loop at
    // once.
    for (;;) {
        pipe = OpenClient(path, GENERIC_READ | GENERIC_WRITE, 0);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY)
            break;
        if (!WaitFree(path, timeout))
            return FALSE;
    }
    if (pipe == INVALID_HANDLE_VALUE)
        return FALSE;
    auto end = EndOf(pipe);
    // Message mode makes the reply one whole message. If it is longer than outSize, Read fails
    // with ERROR_MORE_DATA after filling the buffer, and the remainder is lost with the handle.
    end->SetMessageRead(true);
    BOOL ok = end->Write(in, inSize, nullptr, nullptr) && end->Read(out, outSize, read, nullptr);
    // The caller needs the error of the write or read, which CloseHandle could replace.
    DWORD error = GetLastError();
    CloseHandle(pipe);
    SetLastError(error);
    return ok;
}

template <class Char>
HANDLE Create(const Char* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD timeout) {
    std::string key;
    // No directory is passed, so ParsePipeName refuses names on other computers: a pipe can be
    // created on this one only.
    if (!name || !ParsePipeName(Narrow(name), key))
        return INVALID_HANDLE_VALUE;
    // At least one direction must be asked for, and reading by message needs a pipe that is
    // written by message; the opposite mix, message type with byte reading, is accepted.
    if (maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES ||
        (openMode & PIPE_ACCESS_DUPLEX) == 0 || (pipeMode & PIPE_NOWAIT) ||
        ((pipeMode & PIPE_READMODE_MESSAGE) && !(pipeMode & PIPE_TYPE_MESSAGE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto server = PipeServer::Create(key, openMode, pipeMode, maxInstances, timeout);
    if (!server)
        return INVALID_HANDLE_VALUE;
    SetLastError(ERROR_SUCCESS);
    return AddHandle(std::move(server));
}

// A client's handle is a PipeEnd but not a PipeServer, so the cast gives null and connecting or
// disconnecting it fails with ERROR_INVALID_HANDLE.
std::shared_ptr<PipeServer> Server(HANDLE handle) {
    auto server = std::dynamic_pointer_cast<PipeServer>(FindHandle(handle));
    if (!server)
        SetLastError(ERROR_INVALID_HANDLE);
    return server;
}

} // namespace
} // namespace winrt::pipes

using namespace winrt::pipes;

// The two unnamed sizes are accepted for the signature's sake and have no effect.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD,
                        DWORD timeout, SECURITY_ATTRIBUTES*) {
    return Create(name, openMode, pipeMode, maxInstances, timeout);
}
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD,
                        DWORD timeout, SECURITY_ATTRIBUTES*) {
    return Create(name, openMode, pipeMode, maxInstances, timeout);
}

BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped) {
    auto server = Server(pipe);
    return server ? server->Connect(overlapped) : FALSE;
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
    auto server = Server(pipe);
    return server ? server->Disconnect() : FALSE;
}

BOOL WaitNamedPipeA(LPCSTR name, DWORD timeout) {
    return WaitFree(Narrow(name), timeout);
}
BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeout) {
    return WaitFree(Narrow(name), timeout);
}

BOOL CallNamedPipeA(LPCSTR name, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD read,
                    DWORD timeout) {
    return Call(Narrow(name), in, inSize, out, outSize, read, timeout);
}
BOOL CallNamedPipeW(LPCWSTR name, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD read,
                    DWORD timeout) {
    return Call(Narrow(name), in, inSize, out, outSize, read, timeout);
}

BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD, LPDWORD) {
    auto end = EndOf(pipe);
    if (!end) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (mode)
        end->SetMessageRead((*mode & PIPE_READMODE_MESSAGE) != 0);
    return TRUE;
}

BOOL GetOverlappedResult(HANDLE, OVERLAPPED* overlapped, LPDWORD transferred, BOOL wait) {
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The acquire load pairs with the release store in Complete: whoever sees a final status also
    // sees the byte count stored before it.
    auto state = [&] { return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE); };
    if (state() == ERROR_IO_PENDING) {
        if (!wait || !overlapped->hEvent) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        // The status decides, not the event, which the caller may also signal for other reasons.
        // Complete stores the status before it sets the event, so the wake-up it causes ends the
        // loop.
        while (state() == ERROR_IO_PENDING)
            WaitForSingleObject(overlapped->hEvent, INFINITE);
    }
    if (transferred)
        *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    DWORD error = static_cast<DWORD>(state());
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL CancelIo(HANDLE file) {
    auto end = EndOf(file);
    if (!end) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A server's wait for a client is separate from the pending reads that Cancel ends, so it has
    // to be stopped on its own.
    if (auto server = std::dynamic_pointer_cast<PipeServer>(end))
        server->CancelConnect();
    end->Cancel();
    return TRUE;
}

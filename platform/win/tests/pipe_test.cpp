// Named pipes across processes: message and byte reads, overlapped connect and read, busy and
// waited-for instances, broken pipes, CallNamedPipe, names and access.
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "winrt/namedpipeapi.h"
#include "winrt/synchapi.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace {

// A helper program that plays the other process. A test sends it one command at a time with Ask
// and compares the answer: "ok", the text read in brackets, or "error" with its number.
const std::string kPeer = std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_pipe_peer";
const char* kLogPipe = "\\\\.\\pipe\\KVGLogPipe";

class PipeTest : public ::testing::Test {
  protected:
    // Each test gets a fresh root, and Peer hands the same path to the helper so that both
    // processes meet at the same pipe names.
    void SetUp() override { WinRtSetRoot(root_.Path().c_str()); }
    // Runs before root_ is destroyed, so the handles are closed while the directory is still
    // there.
    void TearDown() override {
        for (HANDLE h : handles_)
            CloseHandle(h);
    }
    // A pipe that fails is INVALID_HANDLE_VALUE and an event that fails is null. Neither is
    // stored, so TearDown closes only handles that were opened.
    HANDLE Keep(HANDLE h) {
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        if (h != INVALID_HANDLE_VALUE && h)
            handles_.push_back(h);
        return h;
    }
    // By default a single overlapped message instance. Tests that pass PIPE_ACCESS_DUPLEX alone
    // get a pipe whose calls block.
    HANDLE Server(DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                  DWORD pipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, DWORD instances = 1,
                  const char* name = kLogPipe) {
        return Keep(CreateNamedPipeA(name, openMode, pipeMode, instances, 8192, 8192, 100, nullptr));
    }
    std::unique_ptr<testsupport::ChildProcess> Peer() {
        return std::make_unique<testsupport::ChildProcess>(kPeer, std::vector<std::string>{root_.Path()});
    }
    // Reads into a buffer of size bytes: the text read and the last error (0 on success).
    std::pair<std::string, DWORD> Read(HANDLE pipe, DWORD size) {
        // After ERROR_MORE_DATA n still counts the bytes delivered, so the pair carries both the
        // partial text and the error.
        std::string buffer(size, '\0');
        DWORD n = 0;
        BOOL ok = ReadFile(pipe, buffer.data(), size, &n, nullptr);
        return {buffer.substr(0, n), ok ? 0u : GetLastError()};
    }

    testsupport::TempDir root_;
    std::vector<HANDLE> handles_;
};

TEST_F(PipeTest, LongerMessageGivesMoreDataAndTheRestToTheNextReads) {
    HANDLE pipe = Server(PIPE_ACCESS_DUPLEX);
    auto peer = Peer();
    ASSERT_EQ(peer->Ask(std::string("connect ") + kLogPipe), "ok");
    // The client came between the creation of the pipe and this call. FALSE with
    // ERROR_PIPE_CONNECTED then means a working connection, not a failure.
    EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    ASSERT_EQ(peer->Ask("write 0123456789ABCDEFGHIJ"), "ok");
    ASSERT_EQ(peer->Ask("write second"), "ok");
    // The message has 20 bytes, so reads of 8 give 8, 8 and 4. Only the last one reaches the end
    // of the message and succeeds.
    EXPECT_EQ(Read(pipe, 8), std::make_pair(std::string("01234567"), DWORD{ERROR_MORE_DATA}));
    EXPECT_EQ(Read(pipe, 8), std::make_pair(std::string("89ABCDEF"), DWORD{ERROR_MORE_DATA}));
    EXPECT_EQ(Read(pipe, 8), std::make_pair(std::string("GHIJ"), DWORD{0}));
    EXPECT_EQ(Read(pipe, 100), std::make_pair(std::string("second"), DWORD{0})); // one write, one read
    // The client reads in byte mode until it asks for messages.
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(pipe, "reply-one", 9, &n, nullptr));
    // In byte mode the 9 bytes split into 5 and 4 without any error. The same split below, in
    // message mode, gives 234, ERROR_MORE_DATA.
    EXPECT_EQ(peer->Ask("read 5"), "[reply]");
    EXPECT_EQ(peer->Ask("read 5"), "[-one]");
    ASSERT_TRUE(WriteFile(pipe, "reply-two", 9, &n, nullptr));
    // The switch comes after the write, so it also has to hold for a message that is already
    // waiting.
    ASSERT_EQ(peer->Ask("messages"), "ok");
    EXPECT_EQ(peer->Ask("read 5"), "error 234 [reply]");
    EXPECT_EQ(peer->Ask("read 5"), "[-two]");
    ASSERT_TRUE(WriteFile(pipe, "", 0, &n, nullptr)); // an empty message is a message
    EXPECT_EQ(peer->Ask("read 5"), "[]");
}

TEST_F(PipeTest, OverlappedConnectAndReadEndThroughTheirEvents) {
    HANDLE pipe = Server();
    // Never set. It stands first in the waits below, so WAIT_OBJECT_0 + 1 proves that the pipe's
    // own event ended them.
    HANDLE stop = Keep(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    // Created in the set state on purpose: starting an operation has to reset it, or the wait with
    // no client would return at once and not time out.
    ov.hEvent = Keep(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    // A client that came before the connect call.
    auto early = Peer();
    ASSERT_EQ(early->Ask(std::string("connect ") + kLogPipe), "ok");
    EXPECT_FALSE(ConnectNamedPipe(pipe, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    // Frees the instance for the next client. The old one finds its end broken: 109 is
    // ERROR_BROKEN_PIPE.
    ASSERT_TRUE(DisconnectNamedPipe(pipe));
    EXPECT_EQ(early->Ask("read 10"), "error 109 []");

    EXPECT_FALSE(ConnectNamedPipe(pipe, &ov));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    DWORD n = 0;
    // FALSE only asks and does not wait, so an unfinished connect reports ERROR_IO_INCOMPLETE.
    EXPECT_FALSE(GetOverlappedResult(pipe, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
    HANDLE both[] = {stop, ov.hEvent};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    auto peer = Peer();
    ASSERT_EQ(peer->Ask(std::string("connect ") + kLogPipe), "ok");
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(GetOverlappedResult(pipe, &ov, &n, TRUE));

    char buffer[64];
    // Nothing has been written yet, so the read stays pending. buffer and ov must live until it
    // ends, and the byte count is taken from GetOverlappedResult.
    EXPECT_FALSE(ReadFile(pipe, buffer, sizeof buffer, &n, &ov));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_EQ(peer->Ask("write record-1"), "ok");
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    ASSERT_TRUE(GetOverlappedResult(pipe, &ov, &n, TRUE));
    EXPECT_EQ(std::string(buffer, n), "record-1");
    // Data already there completes at once, event set.
    ASSERT_EQ(peer->Ask("write record-2"), "ok");
    ASSERT_EQ(peer->Ask("write r3"), "ok");
    // Runs its body at most once. The read either completes at once and skips it, or is waited for
    // inside; without the break a second read would take "r3".
    while (!ReadFile(pipe, buffer, sizeof buffer, &n, &ov)) {
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        ASSERT_TRUE(GetOverlappedResult(pipe, &ov, &n, TRUE));
        break;
    }
    EXPECT_EQ(std::string(buffer, n), "record-2");
    // A peer killed under a pending read.
    ASSERT_TRUE(ReadFile(pipe, buffer, sizeof buffer, &n, &ov));
    EXPECT_EQ(std::string(buffer, n), "r3");
    EXPECT_FALSE(ReadFile(pipe, buffer, sizeof buffer, &n, &ov));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    peer->Kill();
    // Waits with TRUE, so the death of the peer has to complete the read with an error; otherwise
    // the test would hang here.
    EXPECT_FALSE(GetOverlappedResult(pipe, &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_FALSE(WriteFile(pipe, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST_F(PipeTest, AllInstancesConnectedIsBusyUntilOneIsFree) {
    HANDLE pipe = Server(PIPE_ACCESS_DUPLEX);
    // The pipe was created for one instance and that one exists, so a second is refused even
    // before any client has come.
    EXPECT_EQ(CreateNamedPipeA(kLogPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
    auto first = Peer();
    auto second = Peer();
    ASSERT_EQ(first->Ask(std::string("connect ") + kLogPipe), "ok");
    // 231 is ERROR_PIPE_BUSY. The wait after it gives up after its 30 milliseconds with 121,
    // ERROR_SEM_TIMEOUT.
    EXPECT_EQ(second->Ask(std::string("connect ") + kLogPipe), "error 231");
    EXPECT_EQ(second->Ask(std::string("wait ") + kLogPipe + " 30"), "error 121");
    ASSERT_TRUE(DisconnectNamedPipe(pipe));
    EXPECT_EQ(second->Ask(std::string("wait ") + kLogPipe + " 30"), "error 121"); // not listening yet
    // A blocking connect returns only when a client arrives, so it needs its own thread while this
    // one drives the client. Once it listens, the long wait below can succeed.
    std::thread connector([&] { EXPECT_TRUE(ConnectNamedPipe(pipe, nullptr)); });
    EXPECT_EQ(second->Ask(std::string("wait ") + kLogPipe + " 20000"), "ok");
    ASSERT_EQ(second->Ask(std::string("connect ") + kLogPipe), "ok");
    // Joined before the read, so the server's side of the connection is complete by then.
    connector.join();
    ASSERT_EQ(second->Ask("write hello"), "ok");
    EXPECT_EQ(Read(pipe, 10), std::make_pair(std::string("hello"), DWORD{0}));
}

TEST_F(PipeTest, CallNamedPipeWritesOneMessageAndReadsTheReply) {
    auto server = Peer();
    ASSERT_EQ(server->Ask(std::string("serve ") + kLogPipe + " 255"), "ok");
    std::string request = "query";
    char reply[300];
    DWORD n = 0;
    // CallNamedPipeA blocks until the reply is there, so the server's steps run on a second
    // thread. Until the join only that thread talks to the helper.
    std::thread answer([&] {
        EXPECT_EQ(server->Ask("accept"), "ok");
        EXPECT_EQ(server->Ask("read 100"), "[query]");
        EXPECT_EQ(server->Ask("fill 260"), "ok");
    });
    EXPECT_TRUE(CallNamedPipeA(kLogPipe, request.data(), 5, reply, sizeof reply, &n, NMPWAIT_WAIT_FOREVER));
    answer.join();
    EXPECT_EQ(n, 260u);
    EXPECT_EQ(std::string(reply, n), std::string(260, 'x'));
    // Closing and serving again gives the second call a new pipe with nothing left over from the
    // first.
    EXPECT_EQ(server->Ask("close"), "ok");
    ASSERT_EQ(server->Ask(std::string("serve ") + kLogPipe + " 255"), "ok");
    std::thread again([&] {
        EXPECT_EQ(server->Ask("accept"), "ok");
        EXPECT_EQ(server->Ask("read 100"), "[query]");
        EXPECT_EQ(server->Ask("fill 260"), "ok");
    });
    // The reply of 260 bytes does not fit into 100. The first 100 are delivered, and the rest
    // cannot be read later because the call closes its own end.
    EXPECT_FALSE(CallNamedPipeA(kLogPipe, request.data(), 5, reply, 100, &n, NMPWAIT_WAIT_FOREVER));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(n, 100u);
    again.join();
}

TEST_F(PipeTest, NamesAccessAndOwnership) {
    char buffer[8];
    DWORD size = sizeof buffer;
    ASSERT_TRUE(GetComputerNameA(buffer, &size));
    std::string own = std::string("\\\\") + buffer + "\\PIPE\\kvglogpipe";
    // A host that is not this computer fails on its name before any pipe is looked up. The last
    // path, written with forward slashes, is recognised as a pipe path but has no name after the
    // prefix.
    struct Case {
        std::string path;
        DWORD error;
    } cases[] = {
        {"\\\\otherhost\\pipe\\KVGLogPipe", ERROR_BAD_NETPATH},
        {"\\\\.\\pipe\\NoSuchPipe", ERROR_FILE_NOT_FOUND},
        {"//./pipe/", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CreateFileA(c.path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // An inbound pipe carries data only from client to server, so a client asking to read is
    // refused, and so is the server's own write below.
    HANDLE pipe = Server(PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE);
    EXPECT_EQ(CreateFileA(kLogPipe, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Another computer's name for ours, other case and separators: the same pipe.
    HANDLE client = Keep(CreateFileA(own.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(pipe, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(WriteFile(client, "bytes", 5, &n, nullptr));
    EXPECT_EQ(Read(pipe, 3), std::make_pair(std::string("byt"), DWORD{0})); // byte mode: no ERROR_MORE_DATA
    EXPECT_EQ(Read(pipe, 3), std::make_pair(std::string("es"), DWORD{0}));
    // A live pipe of this process cannot be taken by another.
    auto other = Peer();
    // Error 5 is ERROR_ACCESS_DENIED.
    EXPECT_EQ(other->Ask(std::string("serve ") + kLogPipe + " 1"), "error 5");
    // A byte pipe keeps no message boundaries, so reading it by messages is a contradiction, and
    // the parameters are refused before the name is considered in use.
    EXPECT_EQ(CreateNamedPipeA(kLogPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_MESSAGE, 1, 0, 0,
                               0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(PipeTest, PipeOfAnEndedProcessCanBeCreatedAgain) {
    auto server = Peer();
    ASSERT_EQ(server->Ask(std::string("serve ") + kLogPipe + " 1"), "ok");
    // A killed process cannot tidy up after itself, so whatever it left under the name must not
    // block the new server.
    server->Kill();
    HANDLE pipe = Server(PIPE_ACCESS_DUPLEX);
    auto peer = Peer();
    ASSERT_EQ(peer->Ask(std::string("connect ") + kLogPipe), "ok");
    ASSERT_EQ(peer->Ask("write again"), "ok");
    EXPECT_EQ(Read(pipe, 10), std::make_pair(std::string("again"), DWORD{0}));
    CloseHandle(pipe);
    // The pipe was just closed by hand to show the client's view; without this TearDown would
    // close the same handle again. It is the only handle stored in this test.
    handles_.clear();
    EXPECT_EQ(peer->Ask("read 10"), "error 109 []");
    EXPECT_EQ(peer->Ask("write late"), "error 109");
}

} // namespace

namespace {

// A client's flush is how it learns that the service took every record before it lets go.
TEST_F(PipeTest, FlushReturnsOnceThePeerHasReadEverythingAndFailsWhenThePeerWentFirst) {
    HANDLE pipe = Server(PIPE_ACCESS_DUPLEX);
    auto peer = Peer();
    ASSERT_EQ(peer->Ask(std::string("connect ") + kLogPipe), "ok");
    // The result is not checked, since a client that is already connected makes it FALSE with
    // ERROR_PIPE_CONNECTED.
    ConnectNamedPipe(pipe, nullptr);
    DWORD n = 0;
    EXPECT_TRUE(FlushFileBuffers(pipe)) << "nothing written: nothing to wait for";
    ASSERT_TRUE(WriteFile(pipe, "first", 5, &n, nullptr));
    ASSERT_TRUE(WriteFile(pipe, "second", 6, &n, nullptr));
    // Stays -1 while the flush is running, then becomes 0 or the error. It is atomic because this
    // thread looks at it while the other may write.
    std::atomic<int> flushed{-1};
    std::thread flusher([&] { flushed = FlushFileBuffers(pipe) ? 0 : int(GetLastError()); });
    // Gives a flush that returns too early time to show itself. A slow machine could hide such a
    // return but cannot make a correct flush fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(flushed.load(), -1) << "returned with two messages unread";
    // In byte mode one read of 100 could take both messages together, and the state with one still
    // unread could not be checked.
    ASSERT_EQ(peer->Ask("messages"), "ok");
    EXPECT_EQ(peer->Ask("read 100"), "[first]");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(flushed.load(), -1) << "returned with one message unread";
    EXPECT_EQ(peer->Ask("read 100"), "[second]");
    flusher.join();
    EXPECT_EQ(flushed.load(), 0);

    ASSERT_TRUE(WriteFile(pipe, "lost", 4, &n, nullptr));
    peer->Kill();
    // The unread message can no longer be taken, so the flush has to fail and not wait for a
    // reader that is gone.
    EXPECT_FALSE(FlushFileBuffers(pipe));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

} // namespace

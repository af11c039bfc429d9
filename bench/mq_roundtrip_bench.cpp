// Round trip of a 26-byte record between two processes: over a runtime message queue (request queue
// out, reply queue back) and, for comparison in the same run, over a Unix-domain socket pair.
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include "perf_gbench.h"

// Measures a 26-byte round trip between two processes, once through a request and a reply queue
// and once through a socket pair. The program starts itself twice more, and a flag on the command
// line turns each child into a peer that answers records. main creates the queues and the socket
// and fills the shared handles before the benchmarks run, so each timed pass is just a send and a
// blocking wait. At the end the quit message and the closed socket must come before waitpid,
// because they are what ends the peers' loops.
extern char** environ;

namespace {

constexpr WORD kRecordSize = 26;
constexpr const char* kRequests = "BENCH$REQUESTS";
constexpr const char* kReplies = "BENCH$REPLIES";

struct Peers {
    MQHANDLE requests = NULLHANDLE;
    MQHANDLE replies = NULLHANDLE;
    int socket = -1;
};
// Filled by main in the parent. The children start as fresh programs, so their copy keeps the
// defaults and they find their queue or socket from the command line.
Peers peers;

// The other process: answers each request with a record of its own until told to stop.
int RunQueuePeer(char* iniArg) {
    char program[] = "mq_peer";
    char* argv[] = {program, iniArg, nullptr};
    if (NotesInitExtended(2, argv) != NOERROR)
        return 2;
    MQHANDLE requests = NULLHANDLE, replies = NULLHANDLE;
    // The peer opens the queues but does not create them, so main has to create both before it
    // spawns this process.
    if (MQOpen(kRequests, 0, &requests) != NOERROR || MQOpen(kReplies, 0, &replies) != NOERROR)
        return 3;
    char record[kRecordSize];
    WORD length = 0;
    // Blocks until a message comes. The quit message that main puts makes MQGet return something
    // other than NOERROR, which ends the loop with exit code 0.
    while (MQGet(requests, record, sizeof record, MQ_WAIT_FOR_MSG, 0, &length) == NOERROR) {
        // Flips the lowest bit of the first byte, so a request starting with '0' (0x30) comes back
        // starting with '1' (0x31).
        record[0] ^= 1;
        if (MQPut(replies, 0xFFFF, record, length, 0) != NOERROR)
            return 4;
    }
    return 0;
}

int RunSocketPeer(int fd) {
    char record[kRecordSize];
    for (;;) {
        ssize_t n = ::read(fd, record, sizeof record);
        // Zero means that the parent closed its end, the normal way out; a read error ends the
        // peer in the same way.
        if (n <= 0)
            return 0;
        record[0] ^= 1;
        if (::write(fd, record, static_cast<size_t>(n)) != n)
            return 4;
    }
}

pid_t Spawn(std::initializer_list<std::string> args) {
    std::vector<std::string> words{"/proc/self/exe"};
    words.insert(words.end(), args);
    std::vector<char*> argv;
    // Pointers are taken once the vector is complete, since adding a string could move the others
    // and leave earlier pointers dangling.
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A failed spawn gives -1, which the wait loop in main skips.
    return posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

void QueueRoundTrip(benchmark::State& state) {
    // 25 characters and the terminating null fill the 26 bytes exactly.
    char record[kRecordSize] = "0123456789ABCDEFGHIJKLMNO";
    char reply[kRecordSize];
    WORD length = 0;
    for (auto _ : state) {
        if (MQPut(peers.requests, 0xFFFF, record, kRecordSize, 0) != NOERROR ||
            MQGet(peers.replies, reply, sizeof reply, MQ_WAIT_FOR_MSG, 0, &length) != NOERROR) {
            state.SkipWithError("queue round trip failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}
// Wall-clock time, because much of a round trip passes in the other process and would be missing
// from this thread's CPU time.
BENCHMARK(QueueRoundTrip)->UseRealTime();

void SocketRoundTrip(benchmark::State& state) {
    char record[kRecordSize] = "0123456789ABCDEFGHIJKLMNO";
    char reply[kRecordSize];
    for (auto _ : state) {
        if (::write(peers.socket, record, kRecordSize) != kRecordSize ||
            ::read(peers.socket, reply, sizeof reply) != kRecordSize) {
            state.SkipWithError("socket round trip failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(SocketRoundTrip)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Tested before anything else, so that a child neither makes its own directory and queues nor
    // runs the benchmarks.
    if (argc == 3 && std::strcmp(argv[1], "--mq-peer") == 0)
        return RunQueuePeer(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--socket-peer") == 0)
        return RunSocketPeer(std::atoi(argv[2]));

    // A throw-away instance for the queues.
    std::string dir = (std::filesystem::temp_directory_path() / "talvex-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data()))
        return 1;
    std::string ini = dir + "/notes.ini";
    std::ofstream(ini) << "[Notes]\nDirectory=" << dir << "\n";
    // The peer gets this same argument, which puts both processes in one runtime instance where
    // they see the same queues.
    std::string iniArg = "=" + ini;
    char program[] = "mq_roundtrip_bench";
    char* initArgv[] = {program, iniArg.data(), nullptr};
    if (NotesInitExtended(2, initArgv) != NOERROR || MQCreate(kRequests, 0, 0) != NOERROR ||
        MQCreate(kReplies, 0, 0) != NOERROR || MQOpen(kRequests, 0, &peers.requests) != NOERROR ||
        MQOpen(kReplies, 0, &peers.replies) != NOERROR) {
        std::fprintf(stderr, "cannot set up the queues in %s\n", dir.c_str());
        return 1;
    }
    pid_t queuePeer = Spawn({"--mq-peer", iniArg});
    // Only the peer's end is inherited, so that closing ours ends the peer.
    int pair[2];
    // SOCK_CLOEXEC marks both ends and fcntl clears the mark on pair[1] alone. A child that also
    // held pair[0] would never read end of stream.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || ::fcntl(pair[1], F_SETFD, 0) != 0)
        return 1;
    peers.socket = pair[0];
    pid_t socketPeer = Spawn({"--socket-peer", std::to_string(pair[1])});
    ::close(pair[1]);

    const char* pszProgram = argv[0];
    benchmark::Initialize(&argc, argv);
    benchperf::RunSpecifiedWithPerf(
        pszProgram, {{"mq_roundtrip.queue_vs_socket", "QueueRoundTrip", "SocketRoundTrip", "-"}});
    benchmark::Shutdown();

    MQPutQuitMsg(peers.requests);
    ::close(peers.socket);
    for (pid_t pid : {queuePeer, socketPeer}) {
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
    // Removed after both peers have ended, as the queue peer runs on the instance in this
    // directory.
    std::filesystem::remove_all(dir);
    return 0;
}

// Lookups per second through the slot file: 1, 8 and 32 client threads spread over 4 processes,
// against nTalvexConfig and against the manager double of the tests, in the same run.
//   cmserver_bench                      the whole comparison
//   cmserver_bench --clients =<ini> <threads> <ms> <note id>   one client process (started by the above)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/notesrt.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"
#include "tools/nsffixture/fixture_writer.h"
#include "testsupport/child_process.h"
#include "testsupport/nsf_search.h"
#include "testsupport/temp_instance.h"
#include "winrt/kernel.h"
#include "perf_line.h"

using testsupport::ChildProcess;

namespace {

// Upper limit. With fewer threads than this, Measure starts one process per thread.
constexpr int kProcesses = 4;
constexpr int kMeasureMs = 2000;

// One client process: starts the runtime and the threads, reports "ready", waits for a line on
// stdin, and prints its two totals at the end.
int RunClients(int argc, char** argv) {
    char* runtimeArgs[] = {argv[0], argv[2], nullptr};
    // The argument count is tested first, so the runtime is not started with an incomplete command
    // line.
    if (argc < 6 || NotesInitExtended(2, runtimeArgs) != NOERROR)
        return 2;
    const int nThreads = std::atoi(argv[3]);
    const int nMs = std::atoi(argv[4]);
    const NOTEID NoteID = static_cast<NOTEID>(std::strtoul(argv[5], nullptr, 10));
    std::atomic<long> total{0}, failed{0};
    std::vector<std::thread> threads;
    // Holds the threads back after their logon, so that the logon is not part of the measured
    // time.
    std::atomic<bool> go{false};
    for (int t = 0; t < nThreads; ++t)
        threads.emplace_back([&] {
            NotesInitThread();
            // Each thread has its own view of the slot file and its own client, so the threads
            // share nothing but the counters and the flag.
            CVH_CM_SlotFile file;
            file.Open();
            CVH_CM_Interface client(&file);
            if (client.Logon(PROGID_DYNAMIC) != NOERROR) {
                ++failed;
                return;
            }
            while (!go)
                std::this_thread::yield();
            // Taken after the flag is seen, so each thread measures its full interval even if it
            // starts a little late.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
            // Counted locally and added once at the end, so the threads do not compete for the
            // shared counter during the loop.
            long n = 0;
            while (std::chrono::steady_clock::now() < end) {
                CVH_CM_Config config;
                if (client.GetConfigByNoteID(NoteID, &config, 1) == NOERROR)
                    ++n;
                else
                    ++failed;
            }
            total += n;
            NotesTermThread();
        });
    std::printf("ready\n");
    // Output to a pipe is buffered. Without the flush the parent would wait for a line that is
    // still in this process.
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        return 1;
    go = true;
    // The totals are complete, and the runtime can be ended, only after all threads are done.
    for (std::thread& t : threads)
        t.join();
    // Measure parses this line, so the order and the format must match there.
    std::printf("%ld %ld\n", total.load(), failed.load());
    std::fflush(stdout);
    NotesTerm();
    return 0;
}

// Lookups per second of all client processes together.
double Measure(const std::string& strSelf, const std::string& strIni, int nThreads, NOTEID NoteID) {
    const int nProcesses = nThreads < kProcesses ? nThreads : kProcesses;
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int p = 0; p < nProcesses; ++p) {
        // The first processes take the remainder: 32 threads give 8 each, while 10 would give 3,
        // 3, 2 and 2.
        const int nMine = nThreads / nProcesses + (p < nThreads % nProcesses ? 1 : 0);
        clients.push_back(std::make_unique<ChildProcess>(
            strSelf, std::vector<std::string>{"--clients", strIni, std::to_string(nMine),
                                              std::to_string(kMeasureMs), std::to_string(NoteID)}));
        // The next client is started only after this one is ready. The -1 makes main leave the
        // pair out of the results.
        if (clients.back()->ReadLine() != "ready")
            return -1;
    }
    // Sent once all clients are ready, so that their intervals overlap.
    for (auto& pClient : clients)
        pClient->Send("go");
    long total = 0, failed = 0;
    for (auto& pClient : clients) {
        long n = 0, f = 0;
        // If the line cannot be parsed, both numbers stay 0 and the client adds nothing.
        std::sscanf(pClient->ReadLine(60000).c_str(), "%ld %ld", &n, &f);
        total += n;
        failed += f;
    }
    if (failed != 0)
        std::fprintf(stderr, "  %ld lookups failed\n", failed);
    // 40,000 lookups in 2,000 ms are 20,000 per second. Failed lookups are not in the total.
    return total * 1000.0 / kMeasureMs;
}

NOTEID ServerNoteID() {
    return testsupport::FirstSelectedIn("talvex/vhxconfig.nsf",
                                        "SELECT Form = \"VHXConfig\" & ServerName = \"Srv1\"");
}

void StopManager(ChildProcess& manager) {
    // The console queue comes a moment after the ready byte.
    MQHANDLE queue = NULLHANDLE;
    STATUS status = ERR_MQ_NOSUCH;
    // Tries for about five seconds while the queue does not exist. Any other status ends the loop,
    // and the quit message is sent only on success.
    for (int i = 0; i < 500 && (status = MQOpen("MQ$TALVEXCONFIG", 0, &queue)) == ERR_MQ_NOSUCH; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (status == NOERROR) {
        MQPutQuitMsg(queue);
        MQClose(queue, 0);
    }
    // Also reached when no message was sent. The task then has 30 seconds to end by itself before
    // it is killed.
    if (!manager.WaitFor(std::chrono::seconds(30)))
        manager.Kill();
}

} // namespace

int main(int argc, char** argv) {
    // Comes before the temporary instance is made: a client must work on its parent's instance,
    // named by the ini argument, and not on a new one.
    if (argc > 1 && std::strcmp(argv[1], "--clients") == 0)
        return RunClients(argc, argv);
    testsupport::TempInstance instance({{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR},
                                        {"TALVEX_DBDIRECTORY", "talvex"},
                                        {"TALVEX_VHX_CONFIGDB", "vhxconfig.nsf"},
                                        {"TALVEX_ZBX_CONFIGDB", "zbxconfig.nsf"},
                                        {"TALVEX_INSTALLED_PRODUCTS", "1"}});
    // The fixtures must be in place before the note id is looked up and the servers start.
    for (const char* pszFixture : {"names.json", "vhxconfig.json"}) {
        std::string error;
        if (nsffixture::WriteFixtureFile(std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture,
                                         &error) != NOERROR) {
            std::fprintf(stderr, "fixture %s: %s\n", pszFixture, error.c_str());
            return 1;
        }
    }
    const NOTEID NoteID = ServerNoteID();
    const std::string strSelf = "/proc/self/exe";
    char szSelf[4096] = {};
    // readlink adds no terminator, so the returned length is used. On failure argv[0] serves
    // instead.
    const ssize_t n = readlink(strSelf.c_str(), szSelf, sizeof szSelf - 1);
    const std::string self = n > 0 ? std::string(szSelf, static_cast<size_t>(n)) : argv[0];
    std::printf("lookups per second (one document by note id), client threads over %d processes\n",
                kProcesses);
    std::printf("%8s %14s %14s %8s\n", "threads", "nTalvexConfig", "double", "ratio");
    const int threadCounts[] = {1, 8, 32};
    double manager[3] = {}, reference[3] = {};
    {
        // The block ends the task before the double is started, so the two never compete for the
        // machine or the slot file.
        ChildProcess task(TALVEX_BIN_DIR "/nTalvexConfig", {instance.iniArg()}, testsupport::SharedStreams());
        CVH_CM_SlotFile file;
        file.Open();
        // Waits up to about 30 seconds for the manager to mark the slot file ready.
        for (int i = 0; i < 3000 && file.GetView()->header.bReady == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int i = 0; i < 3; ++i)
            manager[i] = Measure(self, instance.iniArg(), threadCounts[i], NoteID);
        StopManager(task);
    }
    {
        ChildProcess dbl(TALVEX_BENCH_DOUBLE,
                         {instance.iniArg(), instance.dataDir() + "/.win", "talvex/vhxconfig.nsf"});
        // The two lines are read only to wait: measuring starts after the double has printed them.
        dbl.ReadLine();
        dbl.ReadLine();
        for (int i = 0; i < 3; ++i)
            reference[i] = Measure(self, instance.iniArg(), threadCounts[i], NoteID);
    }
    for (int i = 0; i < 3; ++i) {
        // The ratio prints as 0 when the double has no usable result.
        std::printf("%8d %14.0f %14.0f %8.2f\n", threadCounts[i], manager[i], reference[i],
                    reference[i] > 0 ? manager[i] / reference[i] : 0.0);
        // Time per lookup, so that the ratio reads as the manager's cost against the double's.
        const std::string name = "cmserver.lookup_" + std::to_string(threadCounts[i]) + "_threads_vs_double";
        // Converts the combined rate into microseconds: 20,000 lookups per second become 50 us. It
        // is the time per lookup over all threads together, not how long one thread waits. Zero
        // and the -1 of a failed run are left out.
        if (manager[i] > 0 && reference[i] > 0)
            benchperf::PrintPerf(name.c_str(), 1e6 / manager[i], "us", 1e6 / reference[i], "-");
    }
    return 0;
}

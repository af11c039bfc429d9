// The hook's costs: a save into mail.box with the hook registered (it holds the message; the
// on-access scanner counts as expected, so no configuration round trip and no request are made)
// next to the same save without it; and work-table pairs (AddEntry by the hook's table,
// CompleteEntry and PurgeCompleted by the scanner's), in one process and from two, next to a list
// under a robust process-shared mutex.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include "perf_gbench.h"
#include "notesrt/init.h"
#include "notesrt/notesrt.h"
#include "scantasks/emhook/CVH_EM_Hook.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "testsupport/temp_instance.h"
#include "winrt/kernel.h"

namespace {

// The runtime environment the benchmarks share: a temporary instance with its settings, and
// mail.box created and left open in db. The temporary instance is set up first because the root
// directory is taken from its data directory.
struct Instance {
    Instance() {
        instance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_DBDIRECTORY", "talvex"},
                                  {"TALVEX_INSTALLED_PRODUCTS", "1"},
                                  {"ServerTasks", "talvexconfig all"}});
        WinRtSetRoot((instance->dataDir() + "/.win").c_str());
        NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE);
        NSFDbOpen("mail.box", &db);
    }
    std::unique_ptr<testsupport::TempInstance> instance;
    DBHANDLE db = NULLHANDLE;
};

// Built on first use and never deleted, so no destructor runs at exit. The scanner's process never
// calls this and so makes no second instance.
Instance& Shared() {
    static Instance& instance = *new Instance;
    return instance;
}

// Each call creates a new note and closes it again, so handles don't pile up over the iterations.
// MAXWORD as the length tells the runtime that the text is null-terminated.
void SaveOne(DBHANDLE db) {
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(db, &note);
    NSFItemSetText(note, "Subject", "bench", MAXWORD);
    NSFItemSetText(note, "SendTo", "CN=Alice Adams/O=Org1", MAXWORD);
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
}

// Registered ahead of the benchmark with the hook, so by default it runs before the hook has been
// started.
void BM_SaveIntoMailBoxWithoutHook(benchmark::State& state) {
    Instance& instance = Shared();
    for (auto _ : state)
        SaveOne(instance.db);
}
BENCHMARK(BM_SaveIntoMailBoxWithoutHook)->Unit(benchmark::kMicrosecond);

// The library may call this function several times while it looks for an iteration count, so the
// hook is started and ended within each call, outside the timed loop. Ending it also keeps it out
// of the benchmarks that follow.
void BM_SaveIntoMailBoxWithHook(benchmark::State& state) {
    Instance& instance = Shared();
    CVH_EM_Hook::MainEntry("/bench/hook_bench");
    if (CVH_EM_Hook::Current() == nullptr) {
        state.SkipWithError("the hook did not start");
        return;
    }
    for (auto _ : state)
        SaveOne(instance.db);
    CVH_EM_Hook::TerminateUsage();
}
BENCHMARK(BM_SaveIntoMailBoxWithHook)->Unit(benchmark::kMicrosecond);

void BM_WorkTablePairs(benchmark::State& state) {
    // Called for its effect: the runtime has to be set up before the shared block is opened.
    Shared();
    CVH_UT_WipShared shared;
    if (shared.Open(TRUE) != NOERROR) {
        state.SkipWithError("no WP block");
        return;
    }
    // Both tables are built on the same header and mutex, so the scanner's table can complete what
    // the hook's table added.
    CVH_UT_WipTable hook(WIP_TYPE_HOOK, shared.Header(), shared.Mutex(), nullptr, nullptr, nullptr);
    CVH_UT_WipTable scanner(WIP_TYPE_ONACCESS, shared.Header(), shared.Mutex(), nullptr, nullptr, nullptr);
    const BYTE dbID[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DWORD noteID = 1;
    for (auto _ : state) {
        // The order matters: AddEntry fills in the ticket that CompleteEntry needs, and the purge
        // follows each completion, so finished entries don't gather over the run. The changing
        // note number makes each entry a different one.
        WipTicket ticket{};
        hook.AddEntry(WIP_NOTE_UPDATED, dbID, noteID++, WIP_SUBKIND_MAIL, &ticket);
        scanner.CompleteEntry(&ticket, FALSE);
        scanner.PurgeCompleted();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkTablePairs);

constexpr int kBatch = 64; // tickets the hook's process sends at a time
constexpr int kAhead = 4;  // batches it may be ahead of the scanner's process
const char kScannerArg[] = "--scanner-process";

// The scanner's process: completes and purges every ticket it reads, and answers each batch.
int RunScanner(const char* pszIni, const char* pszRoot) {
    // Laid out like a program's argv, with a name, the ini argument and a closing null; the count
    // of 2 leaves out the null.
    char* runtimeArgs[] = {const_cast<char*>("hook_bench"), const_cast<char*>(pszIni), nullptr};
    if (NotesInitExtended(2, runtimeArgs) != NOERROR)
        return 3;
    WinRtSetRoot(pszRoot);
    CVH_UT_WipShared shared;
    // The benchmark's process has already opened the block with TRUE before it starts this one.
    if (shared.Open(FALSE) != NOERROR)
        return 4;
    CVH_UT_WipTable scanner(WIP_TYPE_ONACCESS, shared.Header(), shared.Mutex(), nullptr, nullptr, nullptr);
    WipTicket batch[kBatch];
    // Waits for a whole batch. When the other side closes the pipe, fread returns 0 and the
    // process ends with code 0, which the benchmark checks.
    while (std::fread(batch, sizeof batch, 1, stdin) == 1) {
        for (WipTicket& ticket : batch) {
            scanner.CompleteEntry(&ticket, FALSE);
            scanner.PurgeCompleted();
        }
        std::fputc('.', stdout);
        // Output to a pipe is buffered in full, so without the flush the dot would stay here while
        // the other process waits for it and this one waits for tickets.
        std::fflush(stdout);
    }
    return 0;
}

// The same pairs with the scanner's table in a process of its own: the hook's process adds and
// sends the tickets through a pipe, at most kAhead batches ahead.
void BM_WorkTablePairsTwoProcesses(benchmark::State& state) {
    Instance& instance = Shared();
    CVH_UT_WipShared shared;
    if (shared.Open(TRUE) != NOERROR) {
        state.SkipWithError("no WP block");
        return;
    }
    CVH_UT_WipTable hook(WIP_TYPE_HOOK, shared.Header(), shared.Mutex(), nullptr, nullptr, nullptr);
    int toScanner[2], fromScanner[2];
    if (pipe(toScanner) != 0 || pipe(fromScanner) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    // readlink doesn't terminate the string; the zeroed buffer and the byte held back do.
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        state.SkipWithError("no program path");
        return;
    }
    const std::string strIni = instance.instance->iniArg();
    const std::string strRoot = instance.instance->dataDir() + "/.win";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toScanner[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromScanner[1], 1);
    // The child must not keep the writing end of its own input: it would then never see the end of
    // the file and never finish.
    posix_spawn_file_actions_addclose(&actions, toScanner[1]);
    posix_spawn_file_actions_addclose(&actions, fromScanner[0]);
    char* args[] = {self, const_cast<char*>(kScannerArg), const_cast<char*>(strIni.c_str()),
                    const_cast<char*>(strRoot.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the child's ends closed here, a read from fromScanner returns 0 once the scanner's
    // process is gone, instead of blocking.
    close(toScanner[0]);
    close(fromScanner[1]);
    if (rc != 0) {
        state.SkipWithError("the scanner's process did not start");
        return;
    }
    const BYTE dbID[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DWORD noteID = 1;
    long lSent = 0, lAnswered = 0;
    char answer = 0;
    bool bBroken = false;
    // The clock starts once the child is spawned, so start-up work the child still has to do is
    // part of the wall time.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        WipTicket batch[kBatch];
        for (WipTicket& ticket : batch)
            hook.AddEntry(WIP_NOTE_UPDATED, dbID, noteID++, WIP_SUBKIND_MAIL, &ticket);
        if (write(toScanner[1], batch, sizeof batch) != static_cast<ssize_t>(sizeof batch)) {
            bBroken = true;
            break;
        }
        ++lSent;
        // After the fifth batch 5 - 0 > 4, so one answer is awaited and four batches stay open. If
        // the child dies, the read fails, the loop ends, and the counts are compared after the
        // run.
        while (lSent - lAnswered > kAhead && read(fromScanner[0], &answer, 1) == 1)
            ++lAnswered;
    }
    // Closing the pipe tells the scanner there is no more, and it must happen before waitpid or
    // both processes would wait for each other. The remaining answers are read before the clock is
    // stopped, so the wall rate counts finished pairs.
    close(toScanner[1]);
    while (lAnswered < lSent && read(fromScanner[0], &answer, 1) == 1)
        ++lAnswered;
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fromScanner[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (bBroken || lAnswered != lSent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError("the scanner's process failed");
        return;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["pairs_per_second_wall"] = static_cast<double>(lSent * kBatch) / dSeconds;
}
// Real time is used because the scanner's work is done in another process and wouldn't show in
// this one's CPU time.
BENCHMARK(BM_WorkTablePairsTwoProcesses)->UseRealTime();

// One thread does both halves of the pair, each under its own lock and unlock as two processes
// would, but without contention. The list never holds more than one element.
void BM_ListUnderProcessSharedMutex(benchmark::State& state) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_t mutex;
    pthread_mutex_init(&mutex, &attr);
    std::list<DWORD> list;
    DWORD noteID = 1;
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        list.push_back(noteID++);
        pthread_mutex_unlock(&mutex);
        pthread_mutex_lock(&mutex);
        list.pop_front();
        pthread_mutex_unlock(&mutex);
    }
    pthread_mutex_destroy(&mutex);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListUnderProcessSharedMutex);

// A plain linked list in shared memory under a robust process-shared mutex, filled by this process and
// emptied by a forked one, with the tickets' pipe protocol of BM_WorkTablePairsTwoProcesses: what the
// two processes, the pipe and the lock's cache line cost without the table.
struct SharedList {
    // (4 + 2) * 64 = 384 nodes. At most four batches are unanswered when a new one is pushed, so
    // up to 5 * 64 = 320 are in use and one batch is spare.
    static constexpr uint32_t kNodes = (kAhead + 2) * kBatch;
    struct Node {
        uint32_t next;
        uint32_t value;
    };
    // Guards the three indices and the nodes. Links are indices rather than pointers, so they
    // don't depend on where the memory is mapped.
    pthread_mutex_t mutex;
    uint32_t head, tail, free; // node index + 1, 0: none
    Node nodes[kNodes];

    // Must be called once, before the fork, while no other process uses the list.
    void Init() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        head = tail = 0;
        // Chains all nodes into the free list: nodes[0].next is 2, meaning nodes[1], and so on up
        // to nodes[382].next = 384; nodes[383].next is 0 and ends the chain.
        free = 1;
        for (uint32_t i = 0; i < kNodes; ++i)
            nodes[i].next = i + 1 < kNodes ? i + 2 : 0;
    }
    // Takes a node from the free list and appends it at the tail. With no free node it returns
    // false and leaves the list as it was.
    bool Push(uint32_t value) {
        pthread_mutex_lock(&mutex);
        const uint32_t n = free;
        if (n != 0) {
            // The free list's next link has to be read before the node is overwritten on the
            // following line.
            free = nodes[n - 1].next;
            nodes[n - 1] = Node{0, value};
            if (tail == 0)
                head = n;
            else
                nodes[tail - 1].next = n;
            tail = n;
        }
        pthread_mutex_unlock(&mutex);
        return n != 0;
    }
    // Removes the head only if it holds the expected value, so it also checks that values arrive
    // in the order they were pushed. An empty list or another value gives false and changes
    // nothing.
    bool Pop(uint32_t expected) {
        pthread_mutex_lock(&mutex);
        const uint32_t n = head;
        const bool bFound = n != 0 && nodes[n - 1].value == expected;
        if (bFound) {
            head = nodes[n - 1].next;
            // Once the list is empty the tail must be cleared too, or the next Push would link its
            // node behind one that is now free and leave head at 0.
            if (head == 0)
                tail = 0;
            nodes[n - 1].next = free;
            free = n;
        }
        pthread_mutex_unlock(&mutex);
        return bFound;
    }
};

void BM_ListTwoProcesses(benchmark::State& state) {
    // A shared anonymous mapping stays common to both processes after the fork, at the same
    // address, so pList works in the child too. Private memory would be copied on the first write.
    void* memory =
        mmap(nullptr, sizeof(SharedList), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        state.SkipWithError("no shared memory");
        return;
    }
    auto* pList = static_cast<SharedList*>(memory);
    pList->Init();
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The child drops its copies of the parent's ends; holding the writing end would keep its
        // read from ever reporting the end.
        close(toChild[1]);
        close(fromChild[0]);
        uint32_t batch[kBatch];
        const char dot = '.';
        // A batch is 64 * 4 = 256 bytes, small enough for a pipe to take in one piece, so each
        // read gets a whole batch. End of file or a short read ends the loop.
        while (read(toChild[0], batch, sizeof batch) == static_cast<ssize_t>(sizeof batch)) {
            for (uint32_t value : batch)
                if (!pList->Pop(value))
                    _exit(5);
            if (write(fromChild[1], &dot, 1) != 1)
                _exit(6);
        }
        // _exit skips the exit handlers and the flushing of output buffers that the child
        // inherited from the benchmark.
        _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    uint32_t value = 1;
    long lSent = 0, lAnswered = 0;
    char answer = 0;
    // A failed fork ends the loop in its first pass. The later waitpid is skipped for it, and the
    // run is reported as failed.
    bool bBroken = pid < 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (bBroken)
            break;
        uint32_t batch[kBatch];
        // The whole batch is on the list before its values are written to the pipe, so the child
        // never looks for a value that isn't there yet. After a failed Push the rest of the batch
        // isn't pushed.
        for (uint32_t& v : batch) {
            v = value++;
            bBroken = bBroken || !pList->Push(v);
        }
        if (bBroken || write(toChild[1], batch, sizeof batch) != static_cast<ssize_t>(sizeof batch)) {
            bBroken = true;
            break;
        }
        ++lSent;
        while (lSent - lAnswered > kAhead && read(fromChild[0], &answer, 1) == 1)
            ++lAnswered;
    }
    close(toChild[1]);
    while (lAnswered < lSent && read(fromChild[0], &answer, 1) == 1)
        ++lAnswered;
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fromChild[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    munmap(memory, sizeof(SharedList));
    if (bBroken || lAnswered != lSent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError("the list's other process failed");
        return;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["pairs_per_second_wall"] = static_cast<double>(lSent * kBatch) / dSeconds;
}
BENCHMARK(BM_ListTwoProcesses)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Checked before the benchmark library sees the arguments: the spawned copy gets the marker,
    // the ini argument and the root, and must act as the scanner rather than run the benchmarks
    // again.
    if (argc == 4 && std::strcmp(argv[1], kScannerArg) == 0)
        return RunScanner(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchperf::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The two-process benchmarks time a batch per iteration: per pair, as the one-process ones.
    auto perPair = [&reporter](const char* pszBench, double dPairs) {
        // A negative time stands for no result and is passed on as -1 rather than divided.
        // Otherwise 128 us per iteration with 64 pairs gives 2 us per pair.
        const double dMicros = reporter.Micros(pszBench);
        return dMicros < 0 ? -1 : dMicros / dPairs;
    };
    const double dTable2 = perPair("BM_WorkTablePairsTwoProcesses", kBatch);
    const double dList2 = perPair("BM_ListTwoProcesses", kBatch);
    const double dList1 = perPair("BM_ListUnderProcessSharedMutex", 1);
    // The line is left out if the measured side has no result, for instance when that benchmark
    // wasn't selected.
    if (dTable2 >= 0) {
        benchperf::PrintPerf("hook.work_table_two_processes_vs_shared_list", dTable2, "us/pair", dList2,
                             "<=3");
        benchperf::PrintPerf("hook.work_table_two_processes_vs_list_in_process", dTable2, "us/pair", dList1,
                             "-");
    }
    const double dTable1 = perPair("BM_WorkTablePairs", 1);
    if (dTable1 >= 0)
        benchperf::PrintPerf("hook.work_table_one_process_vs_list", dTable1, "us/pair", dList1, "-");
    const double dSave = reporter.Micros("BM_SaveIntoMailBoxWithHook");
    if (dSave >= 0)
        benchperf::PrintPerf("hook.save_into_mail_box_vs_without_hook", dSave, "us",
                             reporter.Micros("BM_SaveIntoMailBoxWithoutHook"), "<=2");
    benchmark::Shutdown();
    return 0;
}

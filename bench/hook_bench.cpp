// The hook's costs in one process: a save into mail.box with the hook registered (it holds the
// message; the on-access scanner counts as expected, so no configuration round trip and no request
// are made) next to the same save without it; and work-table pairs (AddEntry by the hook's table,
// CompleteEntry and PurgeCompleted by the scanner's) next to a list under a process-shared mutex.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <list>
#include <memory>
#include "notesrt/notesrt.h"
#include "CVH_EM_Hook.h"
#include "CVH_UT_WipShared.h"
#include "testsupport/temp_instance.h"
#include "winrt/kernel.h"

namespace {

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

Instance& Shared() {
    static Instance& instance = *new Instance;
    return instance;
}

void SaveOne(DBHANDLE db) {
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(db, &note);
    NSFItemSetText(note, "Subject", "bench", MAXWORD);
    NSFItemSetText(note, "SendTo", "CN=Alice Adams/O=Org1", MAXWORD);
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
}

void BM_SaveIntoMailBoxWithoutHook(benchmark::State& state) {
    Instance& instance = Shared();
    for (auto _ : state)
        SaveOne(instance.db);
}
BENCHMARK(BM_SaveIntoMailBoxWithoutHook)->Unit(benchmark::kMicrosecond);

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
    Shared();
    CVH_UT_WipShared shared;
    if (shared.Open(TRUE) != NOERROR) {
        state.SkipWithError("no WP block");
        return;
    }
    CVH_UT_WipTable hook(WIP_TYPE_HOOK, shared.Header(), shared.Mutex(), nullptr, nullptr, nullptr);
    CVH_UT_WipTable scanner(WIP_TYPE_ONACCESS, shared.Header(), shared.Mutex(), nullptr, nullptr, nullptr);
    const BYTE dbID[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DWORD noteID = 1;
    for (auto _ : state) {
        WipTicket ticket{};
        hook.AddEntry(WIP_NOTE_UPDATED, dbID, noteID++, WIP_SUBKIND_MAIL, &ticket);
        scanner.CompleteEntry(&ticket, FALSE);
        scanner.PurgeCompleted();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkTablePairs);

void BM_ListUnderProcessSharedMutex(benchmark::State& state) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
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

} // namespace

BENCHMARK_MAIN();

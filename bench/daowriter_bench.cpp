// Cost of an exchange-log record added as the log server adds it: through the remote client into
// DaoWriter (shared memory; streams with a server of the first interface version), through the
// writer's database classes in one process, and the same two rows with plain SQLite, one
// transaction each, on files of the same schema with the same journal settings, in one run.
#include "daowriter/ab_dao.h"
#include "log_rows_sqlite.h"
#include "logserver/ab_remote.h"
#include "testsupport/child_process.h"
#include "testsupport/win_instance.h"
#include "winrt/fileapi.h"
#include "winrt/libloader.h"
#include "winrt/registry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include "perf_gbench.h"

namespace {

using logcommon::CAbstractDatabase;
using logcommon::CAbstractQuery;
using logcommon::Variant;

const std::string kBin = TALVEX_BIN_DIR;

// One instance for the run: registered servers and the schema library.
testsupport::WinInstance& Instance() {
    static auto* win = [] {
        auto* w = new testsupport::WinInstance;
        w->RegisterServer(kBin + "/LogProxy.so");
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        std::string schema = kBin + "/KVGDB_INS.so";
        RegSetValueExA(key, "SchemaDLL", 0, REG_SZ, reinterpret_cast<const BYTE*>(schema.c_str()),
                       static_cast<DWORD>(schema.size() + 1));
        RegCloseKey(key);
        CoInitialize(nullptr);
        return w;
    }();
    return *win;
}

// A database of the schema at the path, made by the schema library the first time.
void CreateDatabase(const std::string& path) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return;
    }
    HMODULE schema = LoadLibraryA((kBin + "/KVGDB_INS.so").c_str());
    auto create = reinterpret_cast<BOOL (*)(const WCHAR*)>(GetProcAddress(schema, "DoCreateDatabase"));
    std::u16string wide(path.begin(), path.end());
    create(wide.c_str());
    FreeLibrary(schema);
}

void Fill(CAbstractQuery& q, int i) {
    VARIANT date;
    VariantInit(&date);
    date.vt = VT_DATE;
    date.date = 46000.5 + i / 86400.0;
    q.Fields().SetValue("ClientDateTime", date);
    q.Fields().SetString("Machine", "SRV1");
    q.Fields().SetValue("Component", Variant(1).Get());
    q.Fields().SetValue("Type", Variant(1).Get());
    q.Fields().SetValue("TransactionID", Variant(i).Get());
    q.Fields().SetValue("Level", Variant(103).Get());
    q.Fields().SetString("Title", "Scanned");
    q.Fields().SetString("Description",
                         ("Message " + std::to_string(i) + " scanned, nothing found.").c_str());
}

void AddRecords(benchmark::State& state, CAbstractDatabase& db) {
    int i = 0;
    for (auto _ : state) {
        std::unique_ptr<CAbstractQuery> q(db.CreateQuery("ExchangeLog Query"));
        Fill(*q, i++);
        if (q->AddRecord() != S_OK) {
            state.SkipWithError("the add failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// callLimit 0: the default, with which DaoWriter is replaced every 2000 calls.
void Remote(benchmark::State& state, const std::vector<std::string>& registration, const std::string& file,
            uint32_t callLimit = 0) {
    testsupport::WinInstance& win = Instance();
    if (testsupport::RunProcess(registration).exitCode != 0) {
        state.SkipWithError("the server cannot be registered");
        return;
    }
    logserver::CABRemWorkspace workspace;
    if (callLimit != 0) {
        workspace.SetCallLimit(callLimit);
    }
    workspace.Create("1", "admin", "");
    std::unique_ptr<CAbstractDatabase> db(workspace.NewDatabase());
    db->Open(win.Path(file));
    AddRecords(state, *db);
    db.reset();
    workspace.Close();
}

void BM_RemoteSharedMemory(benchmark::State& state) {
    Remote(state, {kBin + "/DaoWriter"}, "remote.mdb");
}

// One DaoWriter for the whole run: the calls without the replacement of the server.
void BM_RemoteSharedMemoryOneServer(benchmark::State& state) {
    Remote(state, {kBin + "/DaoWriter"}, "oneserver.mdb", UINT32_MAX - 1);
}

void BM_RemoteStreams(benchmark::State& state) {
    Remote(state, {TALVEX_TEST_SERVER, "register", "v1"}, "streams.mdb");
}

// The bare round trip of one call into DaoWriter, for scale.
void BM_RemoteEmptyCall(benchmark::State& state) {
    Instance();
    if (testsupport::RunProcess({kBin + "/DaoWriter"}).exitCode != 0) {
        state.SkipWithError("the server cannot be registered");
        return;
    }
    logcommon::IKVGRemoteDBLog2* remote = nullptr;
    if (FAILED(CoCreateInstance(logcommon::CLSID_DaoWriter, nullptr, CLSCTX_LOCAL_SERVER,
                                logcommon::IID_IKVGRemoteDBLog2, reinterpret_cast<void**>(&remote)))) {
        state.SkipWithError("no DaoWriter");
        return;
    }
    LONG pid = 0;
    for (auto _ : state) {
        remote->GetServerProcessId(&pid);
    }
    remote->Release();
    state.SetItemsProcessed(state.iterations());
}

void BM_WriterInProcess(benchmark::State& state) {
    std::string path = Instance().Path("inprocess.mdb");
    CreateDatabase(path);
    daowriter::CABDaoWorkspace workspace([](const std::string&) {});
    std::unique_ptr<CAbstractDatabase> db(workspace.NewDatabase());
    db->Open(path);
    AddRecords(state, *db);
}

void BM_PlainSqliteTwoRows(benchmark::State& state) {
    std::string path = Instance().Path("plain.mdb");
    CreateDatabase(path);
    PlainLogRows rows(path);
    int i = 0;
    for (auto _ : state) {
        rows.Add(i++);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlainSqliteTwoRows);
BENCHMARK(BM_WriterInProcess);
BENCHMARK(BM_RemoteSharedMemory);
BENCHMARK(BM_RemoteSharedMemoryOneServer);
BENCHMARK(BM_RemoteStreams);
BENCHMARK(BM_RemoteEmptyCall);

} // namespace

BENCHPERF_MAIN({"daowriter.remote_shared_memory_vs_plain_sqlite", "BM_RemoteSharedMemory",
                "BM_PlainSqliteTwoRows", "-"},
               {"daowriter.in_process_vs_plain_sqlite", "BM_WriterInProcess", "BM_PlainSqliteTwoRows", "-"},
               {"daowriter.remote_streams_vs_plain_sqlite", "BM_RemoteStreams", "BM_PlainSqliteTwoRows",
                "-"});

// Records per second from log pipe clients into the database, drained: tools/logpipesend with 1
// and 4 connections through KVGLgPip, lqhost and DaoWriter, next to plain SQLite inserts of the
// same Generic and Exchange_Body rows (one transaction per record, same journal settings) in one
// run; then the rate between 90,000 and 100,000 rows next to the rate of the first 10,000.
//   logpipe_bench [records, default 10000] [large run, default 100000]
#include "dao/dao.h"
#include "log_rows_sqlite.h"
#include "testsupport/child_process.h"
#include "testsupport/win_instance.h"
#include "winrt/libloader.h"
#include "winrt/namedpipeapi.h"
#include "winrt/registry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
const std::string kBin = TALVEX_BIN_DIR;
const char* kLogDb = "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB";

void SetValue(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kLogDb, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

void SetText(const char* name, const std::string& value) {
    SetValue(name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

void CreateDatabase(const std::string& path) {
    HMODULE schema = LoadLibraryA((kBin + "/KVGDB_INS.so").c_str());
    auto create = reinterpret_cast<BOOL (*)(const WCHAR*)>(GetProcAddress(schema, "DoCreateDatabase"));
    std::u16string wide(path.begin(), path.end());
    create(wide.c_str());
    FreeLibrary(schema);
}

long Rows(const std::string& path) {
    if (::access(path.c_str(), R_OK) != 0)
        return 0;
    try {
        dao::CDaoDatabase db;
        db.Open(path, false, true);
        dao::CDaoRecordset set(&db);
        set.Open(dao::dbOpenSnapshot, "SELECT DISTINCTROW Count(*) AS n FROM Exchange_Body;");
        return set.IsEOF() ? 0 : set.GetFieldValue(0).AsLong();
    } catch (const std::exception&) {
        return 0;
    }
}

// Sends `records` over `clients` connections into the database at path and waits until all are
// rows; the times at which the rows passed each mark.
std::vector<double> Run(testsupport::WinInstance& win, const std::string& path, int clients, long records,
                        const std::vector<long>& marks) {
    const long before = Rows(path);
    const auto start = Clock::now();
    testsupport::ChildProcess& sender =
        win.Start(kBin + "/logpipesend",
                  {"--connections", std::to_string(clients), "--records", std::to_string(records / clients),
                   "--version", "2", "--log", path},
                  testsupport::SharedStreams());
    std::vector<double> at;
    for (long mark : marks) {
        while (Rows(path) - before < mark)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        at.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    sender.WaitFor(std::chrono::seconds(60));
    return at;
}

} // namespace

int main(int argc, char** argv) {
    const long records = argc > 1 ? std::atol(argv[1]) : 10000;
    const long large = argc > 2 ? std::atol(argv[2]) : 100000;
    ::setenv("TALVEX_LOG_WAIT_DIVISOR", "100", 1);
    testsupport::WinInstance win;
    if (!win.RegisterServer(kBin + "/LogProxy.so") ||
        testsupport::RunProcess({kBin + "/DaoWriter"}).exitCode != 0 ||
        testsupport::RunProcess({kBin + "/lqhost"}).exitCode != 0) {
        std::fprintf(stderr, "the servers cannot be registered\n");
        return 1;
    }
    SetText("SchemaDLL", kBin + "/KVGDB_INS.so");
    const DWORD keepAll = 100000000;
    SetValue("MaxAppRecords", REG_DWORD, &keepAll, sizeof keepAll);
    if (!win.StartScm({"TALVEX_LOG_WAIT_DIVISOR=100"}) || !win.InstallLogService()) {
        std::fprintf(stderr, "the log service cannot be started\n");
        return 1;
    }

    const std::string plainPath = win.Path("plain.mdb");
    CreateDatabase(plainPath);
    double plain = 0;
    {
        PlainLogRows rows(plainPath);
        const auto start = Clock::now();
        for (long i = 0; i < records; ++i)
            rows.Add(static_cast<int>(i));
        plain = records / std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::printf("plain SQLite, one transaction per record: %.0f records/s\n", plain);
    for (int clients : {1, 4}) {
        const std::string path = win.Path("pipe" + std::to_string(clients) + ".mdb");
        CreateDatabase(path);
        std::vector<double> at = Run(win, path, clients, records, {records});
        const double rate = records / at[0];
        std::printf("log pipe, %d client%s: %.0f records/s (plain is %.1fx)\n", clients,
                    clients > 1 ? "s" : "", rate, plain / rate);
    }
    if (large >= 20000) {
        const std::string path = win.Path("large.mdb");
        CreateDatabase(path);
        std::vector<double> at = Run(win, path, 4, large, {10000, large - 10000, large});
        const double first = 10000 / at[0], last = 10000 / (at[2] - at[1]);
        std::printf(
            "log pipe, 4 clients, %ld rows: first 10,000 at %.0f records/s, last 10,000 at %.0f records/s "
            "(%.0f %%)\n",
            large, first, last, 100.0 * last / first);
    }
    win.EndAll();
    return 0;
}

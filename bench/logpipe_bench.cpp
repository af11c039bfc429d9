// Records per second from log pipe clients into the database, drained: tools/logpipesend with 1
// and 4 connections through KVGLgPip, lqhost and DaoWriter, next to plain SQLite inserts of the
// same Generic and Exchange_Body rows (one transaction per record, same journal settings) in one
// run; then the rate between 90,000 and 100,000 rows next to the rate of the first 10,000.
//   logpipe_bench [records, default 10000] [large run, default 100000]
#include "log_rows_sqlite.h"
#include "perf_line.h"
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

// The rows of Exchange_Body, counted through one read-only connection: reopening the database
// through the DAO layer at each poll took a tenth of the machine's time the pipe was measured in.
class RowCounter {
  public:
    explicit RowCounter(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
            return;
        }
        sqlite3_busy_timeout(db_, 5000);
        sqlite3_prepare_v2(db_, "SELECT count(*) FROM Exchange_Body", -1, &count_, nullptr);
    }
    ~RowCounter() {
        sqlite3_finalize(count_);
        sqlite3_close(db_);
    }
    RowCounter(const RowCounter&) = delete;
    RowCounter& operator=(const RowCounter&) = delete;
    long Rows() {
        if (count_ == nullptr)
            return 0;
        const long rows = sqlite3_step(count_) == SQLITE_ROW ? sqlite3_column_int64(count_, 0) : 0;
        sqlite3_reset(count_); // ends the read, so that the writer's checkpoints are not held back
        return rows;
    }

  private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* count_ = nullptr;
};

// Sends `records` over `clients` connections into the database at path and waits until all are
// rows; the times at which the rows passed each mark.
std::vector<double> Run(testsupport::WinInstance& win, const std::string& path, int clients, long records,
                        const std::vector<long>& marks) {
    RowCounter counter(path);
    const long before = counter.Rows();
    const auto start = Clock::now();
    testsupport::ChildProcess& sender =
        win.Start(kBin + "/logpipesend",
                  {"--connections", std::to_string(clients), "--records", std::to_string(records / clients),
                   "--version", "2", "--log", path},
                  testsupport::SharedStreams());
    std::vector<double> at;
    for (long mark : marks) {
        while (counter.Rows() - before < mark)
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
        // Time per record, so that the ratio reads as "times the plain inserts' cost".
        const std::string name = "logpipe." + std::to_string(clients) + "_client_vs_plain_sqlite";
        benchperf::PrintPerf(name.c_str(), 1e6 / rate, "us/record", 1e6 / plain, "<=5");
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
        // Within 20 % of the first rate: a record takes at most 1.25 times as long.
        benchperf::PrintPerf("logpipe.last_10k_of_100k_vs_first_10k", 1e6 / last, "us/record", 1e6 / first,
                             "<=1.25");
    }
    win.EndAll();
    return 0;
}

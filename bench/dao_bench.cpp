// Cost of log records added through the DAO layer (the exchange-log join query, as the log writer
// adds them) against the same two rows inserted with plain SQLite statements, one transaction each,
// on the same file with the same journal settings.
#include "dao/dao.h"
#include "log_schema.h"
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class LogFile {
  public:
    LogFile() {
        char pattern[] = "/tmp/daobench-XXXXXX";
        dir_ = mkdtemp(pattern);
        path = dir_ + "/log.mdb";
        daotest::CreateLogDatabase(path);
        db.Open(path);
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(raw, 15000);
        sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    }
    ~LogFile() {
        sqlite3_close(raw);
        db.Close();
        std::filesystem::remove_all(dir_);
    }
    std::string path;
    dao::CDaoDatabase db;
    sqlite3* raw = nullptr;

  private:
    std::string dir_;
};

LogFile& File() {
    static LogFile file;
    return file;
}

void SetRecord(dao::CDaoRecordset& rs, int i) {
    using dao::Value;
    rs.SetFieldValue("ClientDateTime", Value(dao::OleDate{46000.5 + i / 86400.0}));
    rs.SetFieldValue("Machine", Value("SRV1"));
    rs.SetFieldValue("Component", Value(1));
    rs.SetFieldValue("Type", Value(1));
    rs.SetFieldValue("TransactionID", Value(i));
    rs.SetFieldValue("Level", Value(103));
    rs.SetFieldValue("Title", Value("Scanned"));
    rs.SetFieldValue("Description", Value("Message " + std::to_string(i) + " scanned, nothing found."));
}

// What the log writer does per record: the stored query opened, a set on it, one add, a requery.
void BM_DaoAddThroughQuery(benchmark::State& state) {
    LogFile& f = File();
    int i = 0;
    for (auto _ : state) {
        dao::CDaoQueryDef qd(&f.db);
        qd.Open("ExchangeLog Query");
        dao::CDaoRecordset rs(&f.db);
        rs.Open(&qd, dao::dbOpenDynaset);
        rs.AddNew();
        SetRecord(rs, i++);
        rs.Update();
        rs.Requery();
    }
    state.SetItemsProcessed(state.iterations());
}

// Adds on one open set: the cost of the add itself.
void BM_DaoAddOnOpenSet(benchmark::State& state) {
    LogFile& f = File();
    dao::CDaoRecordset rs(&f.db);
    rs.Open(dao::dbOpenDynaset, "ExchangeLog Query");
    int i = 0;
    for (auto _ : state) {
        rs.AddNew();
        SetRecord(rs, i++);
        rs.Update();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainSqliteTwoRows(benchmark::State& state) {
    LogFile& f = File();
    sqlite3_stmt* generic = nullptr;
    sqlite3_stmt* body = nullptr;
    sqlite3_prepare_v2(f.raw,
                       "INSERT INTO Generic (ClientDateTime, Machine, Component, Type, TransactionID) VALUES "
                       "(?1, ?2, ?3, ?4, ?5)",
                       -1, &generic, nullptr);
    sqlite3_prepare_v2(
        f.raw, "INSERT INTO Exchange_Body (Level, Title, Description, Generic) VALUES (?1, ?2, ?3, ?4)", -1,
        &body, nullptr);
    int i = 0;
    for (auto _ : state) {
        std::string text = "Message " + std::to_string(i) + " scanned, nothing found.";
        sqlite3_exec(f.raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_double(generic, 1, 46000.5 + i / 86400.0);
        sqlite3_bind_text(generic, 2, "SRV1", -1, SQLITE_STATIC);
        sqlite3_bind_int(generic, 3, 1);
        sqlite3_bind_int(generic, 4, 1);
        sqlite3_bind_int(generic, 5, i++);
        sqlite3_step(generic);
        sqlite3_reset(generic);
        sqlite3_bind_int(body, 1, 103);
        sqlite3_bind_text(body, 2, "Scanned", -1, SQLITE_STATIC);
        sqlite3_bind_text(body, 3, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(body, 4, sqlite3_last_insert_rowid(f.raw));
        sqlite3_step(body);
        sqlite3_reset(body);
        sqlite3_exec(f.raw, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(generic);
    sqlite3_finalize(body);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlainSqliteTwoRows);
BENCHMARK(BM_DaoAddOnOpenSet);
BENCHMARK(BM_DaoAddThroughQuery);

} // namespace

BENCHMARK_MAIN();

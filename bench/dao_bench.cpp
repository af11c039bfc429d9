// Cost of log records added through the DAO layer (the exchange-log join query, as the log writer
// adds them) against the same two rows inserted with plain SQLite statements, one transaction each,
// on the same file with the same journal settings.
#include "dao/dao.h"
#include "log_rows_sqlite.h"
#include "platform/dao/tests/log_schema.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "perf_gbench.h"

namespace {

class LogFile {
  public:
    LogFile() {
        char pattern[] = "/tmp/daobench-XXXXXX";
        dir_ = mkdtemp(pattern);
        path = dir_ + "/log.mdb";
        daotest::CreateLogDatabase(path);
        db.Open(path);
    }
    ~LogFile() {
        db.Close();
        std::filesystem::remove_all(dir_);
    }
    std::string path;
    dao::CDaoDatabase db;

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
    PlainLogRows rows(File().path);
    int i = 0;
    for (auto _ : state) {
        rows.Add(i++);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlainSqliteTwoRows);
BENCHMARK(BM_DaoAddOnOpenSet);
BENCHMARK(BM_DaoAddThroughQuery);

} // namespace

BENCHPERF_MAIN({"dao.add_through_query_vs_plain_sqlite", "BM_DaoAddThroughQuery", "BM_PlainSqliteTwoRows",
                "-"},
               {"dao.add_on_open_set_vs_plain_sqlite", "BM_DaoAddOnOpenSet", "BM_PlainSqliteTwoRows", "-"});

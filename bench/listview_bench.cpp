// The quarantine list on 100,000 rows of 1 KB: time from opening to the first 50 rows shown, and a
// 50-row page reached from its neighbour, next to a plain recordset reading 50 rows in sequence;
// and a filtered export of 10,000 rows next to SQLite copying the same rows into an attached file.
// One run, release build:  build/release/bench/listview_bench [rows]
#include "viewers/export/db_qsave.h"
#include "viewers/listview/list_logic.h"
#include "platform/dao/tests/log_schema.h"
#include "viewers/listview/tests/quarantine_rows.h"
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include "perf_line.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

const char* const kListSql =
    "select [QNumber], [VirusName], [FileName] as [Attachment], [Action], [Location], "
    "[Sender], [Owner] as [Recipient], [DateTimeStored]  from [Viruses]";

struct Holder : listview::RecordSetHolder {
    listview::CDaoRecordsetForLV* set = nullptr;
    listview::CDaoRecordsetForLV* GetRecordset() override { return set; }
};

uint32_t Ticks() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void ShowPage(listview::ListLogic& list, int first) {
    for (int row = first; row < first + 50; ++row) {
        for (int column = 0; column < 8; ++column) {
            list.CellText(row, column);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::string dir = "/tmp/listview_bench." + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/log.mdb";
    daotest::CreateLogDatabase(path);
    {
        dao::CDaoDatabase db;
        db.Open(path);
        viewertest::AddNumberedVirusRows(db, rows, 1024);
    }
    dao::CDaoDatabase db;
    db.Open(path);

    // The list: open, count the first slice, show 50 rows.
    auto start = Clock::now();
    listview::CDaoRecordsetForLV set(&db);
    set.Open(dao::dbOpenDynaset, kListSql);
    Holder holder;
    holder.set = &set;
    listview::ListLogic list(&holder, Ticks);
    list.Reset();
    ShowPage(list, 0);
    const double firstScreen = Ms(start);
    ShowPage(list, rows / 2 - 50);
    start = Clock::now();
    ShowPage(list, rows / 2);
    const double page = Ms(start);

    // Baseline: a plain recordset reading 50 rows in sequence.
    start = Clock::now();
    dao::CDaoRecordset plain(&db);
    plain.Open(dao::dbOpenDynaset, kListSql);
    for (int i = 0; i < 50 && !plain.IsEOF(); ++i, plain.MoveNext()) {
        for (int column = 0; column < 8; ++column) {
            plain.GetFieldValue(column);
        }
    }
    const double baseline = Ms(start);

    // The filtered export: every tenth row is blocked.
    listview::FilterInfo blocked("=", "1", "Action", "equal to");
    set.AddFilter(blocked);
    set.SetSort("[QNumber]", 0);
    const std::string target = dir + "/export.mdb";
    start = Clock::now();
    viewexport::DB_QSave format("Database files (*.mdb)");
    const bool exported = viewexport::RunSaveHelp(format, target, set);
    const double exportMs = Ms(start);

    // Baseline: SQLite copying the same rows into a table of an attached file.
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    const std::string sql = "ATTACH DATABASE '" + dir +
                            "/raw.db' AS attached;"
                            "CREATE TABLE attached.t AS SELECT * FROM Viruses WHERE 0;";
    sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr);
    start = Clock::now();
    sqlite3_exec(raw, "INSERT INTO attached.t SELECT * FROM Viruses WHERE Action = 1 ORDER BY QNumber",
                 nullptr, nullptr, nullptr);
    const double rawMs = Ms(start);
    sqlite3_close(raw);

    std::printf("rows                                   %d\n", rows);
    std::printf("first screen (open, first slice, 50 rows) %8.1f ms   aim 200 ms\n", firstScreen);
    std::printf("a page from its neighbour                 %8.1f ms\n", page);
    std::printf("plain recordset, 50 rows in sequence      %8.1f ms   page ratio %.2f (aim 2)\n", baseline,
                page / baseline);
    std::printf("filtered export of %d rows%s            %8.1f ms\n", rows / 10, exported ? "" : " (FAILED)",
                exportMs);
    std::printf("SQLite INSERT INTO attached.t SELECT      %8.1f ms   ratio %.2f (aim 1.5)\n", rawMs,
                exportMs / rawMs);
    benchperf::PrintPerf("listview.first_screen", firstScreen, "ms", -1, "value<=200");
    benchperf::PrintPerf("listview.page_vs_plain_recordset", page, "ms", baseline, "<=2");
    benchperf::PrintPerf("listview.filtered_export_vs_sqlite", exportMs, "ms", rawMs, "<=1.5");
    std::filesystem::remove_all(dir);
    return exported ? 0 : 1;
}

// LogDesk's exports of 100,000 joined log rows: CSV and text through the list record set, next to a
// direct SQLite query writing the same CSV bytes; the database export next to SQLite copying the
// joined rows into a table of an attached file.
// One run, release build:  build/release/bench/logexport_bench [rows]
#include "viewers/log/log_exports.h"
#include "viewers/log/log_recordset.h"
#include "platform/dao/tests/log_schema.h"
#include <sqlite3.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include "perf_line.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

const char* const kListSql = "select [Level], [ComponentName] as [Component], [Machine], [ClientDateTime] as "
                             "[Time], [Title], [Description] from [Display Exchange Log]";

void Fill(const std::string& path, int rows) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The BEGIN here stays open until the COMMIT at the end of the function, so the whole fill is
    // one transaction instead of one per row. Component 1 in the rows below is meant to be this
    // Scanner entry, which the joins need to find.
    sqlite3_exec(db,
                 "BEGIN; INSERT INTO Components (ComponentName, ComponentVersion) VALUES ('Scanner', '4.7');",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* generic = nullptr;
    sqlite3_stmt* body = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO Generic (ID, ClientDateTime, Machine, Component, Type) VALUES (?1, ?2, 'SRV1', 1, 1)",
        -1, &generic, nullptr);
    sqlite3_prepare_v2(
        db, "INSERT INTO Exchange_Body (Level, Title, Description, Generic) VALUES (?1, ?2, ?3, ?4)", -1,
        &body, nullptr);
    for (int i = 1; i <= rows; ++i) {
        // The ID is given explicitly, so that the body row below can refer to the same i without
        // asking for the last key.
        sqlite3_bind_int(generic, 1, i);
        // Times are in days and rise by one second per row, so sorting by time gives the order of
        // insertion.
        sqlite3_bind_double(generic, 2, 46000.5 + i / 86400.0);
        sqlite3_step(generic);
        sqlite3_reset(generic);
        // The quotation marks are there to make the exports go through their escaping.
        const std::string text = "Message " + std::to_string(i) + " scanned, \"nothing\" found.";
        // Cycles through 100 to 103, so the four level words of the CSV occur equally often: row 1
        // has 101 and row 4 has 100.
        sqlite3_bind_int(body, 1, 100 + i % 4);
        sqlite3_bind_text(body, 2, "Scanned", -1, SQLITE_STATIC);
        // SQLite copies this text, since the string is gone after the iteration; the literal above
        // can be bound without a copy.
        sqlite3_bind_text(body, 3, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(body, 4, i);
        sqlite3_step(body);
        sqlite3_reset(body);
    }
    sqlite3_finalize(generic);
    sqlite3_finalize(body);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Appends the text in quotation marks with each inner one doubled, so "nothing" inside a field
// becomes ""nothing"". A null pointer, which SQLite returns for NULL columns, gives an empty
// quoted field.
void Quoted(std::string& line, const char* text) {
    line += '"';
    for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        line += *c;
        if (*c == '"') {
            line += '"';
        }
    }
    line += '"';
}

// The same CSV bytes straight from SQLite: level words, the "%c" time, quoted fields.
size_t PlainCsv(const std::string& path, const std::string& target) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    // The CASE turns the level into its word and leaves other numbers as they are. Ordering by
    // time matches the sort set on the record set in main, so both files list the rows alike.
    sqlite3_prepare_v2(db,
                       "SELECT CASE b.Level WHEN 100 THEN 'Fail' WHEN 101 THEN 'Error' WHEN 102 THEN 'Warn' "
                       "WHEN 103 THEN 'Information' ELSE b.Level END, c.ComponentName, g.Machine, "
                       "g.ClientDateTime, b.Title, b.Description FROM Components c JOIN Generic g ON "
                       "c.Component = g.Component JOIN Exchange_Body b ON g.ID = b.Generic ORDER BY "
                       "g.ClientDateTime",
                       -1, &stmt, nullptr);
    // Opened in binary mode, so the line ends are written as given.
    std::FILE* out = std::fopen(target.c_str(), "wb");
    std::string line;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        line.clear();
        for (int column = 0; column < 6; ++column) {
            if (column > 0) {
                line += ',';
            }
            if (column == 3) {
                // Subtracting 25569 leaves days since the start of 1970, and 86400 turns them into
                // seconds: 46000.5 becomes 20431.5 days, or 1765281600. Rounding matters because a
                // second is not an exact fraction of a day in binary, and plain truncation could
                // land one second early.
                const double days = sqlite3_column_double(stmt, 3);
                const std::time_t seconds =
                    static_cast<std::time_t>(std::llround((days - 25569.0) * 86400.0));
                std::tm tm{};
                // Converts without a time zone shift, so the text does not depend on the machine's
                // zone.
                gmtime_r(&seconds, &tm);
                char text[64];
                // The format follows the locale, which main sets to C; there the result is 24
                // characters long and fits the buffer easily.
                std::strftime(text, sizeof text, "%c", &tm);
                Quoted(line, text);
            } else {
                Quoted(line, reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)));
            }
        }
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), out);
    }
    // Closing flushes the buffered rows; the file size is read after this and would otherwise come
    // out short.
    std::fclose(out);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return std::filesystem::file_size(target);
}

} // namespace

int main(int argc, char** argv) {
    // Fixes the form of the %c times before anything is exported or formatted.
    std::setlocale(LC_ALL, "C");
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    // The process id keeps runs at the same time in separate directories.
    const std::string dir = "/tmp/logexport_bench." + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/log.mdb";
    daotest::CreateLogDatabase(path);
    // Needs the tables that CreateLogDatabase has just made, and closes its own connection before
    // the DAO one opens.
    Fill(path, rows);

    dao::CDaoDatabase db;
    db.Open(path);
    logdesk::CDaoLogDeskRecordSet set(&db);
    set.Open(dao::dbOpenDynaset, kListSql, 0);
    // Set once, and used by the three exports, which all read through this same record set.
    set.SetSort("[Time]", 0);

    auto start = Clock::now();
    logdesk::CSVSave csv("Comma Separated Value Files (*.CSV)");
    const bool csvDone = viewexport::RunSaveHelp(csv, dir + "/export.csv", set);
    const double csvMs = Ms(start);
    start = Clock::now();
    logdesk::TXTSave txt("Text files (*.TXT)");
    const bool txtDone = viewexport::RunSaveHelp(txt, dir + "/export.txt", set);
    const double txtMs = Ms(start);

    start = Clock::now();
    const size_t plainBytes = PlainCsv(path, dir + "/plain.csv");
    const double plainMs = Ms(start);
    // Compares lengths, not contents, and outside the timings. A difference is shown in the
    // printed line but does not change the exit code.
    const bool same = plainBytes == std::filesystem::file_size(dir + "/export.csv");

    start = Clock::now();
    logdesk::DB_Save mdb("Database files (*.mdb)");
    const bool mdbDone = viewexport::RunSaveHelp(mdb, dir + "/export.mdb", set);
    const double mdbMs = Ms(start);

    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    // WHERE 0 selects no rows, so this just creates the table with the right columns. Attaching
    // and creating stay outside the measured time, which then covers the insert alone.
    const std::string attach =
        "ATTACH DATABASE '" + dir +
        "/raw.db' AS attached;"
        "CREATE TABLE attached.t AS SELECT b.Level, c.ComponentName, g.Machine, g.ClientDateTime, "
        "b.Title, b.Description FROM Components c JOIN Generic g ON c.Component = "
        "g.Component JOIN Exchange_Body b ON g.ID = b.Generic WHERE 0;";
    sqlite3_exec(raw, attach.c_str(), nullptr, nullptr, nullptr);
    start = Clock::now();
    // A single statement outside an explicit transaction commits by itself, so the commit is part
    // of the time.
    sqlite3_exec(
        raw,
        "INSERT INTO attached.t SELECT b.Level, c.ComponentName, g.Machine, g.ClientDateTime, b.Title, "
        "b.Description FROM Components c JOIN Generic g ON c.Component = g.Component JOIN Exchange_Body "
        "b ON g.ID = b.Generic ORDER BY g.ClientDateTime",
        nullptr, nullptr, nullptr);
    const double rawMs = Ms(start);
    sqlite3_close(raw);

    std::printf("rows                                   %d\n", rows);
    std::printf("CSV export%s                          %8.1f ms\n", csvDone ? "" : " (FAILED)", csvMs);
    std::printf("text export%s                         %8.1f ms\n", txtDone ? "" : " (FAILED)", txtMs);
    // Both ratios use the CSV query as their baseline, for the text export as well.
    std::printf("SQLite query writing the CSV%s        %8.1f ms   ratio %.2f / %.2f (aim 3)\n",
                same ? "" : " (sizes differ)", plainMs, csvMs / plainMs, txtMs / plainMs);
    std::printf("database export%s                     %8.1f ms\n", mdbDone ? "" : " (FAILED)", mdbMs);
    std::printf("SQLite INSERT INTO attached.t SELECT  %8.1f ms   ratio %.2f (aim 1.5)\n", rawMs,
                mdbMs / rawMs);
    benchperf::PrintPerf("logexport.csv_vs_sqlite", csvMs, "ms", plainMs, "<=3");
    benchperf::PrintPerf("logexport.txt_vs_sqlite", txtMs, "ms", plainMs, "<=3");
    benchperf::PrintPerf("logexport.mdb_vs_sqlite_insert", mdbMs, "ms", rawMs, "<=1.5");
    std::filesystem::remove_all(dir);
    // Fails if one of the three exports failed; a missed aim does not.
    return csvDone && txtDone && mdbDone ? 0 : 1;
}

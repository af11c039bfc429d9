// A 64 MB signed package verified, stored as a placeholder document and extracted again, next to
// cp of the same file in the same run; each size in a process of its own, so that its peak memory
// shows whether the store holds the package in memory.  Prints the times, the ratio to cp and the
// peak resident size for 16 MB and 64 MB.  Beside cp, the store is set against the least SQLite itself
// takes for the same bytes in a database of the same mode: a zeroed blob in one row, filled through
// the incremental writes in one transaction (WAL, synchronous NORMAL, the default pages and cache),
// with the checkpoint its commit runs.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "autoupdate/Include/CVH_AU_PackageCheck.h"
#include "autoupdate/Include/CVH_AU_Placeholder.h"
#include "notesrt/init.h"
#include "notesrt/nsfdb.h"
#include "perf_line.h"
#include "updatelibs/pkgsign/pkgsign.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void WritePackage(const fs::path& path, size_t uBytes) {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    unsigned seed = 7;
    for (size_t written = 0; written < uBytes; written += block.size()) {
        for (char& ch : block)
            ch = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    std::string bufferLeft(1 << 20, '\0'), bufferRight(1 << 20, '\0');
    while (left && right) {
        left.read(bufferLeft.data(), static_cast<std::streamsize>(bufferLeft.size()));
        right.read(bufferRight.data(), static_cast<std::streamsize>(bufferRight.size()));
        if (left.gcount() != right.gcount() ||
            bufferLeft.compare(0, static_cast<size_t>(left.gcount()), bufferRight, 0,
                               static_cast<size_t>(right.gcount())) != 0)
            return false;
    }
    return left.eof() && right.eof();
}

// Seconds SQLite takes to store the file as one blob of a fresh database, or a negative value.
double SqliteFloor(const std::string& database, const fs::path& file) {
    sqlite3* db = nullptr;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const auto size = static_cast<sqlite3_int64>(fs::file_size(file));
    bool ok =
        fd >= 0 && sqlite3_open(database.c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE objects(obj_id "
                     "INTEGER PRIMARY KEY AUTOINCREMENT, note_id INTEGER, type INTEGER NOT NULL, data BLOB);"
                     "INSERT INTO objects(note_id, type) VALUES (NULL, 1);",
                     nullptr, nullptr, nullptr) == SQLITE_OK;
    const auto start = Clock::now();
    sqlite3_stmt* put = nullptr;
    ok = ok && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "UPDATE objects SET note_id = 4, data = zeroblob(?) WHERE obj_id = 1", -1,
                            &put, nullptr) == SQLITE_OK &&
         sqlite3_bind_int64(put, 1, size) == SQLITE_OK && sqlite3_step(put) == SQLITE_DONE;
    sqlite3_finalize(put);
    sqlite3_blob* blob = nullptr;
    ok = ok && sqlite3_blob_open(db, "main", "objects", "data", 1, 1, &blob) == SQLITE_OK;
    std::vector<char> buffer(1 << 20);
    for (sqlite3_int64 offset = 0; ok && offset < size;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        ok = n > 0 && sqlite3_blob_write(blob, buffer.data(), static_cast<int>(n),
                                         static_cast<int>(offset)) == SQLITE_OK;
        offset += n;
    }
    sqlite3_blob_close(blob);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    const double dFloor = Seconds(start);
    sqlite3_close(db);
    if (fd >= 0)
        ::close(fd);
    return ok ? dFloor : -1;
}

// One run in this process: the times of cp and of check, store and extract.
int Run(size_t uMegabytes) {
    char pattern[] = "/tmp/placeholderbench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    std::ofstream(dir + "/notes.ini") << "[Notes]\nDirectory=" << dir << "\nServerName=CN=Bench/O=Org\n"
                                      << "TALVEX_AU_PUBLIC_KEY=" << dir << "/key.pub\n";
    std::string arg = "=" + dir + "/notes.ini";
    char program[] = "bench";
    char* argv[] = {program, arg.data(), nullptr};
    DBHANDLE hDb = NULLHANDLE;
    std::string error;
    const fs::path package = dir + "/in/dat-4312.zip";
    WritePackage(package, uMegabytes << 20);
    if (NotesInitExtended(2, argv) != NOERROR ||
        NSFDbCreate("update.nsf", DBCLASS_NOTEFILE, FALSE) != NOERROR ||
        NSFDbOpen("update.nsf", &hDb) != NOERROR ||
        !pkgsign::MakeKeyPair(pkgsign::KeyKind::Ed25519, 0, dir + "/key.pem", dir + "/key.pub", &error) ||
        !pkgsign::SignFile(dir + "/key.pem", package, &error)) {
        std::fprintf(stderr, "set-up failed %s\n", error.c_str());
        return 1;
    }
    auto start = Clock::now();
    const std::string cp = "cp " + package.string() + " " + dir + "/copy.zip";
    if (std::system(cp.c_str()) != 0)
        return 1;
    const double dCopy = Seconds(start);

    start = Clock::now();
    if (AU_CheckPackage(package.string()) != NOERROR)
        return 1;
    const double dCheck = Seconds(start);
    start = Clock::now();
    if (AU_StorePlaceholder(hDb, 1, 1, CVH_UT_String((dir + "/in/").c_str()), CVH_UT_String("dat-4312.zip"),
                            CVH_UT_String()) != NOERROR)
        return 1;
    const double dStore = Seconds(start);
    start = Clock::now();
    CVH_UT_String strName;
    NOTEID id = 0;
    for (NOTEID candidate = 1; candidate < 64 && id == 0; ++candidate)
        if (AU_ExtractPlaceholder(hDb, candidate, 1, 1, CVH_UT_String((dir + "/out").c_str()), &strName) ==
            NOERROR)
            id = candidate;
    const double dExtract = Seconds(start);
    if (id == 0 || !SameBytes(dir + "/out/dat-4312.zip", package)) {
        std::fprintf(stderr, "the extracted package differs from the stored one\n");
        return 1;
    }
    const double dFloor = SqliteFloor(dir + "/floor.db", package);
    if (dFloor < 0)
        return 1;
    NSFDbClose(hDb);
    NotesTerm();
    fs::remove_all(dir);
    const double dAll = dCheck + dStore + dExtract;
    std::printf(
        "%3zu MB: cp %.3f s; check %.3f s, store %.3f s, extract %.3f s; together %.3f s = %.1f x cp\n",
        uMegabytes, dCopy, dCheck, dStore, dExtract, dAll, dAll / dCopy);
    std::printf("%3zu MB: the same bytes stored by SQLite alone %.3f s = %.1f x cp; the store %.2f x that\n",
                uMegabytes, dFloor, dFloor / dCopy, dStore / dFloor);
    const std::string size = std::to_string(uMegabytes) + "mb";
    benchperf::PrintPerf(("placeholder.store_extract_" + size + "_vs_cp").c_str(), dAll, "s", dCopy, "<=3");
    benchperf::PrintPerf(("placeholder.store_" + size + "_vs_sqlite_floor").c_str(), dStore, "s", dFloor,
                         "-");
    return 0;
}

} // namespace

int main() {
    long lPeak16 = 0;
    for (size_t uMegabytes : {16, 64}) {
        std::fflush(stdout); // the child must not print the parent's buffer again
        const pid_t pid = fork();
        if (pid == 0)
            _exit(Run(uMegabytes));
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%zu MB: the run failed\n", uMegabytes);
            return 1;
        }
        std::printf("%3zu MB: peak resident size %ld MB\n", uMegabytes, usage.ru_maxrss / 1024);
        if (uMegabytes == 16)
            lPeak16 = usage.ru_maxrss;
        else // the peak must not grow with the package
            benchperf::PrintPerf("placeholder.peak_rss_64mb_vs_16mb", usage.ru_maxrss / 1024.0, "MB",
                                 lPeak16 / 1024.0, "<=1.25");
    }
    return 0;
}

// Cost of the note store against plain SQLite statements doing the same work on the same database:
// note create, open and read every item, update, and find by key in a view, over 10,000 notes of a
// few items each.
#include "notesrt/notesrt.h"
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "perf_gbench.h"

namespace {

// Times note creation, reading, updating and lookup through the note store, and the same steps as
// raw SQLite statements on the same database file. The benchmarks share one Instance, which holds
// the store handle, a second SQLite connection and the ids of the notes made through the store.
// They run in the order they are registered, so later ones work on the data that earlier ones
// left. EnsureNotes and the view lookup in BM_Store_FindByKey fill in what is missing when a
// filter leaves the earlier ones out.
constexpr int kNotes = 10000;
const std::string kBody(200, 'b');

// One temporary instance and database for the whole run.
class Instance {
  public:
    Instance() {
        char pattern[] = "/tmp/nsfbench-XXXXXX";
        dir_ = mkdtemp(pattern);
        std::ofstream(dir_ + "/notes.ini")
            << "[Notes]\nDirectory=" << dir_ << "\nServerName=CN=Bench/O=Org\n";
        std::string arg = "=" + dir_ + "/notes.ini";
        char program[] = "bench";
        char* argv[] = {program, arg.data(), nullptr};
        // notes.ini must be on disk by now, since the runtime reads it here. No benchmark can run
        // without the database, so a failure aborts the program.
        if (NotesInitExtended(2, argv) != NOERROR ||
            NSFDbCreate("bench.nsf", DBCLASS_NOTEFILE, TRUE) != NOERROR ||
            NSFDbOpen("bench.nsf", &db) != NOERROR) {
            std::abort();
        }
        // Opens the file that the store has just created. Without SQLITE_OPEN_CREATE a wrong path
        // is an error instead of a new empty database.
        sqlite3_open_v2((dir_ + "/bench.nsf").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        // Lets a statement wait up to 15 seconds for a lock held by the store's connection instead
        // of failing at once with SQLITE_BUSY.
        sqlite3_busy_timeout(raw, 15000);
        // The journal mode is kept in the database file, while synchronous applies to this
        // connection alone. With WAL and NORMAL a commit does not wait for a sync of the log.
        sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    }
    ~Instance() {
        // Both connections are closed before the runtime ends, and the directory goes last, when
        // its files are no longer open.
        sqlite3_close(raw);
        NSFDbClose(db);
        NotesTerm();
        std::filesystem::remove_all(dir_);
    }
    DBHANDLE db = NULLHANDLE;
    sqlite3* raw = nullptr;
    // Notes made by CreateNote. BM_Sqlite_NoteCreate does not add its rows here, so the read and
    // update benchmarks do not visit them.
    std::vector<NOTEID> ids;

  private:
    std::string dir_;
};

// Built on the first call, so a run that calls no benchmark creates no database; destroyed at
// program exit.
Instance& Shared() {
    static Instance instance;
    return instance;
}

NOTEID CreateNote(DBHANDLE db, int i) {
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(db, &note);
    const std::string subject = "Subject " + std::to_string(i);
    const double count = i;
    NSFItemSetText(note, "Form", "Memo", MAXWORD);
    NSFItemSetText(note, "Subject", subject.c_str(), MAXWORD);
    NSFItemSetNumber(note, "Count", &count);
    // FALSE keeps Body out of the summary data, unlike the other three items; InsertItems mirrors
    // this with flags 0 for Body and 4 for the rest.
    NSFItemSetTextSummary(note, "Body", kBody.c_str(), MAXWORD, FALSE);
    NSFNoteUpdate(note, 0);
    NOTEID id = 0;
    // Read after the update, because a new note gets its id when it is first stored.
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
}

void EnsureNotes() {
    Instance& in = Shared();
    // Tops the list up to 10,000 and does nothing if the create benchmark has already run. The
    // number passed is the index the note will have, so ids[7] starts out with "Subject 7".
    while (in.ids.size() < static_cast<size_t>(kNotes)) {
        in.ids.push_back(CreateNote(in.db, static_cast<int>(in.ids.size())));
    }
}

void BM_Store_NoteCreate(benchmark::State& state) {
    Instance& in = Shared();
    int i = 0;
    for (auto _ : state) {
        in.ids.push_back(CreateNote(in.db, i++));
    }
}
// A fixed count makes exactly 10,000 notes; left to choose, the library could repeat the loop
// until the database had a very different size.
BENCHMARK(BM_Store_NoteCreate)->Iterations(kNotes)->Unit(benchmark::kMicrosecond);

void BM_Store_NoteOpenReadAll(benchmark::State& state) {
    EnsureNotes();
    Instance& in = Shared();
    size_t i = 0;
    for (auto _ : state) {
        NOTEHANDLE note = NULLHANDLE;
        NSFNoteOpen(in.db, in.ids[i++ % in.ids.size()], 0, &note);
        size_t bytes = 0;
        BLOCKID item{}, value{};
        DWORD length = 0;
        // A null name asks for the first item of whatever name. Each further call takes the
        // current item and overwrites it with the next, until a status other than NOERROR ends the
        // walk.
        for (STATUS s = NSFItemInfo(note, nullptr, 0, &item, nullptr, &value, &length); s == NOERROR;
             s = NSFItemInfoNext(note, item, nullptr, 0, &item, nullptr, &value, &length)) {
            const char* p = OSLockBlock(const char, value);
            // Reads the last byte so that the value's memory is really touched. "Memo" ends in 'o'
            // and counts in full, while a Count of 0 ends in a zero byte and adds nothing.
            bytes += p[length - 1] != 0 ? length : 0;
            OSUnlockBlock(value);
        }
        benchmark::DoNotOptimize(bytes);
        NSFNoteClose(note);
    }
}
BENCHMARK(BM_Store_NoteOpenReadAll)->Iterations(kNotes)->Unit(benchmark::kMicrosecond);

void BM_Store_NoteUpdate(benchmark::State& state) {
    EnsureNotes();
    Instance& in = Shared();
    size_t i = 0;
    for (auto _ : state) {
        NOTEHANDLE note = NULLHANDLE;
        NSFNoteOpen(in.db, in.ids[i++ % in.ids.size()], 0, &note);
        NSFItemSetText(note, "Subject", "changed", MAXWORD);
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
}
BENCHMARK(BM_Store_NoteUpdate)->Iterations(kNotes)->Unit(benchmark::kMicrosecond);

// A view sorted by Subject over the memos; its collection is opened once (a snapshot), as a task
// keeps a collection open for its lookups.
NOTEID CreateSubjectView(DBHANDLE db) {
    NOTEHANDLE note = NULLHANDLE;
    NSFNoteCreate(db, &note);
    WORD viewClass = NOTE_CLASS_VIEW;
    // Set before the update, so that the note is stored as a view and can be found by
    // NIFFindDesignNote under that class.
    NSFNoteSetInfo(note, _NOTE_CLASS, &viewClass);
    NSFItemSetText(note, VIEW_TITLE_ITEM, "BySubject", MAXWORD);
    // Selects the notes from CreateNote, which gives each one the Form "Memo".
    NSFItemSetText(note, VIEW_FORMULA_ITEM, "SELECT Form = \"Memo\"", MAXWORD);
    NSFItemAppendTextList(note, VIEW_SORT_COLUMNS_ITEM, "Subject", MAXWORD, TRUE);
    NSFNoteUpdate(note, 0);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
}

// The key table of one text key, as callers build it.
std::string KeyTable(const std::string& key) {
    // The table is a head (total length, number of keys), one pair of name and value lengths, then
    // the value with its two type bytes. For "Subject 7", 9 characters, the pair is {0, 11} and
    // the head {19, 1}, as 4 + 4 + 2 + 9 = 19. The total must fit a WORD, so a key may have at
    // most 65,525 characters.
    WORD item[2] = {0, static_cast<WORD>(key.size() + 2)};
    WORD head[2] = {static_cast<WORD>(4 + sizeof item + 2 + key.size()), 1};
    return std::string(reinterpret_cast<const char*>(head), sizeof head) +
           std::string(reinterpret_cast<const char*>(item), sizeof item) + std::string("\x00\x05", 2) + key;
}

// Subjects of notes created by CreateNote; the updates above change some to "changed".
std::string SubjectKey(size_t i) {
    // Wraps after the last note: 10,007 gives "Subject 7" again.
    return "Subject " + std::to_string(i % kNotes);
}

void BM_Store_ViewOpen(benchmark::State& state) {
    EnsureNotes();
    Instance& in = Shared();
    // Made before the loop, so that opening and closing are timed but not building the view note.
    // BM_Store_FindByKey finds this view by its title.
    NOTEID view = CreateSubjectView(in.db);
    for (auto _ : state) {
        HCOLLECTION collection = 0;
        NIFOpenCollection(in.db, in.db, view, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr);
        NIFCloseCollection(collection);
    }
}
BENCHMARK(BM_Store_ViewOpen)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_Store_FindByKey(benchmark::State& state) {
    EnsureNotes();
    Instance& in = Shared();
    NOTEID view = 0;
    // The view exists if BM_Store_ViewOpen ran before; under a filter that leaves it out, it is
    // created here.
    if (NIFFindDesignNote(in.db, "BySubject", NOTE_CLASS_VIEW, &view) != NOERROR)
        view = CreateSubjectView(in.db);
    HCOLLECTION collection = 0;
    NIFOpenCollection(in.db, in.db, view, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        // Built inside the timed loop, as the plain lookup also builds its value there.
        const std::string keys = KeyTable(SubjectKey(i++));
        COLLECTIONPOSITION position{};
        DWORD matches = 0;
        found += NIFFindByKey(collection, keys.data(), FIND_CASE_INSENSITIVE, &position, &matches) == NOERROR;
    }
    benchmark::DoNotOptimize(found);
    NIFCloseCollection(collection);
}
BENCHMARK(BM_Store_FindByKey)->Iterations(kNotes)->Unit(benchmark::kMicrosecond);

// The same work as plain statements on the same tables.
struct Stmt {
    // Owns the statement, so pass it by reference: a copy would finalize the same statement twice.
    // It must go before the connection closes, which holds here because each one is local to a
    // benchmark.
    Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Stmt() { sqlite3_finalize(s); }
    sqlite3_stmt* s = nullptr;
};

std::string TextValue(const std::string& text) {
    // The length 2 is needed because the literal starts with a null byte; without it the string
    // would be empty and the type bytes lost.
    return std::string("\x00\x05", 2) + text;
}

// Writes the four items of CreateNote as rows with order numbers 0 to 3. The caller has a
// transaction open, so they are committed together with the change to the note row.
void InsertItems(sqlite3* db, Stmt& ins, sqlite3_int64 id, int i) {
    const double count = i;
    const std::string values[] = {
        TextValue("Memo"), TextValue("Subject " + std::to_string(i)),
        std::string("\x00\x03", 2) + std::string(reinterpret_cast<const char*>(&count), 8), TextValue(kBody)};
    const char* names[] = {"Form", "Subject", "Count", "Body"};
    for (int k = 0; k < 4; ++k) {
        // A statement that has been stepped must be reset before it takes new bindings, otherwise
        // the binds fail and the old values stay.
        sqlite3_reset(ins.s);
        sqlite3_bind_int64(ins.s, 1, id);
        sqlite3_bind_int(ins.s, 2, k);
        sqlite3_bind_blob(ins.s, 3, names[k], static_cast<int>(strlen(names[k])), SQLITE_STATIC);
        sqlite3_bind_int(ins.s, 4, k == 3 ? 0 : 4);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since the statement keeps its bindings
        // after values is destroyed. The names are literals and outlive it, so SQLITE_STATIC is
        // enough there.
        sqlite3_bind_blob(ins.s, 5, values[k].data(), static_cast<int>(values[k].size()), SQLITE_TRANSIENT);
        sqlite3_step(ins.s);
    }
    (void)db;
}

void BM_Sqlite_NoteCreate(benchmark::State& state) {
    sqlite3* db = Shared().raw;
    Stmt max(db, "SELECT coalesce(max(note_id), 0) FROM notes");
    Stmt note(db, "INSERT INTO notes VALUES (?, randomblob(16), 1, 0, 1, 1, 1, 1, 0)");
    Stmt ins(db, "INSERT INTO items VALUES (?, ?, ?, ?, ?)");
    int i = 0;
    for (auto _ : state) {
        // Takes the write lock before the highest id is read, so no other writer can use the same
        // id before the insert.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_reset(max.s);
        sqlite3_step(max.s);
        // Ids go up in steps of 4: a highest id of 40 gives 44, and an empty table counts as 0 and
        // gives 4.
        sqlite3_int64 id = sqlite3_column_int64(max.s, 0) + 4;
        sqlite3_reset(note.s);
        sqlite3_bind_int64(note.s, 1, id);
        sqlite3_step(note.s);
        InsertItems(db, ins, id, i++);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
}
BENCHMARK(BM_Sqlite_NoteCreate)->Iterations(kNotes)->Unit(benchmark::kMicrosecond);

void BM_Sqlite_NoteReadAll(benchmark::State& state) {
    EnsureNotes();
    Instance& in = Shared();
    Stmt q(in.raw, "SELECT name, flags, value FROM items WHERE note_id = ? ORDER BY ord");
    size_t i = 0;
    for (auto _ : state) {
        sqlite3_reset(q.s);
        sqlite3_bind_int64(q.s, 1, in.ids[i++ % in.ids.size()]);
        size_t bytes = 0;
        while (sqlite3_step(q.s) == SQLITE_ROW) {
            bytes += sqlite3_column_bytes(q.s, 2) + sqlite3_column_bytes(q.s, 0);
            // Fetches the value's pointer as well as its size, so that the row's content is
            // requested and not just measured.
            benchmark::DoNotOptimize(sqlite3_column_blob(q.s, 2));
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_Sqlite_NoteReadAll)->Iterations(kNotes)->Unit(benchmark::kMicrosecond);

void BM_Sqlite_NoteUpdate(benchmark::State& state) {
    EnsureNotes();
    Instance& in = Shared();
    Stmt note(in.raw, "UPDATE notes SET seq = seq + 1, modified = modified + 1 WHERE note_id = ?");
    Stmt del(in.raw, "DELETE FROM items WHERE note_id = ?");
    Stmt ins(in.raw, "INSERT INTO items VALUES (?, ?, ?, ?, ?)");
    size_t i = 0;
    for (auto _ : state) {
        sqlite3_int64 id = in.ids[i % in.ids.size()];
        sqlite3_exec(in.raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_reset(note.s);
        sqlite3_bind_int64(note.s, 1, id);
        sqlite3_step(note.s);
        sqlite3_reset(del.s);
        sqlite3_bind_int64(del.s, 1, id);
        sqlite3_step(del.s);
        // The counter moves here, after it picked the note above, so position and subject agree:
        // the note at ids[3] is rewritten with "Subject 3".
        InsertItems(in.raw, ins, id, static_cast<int>(i++));
        sqlite3_exec(in.raw, "COMMIT", nullptr, nullptr, nullptr);
    }
}
BENCHMARK(BM_Sqlite_NoteUpdate)->Iterations(kNotes)->Unit(benchmark::kMicrosecond);

// An indexed lookup of the same subject values in the items table.
void BM_Sqlite_FindByKey(benchmark::State& state) {
    EnsureNotes();
    Instance& in = Shared();
    // Built before the timed loop and dropped after it, so neither the build nor its upkeep during
    // inserts falls into a measured time.
    sqlite3_exec(in.raw, "CREATE INDEX IF NOT EXISTS bench_items_value ON items(name, value)", nullptr,
                 nullptr, nullptr);
    Stmt q(in.raw, "SELECT note_id FROM items WHERE name = 'Subject' AND value = ?");
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const std::string value = TextValue(SubjectKey(i++));
        sqlite3_reset(q.s);
        sqlite3_bind_blob(q.s, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(q.s) == SQLITE_ROW)
            ++found;
    }
    benchmark::DoNotOptimize(found);
    sqlite3_exec(in.raw, "DROP INDEX IF EXISTS bench_items_value", nullptr, nullptr, nullptr);
}
BENCHMARK(BM_Sqlite_FindByKey)->Iterations(kNotes)->Unit(benchmark::kMicrosecond);

} // namespace

// Each entry pairs a store benchmark with its plain counterpart. BM_Store_ViewOpen has none and is
// reported without a comparison.
BENCHPERF_MAIN({"nsf_store.note_create_vs_sqlite", "BM_Store_NoteCreate", "BM_Sqlite_NoteCreate", "-"},
               {"nsf_store.note_read_all_vs_sqlite", "BM_Store_NoteOpenReadAll", "BM_Sqlite_NoteReadAll",
                "-"},
               {"nsf_store.note_update_vs_sqlite", "BM_Store_NoteUpdate", "BM_Sqlite_NoteUpdate", "-"},
               {"nsf_store.find_by_key_vs_sqlite", "BM_Store_FindByKey", "BM_Sqlite_FindByKey", "-"});

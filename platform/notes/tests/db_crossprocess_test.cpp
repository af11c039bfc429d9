// Several processes on one database: concurrent writers lose nothing, and a writer killed in the
// middle of an update leaves the state before it.
#include "store_fixture.h"
#include "testsupport/child_process.h"
#include <chrono>
#include <functional>
#include <csignal>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using storetest::Fields;
using storetest::StoreTest;

// A helper program on the test's own output, killed at the end of the test.
class Child : public testsupport::ChildProcess {
  public:
    explicit Child(const std::vector<std::string>& args)
        : ChildProcess(args[0], {args.begin() + 1, args.end()}, testsupport::SharedStreams()) {}
};

std::string Helper(const char* name) {
    return std::string(TALVEX_TEST_BIN_DIR) + "/notesrt_child_db_" + name;
}

// Items Item0 to Item<n-1> and Gen, all "0": the note the churning children rewrite.
Fields FirstGeneration(int items) {
    Fields fields;
    for (int i = 0; i < items; ++i)
        fields.emplace_back("Item" + std::to_string(i), "0");
    fields.emplace_back("Gen", "0");
    return fields;
}

class CrossProcessTest : public StoreTest {
  protected:
    std::string IniArg() const { return "=" + DataDir() + "/notes.ini"; }
};

TEST_F(CrossProcessTest, TwoWritersAtOnceLoseNothing) {
    DBHANDLE db = CreateDb("shared.nsf");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    const double zero = 0;
    NSFItemSetNumber(note, "Count", &zero);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID counter = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &counter);
    NSFNoteClose(note);

    constexpr int kEach = 60;
    Child a({Helper("writer"), IniArg(), "shared.nsf", "A", std::to_string(kEach), std::to_string(counter)});
    Child b({Helper("writer"), IniArg(), "shared.nsf", "B", std::to_string(kEach), std::to_string(counter)});
    ASSERT_TRUE(a.Started() && b.Started());
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);

    ASSERT_EQ(NSFNoteOpen(db, counter, 0, &note), NOERROR);
    double count = 0;
    EXPECT_TRUE(NSFItemGetNumber(note, "Count", &count));
    EXPECT_EQ(count, 2 * kEach) << "every increment of both writers is kept";
    NSFNoteClose(note);

    for (const char* tag : {"A", "B"}) {
        std::string formula = std::string("SELECT Writer = \"") + tag + "\"";
        FORMULAHANDLE f = NULLHANDLE;
        ASSERT_EQ(NSFFormulaCompile(nullptr, 0, formula.data(), static_cast<WORD>(formula.size()), &f,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  NOERROR);
        struct Found {
            DBHANDLE db;
            std::set<std::string> seqs;
        } found{db, {}};
        auto collect = [](void* p, SEARCH_MATCH* m, ITEM_TABLE*) -> STATUS {
            auto* f = static_cast<Found*>(p);
            f->seqs.insert(Text(f->db, m->ID.NoteID, "Seq"));
            return NOERROR;
        };
        ASSERT_EQ(NSFSearch(db, f, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &found, nullptr),
                  NOERROR);
        OSMemFree(f);
        EXPECT_EQ(found.seqs.size(), static_cast<size_t>(kEach)) << tag;
    }
}

TEST_F(CrossProcessTest, KilledWriterLeavesTheEarlierState) {
    constexpr int kItems = 400;
    DBHANDLE db = CreateDb("churn.nsf");
    const NOTEID id = AddNote(db, FirstGeneration(kItems));
    ASSERT_NE(id, 0u);

    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 4; ++round) {
        const std::string before = Text(db, id, "Gen");
        Child churn({Helper("churn"), IniArg(), "churn.nsf", std::to_string(id), std::to_string(kItems)});
        ASSERT_TRUE(churn.Started());
        for (int wait = 0; wait < 1000 && Text(db, id, "Gen") == before; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        churn.Kill();

        DBHANDLE fresh = OpenDb("churn.nsf");
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(fresh, id, 0, &note), NOERROR);
        char gen[32];
        NSFItemGetText(note, "Gen", gen, sizeof gen);
        EXPECT_NE(std::string(gen), before) << "round " << round << ": the child saved at least once";
        int items = 0, same = 0;
        BLOCKID item{};
        for (STATUS s = NSFItemInfo(note, nullptr, 0, &item, nullptr, nullptr, nullptr); s == NOERROR;
             s = NSFItemInfoNext(note, item, nullptr, 0, &item, nullptr, nullptr, nullptr)) {
            ++items;
        }
        for (int i = 0; i < kItems; ++i) {
            char value[32];
            NSFItemGetText(note, ("Item" + std::to_string(i)).c_str(), value, sizeof value);
            same += std::string(value) == gen;
        }
        EXPECT_EQ(items, kItems + 1) << "round " << round;
        EXPECT_EQ(same, kItems) << "round " << round << ": every item is of one generation";
        NSFItemSetText(note, "Gen", "parent", MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR) << "the database takes writes after the kill";
        NSFNoteClose(note);
        NSFDbClose(fresh);
    }
}

// A process that keeps a database open and meanwhile opens it again, or searches its directory,
// still sees what other processes save after that: looking at the file must not take the locks
// its open connection holds, else the last other process to close checkpoints and drops the log
// the open connection still reads.
TEST_F(CrossProcessTest, AnOpenHandleSeesLaterSavesOfOthersAfterTheFileIsLookedAtAgain) {
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> looks = {
        {"reopened.nsf", [this](const std::string& path) { NSFDbClose(OpenDb(path)); }},
        {"searched.nsf",
         [this](const std::string&) {
             DBHANDLE dir = OpenDb(DataDir());
             NSFSearch(
                 dir, NULLHANDLE, nullptr, 0, FILE_DBANY, nullptr,
                 [](void*, SEARCH_MATCH*, ITEM_TABLE*) -> STATUS { return NOERROR; }, nullptr, nullptr);
             NSFDbClose(dir);
         }},
    };
    for (const auto& [path, look] : looks) {
        SCOPED_TRACE(path);
        DBHANDLE db = CreateDb(path);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        const double zero = 0;
        NSFItemSetNumber(note, "Count", &zero);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID counter = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &counter);
        NSFNoteClose(note);

        int expected = 0;
        for (const char* tag : {"A", "B", "C"}) {
            look(path);
            Child writer({Helper("writer"), IniArg(), path, tag, "3", std::to_string(counter)});
            ASSERT_TRUE(writer.Started());
            EXPECT_EQ(writer.Wait(), 0);
            expected += 3;
            ASSERT_EQ(NSFNoteOpen(db, counter, 0, &note), NOERROR);
            double count = 0;
            NSFItemGetNumber(note, "Count", &count);
            EXPECT_EQ(count, expected) << "every save of the writers is seen through the handle kept open";
            NSFNoteClose(note);
        }
    }
}

// What a reader sees of one database through each way of reading it: the documents a search finds,
// those a view collects, those changed since the start, and whether each document found is whole.
struct Seen {
    std::set<NOTEID> searched, collected, modified;
    size_t torn = 0;
};

class ReaderBesideWriterTest : public CrossProcessTest {
  protected:
    static constexpr int kItems = 40;

    void SetUp() override {
        CrossProcessTest::SetUp();
        DBHANDLE db = CreateDb("log.nsf");
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        const WORD viewClass = NOTE_CLASS_VIEW;
        NSFNoteSetInfo(note, _NOTE_CLASS, &viewClass);
        NSFItemSetText(note, VIEW_TITLE_ITEM, "Steps", MAXWORD);
        NSFItemSetText(note, VIEW_FORMULA_ITEM, "SELECT Form = \"Step\"", MAXWORD);
        NSFItemAppendTextList(note, VIEW_SORT_COLUMNS_ITEM, "Seq", MAXWORD, TRUE);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteGetInfo(note, _NOTE_ID, &view_);
        NSFNoteClose(note);
        NSFDbClose(db);
        OSCurrentTIMEDATE(&start_);
    }

    // On pipes: the test sends its commands and reads its answers.
    testsupport::ChildProcess StartWriter() {
        return testsupport::ChildProcess(Helper("stepper"), {IniArg(), "log.nsf", std::to_string(kItems)});
    }

    // Whether every item of a saved note carries its sequence number.
    static bool Whole(DBHANDLE db, NOTEID id) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &note) != NOERROR) {
            return false;
        }
        char seq[32] = {}, value[32] = {};
        bool whole = NSFItemGetText(note, "Seq", seq, sizeof seq) > 0;
        for (int i = 0; whole && i < kItems; ++i) {
            NSFItemGetText(note, ("Item" + std::to_string(i)).c_str(), value, sizeof value);
            whole = std::string(value) == seq;
        }
        NSFNoteClose(note);
        return whole;
    }

    Seen Read(DBHANDLE db) const {
        Seen seen;
        struct Context {
            DBHANDLE db;
            Seen* seen;
        } context{db, &seen};
        EXPECT_EQ(NSFSearch(
                      db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
                      [](void* p, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
                          auto* c = static_cast<Context*>(p);
                          c->seen->searched.insert(match->ID.NoteID);
                          c->seen->torn += !Whole(c->db, match->ID.NoteID);
                          return NOERROR;
                      },
                      &context, nullptr),
                  NOERROR);
        HCOLLECTION collection = 0;
        EXPECT_EQ(
            NIFOpenCollection(db, db, view_, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
        COLLECTIONPOSITION position{};
        MEMHANDLE buffer = NULLHANDLE;
        DWORD returned = 0;
        if (NIFReadEntries(collection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 0xFFFFFFFF,
                           READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned, nullptr) == NOERROR &&
            buffer != NULLHANDLE) {
            const NOTEID* ids = OSLock(NOTEID, buffer);
            seen.collected.insert(ids, ids + returned);
            OSUnlock(buffer);
            OSMemFree(buffer);
        }
        NIFCloseCollection(collection);
        DHANDLE table = NULLHANDLE;
        if (NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, start_, nullptr, &table) == NOERROR) {
            for (DWORD id : Ids(table)) {
                seen.modified.insert(id);
            }
            IDDestroyTable(table);
        }
        return seen;
    }

    NOTEID view_ = 0;
    TIMEDATE start_{};
};

// A writer that keeps its handle open saves notes one by one; after each save the reader, which
// also keeps its handle open (opened before or after the writer's), or opens one per read, sees
// every note saved so far through a search, a view and the table of changes, and each one whole.
// A writer that meanwhile opens the database again (as a scanner's parts do) must keep its locks,
// else a reader's close takes the writer's log away and its later saves show only once it ends.
TEST_F(ReaderBesideWriterTest, EverySaveOfAWriterKeptOpenIsSeenAtOnce) {
    enum class Reader { kOpenBefore, kOpenAfter, kFreshPerRead };
    struct Case {
        const char* name;
        Reader reader;
        bool writerReopens;
    };
    const Case cases[] = {
        {"reader opened before the writer", Reader::kOpenBefore, false},
        {"reader opened after the writer", Reader::kOpenAfter, false},
        {"a fresh reader per read", Reader::kFreshPerRead, false},
        {"a fresh reader per read, the writer reopening", Reader::kFreshPerRead, true},
        {"reader opened before, the writer reopening", Reader::kOpenBefore, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBHANDLE kept = NULLHANDLE;
        if (c.reader == Reader::kOpenBefore) {
            ASSERT_EQ(NSFDbOpen("log.nsf", &kept), NOERROR);
            Read(kept); // its first reads happen before the writer opens
        }
        testsupport::ChildProcess writer = StartWriter();
        ASSERT_TRUE(writer.Started());
        ASSERT_EQ(writer.ReadLine(), "open");
        if (c.reader == Reader::kOpenAfter) {
            ASSERT_EQ(NSFDbOpen("log.nsf", &kept), NOERROR);
        }
        auto read = [&] {
            if (kept != NULLHANDLE) {
                return Read(kept);
            }
            DBHANDLE db = NULLHANDLE;
            EXPECT_EQ(NSFDbOpen("log.nsf", &db), NOERROR);
            const Seen seen = Read(db);
            NSFDbClose(db);
            return seen;
        };
        std::set<NOTEID> saved = read().searched; // what earlier cases left
        for (int seq = 0; seq < 12; ++seq) {
            if (c.writerReopens) {
                ASSERT_TRUE(writer.Send("reopen"));
                ASSERT_EQ(writer.ReadLine(), "reopened");
            }
            ASSERT_TRUE(writer.Send("save " + std::to_string(seq)));
            const std::string answer = writer.ReadLine();
            ASSERT_EQ(answer.rfind("saved ", 0), 0u) << answer;
            saved.insert(static_cast<NOTEID>(std::strtoul(answer.c_str() + 6, nullptr, 10)));
            const Seen seen = read();
            EXPECT_EQ(seen.searched, saved) << "after save " << seq;
            EXPECT_EQ(seen.collected, saved) << "after save " << seq;
            EXPECT_EQ(seen.modified, saved) << "after save " << seq;
            EXPECT_EQ(seen.torn, 0u) << "after save " << seq;
        }
        ASSERT_TRUE(writer.Send("quit"));
        EXPECT_EQ(writer.Wait(), 0);
        if (kept != NULLHANDLE) {
            NSFDbClose(kept);
        }
    }
}

// A note another process rewrites over and over is read whole each time: its items all of one save.
TEST_F(CrossProcessTest, ANoteRewrittenByAnotherProcessIsReadWhole) {
    constexpr int kItems = 200;
    DBHANDLE db = CreateDb("rewritten.nsf");
    const NOTEID id = AddNote(db, FirstGeneration(kItems));
    ASSERT_NE(id, 0u);

    Child churn({Helper("churn"), IniArg(), "rewritten.nsf", std::to_string(id), std::to_string(kItems)});
    ASSERT_TRUE(churn.Started());
    std::set<std::string> generations;
    for (int read = 0; read < 100000 && generations.size() < 5; ++read) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
        char gen[32] = {}, value[32] = {};
        NSFItemGetText(note, "Gen", gen, sizeof gen);
        int same = 0;
        for (int i = 0; i < kItems; ++i) {
            NSFItemGetText(note, ("Item" + std::to_string(i)).c_str(), value, sizeof value);
            same += std::string(value) == gen;
        }
        NSFNoteClose(note);
        EXPECT_EQ(same, kItems) << "read " << read << " of generation " << gen;
        generations.insert(gen);
    }
    churn.Kill();
    EXPECT_GT(generations.size(), 1u) << "the reads saw the rewrites";
}

} // namespace

// A second open of a file the process holds must not drop the first connection's locks: the
// writer's close would then take the journal from under it.
TEST_F(CrossProcessTest, ASecondOpenKeepsTheFirstHandleReadingWhatAnotherProcessWrote) {
    DBHANDLE db = CreateDb("kept.nsf");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    const double zero = 0;
    NSFItemSetNumber(note, "Count", &zero);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID counter = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &counter);
    NSFNoteClose(note);
    constexpr int kEach = 5;
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        DBHANDLE second = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("kept.nsf", &second), NOERROR);
        NSFDbClose(second);
        Child writer(
            {Helper("writer"), IniArg(), "kept.nsf", "A", std::to_string(kEach), std::to_string(counter)});
        ASSERT_TRUE(writer.Started());
        EXPECT_EQ(writer.Wait(), 0);
        ASSERT_EQ(NSFNoteOpen(db, counter, 0, &note), NOERROR);
        double count = 0;
        EXPECT_TRUE(NSFItemGetNumber(note, "Count", &count));
        EXPECT_EQ(count, round * kEach);
        NSFNoteClose(note);
    }
}

namespace {

// Whether another process would be refused the write lock that marks a WAL journal's index as in
// use (the byte after the index's lock bytes); a process that holds the index keeps a read lock
// there for as long as its connection is open.
bool IndexMarkedInUse(const std::string& shm) {
    pid_t child = fork();
    if (child == 0) {
        int fd = ::open(shm.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 128;
        lock.l_len = 1;
        bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        _exit(held ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A walk of the directory looks at every file, the open databases' journal files among them.
// Looking at one by opening and closing it would drop this process's locks on it, so that another
// process opening the database would take the index for unused and cut it from under this one.
TEST_F(CrossProcessTest, WalkingTheDirectoryKeepsTheJournalLocksOfOpenDatabases) {
    DBHANDLE db = CreateDb("held.nsf");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    NSFItemSetText(note, "Subject", "kept open", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
    const std::string shm = DataDir() + "/held.nsf-shm";
    ASSERT_TRUE(IndexMarkedInUse(shm));

    DBHANDLE dir = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(DataDir().c_str(), &dir), NOERROR);
    DBID unknown{};
    unknown.Innards[0] = 0x12345;
    char path[MAXPATH];
    EXPECT_NE(NSFDbLocateByReplicaID(dir, &unknown, path, sizeof path), NOERROR);
    NSFDbClose(dir);
    EXPECT_TRUE(IndexMarkedInUse(shm)) << "the walk dropped the lock";
    NSFDbClose(db);
}

} // namespace

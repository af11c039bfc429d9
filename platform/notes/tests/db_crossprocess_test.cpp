// Several processes on one database: concurrent writers lose nothing, and a writer killed in the
// middle of an update leaves the state before it.
#include "store_fixture.h"
#include "testsupport/child_process.h"
#include <chrono>
#include <functional>
#include <csignal>
#include <random>
#include <set>
#include <thread>

namespace {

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
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    for (int i = 0; i < kItems; ++i) {
        NSFItemSetText(note, ("Item" + std::to_string(i)).c_str(), "0", MAXWORD);
    }
    NSFItemSetText(note, "Gen", "0", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);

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

// lqhost's queue objects written into a database the schema library made, through the database
// manager over the writer's own database code: exchange lines as linked rows with one component
// row per component, trace-transaction actions, and the client-time steps.
#include "daowriter/ab_dao.h"
#include "logserver/local_path.h"
#include "logserver/queue_objects.h"
#include "logserver/retention.h"
#include "schema_database.h"
#include "testsupport/win_instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace {

using logcommon::CAbstractDatabase;
using logcommon::CAbstractQuery;
using namespace logserver;

// Times here are doubles counting days, so one second is 1/86400 of a day.
constexpr double kSecond = 1.0 / 86400.0;

// Gives DBManager workspaces made directly from the writer's database classes, so the queue
// objects run within the test process. Paths pass through unchanged, and the default database is
// whatever the test sets.
class DaoContext : public DBServerContext {
  public:
    std::string LocalisePath(const std::string& path) const override { return path; }
    std::string GetDefaultDatabase() const override { return defaultDatabase; }
    uint32_t NextConnectionNumber() override { return ++connections; }
    std::unique_ptr<logcommon::CAbstractWorkspace> NewWorkspace() override {
        return std::make_unique<daowriter::CABDaoWorkspace>();
    }
    std::string defaultDatabase;
    uint32_t connections = 0;
};

// Rounds instead of truncating: near 46000 a double resolves time only to somewhat under a
// microsecond, so a 10 ms step may come out as 9.9999 and would be cut to 9.
int ElapsedMs(double from, double to) {
    return static_cast<int>(std::lround((to - from) * 86400000.0));
}

// The stepper carries its counter from call to call, so the order of the steps matters. The fourth
// time is earlier than the third but in the same second, and still gets the next step, 30. The
// counter restarts when the seconds field changes, not when the time as a whole does: 12:00:01 and
// 12:01:01 share the field 1, so the latter gets 10 rather than 0.
TEST(ClientTimeStepper, RecordsWithinOneSecondAreSpreadTenMillisecondsApart) {
    ClientTimeStepper stepper;
    const double t = 46000.5; // 12:00:00.000
    struct Step {
        double time;
        int addedMs;
    } steps[] = {
        {t, 0},
        {t + 0.2 * kSecond, 10},
        {t + 0.5 * kSecond, 20},
        {t, 30},
        {t + 1 * kSecond, 0},   // next second
        {t + 61 * kSecond, 10}, // a minute later, the same seconds field
        {t + 2 * kSecond, 0},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(ElapsedMs(step.time, stepper.Adjust(step.time)), step.addedMs) << step.time;
    }
}

TEST(ClientTimeStepper, CounterWrapsAfterNineHundredNinety) {
    ClientTimeStepper stepper;
    const double t = 46000.25;
    stepper.Adjust(t);
    int last = 0;
    // The call before the loop added 0, so pass 1 adds 10 and pass 99 adds 990. Pass 100 wraps to
    // 0 instead of reaching a full second, and the call after the loop adds 10 again.
    for (int i = 1; i <= 100; ++i) {
        last = ElapsedMs(t, stepper.Adjust(t));
    }
    EXPECT_EQ(last, 0);
    EXPECT_EQ(ElapsedMs(t, stepper.Adjust(t)), 10);
}

// Queue objects are run by calling Do on the test's own thread, so their rows can be checked as
// soon as it returns, without waiting. Each test gets a new database.
class QueueObjects : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = win_.Path("log.mdb");
        ASSERT_NO_FATAL_FAILURE(CreateLogDatabase(path_));
        // The manager is already built at this point, so the tests rely on it asking the context
        // for the default database later, when it needs one.
        context_.defaultDatabase = path_;
    }
    // The argument is whatever follows FROM, so joins and WHERE clauses fit in. Counting goes
    // through a user number of its own, 0xC0, apart from the owners used in the tests. If the
    // lookup fails, n stays -1, which matches no expected count.
    int32_t Count(const std::string& sql) {
        CAbstractDatabase* db = manager_.GetDatabaseForUser("counter", 0xC0);
        std::unique_ptr<CAbstractQuery> q(db->CreateQuery("SELECT Count(*) AS n FROM " + sql));
        int32_t n = -1;
        EXPECT_TRUE(q->LookupValue("n", n));
        return n;
    }
    // Without a logDatabase the line goes to the context's default. The fixture's one stepper_ is
    // handed to each line, so its state runs on from line to line.
    HRESULT Exchange(const std::string& title, const std::string& component,
                     const std::string& logDatabase = "", double serverTime = 46000.5,
                     double clientTime = 46000.5) {
        ExchangeLine line;
        line.logDatabase = logDatabase;
        line.title = title;
        line.description = "text";
        line.machine = "SRV1";
        line.level = 102;
        line.serverTime = serverTime;
        line.clientTime = clientTime;
        line.componentName = component;
        line.componentVersion = "1.0";
        return CQueueExchangeLog(line, stepper_).Do(manager_);
    }

    testsupport::WinInstance win_;
    std::string path_;
    DaoContext context_;
    // Built from context_, so it must be declared after it. Members are destroyed in reverse
    // order, which also ends the manager before win_, under whose path the databases lie.
    DBManager manager_{context_};
    ClientTimeStepper stepper_;
};

TEST_F(QueueObjects, ExchangeLinesBecomeLinkedRowsWithOneComponentRowEach) {
    ASSERT_EQ(Exchange("one", "Scanner"), S_OK);
    ASSERT_EQ(Exchange("two", "Scanner"), S_OK);
    ASSERT_EQ(Exchange("three", "Updater"), S_OK);
    // Scanner comes back after Updater, so its row has to be found again even when the line before
    // named another component. Two component rows and three lines linked to Scanner prove it.
    ASSERT_EQ(Exchange("four", "Scanner"), S_OK);
    EXPECT_EQ(Count("Generic INNER JOIN Exchange_Body ON Generic.ID = Exchange_Body.Generic WHERE "
                    "Generic.Type = 1 AND Exchange_Body.Level = 102"),
              4);
    EXPECT_EQ(Count("Components"), 2);
    EXPECT_EQ(Count("Generic INNER JOIN Components ON Generic.Component = Components.Component WHERE "
                    "Components.ComponentName = 'Scanner'"),
              3);
}

TEST_F(QueueObjects, LineNamingItsOwnDatabaseGoesThereAndWithoutAnyIsRefused) {
    const std::string other = win_.Path("other.mdb");
    ASSERT_NO_FATAL_FAILURE(CreateLogDatabase(other));
    // The default line stands between two lines for the other database, so a name given by one
    // line must not carry over to the next.
    ASSERT_EQ(Exchange("elsewhere", "Scanner", other), S_OK);
    ASSERT_EQ(Exchange("here", "Scanner"), S_OK);
    ASSERT_EQ(Exchange("there", "Scanner", other), S_OK);
    EXPECT_EQ(Count("Exchange_Body"), 1);
    DBManager reader(context_);
    std::unique_ptr<CAbstractQuery> q(
        reader.GetDatabase(other, "reader", 1)->CreateQuery("SELECT Count(*) AS n FROM Exchange_Body"));
    int32_t n = -1;
    ASSERT_TRUE(q->LookupValue("n", n));
    EXPECT_EQ(n, 2);

    // This context has no default database set and the line names none, so there is nowhere to
    // write: both kinds of queue object must report E_UNEXPECTED.
    DaoContext none;
    DBManager manager(none);
    ExchangeLine line;
    EXPECT_EQ(CQueueExchangeLog(line, stepper_).Do(manager), E_UNEXPECTED);
    EXPECT_EQ(CQueueTransactionAction(1, "", CQueueTransactionAction::Begin, 7).Do(manager), E_UNEXPECTED);
}

TEST_F(QueueObjects, TransactionActionsKeepTheOwnersTransactions) {
    const uint32_t owner = 0x5150;
    ASSERT_EQ(CQueueTransactionAction(4, "", CQueueTransactionAction::Begin, owner).Do(manager_), S_OK);
    const uint32_t id = manager_.GetTransactionId(owner, 4);
    EXPECT_NE(id, 0u);
    // Transactions are found by owner and number together; 0 means that this owner has none open
    // under that number.
    EXPECT_EQ(manager_.GetTransactionId(owner + 1, 4), 0u);
    EXPECT_EQ(CQueueTransactionAction(4, "", CQueueTransactionAction::Keep, owner).Do(manager_), S_OK);
    EXPECT_EQ(CQueueTransactionAction(4, "", CQueueTransactionAction::End, owner).Do(manager_), S_OK);
    EXPECT_EQ(manager_.GetTransactionId(owner, 4), 0u);
    // An end without a begin is refused, and so is 5 below, which is not one of the known actions.
    EXPECT_EQ(CQueueTransactionAction(9, "", CQueueTransactionAction::End, owner).Do(manager_), E_UNEXPECTED);
    EXPECT_EQ(CQueueTransactionAction(4, "", 5, owner).Do(manager_), E_UNEXPECTED);

    // Ending the transaction leaves the owner's connection open; it takes Release to drop it.
    EXPECT_TRUE(manager_.HasConnection(owner));
    EXPECT_EQ(CQueueTransactionAction(0, "", CQueueTransactionAction::Release, owner).Do(manager_), S_OK);
    EXPECT_FALSE(manager_.HasConnection(owner));
}

TEST_F(QueueObjects, RowLimitKeepsTheNewestByServerTimeAndDeletesOnlyTheExcess) {
    // Client times run backwards, so an order by client time would cut at the wrong rows.
    for (int i = 0; i < 1005; ++i) {
        ASSERT_EQ(Exchange("line " + std::to_string(i), "Scanner", "", 46000 + i * kSecond * 60,
                           46100 - i * kSecond * 60),
                  S_OK);
    }
    ExchangeKeepSettings settings;
    settings.keepDays = 1;
    settings.keepHours = 2; // minutes missing: the row limit rules
    // At 47000 every row is hundreds of days old, so a cut by the 1 day and 2 hours set above
    // would empty the table. That 1000 rows remain shows the age was not used.
    EXPECT_EQ(RunExchangeRetention(manager_, settings, 47000), S_OK);
    EXPECT_EQ(Count("Exchange_Body"), 1000);
    EXPECT_EQ(Count("Exchange_Body WHERE Title IN ('line 0', 'line 4')"), 0);
    EXPECT_EQ(Count("Exchange_Body WHERE Title IN ('line 5', 'line 1004')"), 2);
    // At the limit nothing goes.
    EXPECT_EQ(ExchangeCutOff(manager_, settings, 47000), std::nullopt);
    // One below the rows present, so a single line goes. The Generic count at the end checks that
    // its linked row went with it.
    settings.maxRecords = 999;
    EXPECT_EQ(RunExchangeRetention(manager_, settings, 47000), S_OK);
    EXPECT_EQ(Count("Exchange_Body"), 999);
    EXPECT_EQ(Count("Generic"), 999);
}

TEST_F(QueueObjects, AllThreeKeepValuesCutByAge) {
    ExchangeKeepSettings settings;
    settings.keepDays = 1;
    settings.keepHours = 12;
    settings.keepMinutes = 36;
    // Computed while the table is still empty, so the cut by age does not depend on rows. 1 day,
    // 12 hours (0.5) and 36 minutes (0.025) make 1.525 days, a cut-off of 46998.475: server time
    // 46998 falls before it, 46999 after.
    const auto cutOff = ExchangeCutOff(manager_, settings, 47000);
    ASSERT_TRUE(cutOff);
    EXPECT_NEAR(*cutOff, 47000 - 1.525, 1e-9);
    ASSERT_EQ(Exchange("old", "Scanner", "", 46998), S_OK);
    ASSERT_EQ(Exchange("new", "Scanner", "", 46999), S_OK);
    EXPECT_EQ(RunExchangeRetention(manager_, settings, 47000), S_OK);
    EXPECT_EQ(Count("Exchange_Body WHERE Title = 'new'"), 1);
    EXPECT_EQ(Count("Exchange_Body"), 1);
}

TEST_F(QueueObjects, TraceLinesCarryTheirTransactionWhichTakesThemAtItsEndUnlessKept) {
    const uint32_t owner = 0x77;
    // The thread number decides the transaction: a line from thread 5 joins the one its owner
    // began as 5, while thread 6 has none and gets TransactionID 0.
    const auto trace = [&](const std::string& text, int32_t thread) {
        TraceLine line;
        line.text = text;
        line.function = "Scan";
        line.fileName = "scan.cpp";
        line.lineNo = 12;
        line.threadId = thread;
        line.machine = "SRV1";
        line.clientTime = 46000.5;
        line.componentName = "Scanner";
        line.componentVersion = "1.0";
        return CQueueMTraceLog(line, owner, stepper_).Do(manager_);
    };
    ASSERT_EQ(CQueueTransactionAction(5, "", CQueueTransactionAction::Begin, owner).Do(manager_), S_OK);
    // Read before the end, since the manager gives 0 for the number once the transaction is
    // closed.
    const uint32_t id = manager_.GetTransactionId(owner, 5);
    ASSERT_EQ(trace("in transaction", 5), S_OK);
    ASSERT_EQ(trace("outside", 6), S_OK);
    EXPECT_EQ(Count("debugTraceEx WHERE TransactionID = " + std::to_string(id) + " AND Type = 2"), 1);
    EXPECT_EQ(Count("debugTraceEx WHERE TransactionID = 0 AND TraceText = 'outside'"), 1);
    ASSERT_EQ(CQueueTransactionAction(5, "", CQueueTransactionAction::End, owner).Do(manager_), S_OK);
    EXPECT_EQ(Count("debugTraceEx"), 1);

    // Number 5 can be begun again after its end. This time Keep precedes the end, so the new line
    // stays beside the outside one, which makes 2.
    ASSERT_EQ(CQueueTransactionAction(5, "", CQueueTransactionAction::Begin, owner).Do(manager_), S_OK);
    ASSERT_EQ(trace("kept", 5), S_OK);
    ASSERT_EQ(CQueueTransactionAction(5, "", CQueueTransactionAction::Keep, owner).Do(manager_), S_OK);
    ASSERT_EQ(CQueueTransactionAction(5, "", CQueueTransactionAction::End, owner).Do(manager_), S_OK);
    EXPECT_EQ(Count("debugTraceEx"), 2);
    EXPECT_EQ(Count("Components"), 1);
}

TEST_F(QueueObjects, TraceRetentionDeletesRowsOlderThanTheKeepPeriod) {
    // A nonzero second argument outranks the first: 3 and 1 give a minute, 3 and 0 an hour, and
    // two zeros a day.
    EXPECT_EQ(TraceRetentionPeriodSeconds(0, 0), 86400u);
    EXPECT_EQ(TraceRetentionPeriodSeconds(3, 0), 3600u);
    EXPECT_EQ(TraceRetentionPeriodSeconds(3, 1), 60u);
    CAbstractDatabase* db = manager_.GetDatabaseForUser("writer", 0xD0);
    for (double age : {3.0, 2.5, 1.0}) {
        std::unique_ptr<CAbstractQuery> row(db->CreateQuery("DebugTrace Query"));
        VARIANT time;
        VariantInit(&time);
        time.vt = VT_DATE;
        time.date = 47000 - age;
        row->Fields().SetValue("ServerDateTime", time);
        row->Fields().SetString("TraceText", "line");
        ASSERT_EQ(row->AddRecord(), S_OK);
    }
    // Two days before 47000 is 46998, so the rows aged 3 and 2.5 days go and the one aged 1 day
    // stays. The 12 hours of the next run move the cut-off to 46999.5, and that row goes too.
    EXPECT_EQ(RunTraceRetention(manager_, 2, 0, 0, 47000), S_OK);
    EXPECT_EQ(Count("debugTraceEx"), 1);
    EXPECT_EQ(RunTraceRetention(manager_, 0, 12, 0, 47000), S_OK);
    EXPECT_EQ(Count("debugTraceEx"), 0);
}

TEST_F(QueueObjects, QuarantinedItemBecomesARowAndOnlyAnAddedRowLetsItsExtentGo) {
    ExtentStore store(win_.Path("QtineExt"));
    // Collects the names passed to the callback instead of sweeping at once, so the test can see
    // which items asked for it and call Sweep itself later.
    std::vector<std::string> sweep;
    const auto write = [&](const std::u16string& number, const std::u16string& owner, std::string& file,
                           uint32_t& offset) {
        const std::string bytes = "virus bytes";
        ExtentStrings strings = {number, u"EICAR", u"", u"mail.box", u"sender", owner};
        // Counts the bytes already handed out. Each call of the reader copies at most what is left
        // and returns 0 at the end of the data.
        size_t at = 0;
        return store.Write(
            strings, 3, static_cast<uint32_t>(bytes.size()),
            [&](uint8_t* out, size_t size) {
                const size_t n = std::min(size, bytes.size() - at);
                std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(at), n, out);
                at += n;
                return n;
            },
            file, offset);
    };
    const auto item = [&](const std::string& file, uint32_t offset) {
        return QuarantineVirus(store, file, offset, "", [&](const std::string& f) { sweep.push_back(f); })
            .Do(manager_);
    };
    std::string file, failingFile;
    uint32_t offset = 0, failingOffset = 0;
    // The owner of 300 characters is shortened to 248 and its row is added, whereas the quarantine
    // number of 51 characters makes the second row fail. Both records must share one file, or the
    // sweep below would not show that a failed record protects it.
    ASSERT_TRUE(write(u"Q-1", std::u16string(300, u'o'), file, offset));
    ASSERT_TRUE(write(std::u16string(51, u'9'), u"owner", failingFile, failingOffset));
    ASSERT_EQ(failingFile, file);

    ASSERT_EQ(item(file, offset), S_OK);
    EXPECT_EQ(
        Count("Viruses WHERE QNumber = 'Q-1' AND Action = 3 AND VirusName = 'EICAR' AND FileName IS NULL "
              "AND Len(Owner) = 248"),
        1);
    EXPECT_EQ(sweep, (std::vector<std::string>{file}));
    // A failed add must not call the callback, so the list keeps its single entry from the first
    // item.
    EXPECT_NE(item(failingFile, failingOffset), S_OK);
    EXPECT_EQ(Count("Viruses"), 1);
    EXPECT_EQ(sweep.size(), 1u);
    store.Sweep(file);
    EXPECT_TRUE(std::filesystem::exists(file)) << "the record whose row failed keeps its extent";
    EXPECT_TRUE(std::filesystem::exists(file + ".fin"));

    // Names outside the store are neither read nor swept.
    EXPECT_EQ(item(win_.Path("log.mdb"), 0), E_FAIL);
    // The file is the store's own, but one byte past the record's start is no valid offset, so it
    // is refused as well.
    EXPECT_EQ(item(file, offset + 1), E_FAIL);
    EXPECT_TRUE(std::filesystem::exists(win_.Path("log.mdb")));
}

} // namespace

// The scheduler: entries built from the schedule items of the three forms, walks that send each due
// request on its queue in list order, a failed send that keeps its entry due, the switches of the
// thread, and the entry list changed while it is walked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include "configtask/Index/tests/index_fixture.h"
#include "plclock.h"
#include "sched_fixture.h"
#include "configtask/Include/CVH_CM_TaskScheduler.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "codes/VH_Codes.h"

namespace {

using namespace schedtest;

// One item value: text, text list, number, or times and ranges ("HH:MM" or "HH:MM-HH:MM" on
// 2000-01-03, a full "YYYY-MM-DD HH:MM" as it is).
struct Value {
    std::string name;
    std::vector<std::string> texts = {};
    // -1 means that the value is no number, so an item with the number -1 cannot be written this
    // way. 0 is a real number, which the test of interval 0 needs.
    double number = -1;
    // Document looks at the number first, then at the times, then at the texts; the first one that
    // is set decides the item's type.
    std::vector<std::string> times = {};
};

// Up to five characters can hold just "HH:MM", so the fixed day is put in front. That day lies
// years before the test dates, so a result such as 2027-01-31 04:00 shows that a weekly or monthly
// entry takes just the time of day from the item.
TIMEDATE TimeOf(const std::string& str) {
    return Local(str.size() <= 5 ? "2000-01-03 " + str : str);
}

// Writes schedule documents to a test database, builds entries from them, sets the clock and reads
// back what the scheduler has put on its queues. The usual order is Document, Build, At,
// WalkEntries, then Take and Next.
class SchedulerTest : public indextest::IndexTest {
  protected:
    void SetUp() override {
        // The zone is set before anything converts a local time; Local and Text must agree on it
        // for the whole test.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        StartInstance("3");
        m_hDb = CreateDb("sched.nsf");
        // The scheduler gets a plain pointer to the fixture's messages and does not own them.
        m_pScheduler = std::make_unique<CVH_CM_TaskScheduler>(m_pMessages.get());
    }
    void TearDown() override {
        // Goes before the base is torn down, because the scheduler still holds the pointer to the
        // messages.
        m_pScheduler.reset();
        IndexTest::TearDown();
        unsetenv("TZ");
        tzset();
    }

    // Writes a new note with one item per value and returns its id, by which the tests later find
    // the entry.
    NOTEID Document(const std::vector<Value>& values) {
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(m_hDb, &hNote), NOERROR);
        for (const Value& v : values) {
            if (v.number >= 0 || (v.number < -1)) {
                NSFItemSetNumber(hNote, v.name.c_str(), &v.number);
            } else if (!v.times.empty()) {
                // A time range item stores its single times ahead of its ranges, so they are
                // collected apart. The order in which a test mixes them is not kept.
                std::vector<TIMEDATE> singles;
                std::vector<TIMEDATE_PAIR> pairs;
                for (const std::string& t : v.times) {
                    // The dashes of a date must not be taken for a range. "2027-01-08 00:00" has
                    // 16 characters, so the search starts at 11, behind the date, and finds none;
                    // "08:00-10:00" has exactly 11, so it is searched from 0 and splits at 5.
                    const size_t dash = t.find('-', t.size() > 11 ? 11 : 0);
                    if (dash == std::string::npos)
                        singles.push_back(TimeOf(t));
                    else
                        pairs.push_back({TimeOf(t.substr(0, dash)), TimeOf(t.substr(dash + 1))});
                }
                // Leaves room for the header, which is filled in next; the times are appended
                // behind it.
                std::string buffer(sizeof(RANGE), '\0');
                RANGE range{WORD(singles.size()), WORD(pairs.size())};
                std::memcpy(buffer.data(), &range, sizeof range);
                // The single times must come first: a reader finds the ranges by skipping as many
                // times as the header's first count says.
                buffer.append(reinterpret_cast<const char*>(singles.data()),
                              singles.size() * sizeof(TIMEDATE));
                buffer.append(reinterpret_cast<const char*>(pairs.data()),
                              pairs.size() * sizeof(TIMEDATE_PAIR));
                // The type is passed as an argument, so the buffer starts with the header and has
                // no type word in front.
                EXPECT_EQ(NSFItemAppend(hNote, ITEM_SUMMARY, v.name.c_str(), WORD(v.name.size()),
                                        TYPE_TIME_RANGE, buffer.data(), DWORD(buffer.size())),
                          NOERROR);
            } else if (v.texts.size() == 1) {
                // MAXWORD stands for a text that ends with a zero byte, so no length is needed.
                NSFItemSetText(hNote, v.name.c_str(), v.texts[0].c_str(), MAXWORD);
            } else {
                // Several texts become a text list, with empty and repeated ones kept. A value
                // with neither number, times nor texts writes no item at all.
                for (const std::string& t : v.texts)
                    NSFItemAppendTextList(hNote, v.name.c_str(), t.c_str(), MAXWORD, TRUE);
            }
        }
        // A new note has its id only once it is saved, so this must come before the id is read.
        EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(hNote, _NOTE_ID, &id);
        NSFNoteClose(hNote);
        return id;
    }
    // Loads the note through the local cache and has its entry built as if the time were pszNow.
    // The time is passed in, so the clock set by At plays no part.
    STATUS Build(NOTEID id, const char* pszNow) {
        CVH_UT_Db db(m_hDb);
        db.m_bBorrowed = TRUE;
        CVH_UT_Note note;
        EXPECT_EQ(CVH_CM_LocalCache::GetNoteInfo(&db, id, &note, nullptr), NOERROR);
        const STATUS status = m_pScheduler->BuildSchedConfig(&note, Local(pszNow));
        // Takes the handle out of the local object before it goes out of scope; the database stays
        // open for the fixture's next document.
        db.m_hDb = NULLHANDLE;
        return status;
    }
    // "no entry" differs from "never": the first means that the scheduler has nothing for the
    // note, the second an entry that will not come due again.
    std::string Next(NOTEID id) const {
        TIMEDATE next;
        return m_pScheduler->GetNextEvent(id, &next) ? Text(next) : "no entry";
    }
    // The messages on the queue as "id:length[:note id]".
    static std::vector<std::string> Take(const char* pszQueue) {
        // Reading removes the messages, so a test also calls this to discard older ones before a
        // walk.
        std::vector<std::string> taken;
        CVH_UT_MessageQ queue{CVH_UT_String(pszQueue), 0};
        BYTE message[64];
        // Goes in as the size of the buffer and comes back as the length of the message.
        WORD wLength = sizeof message;
        while (queue.MQGetStructMsg(0, 0, message, &wLength) == NOERROR) {
            WORD wId = 0;
            std::memcpy(&wId, message, sizeof wId);
            char sz[64];
            std::snprintf(sz, sizeof sz, "%X:%u", wId, wLength);
            std::string entry = sz;
            // Two bytes of message id and four of note id make 6. A message of 2 bytes is the id
            // alone and gets no third part, as in "133:2".
            if (wLength >= 6) {
                DWORD dwNote = 0;
                std::memcpy(&dwNote, message + 2, sizeof dwNote);
                std::snprintf(sz, sizeof sz, ":%X", dwNote);
                entry += sz;
            }
            taken.push_back(entry);
            // Must be set again for each read; otherwise a message of 2 bytes would leave room for
            // just 2 in the next one.
            wLength = sizeof message;
        }
        return taken;
    }
    // Writes the note id in hex without leading zeros, just as Take does, so that the two texts
    // can be compared.
    static std::string Note(const char* pszPrefix, NOTEID id) {
        char sz[32];
        std::snprintf(sz, sizeof sz, "%s:%X", pszPrefix, id);
        return sz;
    }
    void At(const char* pszLocal) {
        const TIMEDATE t = Local(pszLocal);
        // Joins the two halves into one count of hundredths of a second and moves its zero from
        // 1601 to 1970, which lie 11644473600 seconds apart.
        const uint64_t hundredths = (uint64_t(t.Innards[1]) << 32 | t.Innards[0]) - 11644473600ULL * 100;
        // One hundredth of a second is 10,000,000 nanoseconds. The clock then stands still at this
        // time until the next call.
        m_Clock.Fix(int64_t(hundredths) * 10000000);
    }

    DBHANDLE m_hDb = NULLHANDLE;
    plclock::ScopedTestClock m_Clock;
    std::unique_ptr<CVH_CM_TaskScheduler> m_pScheduler;
};

TEST_F(SchedulerTest, EachFormsItemsBuildTheirEntry) {
    // Weekdays 3 and 5 are Tuesday and Thursday; "9" and "x" name no weekday and are passed over
    // without spoiling the others.
    const NOTEID od = Document({{"Form", {"ODSConfig"}},
                                {"OD_ConfigStatus", {"1"}},
                                {"ScheduleType", {"W"}},
                                {"ScheduleDays", {"3", "5", "9", "x"}},
                                {"ScheduleTime", {}, -1, {"14:00", "08:00-10:00"}},
                                {"ScheduleInterval", {}, 30}});
    // 32 is no day and is passed over, but the empty value ends the list. With the 15th marked,
    // the next event would be 2027-01-15 and not the 31st.
    const NOTEID au = Document({{"Form", {"(AUConfig)"}},
                                {"AU_ConfigStatus", {"1"}},
                                {"ScheduleType", {"M"}},
                                {"ScheduleDays", {"1", "31", "32", "", "15"}},
                                {"ScheduleTime", {}, -1, {"04:00"}}});
    // The server form has its own item names. Its range needs the repeat interval, and it runs
    // past midnight into a day that is not marked.
    const NOTEID spam = Document({{"Form", {"ServerDoc"}},
                                  {"US_Enabled", {"1"}},
                                  {"US_Schedule", {"W"}},
                                  {"US_DaysOfWeek", {"3"}},
                                  {"US_TimesToRun", {}, -1, {"22:00-02:00"}},
                                  {"US_RepeatInterval", {}, 60}});
    for (NOTEID id : {od, au, spam})
        EXPECT_EQ(Build(id, "2027-01-05 09:00"), NOERROR); // a Tuesday
    ASSERT_EQ(m_pScheduler->GetEntryCount(), 3u);
    EXPECT_EQ(Next(od), "2027-01-05 09:30") << "the range's repeat before the single time";
    EXPECT_EQ(Next(au), "2027-01-31 04:00") << "day 15 comes after an empty value";
    EXPECT_EQ(Next(spam), "2027-01-05 22:00");
    // Empties both queues, so that what is taken below comes from the walk alone.
    Take("KVG$MQ_OD");
    Take("KVG$MQ_AU");
    At("2027-01-05 23:30");
    // One walk catches up with all due times up to 23:30, not just the first of each entry.
    m_pScheduler->WalkEntries();
    // The three messages are equal because they carry the note's id and not the due time.
    EXPECT_EQ(Take("KVG$MQ_OD"), std::vector<std::string>(3, Note("128:6", od))) << "09:30, 10:00, 14:00";
    // The server document's request has no note id and shares the queue with the other form's.
    // That form's entry is due on the 31st and adds nothing here.
    EXPECT_EQ(Take("KVG$MQ_AU"), (std::vector<std::string>{"133:2", "133:2"})) << "22:00 and 23:00";
    EXPECT_EQ(Next(spam), "2027-01-06 00:00") << "the range ends on the next day";
    EXPECT_EQ(Next(od), "2027-01-07 08:00") << "Thursday";
}

TEST_F(SchedulerTest, RunOnceTimesAndStartUp) {
    // The day comes from one item and the time of day from another: 2027-01-08 and 03:15 are put
    // together.
    const NOTEID once = Document({{"Form", {"ODSConfig"}},
                                  {"OD_ConfigStatus", {"1"}},
                                  {"ScheduleType", {"1"}},
                                  {"ScheduleDate", {}, -1, {"2027-01-08 00:00"}},
                                  {"ScheduleTime", {}, -1, {"03:15"}}});
    // Two times leave it open when to run once, so no entry is made, though the build returns no
    // error.
    const NOTEID twice = Document({{"Form", {"ODSConfig"}},
                                   {"OD_ConfigStatus", {"1"}},
                                   {"ScheduleType", {"1"}},
                                   {"ScheduleDate", {}, -1, {"2027-01-08 00:00"}},
                                   {"ScheduleTime", {}, -1, {"03:15", "04:15"}}});
    // Here one item holds both day and time.
    const NOTEID spam = Document({{"Form", {"ServerDoc"}},
                                  {"US_Enabled", {"1"}},
                                  {"US_Schedule", {"1"}},
                                  {"US_RunOnceOn", {}, -1, {"2027-01-09 05:45"}}});
    // Needs neither a date nor a time; the time of the build becomes the due time.
    const NOTEID startup =
        Document({{"Form", {"(AUConfig)"}}, {"AU_ConfigStatus", {"1"}}, {"ScheduleType", {"S"}}});
    for (NOTEID id : {once, twice, spam, startup})
        EXPECT_EQ(Build(id, "2027-01-05 09:00"), NOERROR);
    EXPECT_EQ(Next(once), "2027-01-08 03:15");
    EXPECT_EQ(Next(twice), "no entry");
    EXPECT_EQ(Next(spam), "2027-01-09 05:45");
    EXPECT_EQ(Next(startup), "2027-01-05 09:00") << "due at once";

    // After the start a start-up schedule is no longer built.
    CVH_UT_Db none;
    // Empty databases are enough here: the thread is what Start needs.
    ASSERT_EQ(m_pScheduler->Initialise(none, none), NOERROR);
    ASSERT_TRUE(m_pScheduler->Start());
    // Removes the entry built before the start; if it stayed, the check below could not tell it
    // from a new one.
    m_pScheduler->DeleteSchedConfig(startup);
    EXPECT_EQ(Build(startup, "2027-01-05 09:00"), NOERROR);
    EXPECT_EQ(Next(startup), "no entry");
}

// No entry appears in any row, but the status differs: a switched-off or unusable schedule returns
// no error, while a missing item does. A missing US_Enabled returns the error without a console
// line.
TEST_F(SchedulerTest, DocumentsWithoutAUsableScheduleGetNoEntry) {
    const struct {
        const char* pszWhy;
        std::vector<Value> values;
        STATUS status;
        const char* pszConsole; // the missing item named on the console, or none
    } cases[] = {
        {"disabled", {{"Form", {"ODSConfig"}}, {"OD_ConfigStatus", {"0"}}}, NOERROR, nullptr},
        {"a server document without US_Enabled", {{"Form", {"ServerDoc"}}}, VHERR_ITEM_NOT_FOUND, nullptr},
        {"no kind",
         {{"Form", {"ODSConfig"}}, {"OD_ConfigStatus", {"1"}}},
         VHERR_ITEM_NOT_FOUND,
         "ScheduleType"},
        {"no valid weekday",
         {{"Form", {"(AUConfig)"}},
          {"AU_ConfigStatus", {"1"}},
          {"ScheduleType", {"W"}},
          {"ScheduleDays", {"0", "8"}},
          {"ScheduleTime", {}, -1, {"04:00"}}},
         NOERROR,
         nullptr},
        {"no days item",
         {{"Form", {"ServerDoc"}}, {"US_Enabled", {"1"}}, {"US_Schedule", {"M"}}},
         VHERR_ITEM_NOT_FOUND,
         "US_DaysOfMonth"},
        {"times as text",
         {{"Form", {"ODSConfig"}},
          {"OD_ConfigStatus", {"1"}},
          {"ScheduleType", {"W"}},
          {"ScheduleDays", {"1"}},
          {"ScheduleTime", {"04:00"}}},
         NOERROR,
         nullptr},
        {"a range without an interval",
         {{"Form", {"ODSConfig"}},
          {"OD_ConfigStatus", {"1"}},
          {"ScheduleType", {"W"}},
          {"ScheduleDays", {"1"}},
          {"ScheduleTime", {}, -1, {"04:00-05:00"}}},
         VHERR_ITEM_NOT_FOUND,
         "ScheduleInterval"},
    };
    for (const auto& c : cases) {
        // The console keeps the lines of earlier rows, so the count is taken before the build and
        // just the difference is checked.
        const size_t before = ConsoleCount("has no item");
        const NOTEID id = Document(c.values);
        EXPECT_EQ(Build(id, "2027-01-05 09:00"), c.status) << c.pszWhy;
        EXPECT_EQ(Next(id), "no entry") << c.pszWhy;
        EXPECT_EQ(ConsoleCount("has no item"), before + (c.pszConsole ? 1 : 0)) << c.pszWhy;
        if (c.pszConsole != nullptr) {
            // This count is a total, which works because no two rows expect the same item to be
            // named.
            EXPECT_EQ(ConsoleCount(std::string("has no item ") + c.pszConsole), 1u) << c.pszWhy;
        }
    }
    EXPECT_EQ(m_pScheduler->GetEntryCount(), 0u);
}

TEST_F(SchedulerTest, DueEntriesAreSentInListOrderOnTheirQueues) {
    // Built first, so it stands ahead of the next entry, which is due at the same minute and goes
    // to the same queue. The order of the messages then shows the order of the list.
    const NOTEID spam = Document({{"Form", {"ServerDoc"}},
                                  {"US_Enabled", {"1"}},
                                  {"US_Schedule", {"W"}},
                                  {"US_DaysOfWeek", {"1", "2", "3", "4", "5", "6", "7"}},
                                  {"US_TimesToRun", {}, -1, {"02:00"}}});
    const NOTEID au = Document({{"Form", {"(AUConfig)"}},
                                {"AU_ConfigStatus", {"1"}},
                                {"ScheduleType", {"W"}},
                                {"ScheduleDays", {"1", "2", "3", "4", "5", "6", "7"}},
                                {"ScheduleTime", {}, -1, {"02:00"}}});
    // A range with interval 0 has one event a day, at 03:00. The interval item must still be
    // there.
    const NOTEID range0 = Document({{"Form", {"(AUConfig)"}},
                                    {"AU_ConfigStatus", {"1"}},
                                    {"ScheduleType", {"W"}},
                                    {"ScheduleDays", {"1", "2", "3", "4", "5", "6", "7"}},
                                    {"ScheduleTime", {}, -1, {"03:00-05:00"}},
                                    {"ScheduleInterval", {}, 0}});
    for (NOTEID id : {spam, au, range0})
        ASSERT_EQ(Build(id, "2027-01-05 01:00"), NOERROR);
    Take("KVG$MQ_AU");
    At("2027-01-05 02:00");
    m_pScheduler->WalkEntries();
    EXPECT_EQ(Take("KVG$MQ_AU"), (std::vector<std::string>{"133:2", Note("132:6", au)}));
    At("2027-01-05 04:30");
    // The clock is already 90 minutes past the start, within the range. The second walk at the
    // same time must send nothing, as the first has moved the entry on to the next day.
    m_pScheduler->WalkEntries();
    m_pScheduler->WalkEntries();
    EXPECT_EQ(Take("KVG$MQ_AU"), (std::vector<std::string>{Note("132:6", range0)})) << "once, at its start";
    EXPECT_EQ(Next(range0), "2027-01-06 03:00");
    EXPECT_EQ(Next(spam), "2027-01-06 02:00");
    // A day and a half later, each missed time once, in order.
    At("2027-01-06 15:00");
    m_pScheduler->WalkEntries();
    // By 15:00 on the 6th each of the three entries has missed exactly one time, so there is one
    // message for each.
    EXPECT_EQ(Take("KVG$MQ_AU"),
              (std::vector<std::string>{"133:2", Note("132:6", au), Note("132:6", range0)}));
}

TEST_F(SchedulerTest, AFailedSendKeepsTheEntryDueWithOneConsoleLine) {
    const NOTEID od = Document({{"Form", {"ODSConfig"}},
                                {"OD_ConfigStatus", {"1"}},
                                {"ScheduleType", {"W"}},
                                {"ScheduleDays", {"4"}},
                                {"ScheduleTime", {}, -1, {"02:00"}}});
    // Built on a Tuesday with Wednesday marked, so the entry is due on 2027-01-06 at 02:00, one
    // minute before the clock set below.
    ASSERT_EQ(Build(od, "2027-01-05 10:00"), NOERROR);
    // A queue of one message, already full: the scanner is not reading.
    ASSERT_EQ(MQCreate("KVG$MQ_OD", 1, 0), NOERROR);
    {
        CVH_UT_MessageQ queue{CVH_UT_String("KVG$MQ_OD"), 1};
        // An id other than the scheduler's own, so that Take can tell this filler from the
        // request.
        const WORD wOther = 0x0015;
        ASSERT_EQ(queue.MQSendStructMsg(&wOther, sizeof wOther, 1), NOERROR);
    }
    At("2027-01-06 02:01");
    m_pScheduler->WalkEntries();
    // The second walk fails in the same way but must not write the console line again.
    m_pScheduler->WalkEntries();
    EXPECT_EQ(ConsoleCount("could not be sent to KVG$MQ_OD"), 1u);
    EXPECT_EQ(Next(od), "2027-01-06 02:00") << "still due";
    // Just the filler is there, so neither failed walk got a message through. Taking it also makes
    // room for the next walk.
    EXPECT_EQ(Take("KVG$MQ_OD"), std::vector<std::string>{"15:2"});
    // The clock has not moved. The request goes out because the entry kept its due time, and after
    // that it moves on by a week.
    m_pScheduler->WalkEntries();
    EXPECT_EQ(Take("KVG$MQ_OD"), std::vector<std::string>{Note("128:6", od)});
    EXPECT_EQ(Next(od), "2027-01-13 02:00");
}

// Follows the state from created through idle and walking to ended. Start and Stop return true
// just between Initialise and Terminate.
TEST_F(SchedulerTest, TheSwitchesAnswerForARunningThreadOnly) {
    EXPECT_FALSE(m_pScheduler->Start()) << "no thread";
    EXPECT_EQ(m_pScheduler->GetState(), CM_SCHED_CREATED);
    CVH_UT_Db none;
    ASSERT_EQ(m_pScheduler->Initialise(none, none), NOERROR);
    // Stop is accepted although the thread was never started; it leaves the state idle.
    EXPECT_TRUE(m_pScheduler->Stop());
    EXPECT_EQ(m_pScheduler->GetState(), CM_SCHED_IDLE);
    EXPECT_TRUE(m_pScheduler->Start());
    EXPECT_EQ(m_pScheduler->GetState(), CM_SCHED_WALKING);
    EXPECT_EQ(m_pScheduler->Terminate(), NOERROR);
    EXPECT_EQ(m_pScheduler->GetState(), CM_SCHED_ENDED);
    EXPECT_FALSE(m_pScheduler->Start()) << "an ended thread is not shown as walking";
    // A refused switch must not change the state, which is checked once more below.
    EXPECT_FALSE(m_pScheduler->Stop());
    EXPECT_EQ(m_pScheduler->GetState(), CM_SCHED_ENDED);
}

// One thread walks the list while the other deletes and rebuilds its entries. The test shows that
// the list stays whole, not which messages go out.
TEST_F(SchedulerTest, TheListChangesWhileItIsWalked) {
    std::vector<NOTEID> ids;
    // Repeats every minute from 00:00 to 23:59, so the entries come due again and again as the
    // walker's clock moves on.
    for (int i = 0; i < 4; ++i)
        ids.push_back(Document({{"Form", {"(AUConfig)"}},
                                {"AU_ConfigStatus", {"1"}},
                                {"ScheduleType", {"W"}},
                                {"ScheduleDays", {"1", "2", "3", "4", "5", "6", "7"}},
                                {"ScheduleTime", {}, -1, {"00:00-23:59"}},
                                {"ScheduleInterval", {}, 1}}));
    for (NOTEID id : ids)
        ASSERT_EQ(Build(id, "2027-01-05 00:00"), NOERROR);
    std::atomic<bool> bDone{false};
    // Uses the flag and the fixture by reference, so it has to be joined before the test returns.
    std::thread walker([&] {
        int nMinute = 0;
        while (!bDone.load()) {
            char sz[32];
            // Keeps the hour between 1 and 20: minute 125 gives 03:05, and minute 1200 goes back
            // to 01:00. The clock stays on the build day, within the range, however many walks are
            // made.
            std::snprintf(sz, sizeof sz, "2027-01-05 %02d:%02d", 1 + nMinute / 60 % 20, nMinute % 60);
            At(sz);
            m_pScheduler->WalkEntries();
            ++nMinute;
        }
    });
    CVH_UT_Db db(m_hDb);
    db.m_bBorrowed = TRUE;
    for (int i = 0; i < 200; ++i) {
        // Goes round the four documents, so each is rebuilt 50 times.
        const NOTEID id = ids[size_t(i) % ids.size()];
        CVH_UT_Note note;
        ASSERT_EQ(CVH_CM_LocalCache::GetNoteInfo(&db, id, &note, nullptr), NOERROR);
        // Between this call and the build the entry is missing, and the walker may pass over the
        // list at just that moment.
        m_pScheduler->DeleteSchedConfig(id);
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        m_pScheduler->BuildSchedConfig(&note, now);
    }
    // The flag must be set before the join; the walker ends on nothing else.
    bDone = true;
    walker.join();
    db.m_hDb = NULLHANDLE;
    // Each document has exactly one entry again: none was lost by the walks and none is there
    // twice.
    EXPECT_EQ(m_pScheduler->GetEntryCount(), ids.size());
    // Empties the queue without a check, since the number of messages depends on how the two
    // threads happened to run.
    Take("KVG$MQ_AU");
}

} // namespace

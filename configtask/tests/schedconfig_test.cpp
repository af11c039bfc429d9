// When schedule entries come due: run-once kinds, weekly and monthly days, single times, ranges with
// their repeats and merges, short months, interval 0 and a summer-time change, in a pinned zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>
#include "notesrt/ostime.h"
#include "configtask/Include/CVH_CM_SchedConfig.h"
#include "sched_fixture.h"

namespace {

using namespace schedtest;

// Builds schedule entries on a chosen day, steps them from event to event and compares the local
// times, as text, with the expected ones. MakeEntry has already calculated once when a test gets
// its entry, so GetNextEvent has an answer at once; a further step hands CalcNextEvent a reference
// and reads the result. The results depend on the zone the fixture pins and on the order of the
// calls, because an entry is carried from one step to the next. The console counts what an entry
// reports, for the tests that pass one.
struct Console : CVH_CM_SchedConsole {
    // The counts add up over all entries given the same console, so a test that shares one must
    // expect the running total.
    int nConversions = 0, nNoDay = 0;
    void ConversionFailed() override { ++nConversions; }
    void NoMarkedDay() override { ++nNoDay; }
};

// The length of expected sets how many steps are taken. A row that ends in "never" thus also
// checks that nothing follows the last event.
struct Case {
    const char* pszName;
    WORD wKind;
    std::vector<int> days;     // marked weekdays or days of the month
    std::vector<Record> times; // on the build day
    // Minutes between the repeats of a range; with 0 a range is due just at its start. Rows with
    // single times carry 0, as there is nothing to repeat.
    double dInterval;
    const char* pszRunOnce;            // kinds '1' and 'S'
    const char* pszBuilt;              // the build day and the reference of the first calculation
    std::vector<std::string> expected; // the next events, each calculated from the one before
};

// Adds nothing of its own; the base pins the zone before each test body runs, which Local and Text
// need for their conversions.
class SchedConfigTest : public PinnedZone {};

TEST_F(SchedConfigTest, NextEventsFollowEachOther) {
    // Weekdays count from Sunday as 1, so {2, 4} is Monday and Wednesday. In the row with 7
    // minutes the steps from 08:00 reach 08:28; 08:35 would lie past the end at 08:30, so the next
    // event is the start a week later. On 2027-03-28 the clock goes from 02:00 to 03:00, so 02:30
    // does not exist that day and comes out as 03:30; the day after it is 02:30 again, so the
    // shift must not stick to the entry.
    const Case cases[] = {
        {"once, already passed", '1', {}, {}, 0, "2027-01-04 02:00", "2027-01-05 10:00", {"never"}},
        {"once, ahead",
         '1',
         {},
         {},
         0,
         "2027-01-06 02:00",
         "2027-01-05 10:00",
         {"2027-01-06 02:00", "never"}},
        {"once at start-up",
         'S',
         {},
         {},
         0,
         "2027-01-05 10:00",
         "2027-01-05 10:00",
         {"2027-01-05 10:00", "never"}},
        {"an unknown kind", 'X', {1, 2, 3}, {{"02:00"}}, 0, nullptr, "2027-01-05 10:00", {"never"}},
        {"Monday and Wednesday built on a Tuesday",
         'W',
         {2, 4},
         {{"02:00"}},
         0,
         nullptr,
         "2027-01-05 10:00",
         {"2027-01-06 02:00", "2027-01-11 02:00", "2027-01-13 02:00", "2027-01-18 02:00"}},
        {"Wednesday twice a day, built on Wednesday",
         'W',
         {4},
         {{"02:00"}, {"14:00"}},
         0,
         nullptr,
         "2027-01-06 10:00",
         {"2027-01-06 14:00", "2027-01-13 02:00", "2027-01-13 14:00"}},
        {"one time, every day",
         'W',
         {1, 2, 3, 4, 5, 6, 7},
         {{"06:15"}},
         0,
         nullptr,
         "2027-01-08 07:00",
         {"2027-01-09 06:15", "2027-01-10 06:15", "2027-01-11 06:15"}},
        {"a range across midnight every hour",
         'W',
         {1, 2, 3, 4, 5, 6, 7},
         {{"22:00", "02:00"}},
         60,
         nullptr,
         "2027-01-05 12:00",
         {"2027-01-05 22:00", "2027-01-05 23:00", "2027-01-06 00:00", "2027-01-06 01:00", "2027-01-06 02:00",
          "2027-01-06 22:00"}},
        {"a range from inside it",
         'W',
         {1, 2, 3, 4, 5, 6, 7},
         {{"08:00", "12:00"}},
         60,
         nullptr,
         "2027-01-05 09:30",
         {"2027-01-05 10:00", "2027-01-05 11:00", "2027-01-05 12:00", "2027-01-06 08:00"}},
        {"a range repeated every 7 minutes",
         'W',
         {3},
         {{"08:00", "08:30"}},
         7,
         nullptr,
         "2027-01-05 08:01",
         {"2027-01-05 08:07", "2027-01-05 08:14", "2027-01-05 08:21", "2027-01-05 08:28",
          "2027-01-12 08:00"}},
        {"interval 0: once at the range's start",
         'W',
         {1, 2, 3, 4, 5, 6, 7},
         {{"08:00", "12:00"}},
         0,
         nullptr,
         "2027-01-05 07:00",
         {"2027-01-05 08:00", "2027-01-06 08:00", "2027-01-07 08:00"}},
        {"a single time before a range",
         'W',
         {1, 2, 3, 4, 5, 6, 7},
         {{"07:00"}, {"08:00", "10:00"}},
         60,
         nullptr,
         "2027-01-05 06:00",
         {"2027-01-05 07:00", "2027-01-05 08:00", "2027-01-05 09:00", "2027-01-05 10:00",
          "2027-01-06 07:00"}},
        {"the 31st skips the short months",
         'M',
         {31},
         {{"04:00"}},
         0,
         nullptr,
         "2027-01-31 05:00",
         {"2027-03-31 04:00", "2027-05-31 04:00", "2027-07-31 04:00", "2027-08-31 04:00"}},
        {"the 29th of a February that has none",
         'M',
         {29},
         {{"04:00"}},
         0,
         nullptr,
         "2027-01-29 05:00",
         {"2027-03-29 04:00", "2027-04-29 04:00"}},
        {"the 29th of a leap year's February",
         'M',
         {29},
         {{"04:00"}},
         0,
         nullptr,
         "2028-01-29 05:00",
         {"2028-02-29 04:00", "2028-03-29 04:00"}},
        {"monthly on the 1st and the 15th, built in between",
         'M',
         {1, 15},
         {{"04:00"}},
         0,
         nullptr,
         "2027-12-20 09:00",
         {"2028-01-01 04:00", "2028-01-15 04:00", "2028-02-01 04:00"}},
        {"across the change to summer time, daily at 02:30",
         'W',
         {1, 2, 3, 4, 5, 6, 7},
         {{"02:30"}},
         0,
         nullptr,
         "2027-03-27 03:00",
         {"2027-03-28 03:30", "2027-03-29 02:30", "2027-03-30 02:30"}},
        {"across the change back, daily at 10:00",
         'W',
         {1, 2, 3, 4, 5, 6, 7},
         {{"10:00"}},
         0,
         nullptr,
         "2027-10-30 11:00",
         {"2027-10-31 10:00", "2027-11-01 10:00"}},
    };
    for (const Case& c : cases) {
        // A new entry for each row, since calculating changes it. No console is passed, so these
        // rows check times alone.
        CVH_CM_SchedConfig entry =
            MakeEntry(c.wKind, c.days, c.times, c.dInterval, c.pszRunOnce, c.pszBuilt, nullptr);
        // Chain returns as many texts as are expected, so both lists have the same length and a
        // difference is a wrong time; the row's name tells which schedule failed.
        EXPECT_EQ(Chain(entry, c.expected.size()), c.expected) << c.pszName;
    }
}

// 2027-01-05 is a Tuesday (weekday 3).  The repeats after midnight belong to the range begun the day
// before, whether or not the next day is marked; the next start is on the next marked day.
TEST_F(SchedConfigTest, ARangeAcrossMidnightRunsToItsEnd) {
    // With 90 minutes from 23:00 the first repeat is 00:30; the next would be 02:00, past the end
    // at 01:30, so the entry goes on to Thursday 23:00. With 120 minutes from 22:00 the second
    // repeat falls exactly on the end at 02:00 and still counts. The last row has two records on
    // the marked day: the single time at 06:00 must not come due on the unmarked Wednesday, while
    // the range still runs on to 01:00.
    const Case cases[] = {
        {"Tuesday only",
         'W',
         {3},
         {{"22:00", "02:00"}},
         60,
         nullptr,
         "2027-01-05 12:00",
         {"2027-01-05 22:00", "2027-01-05 23:00", "2027-01-06 00:00", "2027-01-06 01:00", "2027-01-06 02:00",
          "2027-01-12 22:00", "2027-01-12 23:00", "2027-01-13 00:00"}},
        {"Tuesday and Thursday, every 90 minutes",
         'W',
         {3, 5},
         {{"23:00", "01:30"}},
         90,
         nullptr,
         "2027-01-05 12:00",
         {"2027-01-05 23:00", "2027-01-06 00:30", "2027-01-07 23:00", "2027-01-08 00:30",
          "2027-01-12 23:00"}},
        {"Tuesday and Wednesday: the next evening's range follows",
         'W',
         {3, 4},
         {{"22:00", "02:00"}},
         120,
         nullptr,
         "2027-01-05 12:00",
         {"2027-01-05 22:00", "2027-01-06 00:00", "2027-01-06 02:00", "2027-01-06 22:00", "2027-01-07 00:00",
          "2027-01-07 02:00", "2027-01-12 22:00"}},
        {"Saturday into an unmarked Sunday, built on Sunday",
         'W',
         {7},
         {{"23:30", "00:30"}},
         30,
         nullptr,
         "2027-01-10 09:00",
         {"2027-01-16 23:30", "2027-01-17 00:00", "2027-01-17 00:30", "2027-01-23 23:30"}},
        {"the 31st into the 1st, which is not marked",
         'M',
         {31},
         {{"23:00", "01:00"}},
         60,
         nullptr,
         "2027-01-31 12:00",
         {"2027-01-31 23:00", "2027-02-01 00:00", "2027-02-01 01:00", "2027-03-31 23:00"}},
        {"a single time before the range on an unmarked next day",
         'W',
         {3},
         {{"06:00"}, {"22:00", "01:00"}},
         60,
         nullptr,
         "2027-01-05 05:00",
         {"2027-01-05 06:00", "2027-01-05 22:00", "2027-01-05 23:00", "2027-01-06 00:00", "2027-01-06 01:00",
          "2027-01-12 06:00"}},
    };
    for (const Case& c : cases) {
        CVH_CM_SchedConfig entry =
            MakeEntry(c.wKind, c.days, c.times, c.dInterval, c.pszRunOnce, c.pszBuilt, nullptr);
        // The chain passes through midnight one event at a time, so each repeat after it is
        // calculated from a reference that may lie on an unmarked day.
        EXPECT_EQ(Chain(entry, c.expected.size()), c.expected) << c.pszName;
    }
}

// Picks single references instead of following a chain: between two repeats, one minute before the
// start, exactly on the start and exactly on the end. An event equal to the reference counts as
// past, so 08:00 gives 09:00 and 12:00 gives the next day.
TEST_F(SchedConfigTest, TheEdgesOfARangeAndItsEnd) {
    CVH_CM_SchedConfig entry =
        MakeEntry('W', {1, 2, 3, 4, 5, 6, 7}, {{"08:00", "12:00"}}, 60, nullptr, "2027-01-05 06:00", nullptr);
    const struct {
        const char* pszReference;
        const char* pszNext;
    } references[] = {{"2027-01-05 09:30", "2027-01-05 10:00"},
                      {"2027-01-05 11:30", "2027-01-05 12:00"},
                      {"2027-01-05 07:59", "2027-01-05 08:00"},
                      {"2027-01-05 08:00", "2027-01-05 09:00"},
                      {"2027-01-05 12:00", "2027-01-06 08:00"}};
    // All rows use the same entry, so they are not independent. The third reference, 07:59, is
    // earlier than the one before it and must still find that day's start; the row that leads to
    // another day stands last.
    for (const auto& r : references) {
        const TIMEDATE reference = Local(r.pszReference);
        entry.CalcNextEvent(&reference);
        TIMEDATE next;
        entry.GetNextEvent(&next);
        EXPECT_EQ(Text(next), r.pszNext) << r.pszReference;
    }
}

// Five records on one Tuesday: two ranges that overlap, one that lies within both, then a single
// time inside the last range, which must not be merged with it.
TEST_F(SchedConfigTest, OverlappingRangesMergeAndTheSecondIsDropped) {
    CVH_CM_SchedConfig entry = MakeEntry(
        'W', {3}, {{"08:00", "10:00"}, {"09:00", "11:00"}, {"09:30", "09:45"}, {"14:00"}, {"13:00", "15:00"}},
        30, nullptr, "2027-01-05 06:00", nullptr);
    // MakeEntry has calculated once already, so this call may meet a list that is merged. The
    // result must be the same either way.
    entry.MergeRanges();
    std::vector<std::string> list;
    // Dropped ranges are not erased: they keep their place with both ends at the maximum, which
    // Text shows as "never". The list therefore still has five records in their old order.
    for (const TIMEDATE_PAIR& record : entry.GetTimeList())
        list.push_back(Text(record.Lower) + " " + Text(record.Upper));
    // The first range takes in the second; the third lies inside the first; single times stay.
    EXPECT_EQ(list,
              (std::vector<std::string>{"2027-01-05 08:00 2027-01-05 11:00", "never never", "never never",
                                        "2027-01-05 14:00 zero", "2027-01-05 13:00 2027-01-05 15:00"}));
    // Calculating merges as well: the repeats run on past 10:00.
    const TIMEDATE reference = Local("2027-01-05 10:10");
    // 10:10 lies past the first range's old end but before its new one at 11:00. Steps of 30
    // minutes from 08:00 give 10:00 and then 10:30, the first one after the reference.
    entry.CalcNextEvent(&reference);
    TIMEDATE next;
    entry.GetNextEvent(&next);
    EXPECT_EQ(Text(next), "2027-01-05 10:30");
}

TEST_F(SchedConfigTest, AClockJumpOverSeveralDueTimesLandsOnMarkedDaysOnly) {
    // Hourly from 08:00 to 10:00 on Mondays and Wednesdays; the walk recalculates from each due time.
    CVH_CM_SchedConfig entry =
        MakeEntry('W', {2, 4}, {{"08:00", "10:00"}}, 60, nullptr, "2027-01-04 07:00", nullptr);
    // A Tuesday, which is not marked, so the last due times before it are those of Monday the
    // 11th.
    const TIMEDATE jumpedTo = Local("2027-01-12 00:00"); // a week and a day later
    std::vector<std::string> sent;
    TIMEDATE due;
    entry.GetNextEvent(&due);
    // Takes an event that equals the clock as due, too. The limit of 20 ends the loop if the next
    // event should fail to advance; the nine expected events stay well below it.
    while (TimeDateCompare(&jumpedTo, &due) >= 0 && sent.size() < 20) {
        sent.push_back(Text(due));
        // The reference is the due time and not the clock. Calculating from jumpedTo would skip
        // the events in between.
        const TIMEDATE reference = due;
        entry.CalcNextEvent(&reference);
        entry.GetNextEvent(&due);
    }
    // Three marked days with three events each; the days between them give nothing.
    EXPECT_EQ(sent, (std::vector<std::string>{"2027-01-04 08:00", "2027-01-04 09:00", "2027-01-04 10:00",
                                              "2027-01-06 08:00", "2027-01-06 09:00", "2027-01-06 10:00",
                                              "2027-01-11 08:00", "2027-01-11 09:00", "2027-01-11 10:00"}));
    // The loop must stop at the first event after the clock and leave it waiting in the entry.
    EXPECT_EQ(Text(due), "2027-01-13 08:00");
}

TEST_F(SchedConfigTest, IntervalsAreWholeMinutesAndAMonthWithoutMarksMovesADay) {
    // The fraction is cut off, not rounded: 20.9 becomes 20.
    CVH_CM_SchedConfig odd =
        MakeEntry('W', {3}, {{"08:00", "09:00"}}, 20.9, nullptr, "2027-01-05 06:00", nullptr);
    EXPECT_EQ(odd.GetInterval(), 20);
    // A negative interval is taken as 0, which leaves the range due at its start without repeats.
    CVH_CM_SchedConfig negative =
        MakeEntry('W', {3}, {{"08:00", "09:00"}}, -5, nullptr, "2027-01-05 06:00", nullptr);
    EXPECT_EQ(negative.GetInterval(), 0) << "a single time at the range's start";
    // A value this large is not cut down to some maximum but becomes 0 as well.
    CVH_CM_SchedConfig huge =
        MakeEntry('W', {3}, {{"08:00", "09:00"}}, 1e9, nullptr, "2027-01-05 06:00", nullptr);
    EXPECT_EQ(huge.GetInterval(), 0);

    // A monthly entry without a marked day: its times move on by one day, with the console line.
    Console console;
    // The entry reports to the console when it calculates, so the console is declared first and
    // outlives both entries. The calculation in MakeEntry already gives the one report.
    CVH_CM_SchedConfig none = MakeEntry('M', {}, {{"04:00"}}, 0, nullptr, "2027-01-05 06:00", &console);
    TIMEDATE next;
    none.GetNextEvent(&next);
    // At 06:00 the 04:00 of the build day has passed, so the time has moved on by exactly one day.
    EXPECT_EQ(Text(next), "2027-01-06 04:00");
    EXPECT_EQ(console.nNoDay, 1);
    // Same time and build day, but the 5th is marked: its 04:00 has passed, so the next one is a
    // month later.
    CVH_CM_SchedConfig marked = MakeEntry('M', {5}, {{"04:00"}}, 0, nullptr, "2027-01-05 06:00", &console);
    marked.GetNextEvent(&next);
    EXPECT_EQ(Text(next), "2027-02-05 04:00");
    // Still 1 from the entry before: an entry with a marked day must not report.
    EXPECT_EQ(console.nNoDay, 1);
}

TEST_F(SchedConfigTest, AReferenceThatHasNoLocalTimeLeavesTheEntryNeverDue) {
    Console console;
    CVH_CM_SchedConfig entry =
        MakeEntry('W', {1, 2, 3, 4, 5, 6, 7}, {{"04:00"}}, 0, nullptr, "2027-01-05 06:00", &console);
    TIMEDATE wild;
    TimeConstant(TIMEDATE_WILDCARD, &wild);
    // The entry had a proper next event from MakeEntry, 2027-01-06 04:00. The failed calculation
    // must replace it and not leave the old time standing.
    entry.CalcNextEvent(&wild);
    TIMEDATE next;
    entry.GetNextEvent(&next);
    EXPECT_EQ(Text(next), "never");
    // The total also covers the calculation in MakeEntry, so that one must have reported no
    // failure.
    EXPECT_EQ(console.nConversions, 2) << "the day's check and the move to the next day";
}

} // namespace

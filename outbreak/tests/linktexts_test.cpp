// The e-mail link text and the office-hours text, written and read.
#include <gtest/gtest.h>
#include "outbreak/ObLinkTexts.h"

namespace {

// A run is day, first hour and last hour, both ends included; day 0 is MON and 6 is SUN. {0, 8,
// 16} sets nine hours.
ObOfficeHours Grid(std::initializer_list<std::tuple<int, int, int>> runs) {
    ObOfficeHours grid{};
    for (auto [day, start, end] : runs)
        for (int h = start; h <= end; ++h)
            grid[static_cast<size_t>(day)][static_cast<size_t>(h)] = true;
    return grid;
}

TEST(LinkTextsTest, EmailLink) {
    EXPECT_EQ(ObEmailLinkText("admin@example.org", "smtp.example.org", "25"),
              "admin@example.org (smtp.example.org:25)");
}

TEST(LinkTextsTest, OfficeHoursAreWrittenAsRunsPerDay) {
    ObOfficeHours week = Grid({{0, 8, 16}, {1, 8, 16}, {2, 8, 16}, {3, 8, 16}, {4, 8, 16}});
    // A day without hours is written as its bare name with no semicolon, hence "SATSUN" at the
    // end.
    EXPECT_EQ(ObWriteOfficeHours(week), "MON8-16;TUE8-16;WED8-16;THU8-16;FRI8-16;SATSUN");
    EXPECT_EQ(ObReadOfficeHours("MON8-16;TUE8-16;WED8-16;THU8-16;FRI8-16;SATSUN"), week);
    EXPECT_EQ(ObWriteOfficeHours(Grid({{0, 23, 23}, {6, 0, 23}})), "MON23-23;TUEWEDTHUFRISATSUN0-23;");
    // Hours 1, 2 and 5 make two runs, and the lone hour is still written as a range, "5-5".
    EXPECT_EQ(ObWriteOfficeHours(Grid({{2, 1, 2}, {2, 5, 5}})), "MONTUEWED1-2;5-5;THUFRISATSUN");
}

TEST(LinkTextsTest, OfficeHoursAreRead) {
    // A single number counts as one hour, and a reversed range such as 17-8 sets nothing. A day
    // missing or out of order empties the whole grid: without SUN, even the valid MON8-16 is
    // dropped. Text that is not a number can read as hour 0, as in "SAT x".
    struct Case {
        const char* text;
        ObOfficeHours grid;
    } cases[] = {
        {"MON0-23;TUEWEDTHUFRISATSUN", Grid({{0, 0, 23}})},
        {"MON8-16TUEWEDTHUFRISATSUN", Grid({{0, 8, 16}})},
        {"MON9;TUEWEDTHUFRISATSUN", Grid({{0, 9, 9}})},
        {"MON17-8;TUEWEDTHUFRISATSUN", Grid({})},
        {"MON8-16;TUEWEDTHUFRISAT", Grid({})},
        {"TUEMON8-9;WEDTHUFRISATSUN", Grid({})},
        {"MON-24;22-23;TUEWEDTHUFRISATSUN 3", Grid({{0, 23, 23}, {6, 3, 3}})},
        {"MONTUEWEDTHUFRISAT;SUN", Grid({})},
        {"MONTUEWEDTHUFRISAT x;SUN", Grid({{5, 0, 0}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ObReadOfficeHours(c.text), c.grid) << c.text;
}

} // namespace

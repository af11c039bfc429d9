// Office hours read from a notification's data and checked against local times: the working week,
// missing marks and day names, empty days, reversed and out-of-range pairs, names out of order.
#include <gtest/gtest.h>
#include <string>
#include "outbreak/service/ObOfficeHours.h"

namespace {

// weekday: 0 Sunday as in struct tm.
std::tm At(int weekday, int hour) {
    std::tm t{};
    t.tm_wday = weekday;
    t.tm_hour = hour;
    return t;
}

TEST(ObOfficeHoursTest, TextsGiveTheirHoursAndInvalidOnesNeverCountAsOutside) {
    struct Case {
        const char16_t* data;
        bool valid;
        // Selected hours per day, Monday first, as 24-character strings of '1' and '.'; empty: all clear.
        std::u16string monday, tuesday, sunday;
    } cases[] = {
        {u"<BO>MON8-16;TUE8-16;WED8-16;THU8-16;FRI8-16;SATSUN<EO>", true, u"........111111111.......",
         u"........111111111.......", u""},
        {u"x<BO>MON0-23;TUEWEDTHUFRISATSUN<EO>y", true, u"111111111111111111111111", u"", u""},
        {u"<BO>MON23-23;TUE5;WED9-3;THU24-25;FRI7-9;12-13;SATSUN0-0;<EO>", true, u".......................1",
         u".....1..................", u"1......................."},
        {u"<BO>MONTUEWEDTHUFRISATSUN<EO>", true, u"", u"", u""},
        {u"<BO>MON8-16;TUE8-16;WED8-16;THU8-16;FRI8-16;SUN<EO>", false, u"", u"", u""},
        {u"<BO>MON8-16;TUE8-16;WED8-16;THU8-16;FRI8-16;SATSUN", false, u"", u"", u""},
        {u"MON8-16;TUE8-16;WED8-16;THU8-16;FRI8-16;SATSUN<EO>", false, u"", u"", u""},
        {u"NODATA", false, u"", u"", u""},
        {u"", false, u"", u"", u""},
        // Out of order: each part runs to the next name that follows it.
        {u"<BO>SUN1-2;TUE3-4;MON5-6;WEDTHUFRISAT<EO>", true, u".....11.................",
         u"...11...................", u".11....................."},
        {u"<BO>MON99999999999999999-3;4-5;TUEWEDTHUFRISATSUN<EO>", true, u"....11..................", u"",
         u""},
    };
    for (const Case& c : cases) {
        ObOfficeHours hours;
        hours.Parse(c.data);
        ASSERT_EQ(hours.Valid(), c.valid)
            << std::string(c.data, c.data + std::char_traits<char16_t>::length(c.data));
        if (!c.valid) {
            EXPECT_FALSE(hours.IsOutside(At(0, 3))) << "invalid hours are always office time";
            continue;
        }
        const std::u16string* days[] = {&c.monday, &c.tuesday, &c.sunday};
        int index[] = {0, 1, 6};
        for (int d = 0; d < 3; ++d)
            for (int h = 0; h < 24; ++h) {
                bool expected = !days[d]->empty() && (*days[d])[static_cast<size_t>(h)] == u'1';
                EXPECT_EQ(hours.IsOfficeHour(index[d], h), expected) << "day " << index[d] << " hour " << h;
            }
    }
}

TEST(ObOfficeHoursTest, TheWorkingWeekReactsByItselfAtWeekendsAndAfterFive) {
    ObOfficeHours hours;
    hours.Parse(u"<BO>MON8-16;TUE8-16;WED8-16;THU8-16;FRI8-16;SATSUN<EO>");
    EXPECT_TRUE(hours.IsOutside(At(6, 12))) << "Saturday";
    EXPECT_TRUE(hours.IsOutside(At(0, 12))) << "Sunday";
    EXPECT_FALSE(hours.IsOutside(At(1, 16))) << "Monday 16:00";
    EXPECT_TRUE(hours.IsOutside(At(1, 17))) << "Monday 17:00";
    EXPECT_TRUE(hours.IsOutside(At(5, 7))) << "Friday 07:00";
    ObOfficeHours empty;
    empty.Parse(u"<BO>MONTUEWEDTHUFRISATSUN<EO>");
    EXPECT_TRUE(empty.IsOutside(At(3, 10))) << "every day empty: always outside";
    EXPECT_FALSE(ObOfficeHours().IsOutside(At(6, 2))) << "no hours read: never outside";
}

} // namespace

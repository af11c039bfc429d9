// Office hours of a rule's built-in notification: a week of hours, each office time or not.  A
// rule that fires outside them reacts by itself instead of asking the operator.
#pragma once
#include <array>
#include <bitset>
#include <ctime>
#include <string>

class ObOfficeHours {
  public:
    // Reads the hours between "<BO>" and "<EO>": each day name (MON ... SUN, all seven present)
    // followed by "first-last;" ranges; a range out of 0..23 or reversed is ignored.  Without both
    // marks or with a day name missing the hours are not valid.
    void Parse(const std::u16string& notifyData);
    bool Valid() const { return m_valid; }
    bool IsOfficeHour(int weekday, int hour) const {
        return m_hours[static_cast<size_t>(weekday)][static_cast<size_t>(hour)];
    }
    // Whether the local time lies outside office hours; never when the hours are not valid.
    bool IsOutside(const std::tm& local) const;

  private:
    bool m_valid = false;
    // Monday first.
    std::array<std::bitset<24>, 7> m_hours{};
};

#include "outbreak/service/ObOfficeHours.h"
#include <algorithm>
#include <vector>

namespace {

const char16_t* const kDays[7] = {u"MON", u"TUE", u"WED", u"THU", u"FRI", u"SAT", u"SUN"};

// The numbers of a day's part, cut at "-" and ";"; other characters end a number.
std::vector<int> Numbers(const std::u16string& part) {
    std::vector<int> numbers;
    size_t at = 0;
    while (at <= part.size()) {
        size_t end = part.find_first_of(u"-;", at);
        if (end == std::u16string::npos)
            end = part.size();
        std::u16string piece = part.substr(at, end - at);
        size_t digit = 0;
        while (digit < piece.size() && piece[digit] == u' ')
            ++digit;
        if (digit < piece.size() && piece[digit] >= u'0' && piece[digit] <= u'9') {
            int value = 0;
            // Capped so that a long run of digits stays out of range instead of overflowing.
            for (; digit < piece.size() && piece[digit] >= u'0' && piece[digit] <= u'9'; ++digit)
                value = std::min(value * 10 + (piece[digit] - u'0'), 1000);
            numbers.push_back(value);
        }
        at = end + 1;
    }
    return numbers;
}

} // namespace

void ObOfficeHours::Parse(const std::u16string& notifyData) {
    m_valid = false;
    size_t begin = notifyData.find(u"<BO>");
    size_t end = notifyData.find(u"<EO>");
    if (begin == std::u16string::npos || end == std::u16string::npos || end < begin + 4)
        return;
    std::u16string hours = notifyData.substr(begin + 4, end - begin - 4);
    std::array<size_t, 7> at{};
    for (size_t d = 0; d < 7; ++d) {
        at[d] = hours.find(kDays[d]);
        if (at[d] == std::u16string::npos)
            return;
    }
    m_hours = {};
    for (size_t d = 0; d < 7; ++d) {
        // A day's part ends at the next day name that follows it, whatever the order of the names.
        size_t from = at[d] + 3, to = hours.size();
        for (size_t other : at)
            if (other >= from && other < to)
                to = other;
        std::vector<int> numbers = Numbers(hours.substr(from, to - from));
        for (size_t i = 0; i < numbers.size(); i += 2) {
            int first = numbers[i], last = i + 1 < numbers.size() ? numbers[i + 1] : numbers[i];
            if (first < 0 || first > last || last > 23)
                continue;
            for (int h = first; h <= last; ++h)
                m_hours[d].set(static_cast<size_t>(h));
        }
    }
    m_valid = true;
}

bool ObOfficeHours::IsOutside(const std::tm& local) const {
    if (!m_valid)
        return false;
    int weekday = (local.tm_wday + 6) % 7; // Sunday is day 6
    return !m_hours[static_cast<size_t>(weekday)][static_cast<size_t>(local.tm_hour)];
}

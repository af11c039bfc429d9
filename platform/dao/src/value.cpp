// Value conversions and OLE dates.
#include "dao/value.h"
#include "dao/errors.h"
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace dao {

namespace {

// Does not return, so the conversions below can end on a call to it without a return value.
[[noreturn]] void Mismatch() {
    ThrowDao(kErrTypeMismatch, "Data type mismatch in criteria expression.");
}

// True only if the whole text is one finite number, blanks allowed on both sides. strtod stops at
// the first character it can't use, so "12abc" leaves `end` on 'a' and fails; an overflow gives
// infinity and fails too. `out` may be written even on failure.
bool ReadNumber(const std::string& text, double& out) {
    const char* begin = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*begin))) {
        ++begin;
    }
    if (*begin == '\0') {
        return false;
    }
    char* end = nullptr;
    out = std::strtod(begin, &end);
    while (end != nullptr && std::isspace(static_cast<unsigned char>(*end))) {
        ++end;
    }
    return end != nullptr && *end == '\0' && std::isfinite(out);
}

// Days from 1899-12-30 to the given civil date (proleptic Gregorian).
long DaysFromCivil(int y, unsigned m, unsigned d) {
    // The year starts in March here, which puts the leap day last. 1970-01-01 becomes y 1969, era
    // 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0, which leaves 25569.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468 + 25569; // 1970-01-01 is OLE day 25569
}

bool ValidDate(int y, int m, int d) {
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays. February passes with 29 days here and the leap
    // rule below decides: 1900-02-29 fails, 2000-02-29 passes.
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) {
        return false;
    }
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m != 2 || d <= 28 || leap;
}

double OleOf(int y, int m, int d, int hh, int mm, int ss) {
    long days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    double frac = (hh * 3600.0 + mm * 60.0 + ss) / 86400.0;
    // OLE dates before 1899-12-30 keep the time as a positive fraction after the negative day.
    return days >= 0 ? days + frac : days - frac;
}

} // namespace

// Null reads as 0. Text must be a number: a date text that AsDouble accepts is a type mismatch
// here.
int32_t Value::AsLong() const {
    switch (Type()) {
    case ValueType::Null:
        return 0;
    case ValueType::Long:
        return std::get<int32_t>(v_);
    case ValueType::Double:
    case ValueType::Date: {
        double d = Type() == ValueType::Double ? std::get<double>(v_) : std::get<OleDate>(v_).days;
        double r = std::nearbyint(d);
        // The negated test also catches NaN, which fails both comparisons. The cast below would be
        // undefined for a value outside int32_t.
        if (!(r >= -2147483648.0 && r <= 2147483647.0)) {
            ThrowDao(kErrTypeMismatch, "Numeric field overflow.");
        }
        return static_cast<int32_t>(r);
    }
    case ValueType::Text: {
        double d = 0;
        if (!ReadNumber(std::get<std::string>(v_), d)) {
            Mismatch();
        }
        return Value(d).AsLong();
    }
    case ValueType::Binary:
        break;
    }
    Mismatch();
}

double Value::AsDouble() const {
    switch (Type()) {
    case ValueType::Null:
        return 0;
    case ValueType::Long:
        return std::get<int32_t>(v_);
    case ValueType::Double:
        return std::get<double>(v_);
    case ValueType::Date:
        return std::get<OleDate>(v_).days;
    case ValueType::Text: {
        double d = 0;
        // A number wins over a date. In "1.2.2020" strtod stops at the second dot, so it is read
        // as 1 February 2020 and gives 43862.
        if (ReadNumber(std::get<std::string>(v_), d) || ParseDateText(std::get<std::string>(v_), d)) {
            return d;
        }
        break;
    }
    case ValueType::Binary:
        break;
    }
    Mismatch();
}

std::string Value::AsText() const {
    switch (Type()) {
    case ValueType::Null:
        return {};
    case ValueType::Long:
        return std::to_string(std::get<int32_t>(v_));
    case ValueType::Double: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", std::get<double>(v_));
        return buf;
    }
    case ValueType::Date: {
        double days = std::get<OleDate>(v_).days;
        double whole = std::floor(days);
        // Reverses OleOf: a negative day is cut towards zero and its fraction counts forward, so
        // -1.25 is day -1 with 21600 seconds, 06:00.
        long secs = std::lround((std::fabs(days - (days < 0 ? std::ceil(days) : whole))) * 86400.0);
        long day = static_cast<long>(days < 0 ? std::ceil(days) : whole);
        // Rounding to seconds can reach a full day, as 23:59:59.6 does; without the carry the hour
        // would print as 24.
        if (secs >= 86400) {
            secs -= 86400;
            ++day;
        }
        std::time_t t = static_cast<std::time_t>(day - 25569) * 86400;
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02ld:%02ld:%02ld", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, secs / 3600, (secs / 60) % 60, secs % 60);
        return buf;
    }
    case ValueType::Text:
        return std::get<std::string>(v_);
    case ValueType::Binary: {
        const Bytes& b = std::get<Bytes>(v_);
        return std::string(b.begin(), b.end());
    }
    }
    return {};
}

// Null throws here instead of giving an empty result. The reference points into this value and
// must not outlive it.
const Bytes& Value::AsBytes() const {
    if (Type() != ValueType::Binary) {
        Mismatch();
    }
    return std::get<Bytes>(v_);
}

OleDate NowLocal() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    double days = OleOf(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // OleOf takes whole seconds, so the rest is added here. Plain addition moves time forward only
    // while the day number is not negative.
    return OleDate{days + ts.tv_nsec / 1e9 / 86400.0};
}

// Reads a date with an optional time; `ole` is written only on success. Anything left over after
// the time, such as a fraction of a second or a zone letter, makes the text fail.
bool ParseDateText(const std::string& text, double& ole) {
    int a = 0, b = 0, c = 0, hh = 0, mm = 0, ss = 0;
    char sep1 = 0, sep2 = 0;
    int consumed = 0;
    const char* s = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*s))) {
        ++s;
    }
    if (std::sscanf(s, "%d%c%d%c%d%n", &a, &sep1, &b, &sep2, &c, &consumed) != 5 || sep1 != sep2 ||
        (sep1 != '-' && sep1 != '/' && sep1 != '.')) {
        return false;
    }
    int y, m, d;
    // A first number above 31 can't be a day or month, so "2020/1/5" is read year first as well.
    if (sep1 == '-' || a > 31) { // ISO: y-m-d
        y = a, m = b, d = c;
    } else if (sep1 == '.') { // d.m.y
        d = a, m = b, y = c;
    } else { // Jet SQL: m/d/y
        m = a, d = b, y = c;
    }
    if (y < 100) {
        // Two-digit years split at 30: 29 becomes 2029, 30 becomes 1930. This must precede
        // ValidDate, which refuses years below 100.
        y += y < 30 ? 2000 : 1900;
    }
    const char* rest = s + consumed;
    while (std::isspace(static_cast<unsigned char>(*rest)) || *rest == 'T') {
        ++rest;
    }
    if (*rest != '\0') {
        int n = 0;
        int got = std::sscanf(rest, "%d:%d%n", &hh, &mm, &n);
        if (got != 2) {
            return false;
        }
        rest += n;
        if (*rest == ':') {
            if (std::sscanf(rest, ":%d%n", &ss, &n) != 1) {
                return false;
            }
            rest += n;
        }
        while (std::isspace(static_cast<unsigned char>(*rest))) {
            ++rest;
        }
        if ((rest[0] == 'P' || rest[0] == 'p') && (rest[1] == 'M' || rest[1] == 'm')) {
            // 1 PM becomes 13 while 12 PM stays 12; below, 12 AM becomes 0. The hour range is
            // checked after this shift.
            if (hh < 12) {
                hh += 12;
            }
            rest += 2;
        } else if ((rest[0] == 'A' || rest[0] == 'a') && (rest[1] == 'M' || rest[1] == 'm')) {
            if (hh == 12) {
                hh = 0;
            }
            rest += 2;
        }
        while (std::isspace(static_cast<unsigned char>(*rest))) {
            ++rest;
        }
        if (*rest != '\0' || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59) {
            return false;
        }
    }
    if (!ValidDate(y, m, d)) {
        return false;
    }
    ole = OleOf(y, m, d, hh, mm, ss);
    return true;
}

} // namespace dao

// Text forms of time stamps in local time: writing them and reading them back.
#include "notesrt/nstatus.h"
#include "notesrt/ostime.h"

#include "time_value.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

using namespace notesrt::timevalue;

namespace {

constexpr TFMT kDefaultFormat = {TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};

bool Text(const TFMT& fmt, const TIMEDATE& time, std::string& out) {
    uint64_t v = Get(time);
    if (v > kMaximum) {
        return false;
    }
    time_t seconds = time_t(UnixSeconds(v));
    tm local;
    if (localtime_r(&seconds, &local) == nullptr) {
        return false;
    }
    char buf[64];
    out.clear();
    if (fmt.Structure != TSFMT_TIME) {
        if (fmt.Date == TDFMT_CPARTIAL) {
            snprintf(buf, sizeof buf, "%02d.%02d.%02d", local.tm_mday, local.tm_mon + 1,
                     (local.tm_year + 1900) % 100);
        } else {
            snprintf(buf, sizeof buf, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1,
                     local.tm_year + 1900);
        }
        out += buf;
    }
    if (fmt.Structure == TSFMT_DATE) {
        return true;
    }
    if (!out.empty()) {
        out += ' ';
    }
    if (fmt.Time == TTFMT_PARTIAL) {
        snprintf(buf, sizeof buf, "%02d:%02d", local.tm_hour, local.tm_min);
    } else {
        snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    }
    out += buf;
    if (fmt.Zone == TZFMT_ALWAYS) {
        long offset = local.tm_gmtoff / 60;
        snprintf(buf, sizeof buf, " %c%02ld:%02ld", offset < 0 ? '-' : '+', labs(offset) / 60,
                 labs(offset) % 60);
        out += buf;
    }
    return true;
}

STATUS Deliver(const std::string& text, char* retText, WORD size, WORD* retLength) {
    if (retLength != nullptr) {
        *retLength = 0;
    }
    if (text.size() > size) {
        if (size > 0) {
            retText[0] = 0;
        }
        return ERR_BUFFER_TOO_SMALL;
    }
    memcpy(retText, text.data(), text.size());
    if (text.size() < size) {
        retText[text.size()] = 0;
    }
    if (retLength != nullptr) {
        *retLength = WORD(text.size());
    }
    return NOERROR;
}

// Reads the parts of a time text from a bounded range.
class Scanner {
  public:
    Scanner(const char* p, size_t n) : p_(p), end_(p + n) {}
    const char* Position() const { return p_; }
    void Reset(const char* p) { p_ = p; }
    bool Peek(char c) const { return p_ < end_ && *p_ == c; }
    bool Take(char c) {
        if (!Peek(c)) {
            return false;
        }
        ++p_;
        return true;
    }
    void SkipBlanks() {
        while (Peek(' ') || Peek('\t')) {
            ++p_;
        }
    }
    // Between min and max digits; returns the count read (0: none).
    int Number(int min, int max, int& value) {
        int count = 0;
        value = 0;
        while (count < max && p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            value = value * 10 + (*p_++ - '0');
            ++count;
        }
        return count >= min ? count : 0;
    }
    // How the text goes on: a date "d.", a time "h:", or neither.
    char Kind() const {
        const char* q = p_;
        while (q < end_ && *q >= '0' && *q <= '9') {
            ++q;
        }
        return (q > p_ && q < end_ && (*q == '.' || *q == ':')) ? *q : 0;
    }

  private:
    const char* p_;
    const char* end_;
};

bool ReadDate(Scanner& s, tm& t) {
    int day, month, year;
    if (!s.Number(1, 2, day) || !s.Take('.') || !s.Number(1, 2, month) || !s.Take('.')) {
        return false;
    }
    int digits = s.Number(2, 4, year);
    if (digits == 2) {
        year += year < 50 ? 2000 : 1900;
    } else if (digits != 4) {
        return false;
    }
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
        return false;
    }
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    return true;
}

bool ReadTime(Scanner& s, tm& t) {
    int hour, minute, second = 0;
    if (!s.Number(1, 2, hour) || !s.Take(':') || !s.Number(2, 2, minute)) {
        return false;
    }
    const char* beforeSeconds = s.Position();
    if (s.Take(':') && !s.Number(2, 2, second)) {
        s.Reset(beforeSeconds);
    }
    if (hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return true;
}

// An offset from UTC in seconds after an optional blank: "+01:00", "-05:30" or "Z".
bool ReadZone(Scanner& s, long& offset) {
    const char* start = s.Position();
    s.SkipBlanks();
    if (s.Take('Z')) {
        offset = 0;
        return true;
    }
    bool negative = s.Peek('-');
    int hours, minutes;
    if ((s.Take('+') || s.Take('-')) && s.Number(2, 2, hours) && s.Take(':') && s.Number(2, 2, minutes) &&
        hours <= 14 && minutes <= 59) {
        offset = (negative ? -1 : 1) * (hours * 3600L + minutes * 60L);
        return true;
    }
    s.Reset(start);
    return false;
}

bool Today(tm& t) {
    time_t now = time(nullptr);
    tm local;
    if (localtime_r(&now, &local) == nullptr) {
        return false;
    }
    t.tm_mday = local.tm_mday;
    t.tm_mon = local.tm_mon;
    t.tm_year = local.tm_year;
    return true;
}

bool Parse(const TFMT& fmt, Scanner& s, uint64_t& value) {
    tm t{};
    s.SkipBlanks();
    bool wantDate = fmt.Structure != TSFMT_TIME, wantTime = fmt.Structure != TSFMT_DATE;
    bool haveDate = false, haveTime = false;
    if (wantDate && s.Kind() == '.') {
        if (!ReadDate(s, t)) {
            return false;
        }
        haveDate = true;
    }
    if (wantTime) {
        const char* afterDate = s.Position();
        s.SkipBlanks();
        if (s.Kind() == ':' && ReadTime(s, t)) {
            haveTime = true;
        } else {
            s.Reset(afterDate);
        }
    }
    if (!haveDate && !haveTime) {
        return false;
    }
    if (!haveDate && !Today(t)) {
        return false;
    }
    long offset;
    int64_t seconds;
    if (haveTime && ReadZone(s, offset)) {
        seconds = int64_t(timegm(&t)) - offset;
    } else {
        t.tm_isdst = -1;
        errno = 0;
        time_t local = mktime(&t);
        if (local == time_t(-1) && errno != 0) {
            return false; // -1 is also a valid time, one second before 1970
        }
        seconds = int64_t(local);
    }
    if (seconds < -kUnixEpochSeconds || FromUnixSeconds(seconds) > kMaximum) {
        return false;
    }
    value = FromUnixSeconds(seconds);
    return true;
}

} // namespace

STATUS ConvertTIMEDATEToText(const void* /*intlFormat*/, const TFMT* fmt, const TIMEDATE* time, char* retText,
                             WORD size, WORD* retLength) {
    if (time == nullptr || retText == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::string text;
    if (!Text(fmt ? *fmt : kDefaultFormat, *time, text)) {
        Deliver(std::string(), retText, size, retLength);
        return ERR_TIME_CONV;
    }
    return Deliver(text, retText, size, retLength);
}

STATUS ConvertTIMEDATEPAIRToText(const void* /*intlFormat*/, const TFMT* fmt, const TIMEDATE_PAIR* pair,
                                 char* retText, WORD size, WORD* retLength) {
    if (pair == nullptr || retText == nullptr) {
        return ERR_BAD_PARAM;
    }
    const TFMT& format = fmt ? *fmt : kDefaultFormat;
    std::string lower, upper;
    if (!Text(format, pair->Lower, lower) || !Text(format, pair->Upper, upper)) {
        Deliver(std::string(), retText, size, retLength);
        return ERR_TIME_CONV;
    }
    return Deliver(lower + " - " + upper, retText, size, retLength);
}

STATUS ConvertTextToTIMEDATE(const void* /*intlFormat*/, const TFMT* fmt, char** ppText, WORD maxLength,
                             TIMEDATE* retTime) {
    if (ppText == nullptr || *ppText == nullptr || retTime == nullptr) {
        return ERR_BAD_PARAM;
    }
    Scanner s(*ppText, strnlen(*ppText, maxLength));
    uint64_t value;
    if (!Parse(fmt ? *fmt : kDefaultFormat, s, value)) {
        return ERR_TIME_CONV;
    }
    *ppText = const_cast<char*>(s.Position());
    *retTime = Make(value);
    return NOERROR;
}

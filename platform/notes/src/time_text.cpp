// Text forms of time stamps in local time: writing them and reading them back.
#include "notesrt/nstatus.h"
#include "notesrt/ostime.h"

#include "time_value.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

using namespace notesrt::timevalue;

namespace {

// Writes time stamps as local date and time texts and reads them back. StyleOf reduces the
// international settings to a Style that both directions share, so a text is read by the rules it
// was written with. Going out, Text builds the string and Deliver copies it into the caller's
// buffer. Coming in, Parse walks a Scanner over the bounded input, decides from the separator
// after the first digits whether a date or a time follows, and turns the fields into a stamp. The
// pair functions do this twice around a hyphen.
constexpr TFMT kDefaultFormat = {TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};

// What of an INTLFORMAT the texts use.
struct Style {
    enum Order { DMY, MDY, YMD } order = DMY;
    bool fourDigitYear = true;
    bool clock24 = true;
    bool ampmPrefix = false;
    std::string am = "AM", pm = "PM";
    char dateSep = '.', timeSep = ':';
};

// The field may fill its array without a terminator, so the length is bounded by the array size.
std::string Field(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

Style StyleOf(const void* intlFormat) {
    INTLFORMAT machine;
    // The machine's settings live in this frame, which suffices because the parts used are copied
    // into the Style.
    if (intlFormat == nullptr) {
        OSGetIntlSettings(&machine, sizeof machine);
        intlFormat = &machine;
    }
    const INTLFORMAT& f = *static_cast<const INTLFORMAT*>(intlFormat);
    Style style;
    // The month-first flag wins when both are set; with neither, the year comes first.
    style.order = (f.Flags & DATE_MDY) ? Style::MDY : (f.Flags & DATE_DMY) ? Style::DMY : Style::YMD;
    style.fourDigitYear = (f.Flags & DATE_4DIGIT_YEAR) != 0;
    style.clock24 = (f.Flags & CLOCK_24_HOUR) != 0;
    style.ampmPrefix = (f.Flags & TIME_AMPM_PREFIX) != 0;
    style.am = Field(f.AMString, sizeof f.AMString);
    style.pm = Field(f.PMString, sizeof f.PMString);
    // A separator that is empty, a digit or a blank could not be read back: the machine's stays.
    auto usable = [](char c) { return c != 0 && c != ' ' && (c < '0' || c > '9'); };
    if (usable(f.DateString[0])) {
        style.dateSep = f.DateString[0];
    }
    if (usable(f.TimeString[0])) {
        style.timeSep = f.TimeString[0];
    }
    return style;
}

// Builds the text in out and returns false when the stamp is above kMaximum or has no local time.
// The date is left out for TSFMT_TIME and the time for TSFMT_DATE; another structure gets both,
// with a blank between them.
bool Text(const Style& style, const TFMT& fmt, const TIMEDATE& time, std::string& out) {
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
        int year = local.tm_year + 1900;
        // Either the format or the settings can ask for two digits; 2024 then becomes "24" and
        // 2005 "05".
        bool twoDigits = fmt.Date == TDFMT_CPARTIAL || !style.fourDigitYear;
        char yearText[8];
        snprintf(yearText, sizeof yearText, twoDigits ? "%02d" : "%04d", twoDigits ? year % 100 : year);
        char sep = style.dateSep;
        int day = local.tm_mday, month = local.tm_mon + 1;
        if (style.order == Style::MDY) {
            snprintf(buf, sizeof buf, "%02d%c%02d%c%s", month, sep, day, sep, yearText);
        } else if (style.order == Style::YMD) {
            snprintf(buf, sizeof buf, "%s%c%02d%c%02d", yearText, sep, month, sep, day);
        } else {
            snprintf(buf, sizeof buf, "%02d%c%02d%c%s", day, sep, month, sep, yearText);
        }
        out += buf;
    }
    if (fmt.Structure == TSFMT_DATE) {
        return true;
    }
    if (!out.empty()) {
        out += ' ';
    }
    int hour = local.tm_hour;
    // Chosen from the 24-hour value, before the hour is reduced below.
    const std::string& half = hour < 12 ? style.am : style.pm;
    if (!style.clock24) {
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        hour = hour % 12 == 0 ? 12 : hour % 12;
        if (style.ampmPrefix) {
            out += half + " ";
        }
    }
    char sep = style.timeSep;
    if (fmt.Time == TTFMT_PARTIAL) {
        snprintf(buf, sizeof buf, "%02d%c%02d", hour, sep, local.tm_min);
    } else {
        snprintf(buf, sizeof buf, "%02d%c%02d%c%02d", hour, sep, local.tm_min, sep, local.tm_sec);
    }
    out += buf;
    if (!style.clock24 && !style.ampmPrefix) {
        out += " " + half;
    }
    if (fmt.Zone == TZFMT_ALWAYS) {
        // The offset is taken in minutes and its sign written apart, so -19800 seconds gives -330
        // and the text "-05:30".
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
    // A text that does not fit is not cut: the buffer gets an empty string if it has room for one,
    // and the length stays 0.
    if (text.size() > size) {
        if (size > 0) {
            retText[0] = 0;
        }
        return ERR_BUFFER_TOO_SMALL;
    }
    memcpy(retText, text.data(), text.size());
    // A text of exactly size bytes fills the buffer without a terminator, so its end is known from
    // retLength alone.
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
        // Too few digits return 0 with those digits already consumed; a caller that wants to go on
        // from before them has to Reset to a saved position.
        return count >= min ? count : 0;
    }
    // How the text goes on: digits followed by the date or the time separator, or neither.
    char Kind(char dateSep, char timeSep) const {
        const char* q = p_;
        while (q < end_ && *q >= '0' && *q <= '9') {
            ++q;
        }
        // Nothing is consumed, so the caller can choose a reader first. At least one digit must
        // come before the separator: "12.03." gives the date separator and "12:30" the time
        // separator.
        return (q > p_ && q < end_ && (*q == dateSep || *q == timeSep)) ? *q : 0;
    }
    // Takes text (compared without regard to ASCII case) when it comes next.
    bool TakeWord(const std::string& word) {
        // An empty word never matches; otherwise settings without an AM text would make ReadHalf
        // find AM everywhere.
        if (word.empty() || size_t(end_ - p_) < word.size() ||
            strncasecmp(p_, word.c_str(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }

  private:
    const char* p_;
    const char* end_;
};

// A year of two digits is read in the window 1950 to 2049.
bool ReadYear(Scanner& s, int& year) {
    int digits = s.Number(2, 4, year);
    if (digits == 2) {
        year += year < 50 ? 2000 : 1900;
    }
    // Three digits are refused, as they fit neither form.
    return digits == 2 || digits == 4;
}

// Reads the three parts in the order of the style, with day and month of one or two digits. The
// fields of t are set only after the whole date has proved valid, so a failure leaves them as they
// were.
bool ReadDate(const Style& style, Scanner& s, tm& t) {
    int day, month, year;
    char sep = style.dateSep;
    bool read = false;
    if (style.order == Style::MDY) {
        read =
            s.Number(1, 2, month) && s.Take(sep) && s.Number(1, 2, day) && s.Take(sep) && ReadYear(s, year);
    } else if (style.order == Style::YMD) {
        read =
            ReadYear(s, year) && s.Take(sep) && s.Number(1, 2, month) && s.Take(sep) && s.Number(1, 2, day);
    } else {
        read =
            s.Number(1, 2, day) && s.Take(sep) && s.Number(1, 2, month) && s.Take(sep) && ReadYear(s, year);
    }
    if (!read) {
        return false;
    }
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked before it indexes the table. February gets its extra day in leap years,
    // so 29.02.2000 passes and 29.02.1900 does not.
    if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
        return false;
    }
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    return true;
}

// AM or PM after an optional blank: 0 none, 1 AM, 2 PM.
int ReadHalf(const Style& style, Scanner& s) {
    const char* start = s.Position();
    s.SkipBlanks();
    if (s.TakeWord(style.am)) {
        return 1;
    }
    if (s.TakeWord(style.pm)) {
        return 2;
    }
    // Gives back the skipped blanks too, so a missing half leaves the position untouched.
    s.Reset(start);
    return 0;
}

bool ReadTime(const Style& style, Scanner& s, tm& t) {
    int hour, minute, second = 0;
    // In a 12-hour style the half may stand before the time or after it; the second place is tried
    // only if the first held none.
    int half = style.clock24 ? 0 : ReadHalf(style, s);
    s.SkipBlanks();
    char sep = style.timeSep;
    if (!s.Number(1, 2, hour) || !s.Take(sep) || !s.Number(2, 2, minute)) {
        return false;
    }
    const char* beforeSeconds = s.Position();
    if (s.Take(sep) && !s.Number(2, 2, second)) {
        s.Reset(beforeSeconds);
    }
    if (!style.clock24 && half == 0) {
        half = ReadHalf(style, s);
    }
    if (half != 0) {
        if (hour < 1 || hour > 12) {
            return false;
        }
        // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13. Without a half the hour is taken as
        // a 24-hour value.
        hour = hour % 12 + (half == 2 ? 12 : 0);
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
    // The sign is noted before Take consumes it.
    bool negative = s.Peek('-');
    int hours, minutes;
    if ((s.Take('+') || s.Take('-')) && s.Number(2, 2, hours) && s.Take(':') && s.Number(2, 2, minutes) &&
        hours <= 14 && minutes <= 59) {
        offset = (negative ? -1 : 1) * (hours * 3600L + minutes * 60L);
        return true;
    }
    // In "10:00 - 12:00" the blank after the hyphen stops the digits, and going back leaves the
    // hyphen for the pair function to find.
    s.Reset(start);
    return false;
}

// Supplies the date for a text that holds just a time; the clock fields already read into t are
// kept.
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

bool Parse(const Style& style, const TFMT& fmt, Scanner& s, uint64_t& value) {
    // Zeroed fields make a date without a time mean midnight.
    tm t{};
    s.SkipBlanks();
    bool wantDate = fmt.Structure != TSFMT_TIME, wantTime = fmt.Structure != TSFMT_DATE;
    bool haveDate = false, haveTime = false;
    // A time with its AM or PM text first reads as a time.
    if (wantDate && s.Kind(style.dateSep, style.timeSep) == style.dateSep) {
        // Once the text looks like a date it has to be a valid one; there is no second attempt to
        // read it as a time.
        if (!ReadDate(style, s, t)) {
            return false;
        }
        haveDate = true;
    }
    if (wantTime) {
        const char* afterDate = s.Position();
        s.SkipBlanks();
        const char* beforeTime = s.Position();
        bool prefixed = !style.clock24 && ReadHalf(style, s) != 0;
        // The half was read as a test only; ReadTime starts again from the same place and consumes
        // it itself.
        s.Reset(beforeTime);
        if ((prefixed || s.Kind(style.dateSep, style.timeSep) == style.timeSep) && ReadTime(style, s, t)) {
            haveTime = true;
        } else {
            // After a date the time is optional. Going back to the end of the date leaves the
            // blanks and whatever follows unread, so the caller's position ends right behind the
            // date.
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
        // With a zone in the text the fields are taken as UTC and the offset removed: 12:00 +02:00
        // is 10:00 UTC. The process's own zone plays no part in this step.
        seconds = int64_t(timegm(&t)) - offset;
    } else {
        // A negative value lets mktime work out itself whether summer time applies on that date.
        t.tm_isdst = -1;
        // Cleared beforehand, because errno is what separates a failure from a valid -1 below.
        errno = 0;
        time_t local = mktime(&t);
        if (local == time_t(-1) && errno != 0) {
            return false; // -1 is also a valid time, one second before 1970
        }
        seconds = int64_t(local);
    }
    // The lower bound is tested first, so FromUnixSeconds is not asked about a time before that
    // limit.
    if (seconds < -kUnixEpochSeconds || FromUnixSeconds(seconds) > kMaximum) {
        return false;
    }
    value = FromUnixSeconds(seconds);
    return true;
}

} // namespace

// Fills in fixed settings, whatever the environment says: day first, four-digit years and a
// 24-hour clock. They are also what StyleOf falls back on when a caller passes no format.
void OSGetIntlSettings(INTLFORMAT* retIntlFormat, WORD bufferSize) {
    if (retIntlFormat == nullptr) {
        return;
    }
    INTLFORMAT f{};
    f.Flags = CLOCK_24_HOUR | DATE_DMY | DATE_4DIGIT_YEAR | NUMBER_LEADING_ZERO;
    f.CurrencyDigits = 2;
    f.Length = sizeof(INTLFORMAT);
    f.TimeZone = -1;
    strcpy(f.AMString, "AM");
    strcpy(f.PMString, "PM");
    strcpy(f.CurrencyString, "EUR");
    strcpy(f.ThousandString, ".");
    strcpy(f.DecimalString, ",");
    strcpy(f.DateString, ".");
    strcpy(f.TimeString, ":");
    strcpy(f.YesterdayString, "Yesterday");
    strcpy(f.TodayString, "Today");
    strcpy(f.TomorrowString, "Tomorrow");
    // Copies no more than the caller's buffer holds; a smaller one receives the leading part of
    // the structure, while Length still gives the full size.
    memcpy(retIntlFormat, &f, bufferSize < sizeof f ? bufferSize : sizeof f);
}

STATUS ConvertTIMEDATEToText(const void* intlFormat, const TFMT* fmt, const TIMEDATE* time, char* retText,
                             WORD size, WORD* retLength) {
    if (time == nullptr || retText == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::string text;
    if (!Text(StyleOf(intlFormat), fmt ? *fmt : kDefaultFormat, *time, text)) {
        // Leaves an empty text and a length of 0 behind, so the outputs are defined on failure
        // too; the conversion error is returned whatever Deliver says.
        Deliver(std::string(), retText, size, retLength);
        return ERR_TIME_CONV;
    }
    return Deliver(text, retText, size, retLength);
}

STATUS ConvertTIMEDATEPAIRToText(const void* intlFormat, const TFMT* fmt, const TIMEDATE_PAIR* pair,
                                 char* retText, WORD size, WORD* retLength) {
    if (pair == nullptr || retText == nullptr) {
        return ERR_BAD_PARAM;
    }
    const TFMT& format = fmt ? *fmt : kDefaultFormat;
    Style style = StyleOf(intlFormat);
    std::string lower, upper;
    // Both texts must succeed before anything is delivered, so half a pair never reaches the
    // caller.
    if (!Text(style, format, pair->Lower, lower) || !Text(style, format, pair->Upper, upper)) {
        Deliver(std::string(), retText, size, retLength);
        return ERR_TIME_CONV;
    }
    return Deliver(lower + " - " + upper, retText, size, retLength);
}

STATUS ConvertTextToTIMEDATE(const void* intlFormat, const TFMT* fmt, char** ppText, WORD maxLength,
                             TIMEDATE* retTime) {
    if (ppText == nullptr || *ppText == nullptr || retTime == nullptr) {
        return ERR_BAD_PARAM;
    }
    // Reading ends at maxLength or at a NUL, whichever comes first, so the text need not be
    // terminated.
    Scanner s(*ppText, strnlen(*ppText, maxLength));
    uint64_t value;
    // On failure neither the caller's pointer nor the time is changed; on success the pointer
    // moves behind the text that was used, and anything after it is left for the caller.
    if (!Parse(StyleOf(intlFormat), fmt ? *fmt : kDefaultFormat, s, value)) {
        return ERR_TIME_CONV;
    }
    *ppText = const_cast<char*>(s.Position());
    *retTime = Make(value);
    return NOERROR;
}

STATUS ConvertTextToTIMEDATEPAIR(const void* intlFormat, const TFMT* fmt, char** ppText, WORD maxLength,
                                 TIMEDATE_PAIR* retPair) {
    if (ppText == nullptr || *ppText == nullptr || retPair == nullptr) {
        return ERR_BAD_PARAM;
    }
    const Style style = StyleOf(intlFormat);
    const TFMT& format = fmt ? *fmt : kDefaultFormat;
    Scanner s(*ppText, strnlen(*ppText, maxLength));
    uint64_t lower, upper;
    if (!Parse(style, format, s, lower)) {
        return ERR_TIME_CONV;
    }
    // Parse may stop before the blanks in front of the hyphen, so they are skipped here; " - " as
    // written by ConvertTIMEDATEPAIRToText reads back this way.
    s.SkipBlanks();
    if (!s.Take('-')) {
        return ERR_TIME_CONV;
    }
    s.SkipBlanks();
    if (!Parse(style, format, s, upper)) {
        return ERR_TIME_CONV;
    }
    *ppText = const_cast<char*>(s.Position());
    // Stored after both halves have parsed, in the order they stood in the text.
    retPair->Lower = Make(lower);
    retPair->Upper = Make(upper);
    return NOERROR;
}

// Dates and times in the pictures of a locale.
#include <cstring>
#include <optional>
#include <string>
#include "locale_text.h"
#include "file_text.h"
#include "winrt/kernel.h"
#include "winrt/winerror.h"

using winrt_locale::LocaleData;

namespace {

// The width is a minimum and cuts nothing off: 7 with width 2 gives "07", while 123 with width 2
// stays "123".
std::string Number(unsigned value, unsigned width) {
    std::string digits = std::to_string(value);
    return digits.size() < width ? std::string(width - digits.size(), '0') + digits : digits;
}

// The length of the run of c at the start of p.
size_t RunOf(const char* p) {
    // p must not stand at the terminator, since a run of zeros would be followed past the end of
    // the string. The callers' loops stop there first.
    size_t n = 1;
    while (p[n] == p[0])
        ++n;
    return n;
}

// A quoted piece: its text, and p moved past the closing quote ('' stands for one quote).
std::string Quoted(const char*& p) {
    std::string out;
    // Two quotes outside a quoted piece are one quote character, not an empty piece. Inside a
    // piece they work the same way, so 'o''clock' gives o'clock. A piece that is never closed
    // takes the rest of the picture.
    if (p[1] == '\'') {
        p += 2;
        return "'";
    }
    ++p;
    while (*p) {
        if (*p == '\'') {
            if (p[1] == '\'') {
                out += '\'';
                p += 2;
                continue;
            }
            ++p;
            return out;
        }
        out += *p++;
    }
    return out;
}

bool ValidDate(const SYSTEMTIME& t) {
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table. February is allowed 29 days here, and the
    // leap rule below then refuses the 29th in common years: 1900 fails, 2000 passes.
    if (t.wYear < 1601 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > days[t.wMonth - 1])
        return false;
    bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
    return !(t.wMonth == 2 && t.wDay == 29 && !leap);
}

// Monday 0 .. Sunday 6 of a Gregorian date.
unsigned Weekday(const SYSTEMTIME& t) {
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count as part of the year before, so that a leap day comes at the end
    // of the counted year. For 2024-02-29, y is 2023 and the sum 2023 + 505 - 20 + 5 + 3 + 29 =
    // 2545 leaves 4, Thursday counted from Sunday; the shift makes it 3, counted from Monday.
    int y = t.wYear - (t.wMonth < 3);
    int sunday0 = (y + y / 4 - y / 100 + y / 400 + offsets[t.wMonth - 1] + t.wDay) % 7;
    return static_cast<unsigned>((sunday0 + 6) % 7);
}

// The date must have passed ValidDate, because the month indexes the name arrays unchecked. The
// weekday is computed from the date, so the caller's wDayOfWeek plays no part.
std::string FormatDate(const LocaleData& l, const SYSTEMTIME& t, const char* picture) {
    std::string out;
    for (const char* p = picture; *p;) {
        if (*p == '\'') {
            out += Quoted(p);
            continue;
        }
        size_t n = RunOf(p);
        switch (*p) {
        case 'd':
            out += n == 1   ? Number(t.wDay, 1)
                   : n == 2 ? Number(t.wDay, 2)
                   : n == 3 ? l.shortDays[Weekday(t)]
                            : l.days[Weekday(t)];
            break;
        case 'M':
            out += n == 1   ? Number(t.wMonth, 1)
                   : n == 2 ? Number(t.wMonth, 2)
                   : n == 3 ? l.shortMonths[t.wMonth - 1]
                            : l.months[t.wMonth - 1];
            break;
        case 'y':
            // For 2005, "y" gives "5", "yy" gives "05", and three or more letters give "2005".
            out += n == 1 ? Number(t.wYear % 100, 1) : n == 2 ? Number(t.wYear % 100, 2) : Number(t.wYear, 4);
            break;
        default:
            // Anything that is no date field is copied as it stands, including the letters of time
            // fields.
            out.append(p, n);
        }
        p += n;
    }
    return out;
}

// The picture without the fields the flags drop, with the separator or blank before each.
std::string TrimTimePicture(const char* picture, DWORD flags) {
    std::string out;
    for (const char* p = picture; *p;) {
        // Quotes are not counted as a run, because Quoted has to decide whether two of them are a
        // literal quote or the start of a piece.
        size_t n = *p == '\'' ? 1 : RunOf(p);
        bool drop = ((flags & (TIME_NOSECONDS | TIME_NOMINUTESORSECONDS)) && *p == 's') ||
                    ((flags & TIME_NOMINUTESORSECONDS) && *p == 'm') ||
                    ((flags & TIME_NOTIMEMARKER) && *p == 't');
        if (drop) {
            // Takes back what was copied since the last field, stopping at a field letter or a
            // quote. With TIME_NOSECONDS, "h:mm:ss tt" has reached "h:mm:" when the seconds come;
            // the colon goes, and the result is "h:mm tt".
            while (!out.empty() && !std::strchr("hHmst'", out.back()))
                out.pop_back();
        } else if (*p == '\'') {
            const char* start = p;
            // Called only to move p past the piece. The raw text is copied with its quotes, since
            // FormatTime parses the trimmed picture again and would otherwise read the literal
            // letters as fields.
            Quoted(p);
            out.append(start, p);
            continue;
        } else {
            out.append(p, n);
        }
        p += n;
    }
    // A marker dropped at the start leaves its blank behind.
    size_t first = out.find_first_not_of(' ');
    // With TIME_NOTIMEMARKER, "tt h:mm" becomes " h:mm" above and "h:mm" here.
    return first == std::string::npos ? out : out.substr(first);
}

std::string FormatTime(const LocaleData& l, const SYSTEMTIME& t, const std::string& picture, bool force24) {
    std::string out;
    for (const char* p = picture.c_str(); *p;) {
        if (*p == '\'') {
            out += Quoted(p);
            continue;
        }
        size_t n = RunOf(p);
        unsigned width = n >= 2 ? 2 : 1;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        unsigned hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
        const char* marker = t.wHour < 12 ? l.am : l.pm;
        switch (*p) {
        case 'h':
            // A forced 24-hour clock also changes 'h' fields, so a 12-hour picture shows 15
            // instead of 3. The marker is left out below, as it would then be redundant.
            out += Number(force24 ? t.wHour : hour12, width);
            break;
        case 'H':
            out += Number(t.wHour, width);
            break;
        case 'm':
            out += Number(t.wMinute, width);
            break;
        case 's':
            out += Number(t.wSecond, width);
            break;
        case 't':
            if (!force24)
                out += n == 1 ? std::string(marker, std::strlen(marker) ? 1 : 0) : std::string(marker);
            break;
        default:
            out.append(p, n);
        }
        p += n;
    }
    // Removes the blank that stood before the omitted marker: "h:mm tt" at 15:05 gives "15:05 "
    // and then "15:05".
    if (force24)
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
    return out;
}

// Returns a copy, so the checks and the formatting use the same moment even when the current time
// is taken.
SYSTEMTIME NowOr(const SYSTEMTIME* given) {
    if (given)
        return *given;
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now;
}

// The text of a date call, or nullopt with the last error set.
std::optional<std::string> DateText(LCID locale, DWORD flags, const SYSTEMTIME* date, const char* picture) {
    const LocaleData* l = winrt_locale::ResolveLocale(locale);
    // Unknown flags are reported before any other fault, so a call with several faults gives
    // ERROR_INVALID_FLAGS. The locale's null check waits for the test below.
    if (flags & ~static_cast<DWORD>(DATE_SHORTDATE | DATE_LONGDATE | LOCALE_NOUSEROVERRIDE)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return std::nullopt;
    }
    bool both = (flags & DATE_SHORTDATE) && (flags & DATE_LONGDATE);
    SYSTEMTIME t = NowOr(date);
    // The short and long flags choose between the locale's own pictures, so they exclude each
    // other and cannot accompany a caller's picture.
    if (!l || both || (picture && (flags & (DATE_SHORTDATE | DATE_LONGDATE))) || !ValidDate(t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    if (!picture)
        picture = (flags & DATE_LONGDATE) ? l->longDate : l->shortDate;
    return FormatDate(*l, t, picture);
}

// The same order of checks as DateText. Unlike there, flags and a caller's picture may be
// combined: the flags then trim that picture too.
std::optional<std::string> TimeText(LCID locale, DWORD flags, const SYSTEMTIME* time, const char* picture) {
    const LocaleData* l = winrt_locale::ResolveLocale(locale);
    DWORD known = TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT |
                  LOCALE_NOUSEROVERRIDE;
    if (flags & ~known) {
        SetLastError(ERROR_INVALID_FLAGS);
        return std::nullopt;
    }
    SYSTEMTIME t = NowOr(time);
    if (!l || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    std::string trimmed = TrimTimePicture(picture ? picture : l->timeFormat, flags);
    return FormatTime(*l, t, trimmed, flags & TIME_FORCE24HOURFORMAT);
}

} // namespace

namespace winrt_locale {

// Returns the length in WCHARs with the terminator. Size 0 only asks for it and leaves the buffer
// alone. "9:05" needs 5, so a size of 4 fails with nothing written. Callers must have ruled out a
// negative size and a null buffer with a positive size.
int DeliverWide(const std::string& text, LPWSTR buffer, int size) {
    std::u16string wide = winrt::text::ToUtf16(text);
    int needed = static_cast<int>(wide.size()) + 1;
    if (size == 0)
        return needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, wide.c_str(), needed * sizeof(WCHAR));
    return needed;
}

// The same contract counted in bytes of UTF-8, so lengths can differ from the wide call: "März"
// needs 5 WCHARs but 6 bytes.
int DeliverNarrow(const std::string& text, LPSTR buffer, int size) {
    int needed = static_cast<int>(text.size()) + 1;
    if (size == 0)
        return needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text.c_str(), needed);
    return needed;
}

} // namespace winrt_locale

namespace {

// A call's text into the caller's buffer; 0 when the call failed (its error already set).
int Finish(const std::optional<std::string>& text, LPWSTR buffer, int size) {
    // The buffer is judged only after the text was made, so an error set by DateText or TimeText
    // is kept and not replaced by the one for a bad buffer.
    if (text && size >= 0 && (size == 0 || buffer))
        return winrt_locale::DeliverWide(*text, buffer, size);
    if (text)
        SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

int Finish(const std::optional<std::string>& text, LPSTR buffer, int size) {
    if (text && size >= 0 && (size == 0 || buffer))
        return winrt_locale::DeliverNarrow(*text, buffer, size);
    if (text)
        SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

// The converted picture lives in the caller's string, which must outlast the use of the returned
// pointer. Null stays null and does not become an empty picture, because null selects the locale's
// own picture.
const char* PictureOf(LPCWSTR picture, std::string& narrow) {
    narrow = winrt::text::ToUtf8(picture);
    return picture ? narrow.c_str() : nullptr;
}

} // namespace

int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR picture, LPWSTR buffer,
                   int size) {
    std::string narrow;
    return Finish(DateText(locale, flags, date, PictureOf(picture, narrow)), buffer, size);
}

int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR picture, LPSTR buffer, int size) {
    return Finish(DateText(locale, flags, date, picture), buffer, size);
}

int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR picture, LPWSTR buffer,
                   int size) {
    // Declared outside the call expression so that the picture TimeText reads stays alive while it
    // formats.
    std::string narrow;
    return Finish(TimeText(locale, flags, time, PictureOf(picture, narrow)), buffer, size);
}

int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR picture, LPSTR buffer, int size) {
    // The narrow picture goes in without conversion, so its literal bytes reach the output
    // unchanged.
    return Finish(TimeText(locale, flags, time, picture), buffer, size);
}

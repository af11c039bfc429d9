// Item values as settings file texts.
#include "VH_EI_ValueText.h"

#include "notesrt/nsfdata.h"
#include "notesrt/ostime.h"
#include "notesrt/ostrans.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Copies the bytes out, because values inside item data need not be aligned. The caller must have
// checked that enough bytes are there.
template <class T> T Read(const char* p) {
    T value;
    memcpy(&value, p, sizeof value);
    return value;
}

// LMBCS to the native code page, up to the first zero byte.
std::string NativeText(const char* data, size_t length) {
    // Cut before translating, so that bytes after a zero never reach the file.
    length = strnlen(data, length);
    if (length == 0) {
        return std::string();
    }
    // Each LMBCS byte gives at most three native bytes.
    std::string out(std::min<size_t>(length * 3 + 1, 0xFFFF), '\0');
    WORD written =
        OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, data, static_cast<WORD>(std::min<size_t>(length, 0xFFFF)),
                    out.data(), static_cast<WORD>(out.size()));
    // The translated text is cut at a zero byte too, and the unused rest of the buffer is dropped.
    out.resize(strnlen(out.data(), written));
    return out;
}

// A percent sign alone needs no encoding, since codes are undone only in values with the prefix:
// "50%" is written as it is.
bool NeedsEncoding(const std::string& element) {
    return element.find_first_of("\r\n|") != std::string::npos;
}

// The percent sign is escaped as well, or an element holding the text "%0A" would come back as a
// line feed.
std::string Escaped(const std::string& element) {
    std::string out;
    for (char c : element) {
        switch (c) {
        case '%':
            out += "%25";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        case '|':
            out += "%7C";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Takes either a time or a pair, the other pointer being null. On failure the text is left
// untouched.
bool TimeText(const TIMEDATE* time, const TIMEDATE_PAIR* pair, std::string* text) {
    const TFMT fmt = {TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};
    char buffer[512];
    WORD length = 0;
    // The limit of 511 leaves one byte of the buffer free; the length returned, not a terminator,
    // sets the end of the text.
    STATUS status = time ? ConvertTIMEDATEToText(&FileIntlFormat(), &fmt, time, buffer, 511, &length)
                         : ConvertTIMEDATEPAIRToText(&FileIntlFormat(), &fmt, pair, buffer, 511, &length);
    if (status != NOERROR) {
        return false;
    }
    text->assign(buffer, length);
    return true;
}

} // namespace

// The time texts of the file: 24-hour clock, month-day-year, the machine's separators.
const INTLFORMAT& FileIntlFormat() {
    // The system is asked once, at the first call; afterwards export and import share the same
    // settings for the life of the process.
    static const INTLFORMAT format = [] {
        INTLFORMAT f;
        OSGetIntlSettings(&f, sizeof f);
        // Replaces the machine's flags entirely, so its own clock and date order have no effect on
        // the file.
        f.Flags = CLOCK_24_HOUR | DATE_MDY;
        return f;
    }();
    return format;
}

std::string NumberText(double number) {
    // A whole number in the 32-bit range is the file's plain decimal.
    if (std::isfinite(number) && number == std::trunc(number) && number >= INT_MIN && number <= INT_MAX) {
        // 3.0 becomes "3". The range test before it keeps the cast from overflowing where long has
        // 32 bits.
        return std::to_string(static_cast<long>(number));
    }
    // Written without sign or other detail, in a form that strtod reads.
    if (std::isnan(number)) {
        return "nan";
    }
    // The shortest text that reads back to the same number.
    char text[40];
    auto [end, error] = std::to_chars(text, text + sizeof text, number);
    return error == std::errc() ? std::string(text, end) : std::string();
}

// Encoding is all or nothing: one element that needs it has the whole value written with the
// prefix and every element escaped. The elements "a" and "b|c" give the prefix followed by
// "a|b%7Cc".
std::string ListText(const std::vector<std::string>& elements, bool isList) {
    // A plain text that happens to start with the prefix would be decoded on import, so it must be
    // encoded itself.
    bool encode = !elements.empty() && elements.front().rfind(EI_ENCODED_PREFIX, 0) == 0;
    for (const std::string& e : elements) {
        encode = encode || NeedsEncoding(e);
    }
    // A list whose last element is empty would read back as a single text.
    encode = encode || (isList && !elements.empty() && elements.back().empty());
    std::string text = encode ? EI_ENCODED_PREFIX : "";
    for (size_t i = 0; i < elements.size(); ++i) {
        text += i == 0 ? "" : "|";
        text += encode ? Escaped(elements[i]) : elements[i];
    }
    return text;
}

// Checks each length against the data before reading. Unless the result is Written or
// PairsDropped, the text is left empty.
ValueTextResult ItemValueText(WORD type, const char* data, size_t length, std::string* text) {
    text->clear();
    switch (type) {
    case TYPE_TEXT:
        *text = ListText({NativeText(data, length)}, false);
        return ValueTextResult::Written;
    case TYPE_TEXT_LIST: {
        if (length < sizeof(LIST)) {
            return ValueTextResult::BadLength;
        }
        size_t count = Read<LIST>(data).ListEntries;
        // A text list is a count, then one WORD length per entry, then the texts without gaps. For
        // three entries the texts start 6 bytes after the header.
        size_t offset = sizeof(LIST) + 2 * count;
        // The table of lengths must fit before the loop reads from it.
        if (length < offset) {
            return ValueTextResult::BadLength;
        }
        std::vector<std::string> elements;
        for (size_t i = 0; i < count; ++i) {
            size_t size = Read<WORD>(data + sizeof(LIST) + 2 * i);
            // Each stored length is checked before its text is read, as it may reach past the end
            // of the data.
            if (offset + size > length) {
                return ValueTextResult::BadLength;
            }
            elements.push_back(NativeText(data + offset, size));
            offset += size;
        }
        *text = ListText(elements, true);
        return ValueTextResult::Written;
    }
    case TYPE_NUMBER:
        if (length != sizeof(double)) {
            return ValueTextResult::BadLength;
        }
        *text = NumberText(Read<double>(data));
        return ValueTextResult::Written;
    case TYPE_NUMBER_RANGE: {
        if (length < sizeof(RANGE)) {
            return ValueTextResult::BadLength;
        }
        RANGE range = Read<RANGE>(data);
        // Widened to size_t before multiplying; the pairs count towards the length even though
        // they are not written.
        if (length < sizeof(RANGE) + 8 * size_t(range.ListEntries) + 16 * size_t(range.RangeEntries)) {
            return ValueTextResult::BadLength;
        }
        for (WORD i = 0; i < range.ListEntries; ++i) {
            if (i > 0) {
                *text += '|';
            }
            *text += NumberText(Read<double>(data + sizeof(RANGE) + 8 * i));
        }
        // Number pairs have no form in the file, so the caller is told that they were left out.
        return range.RangeEntries > 0 ? ValueTextResult::PairsDropped : ValueTextResult::Written;
    }
    case TYPE_TIME: {
        if (length != sizeof(TIMEDATE)) {
            return ValueTextResult::BadLength;
        }
        TIMEDATE time = Read<TIMEDATE>(data);
        return TimeText(&time, nullptr, text) ? ValueTextResult::Written : ValueTextResult::TimeFailed;
    }
    case TYPE_TIME_RANGE: {
        if (length < sizeof(RANGE)) {
            return ValueTextResult::BadLength;
        }
        RANGE range = Read<RANGE>(data);
        if (length < sizeof(RANGE) + 8 * size_t(range.ListEntries) + 16 * size_t(range.RangeEntries)) {
            return ValueTextResult::BadLength;
        }
        const char* p = data + sizeof(RANGE);
        // One index runs over the single times and then the pairs, the order in which they are
        // stored.
        for (size_t i = 0; i < size_t(range.ListEntries) + range.RangeEntries; ++i) {
            std::string part;
            bool ok;
            if (i < range.ListEntries) {
                TIMEDATE time = Read<TIMEDATE>(p + 8 * i);
                ok = TimeText(&time, nullptr, &part);
            } else {
                // The pairs begin after all the single times: with two times, i = 2 reads the
                // first pair 16 bytes into the values.
                TIMEDATE_PAIR pair =
                    Read<TIMEDATE_PAIR>(p + 8 * range.ListEntries + 16 * (i - range.ListEntries));
                ok = TimeText(nullptr, &pair, &part);
            }
            if (!ok) {
                // Entries already added are removed, so a list is written whole or not at all.
                text->clear();
                return ValueTextResult::TimeFailed;
            }
            if (i > 0) {
                *text += '|';
            }
            *text += part;
        }
        return ValueTextResult::Written;
    }
    default:
        return ValueTextResult::Unsupported;
    }
}

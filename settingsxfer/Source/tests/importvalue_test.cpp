// The values of a settings file as items: by declared type against the item written (type and
// entries), the file's list shapes, the encoded form, and the values that do not convert.
#include "settingsxfer/Source/VH_EI_ImportValue.h"
#include "settingsxfer/Source/VH_EI_ValueText.h"

#include "notesrt/notesrt.h"
#include "notesrt/nstatus.h"
#include "testsupport/temp_instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds the input texts as well as the expected ones. Both sides therefore agree on the format,
// whatever the current time is.
std::string TimeText(const TIMEDATE& t) {
    const TFMT fmt = {TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};
    char buffer[100];
    WORD length = 0;
    EXPECT_EQ(ConvertTIMEDATEToText(&FileIntlFormat(), &fmt, &t, buffer, sizeof buffer, &length), NOERROR);
    return std::string(buffer, length);
}

// What the note holds after the write: its type and entries as texts.
struct Written {
    // Type 0 with no entries stands for an item that does not exist.
    WORD type = 0;
    std::vector<std::string> entries;
};

std::string Number(double d) {
    char text[40];
    // Gives 7 as "7" and 1e300 as "1e+300", the spelling used in the table of cases.
    snprintf(text, sizeof text, "%g", d);
    return text;
}

Written Read(NOTEHANDLE note, const char* name) {
    Written w;
    BLOCKID item{}, value{};
    DWORD length = 0;
    // A missing item is a valid result here, since some empty values are meant to remove the item.
    if (NSFItemInfo(note, name, 0, &item, &w.type, &value, &length) != NOERROR) {
        return w;
    }
    // Skips the type word in front of the value. The length still counts it, hence the length - 2
    // for text.
    const char* data = OSLockBlock(char, value) + sizeof(WORD);
    if (w.type == TYPE_TEXT) {
        w.entries.emplace_back(data, length - 2);
    } else if (w.type == TYPE_TEXT_LIST) {
        for (WORD i = 0, n = NSFItemGetTextListEntries(note, name); i < n; ++i) {
            char entry[256] = {};
            WORD size = NSFItemGetTextListEntry(note, name, i, entry, sizeof entry - 1);
            w.entries.emplace_back(entry, size);
        }
    } else if (w.type == TYPE_NUMBER) {
        double d;
        memcpy(&d, data, 8);
        w.entries.push_back(Number(d));
    } else if (w.type == TYPE_NUMBER_RANGE || w.type == TYPE_TIME_RANGE) {
        // A range is a 4 byte header, then single values of 8 bytes, then pairs of 16. The copies
        // by memcpy avoid reading at unaligned addresses.
        RANGE range;
        memcpy(&range, data, sizeof range);
        for (WORD i = 0; i < range.ListEntries; ++i) {
            if (w.type == TYPE_NUMBER_RANGE) {
                double d;
                memcpy(&d, data + 4 + 8 * i, 8);
                w.entries.push_back(Number(d));
            } else {
                TIMEDATE t;
                memcpy(&t, data + 4 + 8 * i, 8);
                w.entries.push_back(TimeText(t));
            }
        }
        for (WORD i = 0; i < range.RangeEntries; ++i) {
            TIMEDATE_PAIR p;
            // Pairs start behind all single values. With two singles and one pair that is 4 + 8 *
            // 2 = 20.
            memcpy(&p, data + 4 + 8 * range.ListEntries + 16 * i, 16);
            w.entries.push_back(TimeText(p.Lower) + " - " + TimeText(p.Upper));
        }
        // Two singles and one pair must give exactly 2 + 4 + 16 + 16 = 38 bytes, so surplus or
        // missing bytes are noticed even when the entries read well.
        EXPECT_EQ(length, 2 + 4 + 8 * range.ListEntries + 16 * range.RangeEntries) << name;
    } else if (w.type == TYPE_TIME) {
        TIMEDATE t;
        memcpy(&t, data, 8);
        w.entries.push_back(TimeText(t));
    }
    // data points into the locked block, so the unlock has to follow the last read.
    OSUnlockBlock(value);
    return w;
}

class ImportValues : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fixes the time zone before any time is converted, so that results do not depend on the
        // machine. tzset makes the C library take up the change.
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_EQ(NSFDbCreate("values.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen("values.nsf", &db_), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db_, &note_), NOERROR);
    }
    void TearDown() override {
        // The note is closed before its database and is never saved, as the tests only look at it
        // in memory.
        NSFNoteClose(note_);
        NSFDbClose(db_);
    }
    testsupport::TempInstance instance_;
    DBHANDLE db_ = NULLHANDLE;
    NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(ImportValues, EachValueByDeclaredTypeGivesItsItem) {
    TIMEDATE base;
    OSCurrentTIMEDATE(&base);
    const std::string t1 = TimeText(base);
    TIMEDATE later = base;
    // t2 has to differ from t1, or swapped and repeated entries would go unnoticed.
    TimeDateAdjust(&later, 86400 + 61);
    const std::string t2 = TimeText(later);
    const std::string pair = t1 + " - " + t2;
    // Without a declared type the value's shape decides: "a|b" becomes a list, while "a|" stays a
    // text because a bar at the end opens no further entry.
    constexpr WORD kNone = EI_TYPE_UNDECLARED;
    struct Case {
        // After %ENC% an unescaped bar separates entries and %7C is a literal bar. A bar at the
        // end counts there, so "%ENC%x|" gives "x" and "", unlike the plain "a|".
        std::string value;
        // The declared type is not always the one written. Several numbers or times, or a time
        // pair, turn a single type into its range type, while a declared range stays a range even
        // for one value.
        WORD declared;
        STATUS status;
        // An empty value gives an empty text for both text types, even for a declared list.
        // Undeclared, number and time give no item at all.
        WORD type; // 0: no item
        // Single times come before pairs, matching the order in which Read collects them.
        std::vector<std::string> entries;
    } cases[] = {
        {"a|b", kNone, 0, TYPE_TEXT_LIST, {"a", "b"}},
        {"a||b", kNone, 0, TYPE_TEXT_LIST, {"a", "", "b"}},
        {"|a", kNone, 0, TYPE_TEXT_LIST, {"", "a"}},
        {"a|", kNone, 0, TYPE_TEXT, {"a|"}},
        {"a|b", TYPE_TEXT, 0, TYPE_TEXT, {"a|b"}},
        {"x", TYPE_TEXT_LIST, 0, TYPE_TEXT_LIST, {"x"}},
        {"a|", TYPE_TEXT_LIST, 0, TYPE_TEXT_LIST, {"a|"}},
        {"%ENC%a%7Cb", TYPE_TEXT, 0, TYPE_TEXT, {"a|b"}},
        {"%ENC%x|", TYPE_TEXT_LIST, 0, TYPE_TEXT_LIST, {"x", ""}},
        {"%ENC%line1%0D%0Aline2 100%25", kNone, 0, TYPE_TEXT, {"line1\r\nline2 100%"}},
        {"%ENC%%25ENC%25raw", TYPE_TEXT, 0, TYPE_TEXT, {"%ENC%raw"}},
        {"%servername%", TYPE_TEXT_LIST, 0, TYPE_TEXT_LIST, {"Srv1"}},
        {"at %SERVERNAME%", TYPE_TEXT, 0, TYPE_TEXT, {"at %SERVERNAME%"}},
        {"7", TYPE_NUMBER, 0, TYPE_NUMBER, {"7"}},
        {"1.5|2", TYPE_NUMBER, 0, TYPE_NUMBER_RANGE, {"1.5", "2"}},
        {"2", TYPE_NUMBER_RANGE, 0, TYPE_NUMBER_RANGE, {"2"}},
        {"1e+300", 1, 0, TYPE_NUMBER, {"1e+300"}},
        {"abc", TYPE_NUMBER, EI_ERR_BAD_NUMBER, 0, {}},
        {"1|x", TYPE_NUMBER_RANGE, EI_ERR_BAD_NUMBER, 0, {}},
        {t1, TYPE_TIME, 0, TYPE_TIME, {t1}},
        {t1, TYPE_TIME_RANGE, 0, TYPE_TIME_RANGE, {t1}},
        {pair, TYPE_TIME, 0, TYPE_TIME_RANGE, {pair}},
        {t1 + "|" + t2 + "|" + pair, TYPE_TIME_RANGE, 0, TYPE_TIME_RANGE, {t1, t2, pair}},
        {"soon", TYPE_TIME, ERR_TIME_CONV, 0, {}},
        {t1 + " and more", TYPE_TIME, ERR_TIME_CONV, 0, {}},
        {t1 + "||" + t2, TYPE_TIME_RANGE, ERR_TIME_CONV, 0, {}},
        {"", TYPE_TEXT, 0, TYPE_TEXT, {""}},
        {"", TYPE_TEXT_LIST, 0, TYPE_TEXT, {""}},
        {"", kNone, 0, 0, {}},
        {"", TYPE_NUMBER, 0, 0, {}},
        {"", TYPE_TIME, 0, 0, {}},
        {"x", 0x0100, 0, TYPE_TEXT, {"x"}},
        {"x", 3, EI_ERR_UNSUPPORTED_TYPE, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value + " as " + std::to_string(c.declared));
        // Whatever was there before is replaced, also by nothing.
        NSFItemSetText(note_, "Item", "old", MAXWORD);
        ImportValue value;
        // A wrong status ends the test at once, because value could not be relied on for the write
        // that follows.
        ASSERT_EQ(ConvertKeyValue(c.value, c.declared, "Srv1", &value), c.status);
        if (c.status != NOERROR) {
            continue;
        }
        ASSERT_EQ(WriteImportValue(note_, "Item", value), NOERROR);
        Written w = Read(note_, "Item");
        EXPECT_EQ(w.type, c.type);
        EXPECT_EQ(w.entries, c.entries);
    }
}

// The count is the number of bars plus one, less one when the value ends in a bar, and 0 for an
// empty value. So "||" gives 2 + 1 - 1 = 2 and "|" gives 1.
TEST(ImportValueLists, CountListEntriesFollowsTheFilesListRule) {
    const std::pair<const char*, DWORD> cases[] = {{"", 0},   {"a", 1},  {"a|", 1},   {"a|b", 2},
                                                   {"|a", 2}, {"||", 2}, {"a||b", 3}, {"|", 1}};
    for (const auto& [value, count] : cases) {
        EXPECT_EQ(CountListEntries(value), count) << value;
        // A value counts as a list only from two entries on, so "a|" and "|" are not lists.
        EXPECT_EQ(IsValueList(value), count >= 2) << value;
    }
}

} // namespace

// Configuration items: names from note fields, values of every kind, and the item record.
#include <cstring>
#include "config_fixture.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Item.h"
#include "codes/VH_Codes.h"

namespace {

using nsftest::Bytes;
using nsftest::Raw;

// Items are made here in three ways: ItemOf takes them from a field of a saved and reopened note,
// other tests construct them from arrays of values, and the record tests read them back with
// LoadFromNSM from what SaveToNSM wrote. ItemOf keeps the loaded note in m_pNote, so it stays open
// after the call until the next ItemOf replaces it. Each buffer from SaveToNSM belongs to the
// caller, who frees it with delete[].
class ItemTest : public ConfigTest {
  protected:
    // The configuration item built from the first item of the name on a saved note.
    std::unique_ptr<CVH_CM_Item> ItemOf(NOTEID id, const char* pszField) {
        m_pNote = OpenLoaded(id);
        CVH_UT_Item source;
        EXPECT_EQ(m_pNote->GetItem(CVH_UT_String(pszField), source, VH_ITEMS_ANY), NOERROR) << pszField;
        return std::make_unique<CVH_CM_Item>(source);
    }
    static Bytes Record(const CVH_CM_Item& item) {
        BYTE* p = nullptr;
        DWORD dwSize = item.SaveToNSM(&p);
        // The bytes are copied before the buffer is freed, so the result stands on its own.
        Bytes bytes(reinterpret_cast<char*>(p), dwSize);
        delete[] p;
        return bytes;
    }
    std::unique_ptr<CVH_UT_Note> m_pNote;
};

TEST_F(ItemTest, FieldNamesLoseTheFormPrefixExceptAntiSpamAndUserFields) {
    // The first three characters go, whatever they are, so "EA_" leaves an empty name, and so does
    // "XY", which is shorter than a prefix. The exception for AS_ and US_ goes by exact case:
    // "as_lower" is cut to "lower".
    struct Case {
        const char* pszField;
        const char* pszName;
    } cases[] = {
        {"OA_BanContentListUNID", "BanContentListUNID"},
        {"OD_ConfigName", "ConfigName"},
        {"SS_MaxCMMemory", "MaxCMMemory"},
        {"AU_Schedule", "Schedule"},
        {"EA_Subject", "Subject"},
        {"CR_Pattern", "Pattern"},
        {"AS_Enabled", "AS_Enabled"},
        {"US_Enabled", "US_Enabled"},
        {"EA_", ""},
        {"XY", ""},
        {"as_lower", "lower"},
    };
    for (const Case& c : cases) {
        NOTEID id = AddConfig({{c.pszField, "v"}});
        EXPECT_EQ(nsftest::Native(ItemOf(id, c.pszField)->GetName()), c.pszName) << c.pszField;
    }
}

TEST_F(ItemTest, ValuesOfEveryKindAreTaken) {
    // A range payload starts with two counts, single values and then pairs: here 2 numbers and 0
    // pairs, followed by the numbers.
    Bytes range = Raw(WORD(2)) + Raw(WORD(0)) + Raw(1.5) + Raw(2.5);
    // A text list payload holds the entry count, then every length, then the characters without
    // separators. Lengths 2, 1 and 0 split "abc" into "ab", "c" and an empty entry.
    Bytes list = Raw(WORD(3)) + Raw(WORD(2)) + Raw(WORD(1)) + Raw(WORD(0)) + "abc";
    NOTEID id = AddConfig({}, {{"OA_Number", TYPE_NUMBER, Number(42.0)},
                               {"OA_Numbers", TYPE_NUMBER_RANGE, range},
                               {"OA_Time", TYPE_TIME, Time(5, 6)},
                               {"OA_List", TYPE_TEXT_LIST, list}});
    auto number = ItemOf(id, "OA_Number");
    EXPECT_EQ(number->GetType(), CM_ITEM_NUMBER);
    EXPECT_EQ(number->GetNumberValue(0), 42.0);
    // A number's length is the size of a double in bytes.
    EXPECT_EQ(number->GetLength(0), 8);

    auto numbers = ItemOf(id, "OA_Numbers");
    ASSERT_EQ(numbers->GetCount(), 2);
    EXPECT_EQ(numbers->GetNumberValue(1), 2.5);

    auto time = ItemOf(id, "OA_Time");
    ASSERT_EQ(time->GetCount(), 1);
    // A single time is kept as a pair: Lower holds it and Upper is all zero.
    TIMEDATE_PAIR value = time->GetTimeValue(0);
    EXPECT_EQ(value.Lower.Innards[0], 5u);
    EXPECT_EQ(value.Upper.Innards[0], 0u);
    EXPECT_EQ(value.Upper.Innards[1], 0u);
    // The length covers the whole pair, two TIMEDATEs of 8 bytes, although only one time was
    // given.
    EXPECT_EQ(time->GetLength(0), 16);

    auto texts = ItemOf(id, "OA_List");
    ASSERT_EQ(texts->GetCount(), 3);
    EXPECT_EQ(nsftest::Native(*texts->GetTextValue(0)), "ab");
    EXPECT_EQ(texts->GetLength(0), 2);
    EXPECT_EQ(texts->GetLength(2), 0); // an empty entry stays
}

TEST_F(ItemTest, UnboundNotesItemIsRefused) {
    CVH_UT_Item unbound;
    try {
        // The source was never bound to an item of a note, so there is nothing to copy, and the
        // constructor throws instead of making an empty item.
        CVH_CM_Item item(unbound);
        FAIL();
    } catch (const CVH_UT_Exception& e) {
        EXPECT_EQ(e.GetStatus(), VHERR_ITEM_NOT_BOUND);
    }
}

TEST(ItemValues, UnknownTypeCodeIsRefused) {
    double d = 1;
    try {
        // The value pointer and the count are valid, so the type code 3 alone is the reason for
        // the refusal.
        CVH_CM_Item item(CVH_UT_String("x"), 3, &d, 1);
        FAIL();
    } catch (const CVH_UT_Exception& e) {
        EXPECT_EQ(e.GetStatus(), VHERR_ITEM_TYPE);
    }
}

// The record's bytes, and a record read back and written again gives the same bytes.
TEST(ItemRecord, TextListRecordLayoutAndRoundTrip) {
    // The empty text sits in the middle, so losing it would shift "c" and show in the bytes.
    CVH_UT_String a("ab"), empty, c("c");
    CVH_UT_String* values[] = {&a, &empty, &c};
    CVH_CM_Item item(CVH_UT_String("N"), CM_ITEM_TEXTLIST, values, 3);
    BYTE* p = nullptr;
    DWORD dwSize = item.SaveToNSM(&p);
    Bytes record(reinterpret_cast<char*>(p), dwSize);
    delete[] p;
    // In order: name length, name, type, count, then a length and the characters for each text.
    // Lengths count UTF-16 units, not bytes: "ab" has length 2 and takes 4 bytes. The empty text
    // is a bare length of 0. In all 10 + 8 + 4 + 6 = 28 bytes.
    Bytes expected = Raw(DWORD(1)) + Raw(u'N') + Raw(WORD(2)) + Raw(WORD(3)) + Raw(DWORD(2)) + Raw(u'a') +
                     Raw(u'b') + Raw(DWORD(0)) + Raw(DWORD(1)) + Raw(u'c');
    EXPECT_EQ(record, expected);

    CVH_CM_Item loaded;
    const BYTE* pStart = reinterpret_cast<const BYTE*>(record.data());
    // The return value is the position after the record; here it must be the end, with no byte
    // left over.
    EXPECT_EQ(loaded.LoadFromNSM(pStart, pStart + dwSize), pStart + dwSize);
    EXPECT_EQ(nsftest::Native(loaded.GetName()), "N");
    ASSERT_EQ(loaded.GetCount(), 3);
    EXPECT_TRUE(loaded.GetTextValue(1)->IsEmpty());
    BYTE* p2 = nullptr;
    DWORD dwSize2 = loaded.SaveToNSM(&p2);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(p2), dwSize2), record);
    delete[] p2;
}

TEST(ItemRecord, NumbersTimesAndTypeZeroRoundTrip) {
    double numbers[] = {1.25, -3};
    // Four different numbers, so that swapped halves or words would show up in the bytes.
    TIMEDATE_PAIR times[] = {{{{1, 2}}, {{3, 4}}}};
    CVH_CM_Item numberItem(CVH_UT_String("Num"), CM_ITEM_NUMBERLIST, numbers, 2);
    CVH_CM_Item timeItem(CVH_UT_String("Tm"), CM_ITEM_TIMELIST, times, 1);
    CVH_CM_Item none; // type 0: name, type and count only
    for (CVH_CM_Item* pItem : {&numberItem, &timeItem, &none}) {
        BYTE* p = nullptr;
        DWORD dwSize = pItem->SaveToNSM(&p);
        // The 8 is a DWORD for the name length and a WORD each for type and count; the name adds 2
        // bytes a character. "Num" with two doubles gives 8 + 6 + 16 = 30, "Tm" with one pair 8 +
        // 4 + 16 = 28. The sum holds for fixed-size values only, as each text brings its own
        // length.
        EXPECT_EQ(dwSize, 8 + 2 * pItem->GetName().GetLength() +
                              pItem->GetCount() * CVH_CM_Item::ValueSize(pItem->GetType()));
        CVH_CM_Item loaded;
        EXPECT_EQ(loaded.LoadFromNSM(p, p + dwSize), p + dwSize);
        EXPECT_EQ(loaded.GetType(), pItem->GetType());
        BYTE* p2 = nullptr;
        DWORD dwSize2 = loaded.SaveToNSM(&p2);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(p2), dwSize2), Bytes(reinterpret_cast<char*>(p), dwSize));
        delete[] p;
        delete[] p2;
    }
}

TEST(ItemRecord, RecordRunningPastItsEndIsNotRead) {
    CVH_UT_String a("abcdef");
    CVH_UT_String* values[] = {&a};
    CVH_CM_Item item(CVH_UT_String("N"), CM_ITEM_TEXT, values, 1);
    BYTE* p = nullptr;
    DWORD dwSize = item.SaveToNSM(&p);
    // The full record is 26 bytes. The cuts fall inside the name's length (1), inside the name's
    // one character (5) and inside the last character of the text (25), so each stage of reading
    // meets the end.
    for (DWORD dwCut : {1u, 5u, dwSize - 1}) {
        CVH_CM_Item loaded;
        EXPECT_EQ(loaded.LoadFromNSM(p, p + dwCut), nullptr) << dwCut;
        // A failed load must leave no values behind, not even when only the last byte is missing.
        EXPECT_EQ(loaded.GetCount(), 0);
    }
    delete[] p;
}

} // namespace

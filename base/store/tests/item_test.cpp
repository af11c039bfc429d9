// The item wrapper on notes of a temporary instance: new values round-trip through a note, typed reads,
// text renderings, records of attachments and MIME parts, and the checks of its constructors.
#include <cfloat>
#include <cstdio>
#include <functional>
#include "notesrt/compound.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Item.h"
#include "base/store/CVH_UT_ItemRecords.h"
#include "base/store/CVH_UT_Note.h"
#include "tests/fixtures/nsf_fixture.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

using nsftest::Bytes;
using nsftest::Native;
using nsftest::Raw;

// Checks the item wrapper from two sides: items built from new values, and items loaded from
// blocks a note already holds. Helpers produce the expected texts with the runtime's own
// conversions, so the tests compare against its format instead of fixed strings. RoundTrip sends a
// new item through a saved note and back, while other tests append raw records and read the
// wrapper's fields directly. Several tests end by handing a new item's value block to the note.
// The trace test stands apart from the fixture because it needs an instance started with tracing
// switched on.
TIMEDATE Time(DWORD dwHigh, DWORD dwLow) {
    // Innards[0] holds the low half, so the two arguments change places here.
    return TIMEDATE{{dwLow, dwHigh}};
}

std::string TimeText(const TIMEDATE& td) {
    char szText[81] = {};
    WORD wLength = 0;
    EXPECT_EQ(ConvertTIMEDATEToText(nullptr, nullptr, &td, szText, 80, &wLength), NOERROR);
    // The text is cut by the length the conversion reports, not by a terminator.
    return std::string(szText, wLength);
}

std::string PairText(const TIMEDATE_PAIR& pair) {
    char szText[163] = {};
    WORD wLength = 0;
    EXPECT_EQ(ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, szText, 160, &wLength), NOERROR);
    return std::string(szText, wLength);
}

std::string F(double d) {
    // Large enough for any finite double: -DBL_MAX needs a sign, 309 digits, the point and six
    // decimals, 317 characters in all.
    char szText[400];
    std::snprintf(szText, sizeof szText, "%f", d);
    return szText;
}

bool SameTime(const TIMEDATE& a, const TIMEDATE& b) {
    return a.Innards[0] == b.Innards[0] && a.Innards[1] == b.Innards[1];
}

// Times of 2026 (hundredths of a second since 1601) a few hours apart.
const TIMEDATE kT0 = Time(0x138, 0x10000000);
const TIMEDATE kT1 = Time(0x138, 0x20000000);
const TIMEDATE_PAIR kPair = {Time(0x138, 0x30000000), Time(0x138, 0x40000000)};

class ItemWrapperTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        // The base class has to set up first, since CreateDb needs its instance.
        NsfTest::SetUp();
        m_hDb = CreateDb("items.nsf");
    }
    // Appends the item to a new note, saves it, and loads the note again: the item as it comes back.
    void RoundTrip(CVH_UT_Item* pItem, CVH_UT_Note* pLoaded) {
        CVH_UT_Note note;
        ASSERT_EQ(note.Create(m_hDb), NOERROR);
        // The item was made without a note, so it is tied to this one before it is appended.
        pItem->m_hNote = note.GetNoteHandle();
        // The note takes pItem over here and itself ends with this method, so the caller must not
        // use the pointer afterwards. A failed ASSERT leaves just this helper, and the test then
        // goes on with whatever pLoaded holds.
        ASSERT_EQ(note.AppendItem(pItem), NOERROR);
        ASSERT_EQ(note.Update(0), NOERROR);
        // A new note gets its id when it is first saved, so the id is asked for after Update.
        NOTEID id = 0;
        NSFNoteGetInfo(note.GetNoteHandle(), _NOTE_ID, &id);
        // Opening into a second object reads the stored form and not the values still held in
        // memory.
        ASSERT_EQ(pLoaded->Open(m_hDb, id, 0), NOERROR);
        ASSERT_EQ(pLoaded->LoadItems(VH_ITEMS_ALL, ""), NOERROR);
    }
    DBHANDLE m_hDb = NULLHANDLE;
};

struct NewValueCase {
    const char* pszName;
    std::function<CVH_UT_Item*(NOTEHANDLE)> make;
    WORD wType;
    // Counts the type word in front of the value: "alpha" takes 2 + 5 = 7 bytes and one number 2 +
    // 8 = 10.
    DWORD dwValueLength;
    // Single values and pairs are counted together, so one time and one pair make 2.
    WORD wEntries;
    std::function<std::string()> text;  // GetText of all entries
    std::function<std::string()> first; // GetText of entry 0
};

std::vector<NewValueCase> NewValueCases() {
    // Static, because the lambdas capture nothing and run after this function has returned.
    static CVH_UT_String sA("alpha"), sB("b"), sEmpty;
    static CVH_UT_String* one[] = {&sA};
    static CVH_UT_String* two[] = {&sA, &sB};
    static const double numbers[] = {1.5, -2.25, 3};
    // Lists add a header to the type word. The text list has a count, two lengths and six
    // characters: 2 + 2 + 4 + 6 = 14. Ranges have a header of 4 bytes: three numbers take 2 + 4 +
    // 24 = 30, a time and a pair 2 + 4 + 8 + 16 = 30. A lone number or time renders as an empty
    // text when all entries are asked for, and gives its value through entry 0; lists join their
    // entries with "|".
    return {
        {"one text", [](NOTEHANDLE h) { return new CVH_UT_Item(h, "Subject", one, 1, ITEM_SUMMARY); },
         TYPE_TEXT, 7, 1, [] { return std::string("alpha"); }, [] { return std::string("alpha"); }},
        {"text list", [](NOTEHANDLE h) { return new CVH_UT_Item(h, "SendTo", two, 2, 0); }, TYPE_TEXT_LIST,
         2 + 2 + 4 + 6, 2, [] { return std::string("alpha|b"); }, [] { return std::string("alpha"); }},
        {"one number", [](NOTEHANDLE h) { return new CVH_UT_Item(h, "Count", numbers, 1, 0); }, TYPE_NUMBER,
         10, 1, [] { return std::string(); }, [] { return F(1.5); }},
        {"number list", [](NOTEHANDLE h) { return new CVH_UT_Item(h, "Sizes", numbers, 3, 0); },
         TYPE_NUMBER_RANGE, 8 * 3 + 6, 3, [] { return F(1.5) + "|" + F(-2.25) + "|" + F(3); },
         [] { return F(1.5); }},
        {"one time",
         [](NOTEHANDLE h) {
             // One time without pairs is stored as a plain TYPE_TIME with no range header, 2 + 8 =
             // 10 bytes.
             return new CVH_UT_Item(h, "When", &kT0, 1, (const TIMEDATE_PAIR*)nullptr, 0, 0);
         },
         TYPE_TIME, 10, 1, [] { return std::string(); }, [] { return TimeText(kT0); }},
        {"time and pair", [](NOTEHANDLE h) { return new CVH_UT_Item(h, "Span", &kT0, 1, &kPair, 1, 0); },
         TYPE_TIME_RANGE, 30, 2, [] { return TimeText(kT0) + "|" + PairText(kPair); },
         [] { return TimeText(kT0); }},
        {"two times",
         [](NOTEHANDLE h) {
             static const TIMEDATE both[] = {kT0, kT1};
             // A second time is enough to need the range type, even without pairs: 2 + 4 + 2 * 8 =
             // 22 bytes.
             return new CVH_UT_Item(h, "Times", both, 2, (const TIMEDATE_PAIR*)nullptr, 0, 0);
         },
         TYPE_TIME_RANGE, 22, 2, [] { return TimeText(kT0) + "|" + TimeText(kT1); },
         [] { return TimeText(kT0); }},
    };
}

TEST_F(ItemWrapperTest, NewValuesRoundTripThroughANote) {
    for (const NewValueCase& c : NewValueCases()) {
        SCOPED_TRACE(c.pszName);
        CVH_UT_Item* pItem = c.make(NULLHANDLE);
        EXPECT_EQ(pItem->m_wDataType, c.wType);
        EXPECT_EQ(pItem->m_dwValueLength, c.dwValueLength);
        // The item block exists only once the value has been appended to a note.
        EXPECT_TRUE(ISNULLBLOCKID(pItem->m_bidItem));
        // Name and texts are taken now, because pItem may not be touched after RoundTrip.
        const CVH_UT_String sName = pItem->GetFieldName();
        const std::string strBefore = Native(pItem->GetText(VH_ITEM_ALL_ENTRIES));
        EXPECT_EQ(strBefore, c.text()) << "a new value reads like a loaded one";
        EXPECT_EQ(Native(pItem->GetText(0)), c.first());

        CVH_UT_Note loaded;
        RoundTrip(pItem, &loaded); // the note owns the filed item now
        CVH_UT_Item found;
        ASSERT_EQ(loaded.GetItem(sName, found, VH_ITEMS_ANY), NOERROR);
        EXPECT_EQ(found.m_wDataType, c.wType);
        EXPECT_EQ(found.m_dwValueLength, c.dwValueLength);
        EXPECT_EQ(found.GetNumEntries(), c.wEntries);
        EXPECT_EQ(Native(found.GetText(VH_ITEM_ALL_ENTRIES)), c.text());
        EXPECT_EQ(Native(found.GetText(0)), c.first());
    }
}

TEST_F(ItemWrapperTest, TypedReadsOfListsAndTheirBounds) {
    NOTEHANDLE hNote = NewNote(m_hDb);
    const double numbers[] = {4, 5};
    const TIMEDATE times[] = {kT0, kT1};
    CVH_UT_Item range(hNote, "Range", times, 2, &kPair, 1, 0);
    TIMEDATE_PAIR* pPairs = nullptr;
    // The array holds the single times first, each as a pair with a zero upper bound, and then the
    // real pairs: 2 + 1 = 3 elements. The caller frees it with delete[].
    ASSERT_EQ(range.GetTimeDateRangeArray(&pPairs), 3);
    EXPECT_TRUE(SameTime(pPairs[0].Lower, kT0) && SameTime(pPairs[0].Upper, TIMEDATE{}));
    EXPECT_TRUE(SameTime(pPairs[1].Lower, kT1) && SameTime(pPairs[1].Upper, TIMEDATE{}));
    EXPECT_TRUE(SameTime(pPairs[2].Lower, kPair.Lower) && SameTime(pPairs[2].Upper, kPair.Upper));
    delete[] pPairs;
    EXPECT_TRUE(SameTime(range.GetTimeDateRange(2).Upper, kPair.Upper));
    EXPECT_TRUE(SameTime(range.GetTimeDateRange(3).Lower, TIMEDATE{})) << "past n + m: zeros";
    EXPECT_EQ(Native(range.GetText(1)), TimeText(kT1));
    EXPECT_EQ(Native(range.GetText(2)), PairText(kPair));
    EXPECT_EQ(Native(range.GetText(3)), "");

    CVH_UT_Item list(hNote, "List", numbers, 2, 0);
    EXPECT_EQ(list.GetNumber(1), 5.0);
    EXPECT_EQ(list.GetNumber(2), 0.0) << "an index equal to the count";
    EXPECT_EQ(Native(list.GetText(1)), "5.000000");
    EXPECT_EQ(Native(list.GetText(2)), "");
    double* pNumbers = nullptr;
    ASSERT_EQ(list.GetNumberArray(&pNumbers), 2);
    EXPECT_EQ(pNumbers[0], 4.0);
    delete[] pNumbers;

    CVH_UT_Item single(hNote, "One", numbers, 1, 0);
    EXPECT_EQ(single.GetNumber(7), 4.0) << "a single number ignores the index";
    EXPECT_EQ(Native(single.GetText(0)), "4.000000");
    // GetText does check the index of a single number, while GetNumber above ignores it.
    EXPECT_EQ(Native(single.GetText(1)), "");

    // Reads of another type: nothing, and no array.
    CVH_UT_String** ppTexts = reinterpret_cast<CVH_UT_String**>(&ppTexts);
    // The pointer starts out non-null, so finding null afterwards proves that the refused read
    // reset it. A caller can then pass it to delete[] without harm.
    EXPECT_EQ(list.GetTextArray(&ppTexts), 0);
    EXPECT_EQ(ppTexts, nullptr);
    pPairs = reinterpret_cast<TIMEDATE_PAIR*>(&pPairs);
    EXPECT_EQ(list.GetTimeDateRangeArray(&pPairs), 0);
    EXPECT_EQ(pPairs, nullptr);
    // A time item read as a number gives 0.0, the same answer as an index past the end; the return
    // value alone does not tell the two apart, nor either from a stored zero.
    EXPECT_EQ(range.GetNumber(0), 0.0);
}

TEST_F(ItemWrapperTest, TextListsReadWholeAndByEntry) {
    NOTEHANDLE hNote = NewNote(m_hDb);
    CVH_UT_String sA("a"), sB("b"), sEmpty;
    // Exactly one entry becomes TYPE_TEXT; none or several become a list. The lengths follow from
    // that: two entries take 2 + 2 + 2 * 2 + 2 = 10 bytes, a single empty text is its type word
    // alone, an empty list adds the count to make 4, and two empty entries add two zero lengths to
    // make 8.
    struct Case {
        const char* pszName;
        std::vector<CVH_UT_String*> entries;
        WORD wType;
        DWORD dwLength;
        std::string strAll;
        // A single empty text yields no array element, whereas two empty list entries count as 2.
        WORD wArray;
    } cases[] = {
        {"two entries", {&sA, &sB}, TYPE_TEXT_LIST, 10, "a|b", 2},
        {"one empty entry", {&sEmpty}, TYPE_TEXT, 2, "", 0},
        {"empty list", {}, TYPE_TEXT_LIST, 4, "", 0},
        {"empty entries", {&sEmpty, &sEmpty}, TYPE_TEXT_LIST, 8, "|", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CVH_UT_Item item(hNote, "T", c.entries.data(), static_cast<WORD>(c.entries.size()), 0);
        EXPECT_EQ(item.m_wDataType, c.wType);
        EXPECT_EQ(item.m_dwValueLength, c.dwLength);
        EXPECT_EQ(Native(item.GetText(VH_ITEM_ALL_ENTRIES)), c.strAll);
        CVH_UT_String** ppTexts = nullptr;
        ASSERT_EQ(item.GetTextArray(&ppTexts), c.wArray);
        for (WORD i = 0; i < c.wArray; ++i) {
            EXPECT_EQ(Native(*ppTexts[i]), Native(*c.entries[i]));
            // The strings belong to the caller one by one, and the array after them. Where the
            // count is 0 the loop is skipped and delete[] on a null pointer does nothing.
            delete ppTexts[i];
        }
        delete[] ppTexts;
        // The note takes the value over.
        ASSERT_EQ(NSFItemAppendByBLOCKID(hNote, 0, "T", 0, item.m_bidValue, item.m_dwValueLength, nullptr),
                  NOERROR);
    }
    // The temporary vector is gone once this statement ends, so the reads below depend on the item
    // having stored the texts in its own value.
    CVH_UT_Item two(hNote, "Two", std::vector<CVH_UT_String*>{&sA, &sB}.data(), 2, 0);
    EXPECT_EQ(Native(two.GetText(1)), "b");
    EXPECT_EQ(Native(two.GetText(2)), "") << "past the count";
}

TEST_F(ItemWrapperTest, NumbersOfAnySizeAreWrittenWhole) {
    NOTEHANDLE hNote = NewNote(m_hDb);
    // Covers the edges of "%f": -0.0 keeps its sign, DBL_MIN shrinks to 0.000000, and the two huge
    // values need more than 300 characters, which a short fixed buffer could not take.
    const double cases[] = {3, 0.5, -0.0, 1e300, -DBL_MAX, DBL_MIN};
    for (double d : cases) {
        SCOPED_TRACE(F(d));
        CVH_UT_Item item(hNote, "N", &d, 1, 0);
        EXPECT_EQ(Native(item.GetText(0)), F(d));
    }
    EXPECT_EQ(F(3), "3.000000");
    EXPECT_EQ(F(1e300).size(), 308u) << "301 digits, the point and six decimals";
    const double list[] = {1e300, 2};
    CVH_UT_Item range(hNote, "L", list, 2, 0);
    // The long first entry must not push out the separator or the entry after it.
    EXPECT_EQ(Native(range.GetText(VH_ITEM_ALL_ENTRIES)), F(1e300) + "|" + F(2));
}

TEST_F(ItemWrapperTest, ConstructorsRefuseItemsWithoutNoteNameOrValue) {
    NOTEHANDLE hNote = NewNote(m_hDb);
    // MAXWORD as the length tells the runtime that the text ends at its zero byte.
    ASSERT_EQ(NSFItemSetText(hNote, "Subject", "hello", MAXWORD), NOERROR);
    BLOCKID bidItem = NULLBLOCKID, bidValue = NULLBLOCKID;
    WORD wType = 0;
    DWORD dwLength = 0;
    ASSERT_EQ(NSFItemInfo(hNote, "Subject", 0, &bidItem, &wType, &bidValue, &dwLength), NOERROR);

    // Each row spoils one argument of a set that is otherwise valid, so the refusal can be traced
    // to that argument.
    struct Case {
        const char* pszName;
        NOTEHANDLE hNote;
        const char* pszField;
        BLOCKID bidItem, bidValue;
    } cases[] = {
        {"no note", NULLHANDLE, "Subject", bidItem, bidValue},
        {"no name", hNote, "", bidItem, bidValue},
        {"no item block", hNote, "Subject", NULLBLOCKID, bidValue},
        {"no value block", hNote, "Subject", bidItem, NULLBLOCKID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        try {
            CVH_UT_Item item(c.hNote, c.pszField, wType, c.bidItem, c.bidValue, dwLength, 0);
            ADD_FAILURE() << "no exception";
        } catch (const CVH_UT_Exception& e) {
            EXPECT_EQ(e.GetStatus(), VHERR_ITEM_INVALID);
        }
    }
    // The untouched set is accepted, which confirms that the refusals above came from the spoiled
    // arguments.
    CVH_UT_Item loaded(hNote, "Subject", wType, bidItem, bidValue, dwLength, ITEM_SUMMARY);
    EXPECT_EQ(Native(loaded.GetText(VH_ITEM_ALL_ENTRIES)), "hello");

    // A new value is bound to no note item yet: it cannot be copied.
    CVH_UT_String sText("x");
    CVH_UT_String* texts[] = {&sText};
    CVH_UT_Item fresh(hNote, "New", texts, 1, 0);
    try {
        CVH_UT_Item copy(fresh);
        ADD_FAILURE() << "no exception";
    } catch (const CVH_UT_Exception& e) {
        EXPECT_EQ(e.GetStatus(), VHERR_ITEM_INVALID);
    }
    CVH_UT_Item target;
    // Assignment has the same condition as copying and checks it before it alters the target.
    EXPECT_THROW(target = fresh, CVH_UT_Exception);
    EXPECT_EQ(target.m_hNote, NULLHANDLE) << "a refused assignment changes nothing";
    // Hands the value block of the new item to the note, once the refused copies no longer need
    // it.
    NSFItemAppendByBLOCKID(hNote, 0, "New", 0, fresh.m_bidValue, fresh.m_dwValueLength, nullptr);
}

TEST_F(ItemWrapperTest, CopyKeepsTheValueButNotFlagsOrKind) {
    NOTEHANDLE hNote = NewNote(m_hDb);
    AppendRaw(hNote, "Body", TYPE_COMPOSITE, Bytes("\x01\xff\x04\x00", 4), ITEM_SUMMARY);
    BLOCKID bidItem = NULLBLOCKID, bidValue = NULLBLOCKID;
    DWORD dwLength = 0;
    ASSERT_EQ(NSFItemInfo(hNote, "Body", 0, &bidItem, nullptr, &bidValue, &dwLength), NOERROR);
    CVH_UT_Item source(hNote, "Body", TYPE_COMPOSITE, bidItem, bidValue, dwLength, ITEM_SUMMARY);
    // Non-zero marks, so that a copy which took them along would be noticed.
    source.m_dwUserData1 = 7;
    source.m_dwUserData2 = 8;
    EXPECT_EQ(source.m_wRichTextKind, VH_RICHTEXT_PLAIN);
    EXPECT_EQ(source.m_dwCompositeLength, dwLength);

    // Copy construction takes over note and value but starts flags, kind, composite length and
    // user data at their empty state.
    CVH_UT_Item copy(source);
    EXPECT_EQ(copy.m_hNote, hNote);
    EXPECT_EQ(copy.m_dwValueLength, dwLength);
    EXPECT_EQ(copy.m_wItemFlags, 0);
    EXPECT_EQ(copy.m_wRichTextKind, VH_RICHTEXT_NONE);
    EXPECT_EQ(copy.m_dwCompositeLength, 0u);
    EXPECT_EQ(copy.m_dwUserData1, 0u);

    CVH_UT_Item assigned;
    assigned.m_wItemFlags = ITEM_NAMES;
    assigned.m_wRichTextKind = VH_RICHTEXT_ACTION;
    assigned.m_dwUserData2 = 3;
    // Assignment replaces name and value but leaves the target's flags, kind and user data alone.
    // Code that reuses an item for something else therefore has to call Erase first, or the old
    // marks remain.
    assigned = source;
    EXPECT_EQ(Native(assigned.GetFieldName()), "Body");
    EXPECT_EQ(assigned.m_wItemFlags, ITEM_NAMES) << "an assigned item keeps its own flags";
    EXPECT_EQ(assigned.m_wRichTextKind, VH_RICHTEXT_ACTION);
    EXPECT_EQ(assigned.m_dwUserData2, 3u);

    // Erase also clears what the assignment had kept.
    assigned.Erase();
    EXPECT_EQ(assigned.m_hNote, NULLHANDLE);
    EXPECT_TRUE(assigned.GetFieldName().IsEmpty());
    EXPECT_TRUE(ISNULLBLOCKID(assigned.m_bidValue));
    EXPECT_EQ(assigned.m_wItemFlags, 0);
    EXPECT_EQ(assigned.m_dwUserData2, 0u);
}

// An OLE object information record naming its storage file, after a paragraph record.
Bytes OleInfo(const std::string& strFileName) {
    CDOLEOBJ_INFO info{};
    info.Header.Signature = SIG_CD_OLEOBJ_INFO;
    // The length covers the fixed part, the file name and the three letters of "doc", but not the
    // padding byte that may follow.
    info.Header.Length = WORD(sizeof info + strFileName.size() + 3);
    info.FileObjNameLength = WORD(strFileName.size());
    info.DescriptionNameLength = 3;
    Bytes record(sizeof info, '\0');
    void* p = record.data();
    // Writes the structure in its on-disk layout and moves p past it. The names are appended to
    // the string and not through p, since growing the string may move its buffer.
    ODSWriteMemory(&p, _CDOLEOBJ_INFO, &info, 1);
    record += strFileName + "doc";
    // Records begin at even offsets. With a fixed part of 48 bytes, "EXT41234" and "doc" give 59,
    // so one zero byte brings the record to 60 while its header still says 59.
    if (record.size() % 2)
        record += '\0';
    return Bytes("\x81\x02", 2) + record;
}

TEST_F(ItemWrapperTest, RecordsOfObjectsRichTextAndMimePartsAreRead) {
    NOTEHANDLE hNote = NewNote(m_hDb);
    AppendRaw(hNote, "$OLEOBJINFO", TYPE_COMPOSITE, OleInfo("EXT41234"));
    // The name differs from the first one only in case. If it were taken for OLE information,
    // these bytes would make the constructor throw, as the next test shows.
    AppendRaw(hNote, "$oleobjinfo", TYPE_COMPOSITE, Bytes(8, '\1'));
    AppendRaw(hNote, "$Action", TYPE_ACTION, Bytes(6, '\2'));
    AppendRaw(hNote, "$FILE", TYPE_OBJECT, FileObject("report.doc", 12345));
    AppendRaw(hNote, "$FILE", TYPE_OBJECT, Raw(WORD(3)) + Raw(DWORD(9)) + Bytes(30, '\0'));
    AppendRaw(hNote, "Part", TYPE_MIME_PART,
              MimePart(0x0004, 2, "--b\r\n", "Content-Type: text/html\r\n\r\n", "<p>x</p>"));

    // Held by pointer: a copy of an item does not carry its kind, flags or records.
    std::vector<std::unique_ptr<CVH_UT_Item>> ptrs;
    BLOCKID bidItem = NULLBLOCKID, bidValue = NULLBLOCKID;
    WORD wType = 0;
    DWORD dwLength = 0;
    // A null name starts at the note's first item. bidItem goes in by value as the previous item
    // and comes back as the next one, so a single variable carries the walk until the call reports
    // no further item.
    for (STATUS s = NSFItemInfo(hNote, nullptr, 0, &bidItem, &wType, &bidValue, &dwLength); s == NOERROR;
         s = NSFItemInfoNext(hNote, bidItem, nullptr, 0, &bidItem, &wType, &bidValue, &dwLength)) {
        char szName[65] = {};
        // The walk does not return names, so the name is asked for separately; the constructor
        // refuses an empty one.
        NSFItemQuery(hNote, bidItem, szName, sizeof szName, nullptr, nullptr, nullptr, nullptr, nullptr);
        ptrs.push_back(std::make_unique<CVH_UT_Item>(hNote, szName, wType, bidItem, bidValue, dwLength, 0));
    }
    // The indices below rely on the items coming back in the order they were appended, hence the
    // hard stop if one is lacking.
    ASSERT_EQ(ptrs.size(), 6u);
    auto items = [&ptrs](size_t i) -> CVH_UT_Item& { return *ptrs[i]; };
    EXPECT_EQ(items(0).m_wRichTextKind, VH_RICHTEXT_OLEOBJINFO);
    EXPECT_EQ(Native(items(0).m_sTextValue), "EXT41234") << "the storage file name of the OLE record";
    EXPECT_EQ(items(1).m_wRichTextKind, VH_RICHTEXT_PLAIN) << "the name is compared exactly";
    EXPECT_EQ(items(2).m_wRichTextKind, VH_RICHTEXT_ACTION);
    // The composite length counts the type word as well: 2 + 6 = 8.
    EXPECT_EQ(items(2).m_dwCompositeLength, 8u);
    EXPECT_EQ(items(3).m_dwObjectFileSize, 12345u);
    EXPECT_EQ(Native(items(3).m_sTextValue), "report.doc");
    EXPECT_EQ(items(4).m_dwObjectFileSize, 0u) << "an object that is no file";
    EXPECT_TRUE(items(4).m_sTextValue.IsEmpty());
    EXPECT_EQ(items(5).m_dwMimePartFlags, 0x0004u);
    EXPECT_EQ(items(5).m_cMimePartType, 2);
    EXPECT_EQ(items(5).m_dwMimeHeaderLength, 5u + 27u);

    // Records that do not hold together render as an empty text, never as the raw bytes.
    EXPECT_TRUE(items(1).GetText(VH_ITEM_ALL_ENTRIES).IsEmpty());
    // An attachment has neither text nor entries, although its file name was read into
    // m_sTextValue.
    EXPECT_TRUE(items(3).GetText(0).IsEmpty());
    EXPECT_EQ(items(3).GetNumEntries(), 0);
}

TEST_F(ItemWrapperTest, MalformedOleInformationIsRefusedWithTheRuntimeStatus) {
    NOTEHANDLE hNote = NewNote(m_hDb);
    // The same bytes as under the lower-case name before, now with the exact name, so they are
    // parsed as OLE information.
    AppendRaw(hNote, "$OLEOBJINFO", TYPE_COMPOSITE, Bytes(8, '\1'));
    BLOCKID bidItem = NULLBLOCKID, bidValue = NULLBLOCKID;
    DWORD dwLength = 0;
    ASSERT_EQ(NSFItemInfo(hNote, "$OLEOBJINFO", 0, &bidItem, nullptr, &bidValue, &dwLength), NOERROR);
    try {
        CVH_UT_Item item(hNote, "$OLEOBJINFO", TYPE_COMPOSITE, bidItem, bidValue, dwLength, 0);
        FAIL() << "no exception";
    } catch (const CVH_UT_Exception& e) {
        // The status is the one the runtime gave for the value, not the VHERR_ITEM_INVALID used
        // for bad arguments.
        EXPECT_EQ(e.GetStatus(), ERR_ITEM_VALUE);
    }
}

TEST_F(ItemWrapperTest, RichTextRendersAsLinesOfPlainText) {
    NOTEHANDLE hNote = NewNote(m_hDb);
    DHANDLE hCompound = NULLHANDLE;
    ASSERT_EQ(CompoundTextCreate(hNote, "Body", &hCompound), NOERROR);
    const char szText[] = "Virus found\r\n\tin report.doc";
    // The text is cut into lines at the delimiter, so the line break in the expected result is one
    // that GetText puts back. MAXDWORD marks the text as zero-terminated.
    ASSERT_EQ(CompoundTextAddTextExt(hCompound, STYLE_ID_DEFAULT, 0x0A040004, szText, MAXDWORD, "\r\n",
                                     COMP_PARA_LINE, nullptr),
              NOERROR);
    // Closing the context is what puts the finished item on the note, so it has to come before
    // NSFItemInfo.
    ASSERT_EQ(CompoundTextClose(hCompound, nullptr, nullptr, nullptr, 0), NOERROR);
    BLOCKID bidItem = NULLBLOCKID, bidValue = NULLBLOCKID;
    WORD wType = 0;
    DWORD dwLength = 0;
    ASSERT_EQ(NSFItemInfo(hNote, "Body", 0, &bidItem, &wType, &bidValue, &dwLength), NOERROR);
    CVH_UT_Item body(hNote, "Body", wType, bidItem, bidValue, dwLength, 0);
    EXPECT_EQ(body.m_wRichTextKind, VH_RICHTEXT_PLAIN);
    EXPECT_EQ(Native(body.GetText(VH_ITEM_ALL_ENTRIES)), "Virus found\r\n\tin report.doc") << "tabs are kept";
    EXPECT_EQ(Native(body.GetText(0)), "Virus found\r\n\tin report.doc");
    EXPECT_TRUE(body.GetText(1).IsEmpty()) << "rich text has one entry";
}

TEST_F(ItemWrapperTest, MimePartsAndRfc822TextsRenderThroughTheMimeHelpers) {
    NOTEHANDLE hNote = NewNote(m_hDb);
    AppendRaw(hNote, "Body", TYPE_MIME_PART,
              MimePart(0, 2, "", "Content-Type: text/HTML (x)\r\nContent-Transfer-Encoding: base64\r\n\r\n",
                       "QQ=="));
    AppendRaw(hNote, "Subject", TYPE_RFC822_TEXT, Rfc822Text(0x0002, "=?iso-8859-1?Q?caf=E9_x?="));
    AppendRaw(hNote, "Empty", TYPE_MIME_PART, MimePart(0, 2, "", "Content-Type: text/plain\r\n\r\n", ""));
    auto load = [&](const char* pszName) {
        BLOCKID bidItem = NULLBLOCKID, bidValue = NULLBLOCKID;
        WORD wType = 0;
        DWORD dwLength = 0;
        EXPECT_EQ(NSFItemInfo(hNote, pszName, 0, &bidItem, &wType, &bidValue, &dwLength), NOERROR);
        // Returned as a temporary, the item is built directly in the caller's variable. No copy
        // constructor runs, which matters because a copy would lose the kind and the records read
        // at construction.
        return CVH_UT_Item(hNote, pszName, wType, bidItem, bidValue, dwLength, 0);
    };
    CVH_UT_Item part = load("Body");
    // The text is decoded by the transfer encoding: "QQ==" is base64 for "A".
    EXPECT_EQ(Native(part.GetText(VH_ITEM_ALL_ENTRIES)), "A");
    // The type is recognised although the header writes it as "text/HTML" and puts a comment
    // behind it.
    EXPECT_TRUE(part.IsHtmlMimePart());
    DWORD dwHeaders = 0, dwBody = 0;
    char *pHeaders = nullptr, *pBody = nullptr;
    // Unlike GetText, this returns the body still encoded. Both buffers are allocated for the
    // caller, who frees them with delete[].
    ASSERT_TRUE(part.GetMimePartBody(&dwHeaders, &pHeaders, &dwBody, &pBody));
    EXPECT_EQ(std::string(pBody, dwBody), "QQ==");
    // A zero byte follows the body but is not counted in dwBody.
    EXPECT_EQ(pBody[dwBody], '\0');
    EXPECT_EQ(std::string(pHeaders, dwHeaders).find("(x)"), std::string::npos) << "comments removed";
    delete[] pHeaders;
    delete[] pBody;
    char* pLower = nullptr;
    // This form returns the headers in lower case, so they can be searched without regard to case.
    ASSERT_TRUE(part.GetMimeHeaders(&dwHeaders, &pLower));
    EXPECT_NE(std::string(pLower, dwHeaders).find("text/html"), std::string::npos);
    delete[] pLower;

    CVH_UT_Item subject = load("Subject");
    // In the encoded word =E9 is é in ISO-8859-1 and the underscore stands for a space. The
    // comparison is made in UTF-16, so it does not depend on the native character set.
    EXPECT_EQ(nsftest::Wide(subject.GetText(VH_ITEM_ALL_ENTRIES)), u"caf\u00e9 x");
    EXPECT_FALSE(subject.IsHtmlMimePart());

    CVH_UT_Item empty = load("Empty");
    EXPECT_TRUE(empty.GetText(VH_ITEM_ALL_ENTRIES).IsEmpty());
    // Both pointers are non-null before the call, pHeaders still holding the address freed above,
    // so the nulls below come from the call. A part without a body counts as a failure even though
    // it has headers.
    pBody = reinterpret_cast<char*>(&dwBody);
    EXPECT_FALSE(empty.GetMimePartBody(&dwHeaders, &pHeaders, &dwBody, &pBody));
    EXPECT_EQ(pBody, nullptr);
    EXPECT_EQ(pHeaders, nullptr);
}

TEST_F(ItemWrapperTest, OleStorageNameComesFromItsRecordOnly) {
    // The name length is written as given, independent of the names that follow, so a case can
    // claim more than is there.
    auto record = [](WORD wNameLength, const std::string& strNames) {
        // The fixed part is 48 bytes; the name length is its first WORD after the header.
        Bytes b = Raw(WORD(VH_SIG_CD_OLEOBJ_INFO)) + Raw(WORD(48 + strNames.size())) + Raw(wNameLength);
        // The three WORDs above take 6 bytes, and these 42 complete the fixed part of 48.
        return b + Bytes(42, '\0') + strNames;
    };
    CVH_UT_String sName("before");
    Bytes other = record(3, "abc");
    // The signature passed as an argument decides, not the one inside the data: the buffer holds
    // an OLE record, yet the call succeeds and leaves the name as it was.
    EXPECT_EQ(CVH_UT_Item_GetOLEExtentFileName(other.data(), 0xFF00, DWORD(other.size()), &sName), NOERROR);
    EXPECT_EQ(Native(sName), "before") << "other records are passed over";

    // The description follows the name with no separator, so only the length of 9 marks where
    // "EXT12.OLE" ends.
    Bytes good = record(9, "EXT12.OLEdescription");
    EXPECT_EQ(
        CVH_UT_Item_GetOLEExtentFileName(good.data(), VH_SIG_CD_OLEOBJ_INFO, DWORD(good.size()), &sName),
        NOERROR);
    EXPECT_EQ(Native(sName), "EXT12.OLE");

    // Claims 200 characters, while the record of 48 + 5 = 53 bytes has room for 5.
    Bytes cut = record(200, "short");
    EXPECT_EQ(CVH_UT_Item_GetOLEExtentFileName(cut.data(), VH_SIG_CD_OLEOBJ_INFO, DWORD(cut.size()), &sName),
              NOERROR);
    EXPECT_EQ(Native(sName), "short") << "a name length past the record is cut at its end";
    // With a size of 4 the fixed part is incomplete; the call returns NOERROR and sName keeps the
    // result of the call before.
    EXPECT_EQ(CVH_UT_Item_GetOLEExtentFileName(cut.data(), VH_SIG_CD_OLEOBJ_INFO, 4, &sName), NOERROR);
    EXPECT_EQ(Native(sName), "short") << "a record shorter than its fixed part";
}

// The reads report their failures only through the trace: an error record between entry and exit.
TEST(ItemTraceTest, FailedReadsLeaveAnErrorRecord) {
    // Tracing is switched on through the environment before anything registers. Being declared
    // first, the instance is also destroyed last, after the item below.
    testsupport::TempInstance instance({{"VHX_DEBUG", "1"}});
    ASSERT_EQ(RegisterDebug(TRACE_PROG_OD), TRACE_PROG_OD);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbCreate("trace.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    ASSERT_EQ(NSFDbOpen("trace.nsf", &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
    const double numbers[] = {1, 2};
    CVH_UT_Item list(hNote, "List", numbers, 2, 0);
    MQHANDLE hReader = NULLHANDLE;
    ASSERT_EQ(MQOpen(VHX_DEBUG_QUEUE_NAME, 0, &hReader), NOERROR);
    // The levels of the records traced by one call, in order.
    auto levelsOf = [&](const std::function<void()>& call) {
        char buffer[sizeof(VHX_DEBUG_RECORD)];
        WORD wLength = 0;
        // Empties the queue of records left by earlier calls, the item's constructor among them,
        // so that what is read later belongs to this call alone.
        while (MQGet(hReader, buffer, sizeof buffer, 0, 0, &wLength) == NOERROR) {
        }
        call();
        std::vector<WORD> levels;
        while (MQGet(hReader, buffer, sizeof buffer, 0, 0, &wLength) == NOERROR) {
            VHX_DEBUG_RECORD record;
            // The record is copied out because a char buffer need not be aligned for the
            // structure.
            std::memcpy(&record, buffer, sizeof record);
            EXPECT_EQ(record.wCategory, CVH_UT_ITEM);
            levels.push_back(record.wLevel);
        }
        return levels;
    };
    EXPECT_EQ(levelsOf([&] { list.GetNumber(1); }), (std::vector<WORD>{DBG_IN, DBG_OUT}));
    // The index equals the count, so the read fails, and its error record comes after the entry
    // record and before the exit.
    EXPECT_EQ(levelsOf([&] { list.GetNumber(2); }), (std::vector<WORD>{DBG_IN, DBG_ERROR, DBG_OUT}));
    EXPECT_EQ(levelsOf([&] { list.GetText(5); }), (std::vector<WORD>{DBG_IN, DBG_ERROR, DBG_OUT}));
    CVH_UT_String** ppTexts = nullptr;
    // Fails for its type and not for an index: the item holds numbers, not texts.
    EXPECT_EQ(levelsOf([&] { list.GetTextArray(&ppTexts); }),
              (std::vector<WORD>{DBG_IN, DBG_ERROR, DBG_OUT}));
    MQClose(hReader, 0);
    // The value goes to the note before the note is closed, then the database follows, and tracing
    // ends last.
    NSFItemAppendByBLOCKID(hNote, 0, "List", 0, list.m_bidValue, list.m_dwValueLength, nullptr);
    NSFNoteClose(hNote);
    NSFDbClose(hDb);
    UnRegisterDebug();
}

} // namespace

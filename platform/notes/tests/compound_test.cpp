// Rich text: compound texts written into notes, their records walked back and rendered as text.
#include "notesrt/compound.h"
#include "store_fixture.h"
#include <cstring>
#include <string>
#include <vector>

namespace {

using storetest::StoreTest;

// Drives the rich text calls in both directions. The CompoundTest cases build a "Body" with the
// compound text calls, save and reopen the note, then check the stored records or the text
// rendered from them. The CompositeRecordsTest cases skip the database: they assemble values byte
// by byte with Value, TextRecord and kPara, place them in a memory block through RawValue, and
// pass that to the same walk and rendering. Collect gathers what the walk reports, and RenderText
// wraps the conversion to text for both groups.
struct Seen {
    WORD signature;
    DWORD length;
    std::string record;
};

// Copies the record bytes, so the results can be examined after the walk has ended. Returning
// NOERROR keeps the walk going; another status would end it, as the last test shows.
STATUS Collect(char* record, WORD signature, DWORD length, void* context) {
    static_cast<std::vector<Seen>*>(context)->push_back(Seen{signature, length, std::string(record, length)});
    return NOERROR;
}

// A value in a runtime memory block, freed at the end of the scope.
class RawValue {
  public:
    // EXPECT rather than ASSERT, since a fatal assertion needs a plain void function and cannot
    // stand in a constructor. The block is unlocked again after the copy, leaving the code under
    // test to lock it for itself.
    explicit RawValue(const std::string& bytes) : length_(static_cast<DWORD>(bytes.size())) {
        EXPECT_EQ(OSMemAlloc(0, length_, &block_), NOERROR);
        std::memcpy(OSLockObject(block_), bytes.data(), bytes.size());
        OSUnlockObject(block_);
    }
    ~RawValue() { OSMemFree(block_); }
    // Offset 0, because the value starts at the very beginning of its block. The id is good only
    // while this object lives.
    BLOCKID Id() const { return BLOCKID{block_, 0}; }
    DWORD Length() const { return length_; }

  private:
    MEMHANDLE block_ = NULLHANDLE;
    DWORD length_;
};

// Returns a copy of the rendered text and frees the block the conversion allocated. On failure it
// returns "<error>" without touching the text handle; a caller that wants the exact code passes
// status.
std::string RenderText(BLOCKID value, DWORD length, WORD perLine = 0xFFFF, BOOL stripTabs = FALSE,
                       STATUS* status = nullptr) {
    DHANDLE text = NULLHANDLE;
    DWORD textLength = 0;
    STATUS s = ConvertItemToText(value, length, "\r\n", perLine, &text, &textLength, stripTabs);
    if (status != nullptr) {
        *status = s;
    }
    if (s != NOERROR) {
        return "<error>";
    }
    std::string out(OSLock(char, text), textLength);
    OSUnlock(text);
    OSMemFree(text);
    return out;
}

class CompoundTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        db_ = CreateDb("rich.nsf");
        ASSERT_EQ(NSFNoteCreate(db_, &note_), NOERROR);
    }
    // The note is closed before the base class tears down its part, reversing the order of SetUp.
    void TearDown() override {
        NSFNoteClose(note_);
        StoreTest::TearDown();
    }
    // The "Body" items of the note after a save and reopen.
    struct Body {
        BLOCKID value;
        DWORD length;
    };
    // Saving and reopening makes the tests read what was stored, not what is still in memory.
    // note_ is replaced by the reopened handle, which TearDown later closes. The ids returned
    // refer to items of that open note, so use them before closing it.
    std::vector<Body> SavedBody() {
        EXPECT_EQ(NSFNoteUpdate(note_, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note_, _NOTE_ID, &id);
        NSFNoteClose(note_);
        EXPECT_EQ(NSFNoteOpen(db_, id, 0, &note_), NOERROR);
        std::vector<Body> body;
        BLOCKID item, value;
        WORD type = 0;
        DWORD length = 0;
        // The name length 4 is that of "Body". Each step passes the item just found as the
        // starting point and overwrites it with the next one, until a status other than NOERROR
        // ends the loop.
        for (STATUS s = NSFItemInfo(note_, "Body", 4, &item, &type, &value, &length); s == NOERROR;
             s = NSFItemInfoNext(note_, item, "Body", 4, &item, &type, &value, &length)) {
            EXPECT_EQ(type, TYPE_COMPOSITE);
            body.push_back(Body{value, length});
        }
        return body;
    }
    DBHANDLE db_ = NULLHANDLE;
    NOTEHANDLE note_ = NULLHANDLE;
};

TEST_F(CompoundTest, MemoBodyIsWrittenEnumeratedAndRendered) {
    DHANDLE compound = NULLHANDLE;
    ASSERT_EQ(CompoundTextCreate(note_, "Body", &compound), NOERROR);
    COMPOUNDSTYLE style;
    CompoundTextInitStyle(&style);
    DWORD styleId = 0;
    ASSERT_EQ(CompoundTextDefineStyle(compound, "Notes Style", &style, &styleId), NOERROR);
    // The low byte is the face, 4, and the top byte the point size, 0x0A = 10, as the two checks
    // below confirm.
    const FONTID font = 0x0A040004;
    EXPECT_EQ(FONT_FACE(font), 4);
    EXPECT_EQ(FONT_SIZE(font), 10);
    // MAXDWORD has the text measured up to its terminator. The next call gives the length 4
    // instead: 'a', CR, LF and 'b', which the "\r\n" delimiter splits into two paragraphs.
    ASSERT_EQ(CompoundTextAddTextExt(compound, styleId, font, "Virus found", MAXDWORD, "\r\n", COMP_PARA_LINE,
                                     nullptr),
              NOERROR);
    ASSERT_EQ(CompoundTextAddTextExt(compound, styleId, font, "a\r\nb", 4, "\r\n", COMP_PARA_LINE, nullptr),
              NOERROR);
    DBID replica{{0x11111111, 0x22222222}};
    UNID view{};
    UNID target{{{1, 2}}, {{3, 4}}};
    ASSERT_EQ(
        CompoundTextAddDocLink(compound, replica, view, target, "Document Link to Vorholt Log Entry", 0),
        NOERROR);
    ASSERT_EQ(CompoundTextClose(compound, nullptr, nullptr, nullptr, 0), NOERROR);
    EXPECT_EQ(CompoundTextDiscard(compound), ERR_BAD_HANDLE) << "a closed compound text is gone";

    std::vector<Body> body = SavedBody();
    ASSERT_EQ(body.size(), 1u);
    std::vector<Seen> seen;
    ASSERT_EQ(EnumCompositeBuffer(body[0].value, body[0].length, Collect, &seen), NOERROR);
    std::vector<WORD> signatures;
    for (const Seen& s : seen) {
        signatures.push_back(s.signature);
    }
    // The style definition comes first, then three groups of paragraph, style reference and text
    // for "Virus found", "a" and "b". The link follows the last text directly, without opening a
    // paragraph of its own.
    const std::vector<WORD> expected = {SIG_CD_PABDEFINITION, SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE,
                                        SIG_CD_TEXT,          SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE,
                                        SIG_CD_TEXT,          SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE,
                                        SIG_CD_TEXT,          SIG_CD_LINK};
    // Fatal on a mismatch, because the code below picks records by position: 0, 3 and the last.
    ASSERT_EQ(signatures, expected);

    CDPABDEFINITION pab{};
    void* p = seen[0].record.data();
    // Reading the fixed part also moves p past it, so p then points at the variable text behind
    // the structure. The text and link records below are read the same way.
    ODSReadMemory(&p, _CDPABDEFINITION, &pab, 1);
    EXPECT_EQ(std::string(static_cast<char*>(p), pab.StyleNameLength), "Notes Style");
    CDTEXT run{};
    p = seen[3].record.data();
    ODSReadMemory(&p, _CDTEXT, &run, 1);
    EXPECT_EQ(FONTID{run.FontID}, font);
    // A text record has no separate count for its characters; they are whatever the record length
    // leaves after the fixed part.
    EXPECT_EQ(std::string(static_cast<char*>(p), seen[3].length - sizeof run), "Virus found");
    CDLINK link{};
    p = seen.back().record.data();
    ODSReadMemory(&p, _CDLINK, &link, 1);
    EXPECT_EQ(std::memcmp(&link.ReplicaID, &replica, sizeof replica), 0);
    EXPECT_EQ(std::memcmp(&link.NoteUNID, &target, sizeof target), 0);
    EXPECT_EQ(std::string(static_cast<char*>(p), link.CommentLength), "Document Link to Vorholt Log Entry");

    EXPECT_EQ(RenderText(body[0].value, body[0].length), "Virus found\r\na\r\nb");
}

TEST_F(CompoundTest, TextWithoutParagraphFlagsContinuesTheParagraph) {
    DHANDLE compound = NULLHANDLE;
    ASSERT_EQ(CompoundTextCreate(note_, "Body", &compound), NOERROR);
    ASSERT_EQ(CompoundTextAddTextExt(compound, 0, 0, "one ", MAXDWORD, nullptr, 0, nullptr), NOERROR);
    ASSERT_EQ(CompoundTextAddTextExt(compound, 0, 0, "two\r\nthree", MAXDWORD, nullptr, COMP_PRESERVE_LINES,
                                     nullptr),
              NOERROR);
    ASSERT_EQ(CompoundTextAddParagraph(compound, 0), NOERROR);
    // Only style id 0 is used elsewhere here and no style was defined, so 7 is refused. The close
    // below still succeeds and "x" does not show up in the rendering.
    ASSERT_EQ(CompoundTextAddTextExt(compound, 7, 0, "x", 1, nullptr, 0, nullptr), ERR_BAD_PARAM)
        << "no such style";
    ASSERT_EQ(CompoundTextClose(compound, nullptr, nullptr, nullptr, 0), NOERROR);
    std::vector<Body> body = SavedBody();
    ASSERT_EQ(body.size(), 1u);
    // "one " and "two" join on one line, the line break inside the second text is kept, and the
    // added empty paragraph accounts for the final break.
    EXPECT_EQ(RenderText(body[0].value, body[0].length), "one two\r\nthree\r\n");
}

TEST_F(CompoundTest, LongTextIsSplitIntoSeveralItemsThatRenderWhole) {
    // Three of these make 120000 characters, more than one item may hold. The differing first
    // letters, a, b and c, let the comparison notice pieces that come back in the wrong order.
    std::string line(40000, 'x');
    DHANDLE compound = NULLHANDLE;
    ASSERT_EQ(CompoundTextCreate(note_, "Body", &compound), NOERROR);
    for (int i = 0; i < 3; ++i) {
        line[0] = static_cast<char>('a' + i);
        ASSERT_EQ(CompoundTextAddTextExt(compound, 0, 0, line.data(), static_cast<DWORD>(line.size()),
                                         nullptr, COMP_PARA_LINE, nullptr),
                  NOERROR);
    }
    ASSERT_EQ(CompoundTextClose(compound, nullptr, nullptr, nullptr, 0), NOERROR);
    std::vector<Body> body = SavedBody();
    ASSERT_GE(body.size(), 2u);
    std::string all;
    for (const Body& b : body) {
        EXPECT_LE(b.length, static_cast<DWORD>(MAXONESEGSIZE));
        all += RenderText(b.value, b.length, 0);
    }
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        line[0] = static_cast<char>('a' + i);
        expected += line;
    }
    // Line breaks are dropped from the result because expected holds only the characters; this
    // test is about the text surviving the split, not about where lines end.
    std::erase(all, '\r');
    std::erase(all, '\n');
    EXPECT_EQ(all, expected) << "no text lost or reordered at the item boundaries";
}

// A value built by hand: type word then records.
std::string Value(std::initializer_list<std::string> records, WORD type = TYPE_COMPOSITE) {
    // The type word is stored low byte first, and the length passed to the walk includes it.
    std::string v{static_cast<char>(type & 0xFF), static_cast<char>(type >> 8)};
    for (const std::string& r : records) {
        v += r;
        // Records start at even offsets. The padding byte is not part of the record's own length:
        // a text record with 7 characters is 8 + 7 = 15 bytes long and takes up 16.
        if (r.size() & 1) {
            v += '\0';
        }
    }
    return v;
}

// The header length covers the fixed part and the text but no padding, which Value adds. Cutting
// the result short therefore leaves a header that promises more than is there.
std::string TextRecord(const std::string& text) {
    CDTEXT t{};
    t.Header.Signature = SIG_CD_TEXT;
    t.Header.Length = static_cast<WORD>(sizeof t + text.size());
    std::string r(sizeof t, '\0');
    void* p = r.data();
    ODSWriteMemory(&p, _CDTEXT, &t, 1);
    return r + text;
}

// A byte header: the signature's low byte, then a length that counts these two bytes themselves.
const std::string kPara("\x81\x02", 2);

TEST(CompositeRecordsTest, HeaderFormsAndRenderingOptions) {
    // A long-header record of our own kind is passed over by the rendering but reported by the walk.
    std::string longRecord("\x42\x00\x08\x00\x00\x00zz", 8);
    // The long record has a two-byte signature, 0x0042, and a four-byte length of 8, counting its
    // six header bytes and "zz". Its explicit size in the string constructor is needed because the
    // zero bytes would otherwise end it early.
    RawValue value(Value({kPara, TextRecord("ab\tcdef"), longRecord, kPara, TextRecord("g")}));
    std::vector<Seen> seen;
    ASSERT_EQ(EnumCompositeBuffer(value.Id(), value.Length(), Collect, &seen), NOERROR);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].signature, SIG_CD_PARAGRAPH) << "a byte header reports its low byte";
    EXPECT_EQ(seen[0].length, 2u);
    EXPECT_EQ(seen[1].length, sizeof(CDTEXT) + 7) << "odd length, padded in the value";
    EXPECT_EQ(seen[2].signature, 0x0042);
    EXPECT_EQ(seen[2].length, 8u);

    // With 3 per line, "ab" and the tab fill the first line, "cde" the second, and "f" stands
    // alone before the paragraph break, so the tab counts as one character. A limit of 0 means no
    // wrapping.
    struct Case {
        WORD perLine;
        BOOL stripTabs;
        const char* expected;
    } cases[] = {
        {0xFFFF, FALSE, "ab\tcdef\r\ng"},
        {0xFFFF, TRUE, "abcdef\r\ng"},
        {3, FALSE, "ab\t\r\ncde\r\nf\r\ng"},
        {0, FALSE, "ab\tcdef\r\ng"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RenderText(value.Id(), value.Length(), c.perLine, c.stripTabs), c.expected) << c.perLine;
    }
}

TEST(CompositeRecordsTest, MalformedValuesFailAfterTheGoodRecords) {
    // reported counts the good records before the bad one. The cut text record claims 11 bytes
    // where 8 remain; the next case gives a length of 2 to a header that itself takes 4. A wrong
    // type word is refused before any record is reported.
    struct Case {
        const char* what;
        std::string value;
        size_t reported;
    } cases[] = {
        {"record past the end", Value({kPara, TextRecord("abc").substr(0, 8)}), 1},
        {"length below its header", Value({kPara, std::string("\x88\xFF\x02\x00", 4)}), 1},
        {"byte header length 1", Value({std::string("\x81\x01", 2)}), 0},
        {"half a header at the end", Value({kPara}) + "\x81", 1},
        {"not rich text", Value({kPara}, TYPE_TEXT), 0},
    };
    for (const Case& c : cases) {
        RawValue value(c.value);
        std::vector<Seen> seen;
        EXPECT_EQ(EnumCompositeBuffer(value.Id(), value.Length(), Collect, &seen), ERR_ITEM_VALUE) << c.what;
        EXPECT_EQ(seen.size(), c.reported) << c.what;
        STATUS status = NOERROR;
        RenderText(value.Id(), value.Length(), 0xFFFF, FALSE, &status);
        EXPECT_EQ(status, ERR_ITEM_VALUE) << c.what;
    }
    // The value itself is well formed, 4 bytes long. Claiming 68 is the caller's mistake, hence
    // ERR_BAD_PARAM and not ERR_ITEM_VALUE.
    RawValue value(Value({kPara}));
    std::vector<Seen> seen;
    EXPECT_EQ(EnumCompositeBuffer(value.Id(), value.Length() + 64, Collect, &seen), ERR_BAD_PARAM)
        << "a length past the block";
}

TEST(CompositeRecordsTest, ACallbackStopsTheWalkWithItsStatus) {
    RawValue value(Value({kPara, kPara, kPara}));
    int calls = 0;
    // Captures nothing, so it converts to a plain function pointer; the count travels through
    // context. The second call returns 0x3315, which the walk must hand back unchanged without
    // reporting the third paragraph.
    auto stopAtSecond = [](char*, WORD, DWORD, void* context) -> STATUS {
        return ++*static_cast<int*>(context) == 2 ? STATUS(0x3315) : STATUS(NOERROR);
    };
    EXPECT_EQ(EnumCompositeBuffer(value.Id(), value.Length(), stopAtSecond, &calls), 0x3315);
    EXPECT_EQ(calls, 2);
}

} // namespace

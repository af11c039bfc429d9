// The note wrapper on a temporary instance: loading items by kind and name, finding them, appending
// and deleting, and the life of opened, created and taken-over notes.
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Note.h"
#include "tests/fixtures/nsf_fixture.h"
#include "codes/VH_Codes.h"

namespace {

using nsftest::Bytes;
using nsftest::Native;
using nsftest::Raw;

// Each test starts with one new, empty database, so the note ids and counts it checks come only
// from the notes it adds. The base SetUp runs first because CreateDb works on what it prepares.
class NoteWrapperTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        m_hDb = CreateDb("notes.nsf");
    }
    // A saved note with an item of every kind the wrapper tells apart.
    NOTEID AddMixedNote() {
        // The note is built with plain API calls and not with the wrapper, so the loading tests
        // check the wrapper against items it did not write. Under VH_ITEMS_ALL it gives three
        // texts (Subject, From, Received) and one each of number, time, rich text, MIME part and
        // attachment.
        NOTEHANDLE hNote = NewNote(m_hDb);
        NSFItemSetText(hNote, "Subject", "Hello", MAXWORD);
        NSFItemSetText(hNote, "From", "CN=A/O=B", MAXWORD);
        AppendRaw(hNote, "Empty", TYPE_TEXT, "");
        const double dSize = 42;
        NSFItemSetNumber(hNote, "Size", &dSize);
        TIMEDATE td{};
        OSCurrentTIMEDATE(&td);
        NSFItemSetTime(hNote, "PostedDate", &td);
        AppendRaw(hNote, "Body", TYPE_COMPOSITE, Bytes(10, '\1'));
        AppendRaw(hNote, "$Action", TYPE_ACTION, Bytes(6, '\2'));
        AppendRaw(hNote, "$FILE", TYPE_OBJECT, FileObject("a.exe", 100));
        // Three file objects are stored but only a.exe is expected as an attachment: this one
        // differs from it by the extra argument 0x0600, the next by its lower-case item name.
        AppendRaw(hNote, "$FILE", TYPE_OBJECT, FileObject("hidden", 5, 0x0600));
        AppendRaw(hNote, "$file", TYPE_OBJECT, FileObject("b.exe", 7));
        AppendRaw(hNote, "Part", TYPE_MIME_PART, MimePart(0, 2, "", "Content-Type: text/plain\r\n", "x"));
        // Of the three RFC822 texts only this one, with 0x0002, is loaded. 0x0012 holds the same
        // bit plus 0x0010 and is left out, and so is 0x0001.
        AppendRaw(hNote, "Received", TYPE_RFC822_TEXT, Rfc822Text(0x0002, "by relay"));
        AppendRaw(hNote, "X-Skipped", TYPE_RFC822_TEXT, Rfc822Text(0x0012, "skipped"));
        AppendRaw(hNote, "X-NoBody", TYPE_RFC822_TEXT, Rfc822Text(0x0001, "none"));
        AppendRaw(hNote, "$Sig", TYPE_SIGNATURE, Bytes(4, '\3'));
        NOTEID id = Save(hNote);
        NSFNoteClose(hNote);
        Forget(hNote);
        return id;
    }
    DBHANDLE m_hDb = NULLHANDLE;
};

// Holds the sizes of the six item arrays as one value, so a single EXPECT_EQ compares them all and
// a failure shows them side by side.
struct Counts {
    WORD wTexts, wNumbers, wTimes, wRichText, wMime, wAttachments;
    bool operator==(const Counts&) const = default;
};
// The initialisers must follow the member order of Counts. All six are WORDs, so two swapped ones
// would still compile and only the expected values would look wrong.
Counts CountsOf(const CVH_UT_Note& note) {
    return {note.m_numTextFields,     note.m_numNumberFields, note.m_numTimeFields,
            note.m_numRichTextFields, note.m_numMimeFields,   note.m_numAttachments};
}
// GoogleTest finds this through the namespace of Counts and prints a failed comparison as
// "3,1,1,1,1,1" instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << c.wTexts << "," << c.wNumbers << "," << c.wTimes << "," << c.wRichText << "," << c.wMime
              << "," << c.wAttachments;
}

TEST_F(NoteWrapperTest, LoadItemsFilesEachKindTheMaskAsksFor) {
    const NOTEID id = AddMixedNote();
    // Subject, From and the qualifying RFC822 text are texts; MIME parts and RFC822 texts come
    // whatever the mask; an empty text, hidden or misnamed files and other types never.
    struct Case {
        WORD wMask;
        // In order: texts, numbers, times, rich texts, MIME parts, attachments. With mask 0
        // Received and Part still come, giving {1, 0, 0, 0, 1, 0}. VH_ITEMS_ACTION adds $Action to
        // the rich texts, and as VH_ITEMS_ALL does not cover it, the two together give two rich
        // texts.
        Counts expected;
    } cases[] = {
        {VH_ITEMS_ALL, {3, 1, 1, 1, 1, 1}},
        {0x00C1, {3, 0, 0, 1, 1, 1}},
        {VH_ITEMS_TEXT, {3, 0, 0, 0, 1, 0}},
        {VH_ITEMS_TEXTLIST, {3, 0, 0, 0, 1, 0}},
        {VH_ITEMS_NUMBERRANGE | VH_ITEMS_TIME, {1, 1, 1, 0, 1, 0}},
        {VH_ITEMS_ACTION, {1, 0, 0, 1, 1, 0}},
        {VH_ITEMS_ALL | VH_ITEMS_ACTION, {3, 1, 1, 2, 1, 1}},
        {0, {1, 0, 0, 0, 1, 0}},
    };
    CVH_UT_Note note;
    ASSERT_EQ(note.Open(m_hDb, id, 0), NOERROR);
    // The same wrapper is loaded again for each mask, so counts left over from the previous case
    // would show up as too large.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wMask);
        ASSERT_EQ(note.LoadItems(c.wMask, ""), NOERROR);
        EXPECT_EQ(CountsOf(note), c.expected) << "an empty list loads afresh";
    }
    // The last case used mask 0 and left just Received and Part, so everything is loaded again
    // before single items are looked at.
    ASSERT_EQ(note.LoadItems(VH_ITEMS_ALL, ""), NOERROR);
    EXPECT_EQ(Native(note.m_pAttachments[0]->m_sTextValue), "a.exe");
    EXPECT_EQ(note.m_pAttachments[0]->m_dwObjectFileSize, 100u);
    EXPECT_EQ(note.m_pRichTextFields[0]->m_wRichTextKind, VH_RICHTEXT_PLAIN);
    // Subject and From take slots 0 and 1 and the empty text takes none, which puts Received in
    // slot 2. It keeps its RFC822 type although it is filed among the texts.
    EXPECT_EQ(Native(note.m_pTextFields[2]->GetFieldName()), "Received");
    EXPECT_EQ(note.m_pTextFields[2]->m_wDataType, TYPE_RFC822_TEXT);
}

TEST_F(NoteWrapperTest, ANameListLoadsThoseNamesExactlyAndAdds) {
    const NOTEID id = AddMixedNote();
    CVH_UT_Note note;
    ASSERT_EQ(note.Open(m_hDb, id, 0), NOERROR);
    ASSERT_EQ(note.LoadItems(VH_ITEMS_ALL, "Size"), NOERROR);
    EXPECT_EQ(CountsOf(note), (Counts{0, 1, 0, 0, 0, 0}));
    // The list is split at semicolons and the empty entry is skipped. "subject" matches nothing
    // because of its case, so two texts and the MIME part join the number loaded before.
    ASSERT_EQ(note.LoadItems(VH_ITEMS_ALL, "Subject;From;subject;;Part"), NOERROR);
    EXPECT_EQ(CountsOf(note), (Counts{2, 1, 0, 0, 1, 0})) << "the earlier items stay";
    ASSERT_EQ(note.LoadItems(VH_ITEMS_ALL, "SUBJECT"), NOERROR);
    EXPECT_EQ(note.m_numTextFields, 2) << "names are compared with their case";
    EXPECT_EQ(note.EraseItems(), NOERROR);
    EXPECT_EQ(CountsOf(note), (Counts{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(note.m_pTextFields, nullptr);
}

// GetItem looks through the loaded arrays and not the note, so LoadItems has to come first. Part
// is loaded, yet VH_ITEMS_ANY does not find it: MIME parts are outside that search. Kind 3 finds
// nothing even though Subject is there.
TEST_F(NoteWrapperTest, GetItemSearchesTheArraysOfTheKindWithoutRegardToCase) {
    const NOTEID id = AddMixedNote();
    CVH_UT_Note note;
    ASSERT_EQ(note.Open(m_hDb, id, 0), NOERROR);
    ASSERT_EQ(note.LoadItems(VH_ITEMS_ALL, ""), NOERROR);
    struct Case {
        const char* pszName;
        WORD wKind;
        STATUS expected;
    } cases[] = {
        {"subject", VH_ITEMS_ANY, NOERROR},
        {"SIZE", VH_ITEMS_ANY, NOERROR},
        {"Size", VH_ITEMS_NUMBERRANGE, NOERROR},
        {"Size", VH_ITEMS_TEXT, VHERR_ITEM_NOT_FOUND},
        {"postedDate", VH_ITEMS_TIME, NOERROR},
        {"Body", VH_ITEMS_RICHTEXT, NOERROR},
        {"$file", VH_ITEMS_ATTACHMENT, NOERROR},
        {"Part", VH_ITEMS_ANY, VHERR_ITEM_NOT_FOUND},
        {"Subject", 3, VHERR_ITEM_NOT_FOUND},
        {"Subject", VH_ITEMS_ACTION, VHERR_ITEM_NOT_FOUND},
        {"Nothing", VH_ITEMS_ANY, VHERR_ITEM_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszName) + " kind " + std::to_string(c.wKind));
        // A new item for each case: a null note handle after a failed search then proves that
        // GetItem left it as it was.
        CVH_UT_Item found;
        EXPECT_EQ(note.GetItem(c.pszName, found, c.wKind), c.expected);
        // The found item carries its stored spelling, "Subject" for a search of "subject", so the
        // names are compared without case.
        if (c.expected == NOERROR)
            EXPECT_TRUE(found.GetFieldName().Equals(c.pszName, FALSE));
        else
            EXPECT_EQ(found.m_hNote, NULLHANDLE);
    }
    CVH_UT_Item subject;
    ASSERT_EQ(note.GetItem("subject", subject, VH_ITEMS_ANY), NOERROR);
    EXPECT_EQ(Native(subject.GetText(VH_ITEM_ALL_ENTRIES)), "Hello");
}

TEST_F(NoteWrapperTest, OpenKeepsTheFirstNoteUntilClose) {
    const NOTEID first = AddNote(m_hDb, {{"Subject", "one"}});
    const NOTEID second = AddNote(m_hDb, {{"Subject", "two"}});
    CVH_UT_Note note;
    ASSERT_EQ(note.Open(m_hDb, first, 0), NOERROR);
    // Taken while the note is open, because Close clears the ids and the reopening below needs
    // this one.
    const UNID unid = note.GetUNID();
    EXPECT_NE(unid.File.Innards[0] | unid.File.Innards[1], 0u);
    const NOTEHANDLE hFirst = note.GetNoteHandle();
    // A second Open on a held note returns NOERROR but opens nothing, so a caller who wants
    // another note has to call Close first and cannot tell from the status.
    EXPECT_EQ(note.Open(m_hDb, second, 0), NOERROR);
    EXPECT_EQ(note.GetNoteID(), first);
    EXPECT_EQ(note.GetNoteHandle(), hFirst);
    EXPECT_EQ(note.Open(m_hDb, UNID{}, 0), NOERROR) << "a universal id is held too";
    EXPECT_EQ(note.GetNoteHandle(), hFirst);

    ASSERT_EQ(note.Close(), NOERROR);
    EXPECT_EQ(note.GetNoteHandle(), NULLHANDLE);
    EXPECT_EQ(note.GetNoteID(), 0u);
    EXPECT_EQ(note.GetDbHandle(), NULLHANDLE);
    ASSERT_EQ(note.Open(m_hDb, unid, OPEN_SUMMARY), NOERROR) << "closed notes open again, by universal id";
    EXPECT_EQ(note.GetNoteID(), first);
    EXPECT_EQ(note.GetOpenFlags(), OPEN_SUMMARY);
    EXPECT_EQ(note.Close(), NOERROR);
    EXPECT_EQ(note.Close(), NOERROR) << "closing a closed note";

    CVH_UT_Note missing;
    // No note of this small database has this id. The failed Open hands on the API's status and
    // leaves the wrapper without a handle.
    EXPECT_EQ(missing.Open(m_hDb, NOTEID(0x7FFF0), 0), ERR_INVALID_NOTE);
    EXPECT_EQ(missing.GetNoteHandle(), NULLHANDLE);
}

TEST_F(NoteWrapperTest, ATakenOverNoteIsClosedOnlyWhenOwned) {
    const NOTEID id = AddNote(m_hDb, {{"Subject", "lent"}});
    NOTEHANDLE hLent = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(m_hDb, id, 0, &hLent), NOERROR);
    {
        // With FALSE as the last argument the handle stays the caller's: neither Close nor the
        // destructor closes the note, which the check after this block confirms.
        CVH_UT_Note borrowed(m_hDb, id, hLent, 0, FALSE);
        EXPECT_TRUE(borrowed.IsBorrowed());
        // The caller passes no universal id, so the wrapper has to get it from the note itself.
        EXPECT_NE(borrowed.GetUNID().Note.Innards[0] | borrowed.GetUNID().Note.Innards[1], 0u);
        EXPECT_EQ(borrowed.Close(), NOERROR);
        EXPECT_EQ(borrowed.GetNoteHandle(), hLent) << "the fields stay";
        EXPECT_EQ(borrowed.GetNoteID(), id);
    }
    EXPECT_TRUE(NSFItemIsPresent(hLent, "Subject", 0)) << "the lender's note is still open";
    {
        CVH_UT_Note owner(m_hDb, id, hLent, 0, TRUE);
        EXPECT_EQ(owner.Close(), NOERROR);
        EXPECT_EQ(owner.GetNoteHandle(), NULLHANDLE);
    }
    // A second close of the same handle fails, which shows that the owning wrapper really closed
    // the note.
    EXPECT_EQ(NSFNoteClose(hLent), ERR_NOTE_NOT_OPEN) << "the owner closed it";

    // Either handle missing is enough for the constructor to throw. The 5 is no open note; it just
    // makes the database handle the only null one of the first pair.
    for (auto [hDb, hNote] : {std::pair<DBHANDLE, NOTEHANDLE>{NULLHANDLE, 5}, {m_hDb, NULLHANDLE}}) {
        try {
            CVH_UT_Note note(hDb, id, hNote, 0, TRUE);
            ADD_FAILURE() << "no exception";
        } catch (const CVH_UT_Exception& e) {
            EXPECT_EQ(e.GetStatus(), VHERR_NOTE_NO_HANDLE);
        }
    }
}

TEST_F(NoteWrapperTest, AppendedItemsAreSavedAndFiledByType) {
    NOTEID id = 0;
    {
        CVH_UT_Note note;
        ASSERT_EQ(note.Create(m_hDb), NOERROR);
        const double numbers[] = {1, 2};
        CVH_UT_Item* pNumbers = new CVH_UT_Item(note.GetNoteHandle(), "Sizes", numbers, 2, ITEM_SUMMARY);
        // On success the note files this very pointer and owns it from then on, so the test must
        // not delete it. The item also gets its block id in the note here.
        ASSERT_EQ(note.AppendItem(pNumbers), NOERROR);
        EXPECT_EQ(note.m_numNumberFields, 1);
        EXPECT_EQ(note.m_pNumberFields[0], pNumbers);
        EXPECT_FALSE(ISNULLBLOCKID(pNumbers->m_bidItem));
        CVH_UT_String sTo("CN=X/O=Y");
        CVH_UT_String* texts[] = {&sTo};
        ASSERT_EQ(note.AppendItem(new CVH_UT_Item(note.GetNoteHandle(), "SendTo", texts, 1, 0)), NOERROR);
        TIMEDATE td{};
        OSCurrentTIMEDATE(&td);
        ASSERT_EQ(note.AppendItem(new CVH_UT_Item(note.GetNoteHandle(), "When", &td, 1, nullptr, 0, 0)),
                  NOERROR);
        // AppendItem files by type straight away; no LoadItems is needed to see the new items.
        EXPECT_EQ(CountsOf(note), (Counts{1, 1, 1, 0, 0, 0}));
        EXPECT_TRUE(note.IsItemPresent("sizes"));
        EXPECT_FALSE(note.IsItemPresent(""));
        EXPECT_EQ(note.GetNoteID(), 0u) << "a new note has no id until it is opened again";
        ASSERT_EQ(note.Update(0), NOERROR);
        // The wrapper's own id stays 0 even after Update, so the stored id is asked of the API for
        // the reopening below.
        NSFNoteGetInfo(note.GetNoteHandle(), _NOTE_ID, &id);
        EXPECT_EQ(note.AppendItem(nullptr), ERR_BAD_PARAM);
    } // the note deletes its filed items
    CVH_UT_Note saved;
    ASSERT_EQ(saved.Open(m_hDb, id, 0), NOERROR);
    ASSERT_EQ(saved.LoadItems(VH_ITEMS_ALL, ""), NOERROR);
    CVH_UT_Item sizes;
    ASSERT_EQ(saved.GetItem("Sizes", sizes, VH_ITEMS_NUMBER), NOERROR);
    // All entries are joined with a bar and numbers have six decimals, so 1 and 2 become
    // "1.000000|2.000000".
    EXPECT_EQ(Native(sizes.GetText(VH_ITEM_ALL_ENTRIES)), "1.000000|2.000000");
    CVH_UT_Item sendTo;
    ASSERT_EQ(saved.GetItem("SendTo", sendTo, VH_ITEMS_TEXT), NOERROR);
    EXPECT_EQ(Native(sendTo.GetText(0)), "CN=X/O=Y");

    CVH_UT_Note closed;
    const double dOne = 1;
    CVH_UT_Item* pLost = new CVH_UT_Item(NULLHANDLE, "X", &dOne, 1, 0);
    EXPECT_NE(closed.AppendItem(pLost), NOERROR) << "no note is open";
    EXPECT_EQ(closed.m_numNumberFields, 0);
    // A failed AppendItem does not take the item over, so the test frees it: first the value's
    // memory, whose handle is read from the item, then the item.
    OSMemFree(pLost->m_bidValue.pool);
    delete pLost;
}

TEST_F(NoteWrapperTest, DeleteItemAndDeleteMimePartRemoveFromTheNoteOnly) {
    NOTEHANDLE hNote = NewNote(m_hDb);
    NSFItemSetText(hNote, "Keep", "k", MAXWORD);
    AppendRaw(hNote, "Dup", TYPE_TEXT, "1");
    AppendRaw(hNote, "Dup", TYPE_TEXT, "2");
    AppendRaw(hNote, "Body", TYPE_MIME_PART, MimePart(0, 2, "", "H: 1\r\n", "one"));
    AppendRaw(hNote, "Body", TYPE_MIME_PART, MimePart(0, 2, "", "H: 2\r\n", "two"));
    const NOTEID id = Save(hNote);
    CVH_UT_Note note;
    ASSERT_EQ(note.Open(m_hDb, id, 0), NOERROR);
    ASSERT_EQ(note.LoadItems(VH_ITEMS_ALL, ""), NOERROR);
    ASSERT_EQ(note.m_numMimeFields, 2);
    ASSERT_EQ(note.m_numTextFields, 3);

    // The name matches without case and both Dup items go at once, while their two loaded objects
    // stay in the array, so the text count remains 3.
    EXPECT_EQ(note.DeleteItem("dup"), NOERROR);
    EXPECT_FALSE(note.IsItemPresent("Dup")) << "every item of the name";
    EXPECT_EQ(note.m_numTextFields, 3) << "loaded objects are not touched";
    EXPECT_EQ(ERR(note.DeleteItem("Dup")), ERR_ITEM_NOT_FOUND);

    // The index counts the loaded MIME parts from 0, so with two parts 2 is the first one out of
    // range.
    EXPECT_EQ(note.DeleteMimePart(2), VHERR_ITEM_NOT_FOUND);
    ASSERT_EQ(note.DeleteMimePart(0), NOERROR);
    EXPECT_EQ(note.m_numMimeFields, 2);
    // Deletions change just the open note until Update writes them; without it the second wrapper
    // would still read both parts.
    ASSERT_EQ(note.Update(0), NOERROR);
    CVH_UT_Note reread;
    ASSERT_EQ(reread.Open(m_hDb, id, 0), NOERROR);
    ASSERT_EQ(reread.LoadItems(VH_ITEMS_ALL, ""), NOERROR);
    ASSERT_EQ(reread.m_numMimeFields, 1);
    // Part 0 was "one", so "two" is left. The text is the body alone, without its "H: 2" header
    // line.
    EXPECT_EQ(Native(reread.m_pMimeFields[0]->GetText(VH_ITEM_ALL_ENTRIES)), "two");
    EXPECT_TRUE(reread.IsItemPresent("Keep"));
}

} // namespace

// Notes: identity, open and update with conflicts, deletion stubs, and saving into another database.
#include "store_fixture.h"
#include <cstring>
#include <string>
#include <tuple>
#include <vector>
#include <thread>

namespace {

using storetest::StoreTest;

class NoteTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        db_ = CreateDb("notes.nsf");
    }
    // A failed open is recorded but does not stop the test; the caller then gets NULLHANDLE.
    NOTEHANDLE Open(NOTEID id) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(db_, id, 0, &note), NOERROR);
        return note;
    }
    // MAXWORD in place of a length means that the text ends at its terminator. A failed ASSERT
    // leaves only this helper, not the test that called it.
    static void SetSubject(NOTEHANDLE note, const char* text) {
        ASSERT_EQ(NSFItemSetText(note, "Subject", text, MAXWORD), NOERROR);
    }
    DBHANDLE db_ = NULLHANDLE;
};

TEST_F(NoteTest, SavedNoteGetsIdUnidAndTimes) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_, &note), NOERROR);
    // Starts as 1, so the 0 expected below must come from the call.
    NOTEID id = 1;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    EXPECT_EQ(id, 0u) << "no id before the first save";
    SetSubject(note, "hello");
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(id & RRV_DELETED, 0u);
    ORIGINATORID oid{};
    WORD noteClass = 0;
    TIMEDATE created{}, modified{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteGetInfo(note, _NOTE_CLASS, &noteClass);
    NSFNoteGetInfo(note, _NOTE_ADDED_TO_FILE, &created);
    NSFNoteGetInfo(note, _NOTE_MODIFIED, &modified);
    EXPECT_EQ(noteClass, NOTE_CLASS_DOCUMENT);
    // The sequence number counts saves: 1 here, and 2 when the note is opened again after the
    // second save.
    EXPECT_EQ(oid.Sequence, 1u);
    EXPECT_EQ(TimeDateCompare(&created, &modified), 0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR) << "a second save of the same handle is no conflict";
    ASSERT_EQ(NSFNoteClose(note), NOERROR);
    EXPECT_EQ(NSFNoteClose(note), ERR_NOTE_NOT_OPEN);

    // A UNID is the OID without its sequence number and time, so the OID read before the second
    // save still finds the note.
    UNID unid{oid.File, oid.Note};
    NOTEHANDLE byUnid = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpenByUNID(db_, &unid, 0, &byUnid), NOERROR);
    NOTEID again = 0;
    ORIGINATORID oid2{};
    NSFNoteGetInfo(byUnid, _NOTE_ID, &again);
    NSFNoteGetInfo(byUnid, _NOTE_OID, &oid2);
    EXPECT_EQ(again, id);
    EXPECT_EQ(oid2.Sequence, 2u);
    TIMEDATE modified2{};
    NSFNoteGetInfo(byUnid, _NOTE_MODIFIED, &modified2);
    EXPECT_GT(TimeDateCompare(&modified2, &modified), 0) << "each save moves the modified time on";
    char text[32];
    // The item was stored as "Subject"; item names match whatever their case.
    NSFItemGetText(byUnid, "SUBJECT", text, sizeof text);
    EXPECT_STREQ(text, "hello");
    NSFNoteClose(byUnid);
}

// Every item in order, as (flags, name, value with its type word).
using ItemList = std::vector<std::tuple<WORD, std::string, std::string>>;

// Gathers the items through a callback. The lambda captures nothing, since it must convert to a
// plain function pointer, so the list reaches it through the context argument. Name and value come
// with lengths and are copied by them; returning NOERROR keeps the scan going.
ItemList ItemsOf(NOTEHANDLE note) {
    ItemList items;
    NSFItemScan(
        note,
        [](WORD, WORD flags, char* name, WORD nameLength, void* value, DWORD valueLength,
           void* context) -> STATUS {
            static_cast<ItemList*>(context)->emplace_back(
                flags, std::string(name, nameLength),
                std::string(static_cast<const char*>(value), valueLength));
            return NOERROR;
        },
        &items);
    return items;
}

// Edits of an opened note, each followed by a save: the stored note holds the items as the handle does.
struct EditCase {
    // Also serves as the test's name, so it must be unique and made of letters and digits.
    const char* what;
    // A plain function pointer: the edits can't capture anything and work on the handle alone.
    void (*edit)(NOTEHANDLE note);
};

// NoteTest already brings the gtest base class, so only the parameter interface is added;
// TestWithParam would bring that base in twice.
class NoteEditTest : public NoteTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(NoteEditTest, TheStoredNoteHoldsTheItemsOfTheHandle) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db_, &note), NOERROR);
    // Four items, so that the edits can strike the first, a middle one and the last.
    for (const char* name : {"A", "B", "C", "D"}) {
        ASSERT_EQ(NSFItemSetText(note, name, (std::string(name) + " value").c_str(), MAXWORD), NOERROR);
    }
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    note = Open(id);
    // Twice on one handle: after the first save the handle knows what the store holds.
    for (int round = 0; round < 2; ++round) {
        // In the second round the same edit meets its own result: "Deleted" finds no B any more,
        // and "Appended" adds a second E.
        GetParam().edit(note);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR) << round;
        // The fresh handle shows what was stored and is compared with the edited handle, so no
        // case needs a list of expected items.
        NOTEHANDLE stored = Open(id);
        EXPECT_EQ(ItemsOf(stored), ItemsOf(note)) << round;
        NSFNoteClose(stored);
    }
    NSFNoteClose(note);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, NoteEditTest,
    ::testing::Values(
        EditCase{"Nothing", [](NOTEHANDLE) {}},
        EditCase{"NewValue", [](NOTEHANDLE n) { NSFItemSetText(n, "B", "another B", MAXWORD); }},
        EditCase{"SameValueAgain", [](NOTEHANDLE n) { NSFItemSetText(n, "C", "C value", MAXWORD); }},
        EditCase{"NewFlags",
                 [](NOTEHANDLE n) {
                     BLOCKID item{}, value{};
                     WORD type = 0;
                     DWORD length = 0;
                     ASSERT_EQ(NSFItemInfo(n, "A", 1, &item, &type, &value, &length), NOERROR);
                     // The value is copied out before the item is deleted, as its block belongs to
                     // the item.
                     std::string text(OSLockBlock(const char, value), length);
                     OSUnlockBlock(value);
                     NSFItemDelete(n, "A", 1);
                     // The value read starts with its type word, which the append takes
                     // separately. For "A value" the length is 9, and 7 bytes from offset 2 are
                     // appended.
                     NSFItemAppend(n, ITEM_SUMMARY, "A", 1, type, text.data() + 2, length - 2);
                 }},
        EditCase{"Deleted", [](NOTEHANDLE n) { NSFItemDelete(n, "B", 1); }},
        EditCase{"LastDeleted", [](NOTEHANDLE n) { NSFItemDelete(n, "D", 1); }},
        EditCase{"Appended", [](NOTEHANDLE n) { NSFItemAppend(n, 0, "E", 1, TYPE_TEXT, "e", 1); }},
        EditCase{"MovedToTheEnd",
                 [](NOTEHANDLE n) {
                     // The value stays the same but the order becomes B, C, D, A, so the order has
                     // to be stored as well.
                     NSFItemDelete(n, "A", 1);
                     NSFItemAppend(n, 0, "A", 1, TYPE_TEXT, "A value", 7);
                 }},
        EditCase{"WrittenInPlace",
                 [](NOTEHANDLE n) {
                     BLOCKID value{};
                     WORD type = 0;
                     DWORD length = 0;
                     ASSERT_EQ(NSFItemInfo(n, "C", 1, nullptr, &type, &value, &length), NOERROR);
                     char* text = OSLockBlock(char, value);
                     // Offset 2 is the first character after the type word. The first round makes
                     // "x value" and the second "y value", so each changes a byte but not the
                     // length. No item call announces the change; the save has to pick it up by
                     // itself.
                     text[2] = text[2] == 'x' ? 'y' : 'x';
                     OSUnlockBlock(value);
                 }}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.what); });

TEST_F(NoteTest, OpenFailuresAreTold) {
    // Starts off nonzero to show that a failed open resets the handle.
    NOTEHANDLE note = 0x1234;
    EXPECT_EQ(NSFNoteOpen(db_, 4, 0, &note), ERR_INVALID_NOTE);
    EXPECT_EQ(note, NULLHANDLE);
    EXPECT_EQ(NSFNoteOpen(db_, 0, 0, &note), ERR_INVALID_NOTE);
    UNID unid{{{1, 2}}, {{3, 4}}};
    EXPECT_EQ(NSFNoteOpenByUNID(db_, &unid, 0, &note), ERR_INVALID_NOTE);
    // An unknown database handle and an unknown note handle have different errors.
    EXPECT_EQ(NSFNoteOpen(0x99, 4, 0, &note), ERR_BAD_HANDLE);
    EXPECT_EQ(NSFNoteUpdate(0x99, 0), ERR_NOTE_NOT_OPEN);
}

TEST_F(NoteTest, ConcurrentChangeIsAConflictUnlessForced) {
    NOTEID id = AddNote(db_, {{"Subject", "first"}});
    NOTEHANDLE a = Open(id);
    // Both handles start from the same stored state, so the save through a makes b out of date.
    NOTEHANDLE b = Open(id);
    SetSubject(a, "by a");
    ASSERT_EQ(NSFNoteUpdate(a, 0), NOERROR);
    SetSubject(b, "by b");
    EXPECT_EQ(NSFNoteUpdate(b, 0), ERR_CONFLICT);
    // UPDATE_NOCOMMIT does not get round the conflict check; only UPDATE_FORCE does.
    EXPECT_EQ(NSFNoteUpdate(b, UPDATE_NOCOMMIT), ERR_CONFLICT);
    EXPECT_EQ(Text(db_, id, "Subject"), "by a") << "a refused update writes nothing";
    ASSERT_EQ(NSFNoteUpdate(b, UPDATE_FORCE), NOERROR);
    EXPECT_EQ(Text(db_, id, "Subject"), "by b");
    SetSubject(b, "by b again");
    EXPECT_EQ(NSFNoteUpdate(b, 0), NOERROR) << "after its own save the handle is current";
    NSFNoteClose(a);
    NSFNoteClose(b);
}

TEST_F(NoteTest, DeletedNoteLeavesAStub) {
    NOTEID id = AddNote(db_, {{"Subject", "doomed"}});
    // Opened before the deletion, to try a save through a handle whose note has since gone.
    NOTEHANDLE open = Open(id);
    ASSERT_EQ(NSFNoteDelete(db_, id, 0), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteOpen(db_, id, 0, &note), ERR_NOTE_DELETED);
    // Force overrides a conflict, but it does not bring back a deleted note.
    EXPECT_EQ(NSFNoteUpdate(open, UPDATE_FORCE), ERR_NOTE_DELETED);
    EXPECT_EQ(ERR(NSFNoteDelete(db_, id, 0)), ERR_NOTE_DELETED);
    // An id that was never given out is invalid, whereas a deleted one is still known by its stub.
    EXPECT_EQ(NSFNoteDelete(db_, id + 4, 0), ERR_INVALID_NOTE);
    NSFNoteClose(open);
}

TEST_F(NoteTest, ACopyWhoseNoteWasDeletedIsStoredAgainUnderItsUnid) {
    NOTEID id = AddNote(db_, {{"Subject", "doomed"}});
    AddNote(db_, {{"Subject", "other"}});
    NOTEHANDLE original = Open(id);
    NOTEHANDLE open = NULLHANDLE;
    // The copy keeps the UNID but is not tied to the stored note, unlike the opened handle in the
    // test above, whose save fails with ERR_NOTE_DELETED.
    ASSERT_EQ(NSFNoteCopy(original, &open), NOERROR);
    NSFNoteClose(original);
    ORIGINATORID oid{};
    NSFNoteGetInfo(open, _NOTE_OID, &oid);
    ASSERT_EQ(NSFNoteDelete(db_, id, 0), NOERROR);
    NSFItemSetText(open, "Subject", "again", MAXWORD);
    // Needs no UPDATE_FORCE although a stub holds the UNID. The note gets a new id, and the old id
    // turns from deleted to invalid.
    ASSERT_EQ(NSFNoteUpdate(open, 0), NOERROR);
    NOTEID again = 0;
    NSFNoteGetInfo(open, _NOTE_ID, &again);
    NSFNoteClose(open);
    EXPECT_NE(again, id);
    UNID unid{oid.File, oid.Note};
    NOTEID byUnid = 0;
    // The UNID must now lead to the new note and no longer to the stub.
    ASSERT_EQ(NSFDbGetNoteInfoByUNID(db_, &unid, &byUnid, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(byUnid, again);
    NOTEHANDLE note = NULLHANDLE;
    EXPECT_EQ(NSFNoteOpen(db_, id, 0, &note), ERR_INVALID_NOTE); // the stub is replaced
    ASSERT_EQ(NSFNoteOpen(db_, again, 0, &note), NOERROR);
    char subject[16] = {};
    NSFItemGetText(note, "Subject", subject, sizeof subject);
    EXPECT_STREQ(subject, "again");
    NSFNoteClose(note);
}

TEST_F(NoteTest, NewOidAndDatabaseSaveACopyIntoAnotherDatabase) {
    DBHANDLE mailbox = CreateDb("mail.box");
    NOTEID original = AddNote(db_, {{"Subject", "memo"}});
    NOTEHANDLE note = Open(original);
    ORIGINATORID oid{};
    // The new OID gives the copy an identity of its own; without it the copy would carry the
    // original's UNID into the mailbox.
    ASSERT_EQ(NSFDbGenerateOID(mailbox, &oid), NOERROR);
    NOTEID zero = 0;
    NSFNoteSetInfo(note, _NOTE_OID, &oid);
    NSFNoteSetInfo(note, _NOTE_DB, &mailbox);
    NSFNoteSetInfo(note, _NOTE_ID, &zero);
    // Even without a commit, the note must at once be found and read through the database handle.
    ASSERT_EQ(NSFNoteUpdate(note, UPDATE_NOCOMMIT), NOERROR);
    NOTEID deposited = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &deposited);
    NSFNoteClose(note);

    NOTEID byUnid = 0;
    UNID unid{oid.File, oid.Note};
    // Found under the generated UNID, which shows that the save used the OID set on the handle.
    ASSERT_EQ(NSFDbGetNoteInfoByUNID(mailbox, &unid, &byUnid, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(byUnid, deposited);
    EXPECT_EQ(Text(mailbox, deposited, "Subject"), "memo");
    EXPECT_EQ(Text(db_, original, "Subject"), "memo") << "the source note stays";
}

TEST_F(NoteTest, SavingWithoutIdButAKnownUnidWritesOverThatNote) {
    NOTEID id = AddNote(db_, {{"Subject", "one"}});
    NOTEHANDLE note = Open(id);
    NOTEID zero = 0;
    // Only the id is cleared. The OID stays, so the save finds the stored note by its UNID and
    // returns its old id.
    NSFNoteSetInfo(note, _NOTE_ID, &zero);
    SetSubject(note, "two");
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID saved = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &saved);
    NSFNoteClose(note);
    EXPECT_EQ(saved, id);
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db_, NOTE_CLASS_ALL, TIMEDATE{}, nullptr, &table), NOERROR);
    // One entry proves that the save made no second note.
    EXPECT_EQ(IDEntries(table), 1u);
    IDDestroyTable(table);
    EXPECT_EQ(Text(db_, id, "Subject"), "two");
}

TEST_F(NoteTest, ClosedDatabaseHandleFailsTheUpdateOfItsNotes) {
    DBHANDLE other = NULLHANDLE;
    // A second handle to the same database. The note belongs to this one, so its update fails once
    // it is closed, even though db_ is still open.
    ASSERT_EQ(NSFDbReopen(db_, &other), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(other, &note), NOERROR);
    ASSERT_EQ(NSFDbClose(other), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_BAD_HANDLE);
    // The note handle outlives its database handle and still has to be closed.
    NSFNoteClose(note);
}

TEST_F(NoteTest, ThreadsWithHandlesOfTheirOwnWriteOneDatabase) {
    constexpr int kThreads = 4, kEach = 40;
    std::vector<std::thread> threads;
    // Sized before the threads start and never grown. Each thread writes its own element only, so
    // no lock is needed.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &failures] {
            DBHANDLE own = NULLHANDLE;
            if (NSFDbReopen(db_, &own) != NOERROR) {
                // Without a handle none of this thread's notes can be written, so all 40 count as
                // failed.
                failures[t] = kEach;
                return;
            }
            for (int i = 0; i < kEach; ++i) {
                NOTEHANDLE note = NULLHANDLE;
                // The three calls stop at the first failure, so a round counts at most one.
                bool ok = NSFNoteCreate(own, &note) == NOERROR &&
                          NSFItemSetText(note, "Writer", std::to_string(t).c_str(), MAXWORD) == NOERROR &&
                          NSFNoteUpdate(note, 0) == NOERROR;
                failures[t] += ok ? 0 : 1;
                NSFNoteClose(note);
            }
            NSFDbClose(own);
        });
    }
    // The counters may be read only after all the threads have been joined.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    DHANDLE table = NULLHANDLE;
    ASSERT_EQ(NSFDbGetModifiedNoteTable(db_, NOTE_CLASS_DOCUMENT, TIMEDATE{}, nullptr, &table), NOERROR);
    // 4 threads with 40 notes each must leave 160; a lost or overwritten note would make the count
    // smaller.
    EXPECT_EQ(IDEntries(table), static_cast<DWORD>(kThreads * kEach));
    IDDestroyTable(table);
}

TEST_F(NoteTest, TheDefaultFormIsFoundByItsSpecialId) {
    NOTEID none = 0;
    EXPECT_EQ(NSFDbGetSpecialNoteID(db_, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, &none), ERR_SPECIAL_ID);
    AddNote(db_, {{"$TITLE", "Memo"}}, NOTE_CLASS_FORM);
    EXPECT_EQ(NSFDbGetSpecialNoteID(db_, SPECIAL_ID_NOTE | NOTE_CLASS_FORM, &none), ERR_SPECIAL_ID)
        << "a form is no default form";
    // A default view stands beside the default form, so the lookup must go by class and not just
    // by the default flag.
    NOTEID view = AddNote(db_, {{"$TITLE", "All"}}, NOTE_CLASS_VIEW | NOTE_CLASS_DEFAULT);
    NOTEID form = AddNote(db_, {{"$TITLE", "Document"}}, NOTE_CLASS_FORM | NOTE_CLASS_DEFAULT);
    NOTEID found = 0;
    ASSERT_EQ(NSFDbGetSpecialNoteID(db_, 0x8004, &found), NOERROR);
    EXPECT_EQ(found, form);
    ASSERT_EQ(NSFDbGetSpecialNoteID(db_, SPECIAL_ID_NOTE | NOTE_CLASS_VIEW, &found), NOERROR);
    EXPECT_EQ(found, view);
    // A note class without SPECIAL_ID_NOTE is a bad parameter, not a lookup that finds nothing.
    EXPECT_EQ(NSFDbGetSpecialNoteID(db_, NOTE_CLASS_FORM, &found), ERR_BAD_PARAM);
    // The default form is still a form.
    NOTEID byName = 0;
    // Searching by name with NOTE_CLASS_FORM must also match a note stored with the default flag
    // added to its class.
    ASSERT_EQ(NIFFindDesignNote(db_, "Document", NOTE_CLASS_FORM, &byName), NOERROR);
    EXPECT_EQ(byName, form);
    ASSERT_EQ(NSFNoteDelete(db_, form, 0), NOERROR);
    // The lookup must not return the id of a deleted note, so the database is back to having no
    // default form.
    EXPECT_EQ(NSFDbGetSpecialNoteID(db_, 0x8004, &found), ERR_SPECIAL_ID) << "deleted";
}

} // namespace

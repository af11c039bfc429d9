// The tests' search helpers: the first document a formula selects, and what it gives when none does;
// the walk over every live document.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "notesrt/notesrt.h"
#include "testsupport/nsf_search.h"
#include "testsupport/temp_instance.h"

namespace {

// A note of the class and form saved in the open database; its note id.
NOTEID Save(DBHANDLE hDb, WORD wClass, const char* pszForm) {
    NOTEHANDLE hNote = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
    NSFNoteSetInfo(hNote, _NOTE_CLASS, &wClass);
    NSFItemSetText(hNote, "Form", pszForm, MAXWORD);
    EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    NOTEID id = 0;
    // Read after the update, as a new note gets its id when it is first stored.
    NSFNoteGetInfo(hNote, _NOTE_ID, &id);
    NSFNoteClose(hNote);
    return id;
}

TEST(FirstSelected, TheFirstDocumentTheFormulaSelectsOrNone) {
    // Declared first, so the runtime it starts outlives the database calls below.
    testsupport::TempInstance instance;
    ASSERT_EQ(NSFDbCreate("docs.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("docs.nsf", &hDb), NOERROR);
    auto save = [&](WORD wClass, const char* pszForm) { return Save(hDb, wClass, pszForm); };
    // Saved first and with the same Form, so a search that counted design notes would give this id
    // instead of memo.
    save(NOTE_CLASS_FORM, "Memo"); // no document
    const NOTEID memo = save(NOTE_CLASS_DOCUMENT, "Memo");
    save(NOTE_CLASS_DOCUMENT, "Memo");
    const NOTEID other = save(NOTE_CLASS_DOCUMENT, "Other");

    // Starts at a value other than NOERROR, so the check below shows that the call wrote it.
    STATUS status = 1;
    EXPECT_EQ(testsupport::FirstSelected(hDb, "SELECT Form = \"Memo\"", &status), memo);
    EXPECT_EQ(status, NOERROR);
    EXPECT_EQ(testsupport::FirstSelected(hDb, "SELECT Form = \"Other\""), other);
    EXPECT_EQ(testsupport::FirstSelected(hDb, ""), memo) << "every document";
    EXPECT_EQ(testsupport::FirstSelected(hDb, "SELECT Form = \"None\"", &status), 0u);
    EXPECT_EQ(status, NOERROR);
    // No match and a broken formula both give 0; the status tells them apart.
    EXPECT_EQ(testsupport::FirstSelected(hDb, "SELECT (", &status), 0u);
    EXPECT_NE(status, NOERROR) << "a formula that does not compile";
    NSFDbClose(hDb);

    // The search by file name does not depend on the handle closed above.
    EXPECT_EQ(testsupport::FirstSelectedIn("docs.nsf", "SELECT Form = \"Other\""), other);
    EXPECT_EQ(testsupport::FirstSelectedIn("missing.nsf", "", &status), 0u);
    EXPECT_NE(status, NOERROR);
}

// Each live document once, in note id order, open for the visit: no design note, no deletion
// stub; the walk stops where the visit says so, and a database it cannot read gives the error.
TEST(ForEachDocument, VisitsEachLiveDocumentOpenUntilTheVisitStops) {
    testsupport::TempInstance instance;
    ASSERT_EQ(NSFDbCreate("docs.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("docs.nsf", &hDb), NOERROR);
    // The view comes before the documents and the removed note between them, so a walk that
    // counted either would change the list compared below.
    Save(hDb, NOTE_CLASS_VIEW, "View");
    const NOTEID first = Save(hDb, NOTE_CLASS_DOCUMENT, "First");
    const NOTEID removed = Save(hDb, NOTE_CLASS_DOCUMENT, "Removed");
    const NOTEID last = Save(hDb, NOTE_CLASS_DOCUMENT, "Last");
    ASSERT_EQ(NSFNoteDelete(hDb, removed, 0), NOERROR);

    using Seen = std::vector<std::pair<NOTEID, std::string>>;
    Seen seen;
    auto visit = [&](NOTEHANDLE hNote, NOTEID id) {
        char szForm[32] = {};
        // NSFItemGetText returns the length, which sizes the string; the forms saved here fit well
        // within the 32 bytes.
        seen.emplace_back(id, std::string(szForm, NSFItemGetText(hNote, "Form", szForm, sizeof szForm)));
        NOTEID opened = 0;
        NSFNoteGetInfo(hNote, _NOTE_ID, &opened);
        EXPECT_EQ(opened, id) << "the note given is the one of the id";
        return true;
    };
    EXPECT_EQ(testsupport::ForEachDocument(hDb, visit), NOERROR);
    EXPECT_EQ(seen, (Seen{{first, "First"}, {last, "Last"}}));

    seen.clear();
    // visit records the note and returns true; the negation turns that into a stop, so one entry
    // is left, and stopping is not an error.
    EXPECT_EQ(
        testsupport::ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID id) { return !visit(hNote, id); }),
        NOERROR);
    EXPECT_EQ(seen, (Seen{{first, "First"}})) << "stopped after the first";

    // The visit may change and save the note it is given.
    EXPECT_EQ(testsupport::ForEachDocument(hDb,
                                           [](NOTEHANDLE hNote, NOTEID) {
                                               NSFItemSetText(hNote, "Seen", "yes", MAXWORD);
                                               EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
                                               return true;
                                           }),
              NOERROR);
    // A second walk counts the marks, which shows that the updates were stored: first and last
    // make 2.
    size_t nMarked = 0;
    testsupport::ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID) {
        nMarked += NSFItemIsPresent(hNote, "Seen", 4) ? 1 : 0;
        return true;
    });
    EXPECT_EQ(nMarked, 2u);
    NSFDbClose(hDb);

    size_t nVisits = 0;
    // With no database the error must come without a visit, so the counter stays 0.
    EXPECT_NE(testsupport::ForEachDocument(NULLHANDLE,
                                           [&](NOTEHANDLE, NOTEID) {
                                               ++nVisits;
                                               return true;
                                           }),
              NOERROR);
    EXPECT_EQ(nVisits, 0u);
}

// The first document whose item holds exactly the one text, with the items asked for (an absent one
// empty); a text list or another text does not count.
TEST(DocumentWith, TheFirstDocumentWhoseItemHoldsTheTextWithItsItems) {
    testsupport::TempInstance instance;
    ASSERT_EQ(NSFDbCreate("docs.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("docs.nsf", &hDb), NOERROR);
    // Appending to Subject turns the single text into a list. Kinds is a list of "a" and the
    // subject, so for hello the expected texts are "a" and "hello".
    auto save = [&](const char* pszSubject, std::vector<const char*> more) {
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        NSFItemSetText(hNote, "Subject", pszSubject, MAXWORD);
        for (const char* pszEntry : more)
            NSFItemAppendTextList(hNote, "Subject", pszEntry, MAXWORD, TRUE);
        NSFItemCreateTextList(hNote, "Kinds", "a", MAXWORD);
        NSFItemAppendTextList(hNote, "Kinds", pszSubject, MAXWORD, TRUE);
        EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(hNote, _NOTE_ID, &id);
        NSFNoteClose(hNote);
        return id;
    };
    // Two near misses come first: a list that begins with hello, then another text. The third
    // document is the match, and the fourth, equal to it, shows that the first one is taken.
    save("hello", {"more"});
    save("other", {});
    const NOTEID hello = save("hello", {});
    save("hello", {});
    NSFDbClose(hDb);

    NOTEID found = 0;
    // The result holds the searched item as well as the ones asked for; Absent is listed with no
    // texts.
    EXPECT_EQ(testsupport::DocumentWith("docs.nsf", "Subject", "hello", {"Kinds", "Absent"}, &found),
              (testsupport::NoteTexts{{"Subject", {"hello"}}, {"Kinds", {"a", "hello"}}, {"Absent", {}}}));
    EXPECT_EQ(found, hello);
    // No match and a missing database look the same to the caller: an empty result.
    EXPECT_EQ(testsupport::DocumentWith("docs.nsf", "Subject", "none", {}), testsupport::NoteTexts{});
    EXPECT_EQ(testsupport::DocumentWith("missing.nsf", "Subject", "hello", {}), testsupport::NoteTexts{});
}

} // namespace

// The tests' search helper: the first document a formula selects, and what it gives when none does.
#include <gtest/gtest.h>

#include "notesrt/notesrt.h"
#include "testsupport/nsf_search.h"
#include "testsupport/temp_instance.h"

namespace {

TEST(FirstSelected, TheFirstDocumentTheFormulaSelectsOrNone) {
    testsupport::TempInstance instance;
    ASSERT_EQ(NSFDbCreate("docs.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("docs.nsf", &hDb), NOERROR);
    auto save = [&](WORD wClass, const char* pszForm) {
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        NSFNoteSetInfo(hNote, _NOTE_CLASS, &wClass);
        NSFItemSetText(hNote, "Form", pszForm, MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(hNote, _NOTE_ID, &id);
        NSFNoteClose(hNote);
        return id;
    };
    save(NOTE_CLASS_FORM, "Memo"); // no document
    const NOTEID memo = save(NOTE_CLASS_DOCUMENT, "Memo");
    save(NOTE_CLASS_DOCUMENT, "Memo");
    const NOTEID other = save(NOTE_CLASS_DOCUMENT, "Other");

    STATUS status = 1;
    EXPECT_EQ(testsupport::FirstSelected(hDb, "SELECT Form = \"Memo\"", &status), memo);
    EXPECT_EQ(status, NOERROR);
    EXPECT_EQ(testsupport::FirstSelected(hDb, "SELECT Form = \"Other\""), other);
    EXPECT_EQ(testsupport::FirstSelected(hDb, ""), memo) << "every document";
    EXPECT_EQ(testsupport::FirstSelected(hDb, "SELECT Form = \"None\"", &status), 0u);
    EXPECT_EQ(status, NOERROR);
    EXPECT_EQ(testsupport::FirstSelected(hDb, "SELECT (", &status), 0u);
    EXPECT_NE(status, NOERROR) << "a formula that does not compile";
    NSFDbClose(hDb);

    EXPECT_EQ(testsupport::FirstSelectedIn("docs.nsf", "SELECT Form = \"Other\""), other);
    EXPECT_EQ(testsupport::FirstSelectedIn("missing.nsf", "", &status), 0u);
    EXPECT_NE(status, NOERROR);
}

} // namespace

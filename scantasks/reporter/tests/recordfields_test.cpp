// The anti-spam log items of one document read into the record table and cleared again.
#include <gtest/gtest.h>

#include "scantasks/reporter/CVH_RP_RecordFields.h"
#include "base/store/CVH_UT_Note.h"
#include "notesrt/notesrt.h"
#include "tests/fixtures/nsf_fixture.h"

namespace {

// Checks the table that carries one log document's items from the note into a spam record.
// AddSpamLog stores a document with text, list, number and time items, Extract reads them into the
// table's fields, and SpamRecord and ActionLetter hand them on. One table serves several documents
// in turn, with Clear called between them, so values left over from one document would show up in
// the next.
class RPRecordFieldsTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        nsftest::NsfTest::SetUp();
        m_hDb = CreateDb(DataDir() + "/zbxlog.nsf");
    }
    // A spam log document as the anti-spam check writes it, and an item LG_SourceAddress.
    NOTEID AddSpamLog(bool bUnprocessed, bool bRules) {
        NOTEHANDLE hNote = NewNote(m_hDb);
        NSFItemSetText(hNote, "LG_ServerName", "CN=Srv1/O=Org1", MAXWORD);
        NSFItemSetText(hNote, "LG_ActionTaken", "Q", MAXWORD);
        // The first recipient creates the list item and the second is appended to it, which gives
        // Extract a real list to join.
        NSFItemCreateTextList(hNote, "LG_Recipients", "a@example.org", MAXWORD);
        NSFItemAppendTextList(hNote, "LG_Recipients", "b@example.org", MAXWORD, TRUE);
        NSFItemSetText(hNote, "LG_SourceAddress", "192.0.2.7", MAXWORD);
        const double dScore = 9.25;
        NSFItemSetNumber(hNote, "LG_SpamScore", &dScore);
        TIMEDATE td;
        OSCurrentTIMEDATE(&td);
        NSFItemSetTime(hNote, "LG_DateTime", &td);
        // Without rules the item is absent, not empty, so rules seen after reading such a document
        // could only come from an earlier one.
        if (bRules) {
            NSFItemCreateTextList(hNote, "LG_AbbreviatedRules", "2 rules", MAXWORD);
            NSFItemAppendTextList(hNote, "LG_AbbreviatedRules", "R1", MAXWORD, TRUE);
        }
        if (bUnprocessed)
            NSFItemSetText(hNote, "UnprocessedRecord", "(LogEntry)", MAXWORD);
        NOTEID id = Save(hNote);
        NSFNoteClose(hNote);
        Forget(hNote);
        return id;
    }

    DBHANDLE m_hDb = NULLHANDLE;
};

TEST_F(RPRecordFieldsTest, ReadsEveryItemByTypeAndTheRecipientsListAsOneText) {
    NOTEID id = AddSpamLog(true, true);
    CVH_RP_RecordFields fields(2);
    ASSERT_EQ(fields.Fields().size(), 10u);
    CVH_UT_Note note;
    ASSERT_EQ(note.Open(m_hDb, id, 0), NOERROR);
    ASSERT_EQ(fields.Extract(note), NOERROR);
    EXPECT_EQ(fields.ActionLetter(), CVH_UT_String("Q"));
    CVH_RP_SpamRecord record = fields.SpamRecord();
    ASSERT_TRUE(record.strRecipients);
    // The two list entries become one text with "|" between them, while the rules below stay
    // separate entries.
    EXPECT_EQ(*record.strRecipients, CVH_UT_String("a@example.org|b@example.org"));
    ASSERT_TRUE(record.strSourceAddress);
    EXPECT_EQ(*record.strSourceAddress, CVH_UT_String("192.0.2.7"));
    // 9.25 has an exact binary form, so comparing with == is sound.
    EXPECT_EQ(record.dScore, 9.25);
    ASSERT_EQ(record.rules.size(), 2u);
    EXPECT_EQ(record.rules[1], CVH_UT_String("R1"));
    // The stored time is the moment of the test, so no fixed value can be expected. Joining both
    // halves with OR gives nonzero as soon as either was filled.
    EXPECT_NE(fields.Find(RP_LG_DATETIME)->td.Innards[0] | fields.Find(RP_LG_DATETIME)->td.Innards[1], 0u);
    EXPECT_FALSE(fields.Find(RP_LG_SUBJECT)->text); // absent items stay cleared
}

TEST_F(RPRecordFieldsTest, ClearingLeavesNothingForTheNextDocument) {
    NOTEID idFull = AddSpamLog(true, true);
    NOTEID idBare = AddSpamLog(true, false);
    CVH_RP_RecordFields fields(2);
    {
        // The block ends the first note's life before the table is cleared and used for the second
        // document.
        CVH_UT_Note note;
        ASSERT_EQ(note.Open(m_hDb, idFull, 0), NOERROR);
        fields.Extract(note);
    }
    fields.Clear();
    for (const auto& field : fields.Fields()) {
        EXPECT_FALSE(field.text) << field.pszName;
        EXPECT_FALSE(field.list) << field.pszName;
        EXPECT_EQ(field.dNumber, 0) << field.pszName;
    }
    CVH_UT_Note note;
    ASSERT_EQ(note.Open(m_hDb, idBare, 0), NOERROR);
    // This document has no rules item, so Extract has nothing to overwrite old rules with; they
    // are gone only because Clear removed them.
    fields.Extract(note);
    EXPECT_TRUE(fields.SpamRecord().rules.empty());
    // Clearing must also cope with a rules list that is already empty.
    fields.Clear();
    EXPECT_TRUE(fields.SpamRecord().rules.empty());
}

TEST_F(RPRecordFieldsTest, ADocumentAlreadyReportedAndAnotherProductReadNothing) {
    NOTEID id = AddSpamLog(false, true);
    CVH_RP_RecordFields fields(2);
    CVH_UT_Note note;
    ASSERT_EQ(note.Open(m_hDb, id, 0), NOERROR);
    // A document without UnprocessedRecord is skipped with NOERROR, so the status does not tell
    // whether anything was read. The empty action letter and the missing recipients do.
    EXPECT_EQ(fields.Extract(note), NOERROR);
    EXPECT_TRUE(fields.ActionLetter().IsEmpty());
    EXPECT_FALSE(fields.SpamRecord().strRecipients);

    // Product 1 gets a table with no fields, where product 2 gets ten.
    CVH_RP_RecordFields antivirus(1);
    EXPECT_TRUE(antivirus.Fields().empty());
}

} // namespace

// Marking anti-spam log documents reported: at once on an unmanaged server, only after the event
// was handed on on a managed one; one console line per change of the sends' health.
#include <gtest/gtest.h>

#include "scantasks/reporter/CVH_RP_Notify.h"
#include "base/store/CVH_UT_Note.h"
#include "notesrt/notesrt.h"
#include "tests/fixtures/nsf_fixture.h"

namespace {

// Runs NotifySpamRecord on one stored log document and checks what reached the database. Notify
// opens the document, loads its items and passes a send function that counts its calls and returns
// a chosen result. Saved then opens the document again, so the tests judge the stored state and
// not the note in memory. The send health is checked by itself, without a database.
class RPNotifyTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        nsftest::NsfTest::SetUp();
        m_hDb = CreateDb(DataDir() + "/zbxlog.nsf");
        m_Id = AddNote(m_hDb, {{"LG_ActionTaken", "Q"}, {"UnprocessedRecord", "(LogEntry)"}});
    }
    // Whether the saved document is still unprocessed, and its Form.
    std::pair<bool, std::string> Saved() {
        CVH_UT_Note note;
        EXPECT_EQ(note.Open(m_hDb, m_Id, 0), NOERROR);
        note.LoadItems(VH_ITEMS_ALL, CVH_UT_String());
        CVH_UT_Item form;
        std::string strForm;
        // A missing Form leaves the text empty, so a waiting document shows as (true, "") and a
        // reported one as (false, "LogEntry").
        if (note.GetItem(CVH_UT_String("Form"), form, VH_ITEMS_TEXT) == NOERROR)
            strForm = nsftest::Native(form.GetText(0));
        return {note.IsItemPresent(CVH_UT_String("UnprocessedRecord")) != FALSE, strForm};
    }
    // A send result of 0 means the event was handed on. The counter is only incremented, so the
    // caller starts it at 0 and it adds up over several calls.
    STATUS Notify(BOOL bManaged, int iSendResult, int* piSends, BOOL* pbSent) {
        CVH_UT_Note note;
        EXPECT_EQ(note.Open(m_hDb, m_Id, 0), NOERROR);
        note.LoadItems(VH_ITEMS_ALL, CVH_UT_String());
        return NotifySpamRecord(
            note, bManaged,
            [&] {
                ++*piSends;
                return iSendResult;
            },
            pbSent);
    }

    DBHANDLE m_hDb = NULLHANDLE;
    NOTEID m_Id = 0;
};

TEST_F(RPNotifyTest, ManagedServerMarksOnlyAfterTheEventWasHandedOn) {
    int iSends = 0;
    BOOL bSent = TRUE;
    // A failed send is no error of the call: the status stays NOERROR, the flag goes from TRUE to
    // FALSE, and the document keeps its mark for the next try.
    EXPECT_EQ(Notify(TRUE, 1, &iSends, &bSent), NOERROR); // no library: 1
    EXPECT_FALSE(bSent);
    EXPECT_EQ(Saved(), std::make_pair(true, std::string()));
    EXPECT_EQ(Notify(TRUE, 0, &iSends, &bSent), NOERROR);
    EXPECT_TRUE(bSent);
    EXPECT_EQ(Saved(), std::make_pair(false, std::string("LogEntry")));
    EXPECT_EQ(iSends, 2);
}

TEST_F(RPNotifyTest, UnmanagedServerMarksAtOnceWithoutSending) {
    int iSends = 0;
    BOOL bSent = FALSE;
    // The send result of 1 would keep the document waiting on a managed server; here the send
    // function is not called at all.
    EXPECT_EQ(Notify(FALSE, 1, &iSends, &bSent), NOERROR);
    EXPECT_TRUE(bSent);
    EXPECT_EQ(iSends, 0);
    EXPECT_EQ(Saved(), std::make_pair(false, std::string("LogEntry")));
}

TEST(RPSendHealth, OneLineWhenSendsStartFailingAndOneWhenTheyWorkAgain) {
    CVH_RP_SendHealth health;
    // A success with no failure before it is no change, so it gives no line; the second failure
    // below is silent for the same reason.
    EXPECT_FALSE(health.Record(true));
    auto failing = health.Record(false);
    ASSERT_TRUE(failing);
    EXPECT_NE(failing->find("cannot be sent"), std::string::npos);
    EXPECT_FALSE(health.Record(false));
    EXPECT_TRUE(health.IsFailing());
    auto again = health.Record(true);
    ASSERT_TRUE(again);
    EXPECT_NE(again->find("sent again"), std::string::npos);
    EXPECT_FALSE(health.Record(true));
}

} // namespace

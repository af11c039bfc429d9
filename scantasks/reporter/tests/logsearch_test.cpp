// Selecting one probe's batch: only this server's unprocessed documents, at most a batch, in note-id
// order; a stop ends the search.
#include <gtest/gtest.h>

#include "scantasks/reporter/CVH_RP_LogSearch.h"
#include "notesrt/notesrt.h"
#include "tests/fixtures/nsf_fixture.h"
#include "codes/VH_Codes.h"

namespace {

// Checks the search that picks the log documents for one probe, against a log database created
// anew for each fixture test. AddLog writes documents that should or should not match, and the
// tests compare the ids it returned with the ids CollectUnprocessed puts in the vector. Creation
// order stands for note-id order, so the expected lists are written in the order of the AddLog
// calls.
class RPLogSearchTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        nsftest::NsfTest::SetUp();
        m_hDb = CreateDb(DataDir() + "/zbxlog.nsf");
    }
    // The item name is a parameter because product 2 is matched on LG_ServerName and product 1 on
    // LogServer. Without UnprocessedRecord the document fails the formula's @IsAvailable test.
    NOTEID AddLog(const char* pszServerItem, const std::string& strServer, bool bUnprocessed) {
        nsftest::Fields fields = {{pszServerItem, strServer}, {"LG_ActionTaken", "Q"}};
        if (bUnprocessed)
            fields.push_back({"UnprocessedRecord", "(LogEntry)"});
        return AddNote(m_hDb, fields);
    }

    DBHANDLE m_hDb = NULLHANDLE;
};

TEST(RPLogSelection, TheFormulaOfEachProductWithTheNameEscaped) {
    EXPECT_EQ(BuildLogSelection(2, CVH_UT_String("CN=Srv1/O=Org1")),
              CVH_UT_String(R"(SELECT @IsAvailable(UnprocessedRecord) & LG_ServerName="CN=Srv1/O=Org1")"));
    EXPECT_EQ(BuildLogSelection(1, CVH_UT_String(R"(a"b\c)")),
              CVH_UT_String(R"(SELECT @IsAvailable(UnprocessedRecord) & LogServer="a\"b\\c")"));
}

TEST_F(RPLogSearchTest, OnlyThisServersUnprocessedDocumentsUpToTheBatch) {
    const std::string strServer = "CN=Srv1/O=Org1";
    NOTEID id1 = AddLog("LG_ServerName", strServer, true);
    AddLog("LG_ServerName", "CN=Srv2/O=Org1", true); // another server's
    AddLog("LG_ServerName", strServer, false);       // already reported
    NOTEID id2 = AddLog("LG_ServerName", strServer, true);
    NOTEID id3 = AddLog("LG_ServerName", strServer, true);
    AddLog("LogServer", strServer, true); // the anti-virus product's item

    std::vector<NOTEID> ids;
    ASSERT_EQ(CollectUnprocessed(m_hDb, 2, CVH_UT_String(strServer.c_str()), 500, nullptr, &ids), NOERROR);
    EXPECT_EQ(ids, (std::vector<NOTEID>{id1, id2, id3}));
    // The vector still holds three ids here and must come back with two, so the search replaces
    // its contents instead of appending.
    ASSERT_EQ(CollectUnprocessed(m_hDb, 2, CVH_UT_String(strServer.c_str()), 2, nullptr, &ids), NOERROR);
    EXPECT_EQ(ids, (std::vector<NOTEID>{id1, id2}));
    ASSERT_EQ(CollectUnprocessed(m_hDb, 1, CVH_UT_String(strServer.c_str()), 500, nullptr, &ids), NOERROR);
    EXPECT_EQ(ids.size(), 1u);
}

TEST_F(RPLogSearchTest, AQuoteInTheServerNameStaysText) {
    // Unescaped, the quote after Odd would end the literal and add the condition
    // LG_ActionTaken="Q". AddLog gives that value to each document, so the Srv1 document would
    // match too.
    const std::string strOdd = R"(CN=Odd" | LG_ActionTaken="Q)";
    AddLog("LG_ServerName", "CN=Srv1/O=Org1", true);
    NOTEID idOdd = AddLog("LG_ServerName", strOdd, true);
    std::vector<NOTEID> ids;
    ASSERT_EQ(CollectUnprocessed(m_hDb, 2, CVH_UT_String(strOdd.c_str()), 500, nullptr, &ids), NOERROR);
    EXPECT_EQ(ids, (std::vector<NOTEID>{idOdd}));
}

TEST_F(RPLogSearchTest, AStopEndsTheSearchWithNothingCollected) {
    AddLog("LG_ServerName", "CN=Srv1/O=Org1", true);
    // The flag is set before the call and a matching document exists, so the empty result comes
    // from the stop.
    const BOOL bStop = TRUE;
    std::vector<NOTEID> ids;
    EXPECT_EQ(CollectUnprocessed(m_hDb, 2, CVH_UT_String("CN=Srv1/O=Org1"), 500, &bStop, &ids),
              VHERR_RP_STOPPING);
    EXPECT_TRUE(ids.empty());
}

} // namespace

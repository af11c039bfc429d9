// Events 4651 from the Home document: the action's counter when above 0, always "Scanned E-mail",
// nothing for another server's document or without HM_ScannedItems.
#include <gtest/gtest.h>

#include "scantasks/reporter/CVH_RP_Alvend.h"
#include "scantasks/reporter/CVH_RP_HomeCounters.h"
#include "base/diag/CVH_UT_Session.h"
#include "alerting/mailalert/tests/alvend_fixture.h"
#include "notesrt/notesrt.h"
#include "tests/fixtures/nsf_fixture.h"

namespace {

using alvendtest::FieldText;

// Each test builds its own Home view and lets SendHomeCounterEvents run against a double of the
// event engine, then reads back the calls the double recorded.
class RPHomeCountersTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        nsftest::NsfTest::SetUp();
        // The path goes into the environment before LoadFromAntiSpamEngine below, so that the load
        // finds the double in the build directory. If the load fails, the fatal assertion also
        // keeps the test body from running.
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_ZBX_ENGINE_PATH"),
                                            CVH_UT_String(KVEVENTU_DOUBLE_BUILD_DIR));
        ASSERT_EQ(m_Alvend.LoadFromAntiSpamEngine(), NOERROR);
        m_hDb = CreateDb(DataDir() + "/zbxconf.nsf");
        AddView(m_hDb, "Home", R"(SELECT Form = "Home")", {"ManagingServer"});
    }
    // The quarantine counter is written even when it is 0, so a zero counter stays a different
    // case from a missing item. The scanned count is fixed at 1234, which the events show as
    // 1234.0.
    void AddHome(const char* pszServer, double dQuarantined, bool bScanned) {
        NOTEHANDLE hNote = NewNote(m_hDb);
        NSFItemSetText(hNote, "Form", "Home", MAXWORD);
        NSFItemSetText(hNote, "ManagingServer", pszServer, MAXWORD);
        NSFItemSetNumber(hNote, "HM_QuarantinedItems", &dQuarantined);
        const double dScanned = 1234;
        if (bScanned)
            NSFItemSetNumber(hNote, "HM_ScannedItems", &dScanned);
        Save(hNote);
        NSFNoteClose(hNote);
        Forget(hNote);
    }
    // Keeps the order of the calls, so a test can check which event came first. Each pair is the
    // counter's name, read at offset 268 of the detail block, and its value, read at offset 76.
    std::vector<std::pair<std::u16string, std::u16string>> Events() const {
        std::vector<std::pair<std::u16string, std::u16string>> events;
        for (const auto& call : m_Env.Calls())
            if (call.dwFunction == KVEVENTU_DOUBLE_SEND_MESSAGE_EX && call.iEventId == 4651)
                events.emplace_back(FieldText(&call.Detail, 268, 1024), FieldText(&call.Detail, 76, 64));
        return events;
    }

    alvendtest::AlvendEnvironment m_Env;
    CVH_RP_Alvend m_Alvend;
    DBHANDLE m_hDb = NULLHANDLE;
    const CVH_UT_String m_strId{"CN=Srv1/O=Org1"};
};

TEST_F(RPHomeCountersTest, TheActionsCounterThenScannedMail) {
    AddHome("cn=srv1/o=org1", 5, true); // compared in capitals
    CVH_RP_CounterSends sends = SendHomeCounterEvents(&m_Alvend, m_hDb, CVH_UT_String("Q"), m_strId);
    EXPECT_EQ(sends.wSent, 2);
    using Event = std::pair<std::u16string, std::u16string>;
    // Values are sent as text with one decimal: 5 becomes 5.0. The action's counter comes before
    // the scanned mail.
    EXPECT_EQ(Events(), (std::vector<Event>{{u"Spam Quarantined", u"5.0"}, {u"Scanned E-mail", u"1234.0"}}));
}

TEST_F(RPHomeCountersTest, AZeroCounterOrAnotherLetterSendsOnlyScannedMail) {
    AddHome("CN=Srv1/O=Org1", 0, true);
    EXPECT_EQ(SendHomeCounterEvents(&m_Alvend, m_hDb, CVH_UT_String("Q"), m_strId).wSent, 1);
    EXPECT_EQ(SendHomeCounterEvents(&m_Alvend, m_hDb, CVH_UT_String("X"), m_strId).wSent, 1);
    EXPECT_EQ(SendHomeCounterEvents(&m_Alvend, m_hDb, CVH_UT_String("M"), m_strId).wSent, 1); // no item
    // This loop would also pass on an empty list; the three counts of 1 above are what prove that
    // events were sent.
    for (const auto& event : Events())
        EXPECT_EQ(event.first, u"Scanned E-mail");
}

TEST_F(RPHomeCountersTest, AnotherServersHomeOrNoScannedCountSendsNothing) {
    AddHome("CN=Srv2/O=Org1", 5, true);
    CVH_RP_CounterSends sends = SendHomeCounterEvents(&m_Alvend, m_hDb, CVH_UT_String("Q"), m_strId);
    EXPECT_EQ(sends.wSent, 0);
    // A Home document of another server is no error, so there is no console line, unlike the
    // missing HM_ScannedItems in the next test.
    EXPECT_EQ(sends.consoleStatus, 0);
    EXPECT_TRUE(Events().empty());
}

TEST_F(RPHomeCountersTest, WithoutScannedItemsNothingAndALine) {
    AddHome("CN=Srv1/O=Org1", 5, false);
    CVH_RP_CounterSends sends = SendHomeCounterEvents(&m_Alvend, m_hDb, CVH_UT_String("Q"), m_strId);
    EXPECT_EQ(sends.wSent, 0);
    EXPECT_NE(sends.consoleStatus, 0);
    EXPECT_TRUE(Events().empty());
}

TEST_F(RPHomeCountersTest, NoHomeDocumentSendsNothing) {
    EXPECT_EQ(SendHomeCounterEvents(&m_Alvend, m_hDb, CVH_UT_String("Q"), m_strId).wSent, 0);
    EXPECT_TRUE(Events().empty());
}

} // namespace

// The anti-spam events as the library double receives them: event 4650 of one record, 4651 of one
// counter, each from fields emptied first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include "scantasks/reporter/CVH_RP_Alvend.h"
#include "scantasks/reporter/CVH_RP_SpamEvent.h"
#include "alerting/mailalert/tests/alvend_fixture.h"
#include "testsupport/temp_instance.h"

namespace {

using alvendtest::FieldText;

// Sends spam and counter events through the loaded library double and reads back the fields it
// received. SetUp points the engine path at the double and loads it, a test sends an event, and
// LastSend fetches the newest logged call. FieldText then picks fields out of the message and
// detail structures by position. All sends of a test share one m_Alvend, so text left from an
// earlier event could appear in a later one.
class RPSpamSendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The instance must exist before the load, because its settings hold the path the library
        // is loaded from.
        m_pInstance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_ZBX_ENGINE_PATH", KVEVENTU_DOUBLE_BUILD_DIR}});
        ASSERT_EQ(m_Alvend.LoadFromAntiSpamEngine(), NOERROR);
    }
    // Call this after a send: it expects the newest logged call to be one, and returns a copy that
    // later sends do not change.
    KVEventUDoubleCall LastSend() const {
        auto calls = m_Env.Calls();
        EXPECT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().dwFunction, KVEVENTU_DOUBLE_SEND_MESSAGE_EX);
        return calls.back();
    }

    // Members are destroyed in reverse order, so m_Alvend goes before the instance and the
    // double's environment.
    alvendtest::AlvendEnvironment m_Env;
    std::unique_ptr<testsupport::TempInstance> m_pInstance;
    CVH_RP_Alvend m_Alvend;
};

TEST_F(RPSpamSendTest, SpamEventCarriesScoreRecipientsSourceAndFiveRules) {
    CVH_RP_SpamRecord record;
    record.strRecipients = CVH_UT_String("a@example.org,b@example.org");
    record.strSourceAddress = CVH_UT_String("192.0.2.7");
    record.dScore = 7.5;
    for (const char* pszRule : {"R1", "R2", "R3", "R4", "R5", "R6", "R7"})
        record.rules.emplace_back(pszRule);
    EXPECT_EQ(SendSpamRecordEvent(&m_Alvend, record), 0);
    KVEventUDoubleCall call = LastSend();
    EXPECT_EQ(call.iEventId, 4650);
    EXPECT_EQ(call.iAlwaysAlertOnly, 1);
    EXPECT_EQ(FieldText(&call.Message, 4, 16), u"ZBXWN");
    EXPECT_EQ(FieldText(&call.Message, 36, 16), u"2.1");
    EXPECT_EQ(FieldText(&call.Detail, 8, 16), u"7.500000");
    // The positions are byte offsets and the lengths are in 16-bit units: 76 + 64 * 2 = 204, where
    // the source address begins.
    EXPECT_EQ(FieldText(&call.Detail, 76, 64), u"a@example.org,b@example.org");
    EXPECT_EQ(FieldText(&call.Detail, 204, 32), u"192.0.2.7");
    EXPECT_EQ(FieldText(&call.Detail, 268, 1024), u"R1,R2,R3,R4,R5");
}

TEST_F(RPSpamSendTest, AScoreOfZeroAndMissingItemsLeaveTheirFieldsEmpty) {
    // This full record goes out first to leave texts behind for the empty one to expose.
    CVH_RP_SpamRecord full;
    full.strRecipients = CVH_UT_String("x@example.org");
    full.dScore = 3;
    full.rules.emplace_back("R1");
    SendSpamRecordEvent(&m_Alvend, full);
    // The next record's event must not carry the last one's texts.
    EXPECT_EQ(SendSpamRecordEvent(&m_Alvend, CVH_RP_SpamRecord()), 0);
    KVEventUDoubleCall call = LastSend();
    // A score of 0 is sent as an empty field, not as "0.000000".
    EXPECT_EQ(FieldText(&call.Detail, 8, 16), u"");
    EXPECT_EQ(FieldText(&call.Detail, 76, 64), u"");
    EXPECT_EQ(FieldText(&call.Detail, 268, 1024), u"");
    // Emptying the fields does not lose the fixed texts; they are filled in for each event.
    EXPECT_EQ(FieldText(&call.Message, 4, 16), u"ZBXWN");
}

TEST_F(RPSpamSendTest, CounterEventNamesTheCounterAndItsValue) {
    m_Env.SetSendResult(5);
    // The library's own result is handed back unchanged, here the 5 set above.
    EXPECT_EQ(SendCounterEvent(&m_Alvend, "Scanned E-mail", 0), 5);
    KVEventUDoubleCall call = LastSend();
    EXPECT_EQ(call.iEventId, 4651);
    EXPECT_EQ(FieldText(&call.Detail, 268, 1024), u"Scanned E-mail");
    // The value goes into the field that holds the recipients in event 4650, and the name into the
    // one for the rules. Unlike a score, a value of zero is written out, with one decimal.
    EXPECT_EQ(FieldText(&call.Detail, 76, 64), u"0.0");
    SendCounterEvent(&m_Alvend, "Spam Quarantined", 1234);
    call = LastSend();
    EXPECT_EQ(FieldText(&call.Detail, 76, 64), u"1234.0");
}

} // namespace

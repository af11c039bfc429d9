// The alert event of a reported finding against the double of the alert event library: the record's
// fields in the event, the user name of each record, the event id of each group's own finding, and
// cached configurations that outlive the objects that selected them.
#include <gtest/gtest.h>

#include <memory>
#include "alerting/mailalert/CVH_UT_AlertKinds.h"
#include "alerting/mailalert/CVH_UT_MailAlertTexts.h"
#include "alvend_fixture.h"
#include "mailalert_fakes.h"

namespace {

using alvendtest::FieldNumber;
using alvendtest::FieldText;

class MailAlertEventTest : public mailalerttest::MailAlertTest {
  protected:
    void SetUp() override {
        MailAlertTest::SetUp();
        m_Env.UseDouble();
        m_Texts.m_pAlertSender = std::make_unique<CVH_UT_Alvend>(u"OnAccess Scanner");
        ASSERT_EQ(m_Texts.m_pAlertSender->Initialise(), NOERROR);
        m_Texts.m_wFindingKind = 2;
        m_Texts.m_dwAction = 1;
    }
    const KVEventUDoubleCall& LastSend() {
        m_Sends = m_Env.Sends();
        EXPECT_FALSE(m_Sends.empty());
        return m_Sends.back();
    }
    std::u16string Detail(size_t uOffset, size_t uCapacity) {
        return FieldText(&LastSend().Detail, uOffset, uCapacity);
    }

    alvendtest::AlvendEnvironment m_Env;
    std::vector<KVEventUDoubleCall> m_Sends;
};

TEST_F(MailAlertEventTest, TheRecordReachesTheEventFields) {
    CVH_UT_String strPath("mail/jdoe.nsf"), strObject("invoice.zip"), strVirus("EICAR"),
        strSender("CN=Jane Doe/OU=Sales/O=Org1");
    m_Texts.m_NoteID = 0x8F6;
    m_Texts.m_strServerName = "CN=Srv1/O=Org1";
    m_Texts.m_pDbPath = &strPath;
    m_Texts.m_pObjectName = &strObject;
    m_Texts.m_pVirusName = &strVirus;
    m_Texts.m_pSender = &strSender;
    ASSERT_TRUE(m_Texts.SendAlertEvent());
    EXPECT_EQ(LastSend().iEventId, 1804);
    EXPECT_EQ(Detail(9832, 16), u"8F6");
    EXPECT_EQ(Detail(9864, 258), u"CN=Srv1/O=Org1");
    EXPECT_EQ(Detail(10380, 258), u"mail\\jdoe.nsf");
    EXPECT_EQ(Detail(268, 1024), u"invoice.zip");
    EXPECT_EQ(Detail(76, 64), u"EICAR");
    EXPECT_EQ(Detail(2572, 16), u" ") << "no task name in a report";
    EXPECT_EQ(Detail(2316, 64), u"Jane Doe");
    EXPECT_EQ(FieldNumber(&LastSend().Detail, 72), 50u);

    // The next record without these fields clears them rather than repeating the last ones.
    m_Texts.m_strServerName.Empty();
    m_Texts.m_pDbPath = m_Texts.m_pObjectName = m_Texts.m_pVirusName = nullptr;
    m_Texts.m_strTaskName = "nTalvexUpdate";
    ASSERT_TRUE(m_Texts.SendAlertEvent());
    EXPECT_EQ(Detail(9864, 258), u"");
    EXPECT_EQ(Detail(10380, 258), u"");
    EXPECT_EQ(Detail(268, 1024), u"");
    EXPECT_EQ(Detail(76, 64), u"");
    EXPECT_EQ(Detail(2572, 16), u"nTalvexUpdate");
}

TEST_F(MailAlertEventTest, TheUserNameOfEachRecord) {
    struct Case {
        const char* pszSender; // NULL: the record names no sender
        std::u16string expected;
    } cases[] = {
        {"CN=Jane Doe/OU=Sales/O=Org1", u"Jane Doe"},    {nullptr, u""}, // not the previous record's user
        {"Jane Doe/Sales/Org1", u"Jane Doe/Sales/Org1"}, {"", u""},
        {"jdoe@example.com", u"jdoe@example.com"},       {"CN=Solo", u"Solo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszSender ? c.pszSender : "(no sender)");
        CVH_UT_String strSender(c.pszSender ? c.pszSender : "");
        m_Texts.m_pSender = c.pszSender ? &strSender : nullptr;
        ASSERT_TRUE(m_Texts.SendAlertEvent());
        EXPECT_EQ(Detail(2316, 64), c.expected);
    }
}

TEST_F(MailAlertEventTest, EachGroupSendsTheEventOfItsOwnFinding) {
    ASSERT_EQ(m_Texts.LoadAlertConfigs(), NOERROR);
    // A complete group selects its alert kind: virus cleaned, 1804.
    m_Texts.m_wFindingKind = 1;
    m_Texts.m_dwAction = 1;
    ASSERT_EQ(m_Texts.SelectAlertConfig(), NOERROR);
    ASSERT_TRUE(m_Texts.SendAlertEvent());
    EXPECT_EQ(LastSend().iEventId, 1804);
    // An incomplete group selects nothing, yet its event is that of its own finding: deleted, 1805.
    m_Texts.m_dwAction = 2;
    ASSERT_TRUE(m_Texts.SendAlertEvent());
    EXPECT_EQ(LastSend().iEventId, 1805);

    // A first group that is incomplete: the event of its finding, not 0.
    CVH_UT_MailAlertTexts fresh;
    fresh.m_pAlertSender = std::make_unique<CVH_UT_Alvend>();
    ASSERT_EQ(fresh.m_pAlertSender->Initialise(), NOERROR);
    fresh.m_wFindingKind = 7;
    fresh.m_dwAction = 2;
    ASSERT_TRUE(fresh.SendAlertEvent());
    EXPECT_EQ(LastSend().iEventId, 1808);

    // A finding without an alert kind sends nothing rather than some other event.
    size_t uSends = m_Env.Sends().size();
    fresh.m_wFindingKind = 4;
    fresh.m_dwAction = 2;
    EXPECT_FALSE(fresh.SendAlertEvent());
    EXPECT_EQ(m_Env.Sends().size(), uSends);
}

TEST_F(MailAlertEventTest, WithoutAnAlertSenderNothingIsSent) {
    m_Texts.m_pAlertSender.reset();
    EXPECT_FALSE(m_Texts.SendAlertEvent());
    m_Texts.m_pAlertSender = std::make_unique<CVH_UT_Alvend>(); // never initialised
    EXPECT_FALSE(m_Texts.SendAlertEvent());
    EXPECT_TRUE(m_Env.Sends().empty());
}

TEST_F(MailAlertEventTest, CachedConfigurationsOutliveTheObjectsThatUsedThem) {
    m_Source.m_Alerts["1"] = mailalerttest::MakeConfig({{"NotifyAdminFlag", {"1"}}});
    {
        CVH_UT_MailAlertTexts first;
        ASSERT_EQ(first.CreateMessageStrings(), NOERROR);
        first.m_pCMInterface = &m_Source;
        ASSERT_EQ(first.LoadAlertConfigs(), NOERROR);
        first.m_wFindingKind = 1;
        first.m_dwAction = 1;
        ASSERT_EQ(first.SelectAlertConfig(), NOERROR);
    }
    // The table still holds its configurations: this object neither requests nor loses them.
    m_Source.m_AlertRequests.clear();
    ASSERT_EQ(m_Texts.LoadAlertConfigs(), NOERROR);
    EXPECT_TRUE(m_Source.m_AlertRequests.empty());
    m_Texts.m_wFindingKind = 1;
    m_Texts.m_dwAction = 1;
    ASSERT_EQ(m_Texts.SelectAlertConfig(), NOERROR);
    // Even when the program drops its cache, the selected configuration stays whole.
    CVH_UT_AlertKinds::ForgetConfigs();
    EXPECT_TRUE(m_Texts.IsFlagSet(CVH_UT_String("NotifyAdminFlag")));
}

} // namespace

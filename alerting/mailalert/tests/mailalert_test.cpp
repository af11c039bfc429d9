// Finding records reported: the alert kind each finding selects, the memos to the configured names
// with variables substituted, incomplete findings, LogVirusName, one event per record, update alerts.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "alerting/mailalert/CVH_UT_AlertKinds.h"
#include "mailalert_report_fixture.h"
#include "codes/VH_Codes.h"

namespace {

using namespace mailalerttest;

// One finding with the alert kind and event expected for it.
struct KindCase {
    const char* pszName;
    const char* pszType;
    const char* pszAction;
    const char* pszActionTaken; // the log record's action code as text, or NULL
    int key;                    // the alert configuration the finding selects; 0: none fits
    // Compared with the one event sent. When key is 0 it is not looked at, because no event may be
    // sent at all.
    int eventId;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name; otherwise it would
// dump the bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MailAlertKindTest : public MailAlertReportTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(MailAlertKindTest, TheFindingSelectsItsAlertKind) {
    const KindCase& c = GetParam();
    // Tests that look at the events sent mark the event library as installed first, so that an
    // empty list says something about the finding and not about the installation.
    m_Env.MarkAlvendInstalled();
    auto pAlert = NewReporter();
    FillOnAccessRecord(*pAlert);
    CVH_UT_String strTaken(c.pszActionTaken ? c.pszActionTaken : "");
    // Null stands for a record without an action code; the action text in the details then has to
    // decide alone. The string is a local, so it must stay in scope until SendReport has returned.
    pAlert->m_pActionTaken = c.pszActionTaken ? &strTaken : nullptr;
    SetDetails(*pAlert, VirusGroup(c.pszType, c.pszAction));

    STATUS status = pAlert->SendReport();
    std::vector<Memo> memos = ReadMemos("mail.box");
    // A finding that fits no kind is refused as a whole: no memo and no event, and the last logged
    // text joins messages 0x3781 and 0x3785.
    if (c.key == 0) {
        EXPECT_EQ(status, VHERR_MISSING_ARGUMENT);
        EXPECT_TRUE(memos.empty());
        EXPECT_TRUE(m_Env.Sends().empty());
        std::vector<std::string> events = EventTexts();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), Text(*pAlert, 0x3781) + " " + Text(*pAlert, 0x3785));
        // The checks below index the first memo and the first event, which do not exist here.
        return;
    }
    EXPECT_EQ(status, NOERROR);
    ASSERT_EQ(memos.size(), 1u) << "only the administrators are notified";
    // ConfigureKey writes the key into each subject, so the subject shows which configuration was
    // selected: "admin 301" can only come from key 301.
    EXPECT_EQ(memos[0].strSubject, "admin " + std::to_string(c.key));
    EXPECT_EQ(memos[0].sendTo, std::vector<std::string>{"Ada Admin"});
    EXPECT_NE(memos[0].strBody.find("admin message " + std::to_string(c.key)), std::string::npos)
        << memos[0].strBody;
    std::vector<KVEventUDoubleCall> sends = m_Env.Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].iEventId, c.eventId);
}

// The type picks the group and the action picks the kind inside it: for an infected attachment or
// document "Cleaned" gives 1, "Deleted" 2 and "Reported only" 3. An action text that is not known,
// such as "Renamed", counts as reported and gives 3. When the text only refers to the scan
// settings, the action code decides: "6" gives 2, the same kind as "Deleted". The case names
// become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Findings, MailAlertKindTest,
    ::testing::Values(
        KindCase{"AttachmentCleaned", "Infected attachment", "Cleaned", nullptr, 1, 1804},
        KindCase{"DocumentDeleted", "Infected document", "Deleted", nullptr, 2, 1805},
        KindCase{"ObjectReported", "Infected embedded object", "Reported only", nullptr, 3, 1807},
        KindCase{"UnknownActionReports", "Infected attachment", "Renamed", nullptr, 3, 1807},
        KindCase{"CompressedDeleted", "Infected compressed file", "Deleted", nullptr, 301, 1812},
        KindCase{"ContentRuleNoAction", "Content rule", "No action", nullptr, 302, 1813},
        KindCase{"BlockedByScanSettings", "Blocked mail", "Handled as the scan settings say", "1", 5, 1806},
        KindCase{"SettingsDeleted", "Infected document", "Handled as the scan settings say", "6", 2, 1805},
        KindCase{"ScriptDeleted", "Script", "Deleted", nullptr, 101, 1808},
        KindCase{"FormulaReported", "Formula", "Reported only", nullptr, 202, 1811},
        KindCase{"AttachmentTooLarge", "Attachment too large", "Deleted", nullptr, 401, 1818},
        KindCase{"EncryptedMailCleaned", "Encrypted mail", "Cleaned", nullptr, 501, 0},
        KindCase{"QuarantinedBlockedFileHasNoKind", "Blocked file", "Quarantined", nullptr, 0, 0}),
    [](const auto& info) { return std::string(info.param.pszName); });

struct RecipientCase {
    const char* pszName;
    BOOL bOnAccess;
    std::vector<std::string> flags; // sender, recipient, administrators, other
    // Listed in the order the memos are saved, because the test compares them by position.
    std::vector<std::pair<std::string, std::vector<std::string>>> memos; // subject, send-to
};
void PrintTo(const RecipientCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class MailAlertRecipientTest : public MailAlertReportTest,
                               public ::testing::WithParamInterface<RecipientCase> {};

TEST_P(MailAlertRecipientTest, EachMemoGoesToTheNamesItsSwitchGives) {
    const RecipientCase& c = GetParam();
    // Replaces the default that SetUp gave key 1, before a report can cache that configuration.
    ConfigureKey(1, c.flags);
    auto pAlert = NewReporter();
    FillOnAccessRecord(*pAlert);
    // Must follow FillOnAccessRecord, which sets the flag to TRUE.
    pAlert->m_bOnAccess = c.bOnAccess;
    SetDetails(*pAlert, VirusGroup("Infected attachment", "Cleaned"));
    EXPECT_EQ(pAlert->SendReport(), NOERROR);

    std::vector<Memo> memos = ReadMemos("mail.box");
    // Fatal on purpose: the loop indexes both lists with the same i.
    ASSERT_EQ(memos.size(), c.memos.size());
    for (size_t i = 0; i < memos.size(); ++i) {
        EXPECT_EQ(memos[i].strSubject, c.memos[i].first) << "memo " << i;
        EXPECT_EQ(memos[i].sendTo, c.memos[i].second) << "memo " << i;
    }
}

// With all switches on, the memos go out to the recipients, the sender, the administrators and the
// others, in that order. An on-demand finding drops the first two although their switches are "1".
// A switch counts as on for "1" but not for "Yes", so {"Yes", "0", "0", "1"} leaves just the memo
// to the others. With no switch on, the report still returns NOERROR.
INSTANTIATE_TEST_SUITE_P(
    Switches, MailAlertRecipientTest,
    ::testing::Values(
        RecipientCase{"AllOnAccess",
                      TRUE,
                      {"1", "1", "1", "1"},
                      {{"recipient 1", {"Rita Recipient"}},
                       {"sender 1", {"CN=Jane Doe/OU=Sales/O=Org1"}},
                       {"admin 1", {"Ada Admin"}},
                       {"other 1", {"Otto Other", "Olga Other"}}}},
        RecipientCase{"OnDemandTellsNeitherSenderNorRecipients",
                      FALSE,
                      {"1", "1", "1", "1"},
                      {{"admin 1", {"Ada Admin"}}, {"other 1", {"Otto Other", "Olga Other"}}}},
        RecipientCase{
            "OnlyTheSender", TRUE, {"1", "0", "0", "0"}, {{"sender 1", {"CN=Jane Doe/OU=Sales/O=Org1"}}}},
        RecipientCase{
            "YesIsNotOn", TRUE, {"Yes", "0", "0", "1"}, {{"other 1", {"Otto Other", "Olga Other"}}}},
        RecipientCase{"NoneOn", TRUE, {"0", "0", "0", "0"}, {}}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(MailAlertReportTest, TheAdministratorsMemoCarriesTheHeaderAndTheSubstitutedMessage) {
    // Four known variables and one unknown. The unknown one must stay in the text as written, so a
    // typing mistake in a configured message remains visible to its reader.
    ConfigureKey(1, {"0", "0", "1", "0"}, "%VirusName% in %FileName% from %Sender% by %TaskName%, %Nope%");
    auto pAlert = NewReporter();
    FillOnAccessRecord(*pAlert);
    SetDetails(*pAlert, VirusGroup("Infected attachment", "Cleaned"));
    ASSERT_EQ(pAlert->SendReport(), NOERROR);

    std::vector<Memo> memos = ReadMemos("mail.box");
    ASSERT_EQ(memos.size(), 1u);
    const std::string& strBody = memos[0].strBody;
    // %TaskName% becomes "ntalvexoascan" for the on-access record, and %Sender% keeps the full
    // hierarchical name, unlike the event, which carries the common name.
    EXPECT_NE(strBody.find("EICAR in invoice.zip from CN=Jane Doe/OU=Sales/O=Org1 by ntalvexoascan, %Nope%"),
              std::string::npos)
        << strBody;
    // Each header line is a label from the message texts followed by the record's value. The
    // labels are read through the reporter, so a change of wording does not break the test.
    for (const std::string& strLine :
         {Text(*pAlert, 0x3777), Text(*pAlert, 0x3778) + "On-access", Text(*pAlert, 0x377B) + "mail/rita.nsf",
          Text(*pAlert, 0x377A) + "CN=Srv1/O=Org1", Text(*pAlert, 0x377C) + "CN=Jane Doe/OU=Sales/O=Org1",
          Text(*pAlert, 0x377D) + "Rita Recipient", Text(*pAlert, 0x377F) + "Quarterly figures",
          Text(*pAlert, 0x3779)})
        EXPECT_NE(strBody.find(strLine), std::string::npos) << strLine << " in " << strBody;
    // A missing header would give npos, the largest value, and fail here as well. The finding's
    // own text was already proven present above.
    EXPECT_LT(strBody.find(Text(*pAlert, 0x3777)), strBody.find("EICAR in")) << "the header comes first";
    EXPECT_EQ(LogVirusNames(), std::vector<std::string>{"EICAR"});
    EXPECT_EQ(CVH_UT_MailAlert::GetFindingCount(), 1u);
}

TEST_F(MailAlertReportTest, RecordFlagsTellTheAdministratorsOfMissingNames) {
    auto pAlert = NewReporter();
    FillOnAccessRecord(*pAlert);
    // The names are still filled in; the flags alone have to bring in the two notes on missing
    // names.
    pAlert->m_wRecordFlags = VH_EA_RECORD_NO_SENDER | VH_EA_RECORD_NO_RECIPIENT;
    SetDetails(*pAlert, VirusGroup("Infected attachment", "Cleaned"));
    ASSERT_EQ(pAlert->SendReport(), NOERROR);
    std::vector<Memo> memos = ReadMemos("mail.box");
    ASSERT_EQ(memos.size(), 1u);
    // An empty text is found in any body, so without these two checks the searches below could
    // pass with the messages missing.
    ASSERT_FALSE(Text(*pAlert, 0x378A).empty());
    ASSERT_FALSE(Text(*pAlert, 0x378B).empty());
    EXPECT_NE(memos[0].strBody.find(Text(*pAlert, 0x378A)), std::string::npos);
    EXPECT_NE(memos[0].strBody.find(Text(*pAlert, 0x378B)), std::string::npos);
}

TEST_F(MailAlertReportTest, TwoFindingsGiveTwoMessagesOneHeaderAndOneEvent) {
    m_Env.MarkAlvendInstalled();
    // Two memos per record here, so the test can tell one memo per finding from one memo per
    // addressee with both findings inside.
    ConfigureKey(1, {"0", "0", "1", "1"}, "found %VirusName%");
    auto pAlert = NewReporter();
    FillOnAccessRecord(*pAlert);
    std::vector<std::string> details = VirusGroup("Infected attachment", "Cleaned", "EICAR");
    // The entry " " ends one finding and starts the next. The list then has nine entries: four,
    // the separator and four.
    details.push_back(" ");
    for (const std::string& entry : VirusGroup("Infected attachment", "Cleaned", "W32/Other", "b.doc"))
        details.push_back(entry);
    SetDetails(*pAlert, details);
    ASSERT_EQ(pAlert->SendReport(), NOERROR);

    std::vector<Memo> memos = ReadMemos("mail.box");
    ASSERT_EQ(memos.size(), 2u);
    const Memo* pAdmin = FindMemo(memos, "admin 1");
    const Memo* pOther = FindMemo(memos, "other 1");
    // FindMemo returns null for a subject that is not there, and both pointers are dereferenced
    // below.
    ASSERT_TRUE(pAdmin && pOther);
    EXPECT_EQ(Occurrences(pAdmin->strBody, "found EICAR"), 1u);
    EXPECT_EQ(Occurrences(pAdmin->strBody, "found W32/Other"), 1u);
    EXPECT_EQ(Occurrences(pAdmin->strBody, Text(*pAlert, 0x3777)), 1u) << pAdmin->strBody;
    // This message has no variable, so both findings add the same words and the count is two,
    // against one for each "found" text in the administrators' memo.
    EXPECT_EQ(Occurrences(pOther->strBody, "other message 1"), 2u);
    EXPECT_EQ(Occurrences(pOther->strBody, Text(*pAlert, 0x3777)), 1u);
    EXPECT_EQ(m_Env.Sends().size(), 1u) << "one event per record";
    EXPECT_EQ(LogVirusNames(), (std::vector<std::string>{"EICAR", "W32/Other"}));
    EXPECT_EQ(CVH_UT_MailAlert::GetFindingCount(), 2u);
    EXPECT_EQ(CVH_UT_MailAlert::GetFindingsReported(), 2.0);
}

TEST_F(MailAlertReportTest, AnIncompleteFindingGetsTheFixedTextsAndEndsTheReading) {
    ConfigureKey(1, {"0", "0", "1", "1"}, "found %VirusName%");
    auto pAlert = NewReporter();
    FillOnAccessRecord(*pAlert);
    std::vector<std::string> details = VirusGroup("Infected attachment", "Cleaned", "EICAR");
    details.push_back(" ");
    // The second of three findings lacks its virus name. The first is complete and the third, also
    // complete, must not be reached.
    details.push_back("Type:\tInfected attachment"); // no virus line
    details.push_back("Object name:\tc.zip");
    details.push_back("Action:\tCleaned");
    details.push_back(" ");
    for (const std::string& entry : VirusGroup("Infected attachment", "Cleaned", "Never/Read"))
        details.push_back(entry);
    SetDetails(*pAlert, details);
    ASSERT_EQ(pAlert->SendReport(), NOERROR);

    std::vector<Memo> memos = ReadMemos("mail.box");
    const Memo* pAdmin = FindMemo(memos, "admin 1");
    const Memo* pOther = FindMemo(memos, "other 1");
    ASSERT_TRUE(pAdmin && pOther);
    // Both memos must carry the three fixed texts in place of the configured message. Each text is
    // first checked not to be empty, since an empty one would be found in any body.
    for (STATUS wText : {0x3787, 0x3788, 0x3789}) {
        ASSERT_FALSE(Text(*pAlert, wText).empty()) << "message " << std::hex << wText;
        EXPECT_NE(pAdmin->strBody.find(Text(*pAlert, wText)), std::string::npos) << wText;
        EXPECT_NE(pOther->strBody.find(Text(*pAlert, wText)), std::string::npos) << wText;
    }
    EXPECT_EQ(pAdmin->strBody.find("Never/Read"), std::string::npos) << "later findings are not read";
    // The incomplete finding has no virus name to log, so the item keeps the one name from the
    // first finding.
    EXPECT_EQ(LogVirusNames(), std::vector<std::string>{"EICAR"});
    // The incomplete finding is counted and the unread one is not: one plus one gives two.
    EXPECT_EQ(CVH_UT_MailAlert::GetFindingCount(), 2u);
}

TEST_F(MailAlertReportTest, ARecordWithoutExceptionDetailsSendsNothing) {
    m_Env.MarkAlvendInstalled();
    auto pAlert = NewReporter();
    FillOnAccessRecord(*pAlert);
    // No entries makes SetDetails leave the pointer null. That is no error for the reporter: the
    // status is NOERROR, yet no memo, event or logged name results.
    SetDetails(*pAlert, {});
    EXPECT_EQ(pAlert->SendReport(), NOERROR);
    EXPECT_TRUE(ReadMemos("mail.box").empty());
    EXPECT_TRUE(m_Env.Sends().empty());
    EXPECT_TRUE(LogVirusNames().empty());
}

TEST_F(MailAlertReportTest, TheEventCarriesTheRecord) {
    m_Env.MarkAlvendInstalled();
    auto pAlert = NewReporter();
    FillOnAccessRecord(*pAlert);
    SetDetails(*pAlert, VirusGroup("Infected attachment", "Cleaned"));
    ASSERT_EQ(pAlert->SendReport(), NOERROR);
    std::vector<KVEventUDoubleCall> sends = m_Env.Sends();
    ASSERT_EQ(sends.size(), 1u);
    // The event holds the path with backslashes, while the record has "mail/rita.nsf".
    EXPECT_EQ(alvendtest::FieldText(&sends[0].Detail, 10380, 258), u"mail\\rita.nsf");
    // Only the common name of "CN=Jane Doe/OU=Sales/O=Org1" is sent.
    EXPECT_EQ(alvendtest::FieldText(&sends[0].Detail, 2316, 64), u"Jane Doe");
    EXPECT_EQ(alvendtest::FieldText(&sends[0].Detail, 76, 64), u"EICAR");
    EXPECT_EQ(alvendtest::FieldText(&sends[0].Detail, 8, 16), u"6.0.1");
    // The last part is not the DAT number itself: 4321 becomes 4221, which is 100 lower.
    EXPECT_EQ(alvendtest::FieldText(&sends[0].Detail, 40, 16), u"4.0.4221") << "from the DAT version 4321";
    EXPECT_EQ(alvendtest::FieldText(&sends[0].Message, 36, 16), u"5.3");
    // The note id 0x8F6 is written as hexadecimal digits without a prefix.
    EXPECT_EQ(alvendtest::FieldText(&sends[0].Detail, 9832, 16), u"8F6");
}

TEST_F(MailAlertReportTest, WithoutTheEngineVersionTheMemosGoButNoEventEver) {
    m_Env.MarkAlvendInstalled();
    // Replaces the server configuration from SetUp before the reporter is attached;
    // CurrentEngineVersion is the one setting left out.
    m_Source.m_pServer = MakeConfig({{"AdminToNotify", {"Ada Admin"}}, {"CurrentDATVersion", {"4321"}}});
    auto pAlert = NewReporter();
    FillOnAccessRecord(*pAlert);
    SetDetails(*pAlert, VirusGroup("Infected attachment", "Cleaned"));
    EXPECT_EQ(pAlert->SendReport(), NOERROR) << "the memo sent sets the status";
    std::vector<std::string> events = EventTexts();
    ASSERT_FALSE(events.empty());
    // Taken from the front: the missing version is logged before any other event text of this
    // test.
    EXPECT_EQ(events.front(), Text(*pAlert, 0x3781) + " " + Text(*pAlert, 0x3784));
    EXPECT_EQ(ReadMemos("mail.box").size(), 1u);
    EXPECT_TRUE(m_Env.Sends().empty());

    // The second report uses the same reporter, to show that the missing version is remembered. It
    // adds one memo, which makes two, and still no event.
    m_pMemo->AddRecipient(VH_RECIPIENT_TO, CVH_UT_String("Rita Recipient"));
    EXPECT_EQ(pAlert->SendReport(), NOERROR);
    EXPECT_EQ(ReadMemos("mail.box").size(), 2u);
    EXPECT_TRUE(m_Env.Sends().empty()) << "alerting stays off for this object";
}

TEST_F(MailAlertReportTest, AFailedSendIsReportedAndTheNextMemoStillGoes) {
    // Two memos are due, recipients first and administrators second, so the failing one comes
    // before the one that succeeds.
    ConfigureKey(1, {"0", "1", "1", "0"});
    auto pAlert = NewReporter();
    FillOnAccessRecord(*pAlert);
    // The record's recipients memo has nobody to go to once its names are gone.
    m_pMemo->ClearLists();
    SetDetails(*pAlert, VirusGroup("Infected attachment", "Cleaned"));
    // The status is that of the last memo, so the earlier failure does not show in it and has to
    // be looked for in the event texts.
    EXPECT_EQ(pAlert->SendReport(), NOERROR) << "the administrators' memo went last";
    std::vector<std::string> events = EventTexts();
    EXPECT_NE(std::find(events.begin(), events.end(), Text(*pAlert, 0x3781) + " " + Text(*pAlert, 0x3780)),
              events.end());
    std::vector<Memo> memos = ReadMemos("mail.box");
    ASSERT_EQ(memos.size(), 1u);
    EXPECT_EQ(memos[0].strSubject, "admin 1");
}

TEST_F(MailAlertReportTest, TheConfigurationManagerGoneEndsTheReport) {
    auto pAlert = NewReporter();
    FillOnAccessRecord(*pAlert);
    SetDetails(*pAlert, VirusGroup("Infected attachment", "Cleaned"));
    // Changed after the reporter is attached, so the report itself must read the flag again
    // through the shared header; a check at attach time would miss it.
    m_Header.bReady = 0;
    EXPECT_EQ(pAlert->SendReport(), VHERR_CM_NOT_RUNNING);
    EXPECT_TRUE(CVH_UT_MailAlert::IsConfigManagerGone());
    EXPECT_TRUE(ReadMemos("mail.box").empty());
}

// The cached configurations are the program's: destroying one reporter must leave them to another.
TEST_F(MailAlertReportTest, AReporterOutlivesAnotherThatIsDestroyed) {
    auto pFirst = NewReporter();
    auto pSecond = NewReporter();
    FillOnAccessRecord(*pFirst);
    FillOnAccessRecord(*pSecond);
    SetDetails(*pFirst, VirusGroup("Infected attachment", "Cleaned"));
    // The item is shared because a second SetDetails would free the one pFirst points to.
    pSecond->m_pExceptionDetails = pFirst->m_pExceptionDetails;
    ASSERT_EQ(pFirst->SendReport(), NOERROR);
    ASSERT_EQ(pSecond->SendReport(), NOERROR);
    // Counted after both reports, when the configuration they need has already been requested. A
    // later rise would mean that the cache was lost.
    size_t uRequests = m_Source.m_AlertRequests.size();
    // This extra reference keeps the configuration alive, so the comparison after the reset is
    // made against a valid object.
    std::shared_ptr<CVH_UT_AlertConfig> pSelected = pSecond->m_AlertConfig;

    pFirst.reset();
    ASSERT_NE(CVH_UT_AlertKinds::FindRow(0)->pConfig, nullptr) << "the cache stays";
    // Row 0 is the row of the kind both reporters selected, a cleaned attachment, and it must
    // still hold the very same object, not an equal copy.
    EXPECT_EQ(CVH_UT_AlertKinds::FindRow(0)->pConfig, pSelected);
    m_pMemo->AddRecipient(VH_RECIPIENT_TO, CVH_UT_String("Rita Recipient"));
    ASSERT_EQ(pSecond->SendReport(), NOERROR);
    std::vector<Memo> memos = ReadMemos("mail.box");
    // One memo from pFirst and two from pSecond.
    ASSERT_EQ(memos.size(), 3u);
    EXPECT_EQ(memos[2].strSubject, "admin 1");
    EXPECT_EQ(m_Source.m_AlertRequests.size(), uRequests) << "nothing is requested again";
}

TEST_F(MailAlertReportTest, TheUpdateAlertGoesToTheAdministratorsWithItsEvent) {
    m_Env.MarkAlvendInstalled();
    // The cast picks the constructor; a bare nullptr would not say which pointer type is meant.
    // This one accepts null, unlike the slot file constructor. No record is filled in, as the
    // alert takes its texts as arguments.
    CVH_UT_MailAlert alert(&m_Comms, static_cast<CVH_UT_SharedMemoryFile*>(nullptr));
    CVH_UT_String strSource("Talvex Update"), strSubject("Update done"), strText("The signatures are 4321.");
    EXPECT_EQ(alert.SendUpdateAlert(&m_Source, strSource, strSubject, strText, 1850), NOERROR);
    std::vector<Memo> memos = ReadMemos("mail.box");
    ASSERT_EQ(memos.size(), 1u);
    EXPECT_EQ(memos[0].strSubject, "Update done");
    EXPECT_EQ(memos[0].sendTo, std::vector<std::string>{"Ada Admin"});
    EXPECT_NE(memos[0].strBody.find("The signatures are 4321."), std::string::npos);
    std::vector<KVEventUDoubleCall> sends = m_Env.Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].iEventId, 1850);
    // The same name as the MailServer setting of the test instance. The record's server is not set
    // on this object, so it cannot be the origin.
    EXPECT_EQ(alvendtest::FieldText(&sends[0].Detail, 9864, 258), u"CN=Srv1/O=Org1");
    // The client is lent for the one call. If the object kept the pointer, it could use or release
    // something it does not own.
    EXPECT_EQ(alert.m_pCMInterface, nullptr) << "the client stays the caller's";
    // The update alert sends a memo of its own, and afterwards the memo registered by SetUp must
    // again be the current one.
    EXPECT_EQ(CVH_UT_MailAlert::GetCurrentMailMemo(), m_pMemo.get());
}

// One way in which an update alert cannot go. Each case takes away a single thing, so the expected
// status can be put down to it.
struct UpdateCase {
    const char* pszName;
    // False passes a null client to SendUpdateAlert.
    bool bClient;
    const char* pszSource;
    const char* pszSubject;
    const char* pszText;
    // False removes AdminToNotify from the server configuration and leaves both versions in place.
    bool bAdmins;
    STATUS expected;
};
void PrintTo(const UpdateCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class MailAlertUpdateTest : public MailAlertReportTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(MailAlertUpdateTest, AnUpdateAlertThatCannotGoSendsNothing) {
    const UpdateCase& c = GetParam();
    m_Env.MarkAlvendInstalled();
    // Only the name of the administrators is missing afterwards; with the versions gone too, the
    // case could fail for another reason.
    if (!c.bAdmins)
        m_Source.m_pServer =
            MakeConfig({{"CurrentEngineVersion", {"6.0.1"}}, {"CurrentDATVersion", {"4321"}}});
    CVH_UT_MailAlert alert(&m_Comms, static_cast<CVH_UT_SharedMemoryFile*>(nullptr));
    CVH_UT_String strSource(c.pszSource), strSubject(c.pszSubject), strText(c.pszText);
    EXPECT_EQ(alert.SendUpdateAlert(c.bClient ? &m_Source : nullptr, strSource, strSubject, strText, 1850),
              c.expected);
    EXPECT_TRUE(ReadMemos("mail.box").empty());
    // Only a refused argument is required to send no event. For the case without administrators
    // the test leaves open whether the event goes out.
    if (c.expected == VHERR_MISSING_ARGUMENT) {
        EXPECT_TRUE(m_Env.Sends().empty());
    }
}

// An empty source, subject or text is refused like a missing client. A missing administrator has a
// status of its own, so a caller can tell a wrong call from an incomplete configuration.
INSTANTIATE_TEST_SUITE_P(
    Refusals, MailAlertUpdateTest,
    ::testing::Values(UpdateCase{"NoClient", false, "Talvex Update", "s", "t", true, VHERR_MISSING_ARGUMENT},
                      UpdateCase{"NoSource", true, "", "s", "t", true, VHERR_MISSING_ARGUMENT},
                      UpdateCase{"NoSubject", true, "Talvex Update", "", "t", true, VHERR_MISSING_ARGUMENT},
                      UpdateCase{"NoText", true, "Talvex Update", "s", "", true, VHERR_MISSING_ARGUMENT},
                      UpdateCase{"NoAdministrator", true, "Talvex Update", "s", "t", false,
                                 VHERR_EA_NO_ADMINISTRATOR}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(MailAlertConstruction, AReporterNeedsItsSlotFile) {
    // This test does not use the fixture, so it sets up an instance itself before the constructor
    // runs.
    testsupport::TempInstance instance;
    // The constructor reports the missing slot file by throwing a DWORD, not a std::exception, so
    // callers need a matching catch. The cast selects the slot file constructor.
    EXPECT_THROW(CVH_UT_MailAlert(static_cast<CVH_CM_SlotFile*>(nullptr), nullptr), DWORD);
}

} // namespace

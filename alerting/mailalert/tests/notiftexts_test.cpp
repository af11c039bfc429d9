// The notification texts of the mail alerts: %variables% and their values, the generic text and its
// switch, the alert kinds of findings, the alert configurations and the preparation of the memos,
// and where report messages go.
#include <gtest/gtest.h>

#include <unistd.h>
#include <climits>
#include <functional>
#include <string>
#include "alerting/mailalert/CVH_UT_AlertKinds.h"
#include "alerting/mailalert/CVH_UT_MailAlertTexts.h"
#include "alvend_fixture.h"
#include "mailalert_fakes.h"
#include "notesrt/osenv.h"
#include "notesrt/ostime.h"
#include "testsupport/temp_dir.h"
#include "codes/VH_Codes.h"

namespace {

using mailalerttest::MakeConfig;
using mailalerttest::Native;

// Checks the mail alert texts through one CVH_UT_MailAlertTexts object, with the double m_Source
// in place of the configuration client and m_Memo in place of the memo. LoadAlertConfigs fills a
// table of alert kinds that the whole program shares, SelectAlertConfig picks a row by finding
// kind and action, and the Prepare methods read switches and texts from the selected configuration
// and replace the variables. That order matters: a test that changes a loaded configuration has to
// forget the table, load it and select again. The record refers to its texts by pointer, so the
// strings kept here must outlive their use by m_Texts.
class NotifTextsTest : public mailalerttest::MailAlertTest {
  protected:
    CVH_UT_String m_strObject{"report.doc"};
    CVH_UT_String m_strVirus{"EICAR"};
    CVH_UT_String m_strSender{"CN=Jane Doe/O=Org1"};
    CVH_UT_String m_strEmpty;
};

// Builds the value expected for %ServerName%. One byte less than the zero-filled buffer is offered
// to gethostname, so a name that fills it still ends in a zero; substr then keeps at most 15
// characters and leaves a shorter name whole.
std::string HostName15() {
    char szHost[HOST_NAME_MAX + 1] = {};
    gethostname(szHost, sizeof szHost - 1);
    return std::string(szHost).substr(0, 15);
}

// Gives the date or the time alone, as cStructure selects. The result is cut to the returned
// wLength instead of relying on a terminating zero, and 80 of the 81 bytes are offered to the
// conversion.
std::string TimeText(const TIMEDATE& time, BYTE cStructure) {
    TFMT format{TDFMT_FULL, TTFMT_FULL, TZFMT_NEVER, cStructure};
    char szText[81] = {};
    WORD wLength = 0;
    EXPECT_EQ(ConvertTIMEDATEToText(nullptr, &format, &time, szText, 80, &wLength), NOERROR);
    return std::string(szText, wLength);
}

TEST_F(NotifTextsTest, VariablesAndTheirValues) {
    // The record time is fixed once and formatted here, so the expected date and time do not
    // depend on the moment at which the substitution runs.
    OSCurrentTIMEDATE(&m_Texts.m_RecordTime);
    const std::string strDate = TimeText(m_Texts.m_RecordTime, TSFMT_DATE);
    const std::string strTime = TimeText(m_Texts.m_RecordTime, TSFMT_TIME);
    // Each case changes a reset record through arrange, which may be empty, and then compares one
    // substituted text. A single percent sign vanishes ("100% sure" becomes "100 sure"), while an
    // empty or unknown name keeps both of its signs.
    struct Case {
        const char* pszName;
        std::function<void(CVH_UT_MailAlertTexts&)> arrange;
        std::string strText;
        std::string strExpected;
    } cases[] = {
        {"known and unknown", [&](auto& t) { t.m_pObjectName = &m_strObject; },
         "File %FileName% and %Bogus%.", "File report.doc and %Bogus%."},
        {"lone percent dropped", nullptr, "100% sure", "100 sure"},
        {"empty name kept", nullptr, "a %% b", "a %% b"},
        {"names compare with case", [&](auto& t) { t.m_pObjectName = &m_strObject; }, "%filename%",
         "%filename%"},
        {"missing object", nullptr, "%FileName%", Text(0x3776)},
        {"empty object", [&](auto& t) { t.m_pObjectName = &m_strEmpty; }, "%FileName%", Text(0x3776)},
        {"task on access", [](auto& t) { t.m_bOnAccess = TRUE; }, "%TaskName%", "ntalvexoascan"},
        {"task on demand", nullptr, "%TaskName%", "ntalvexodscan"},
        {"task of an update", [](auto& t) { t.m_strTaskName = "nTalvexUpdate"; }, "%TaskName%",
         "nTalvexUpdate"},
        {"virus", [&](auto& t) { t.m_wFindingKind = 1, t.m_pVirusName = &m_strVirus; }, "%VirusName%/%Virus%",
         "EICAR/EICAR"},
        {"virus finding without a virus", [](auto& t) { t.m_wFindingKind = 2; }, "[%VirusName%]", "[]"},
        {"computer", nullptr, "%ServerName%", HostName15()},
        {"date and time", nullptr, "%Date% %Time%", strDate + " " + strTime},
        {"sender", [&](auto& t) { t.m_pSender = &m_strSender; }, "%Sender%", "CN=Jane Doe/O=Org1"},
        {"no sender", nullptr, "%Sender%", Text(0x3774)},
        {"empty sender", [&](auto& t) { t.m_pSender = &m_strEmpty; }, "%Sender%", Text(0x3774)},
        {"memo without a recipient list", nullptr, "%Recipient%", Text(0x3774)},
        {"first recipient",
         [&](auto&) {
             // With a list of two names the first one is the value. The next case sets the list
             // mark but leaves the names empty, and then the variable becomes an empty text, not
             // the placeholder 0x3774 used when the memo has no list.
             m_Memo.m_bHasList = TRUE, m_Memo.m_Recipients = {"CN=Al/O=Org1", "CN=Bo/O=Org1"};
         },
         "%Recipient%", "CN=Al/O=Org1"},
        {"unreadable recipient list", [&](auto&) { m_Memo.m_bHasList = TRUE; }, "<%Recipient%>", "<>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The cases share m_Texts and m_Memo, so whatever a case may have set is put back first.
        // Without this the object name of one case would still be there for "missing object".
        m_Texts.m_pObjectName = m_Texts.m_pVirusName = m_Texts.m_pSender = nullptr;
        m_Texts.m_bOnAccess = FALSE;
        m_Texts.m_wFindingKind = 0;
        m_Texts.m_strTaskName.Empty();
        m_Memo = mailalerttest::FakeMemo();
        if (c.arrange)
            c.arrange(m_Texts);
        EXPECT_EQ(Substitute(c.strText), c.strExpected);
        // None of these cases may leave the generic mark behind, not even the finding of kind 2
        // without a virus, whose variable simply becomes empty.
        EXPECT_FALSE(m_Texts.m_dwGenericAlert);
    }
}

TEST_F(NotifTextsTest, AFindingWithoutAVirusGetsTheGenericTextAndItsSwitch) {
    // The four numbers stand for the memos in the order of m_bNotify: sender, recipient,
    // administrators, others. The 0 in third place therefore switches off the administrators' memo
    // once the generic text is used.
    OSSetEnvironmentVariable("TALVEX_VHX_DISABLE_GENERIC_ALERT", "1, 1, 0, 1");
    m_Texts.m_wFindingKind = 3;
    m_Texts.m_strTypeText = "Content rule";
    m_Texts.m_pObjectName = &m_strObject;
    m_Texts.m_bNotify = {TRUE, TRUE, TRUE, TRUE};
    // The whole message is replaced, not just the variable: nothing of "Virus ... found in"
    // survives once a finding of this kind asks for a virus name it does not have.
    EXPECT_EQ(Substitute("Virus %VirusName% found in %FileName%"),
              Text(0x378C) + "Type of finding: Content rule\nObject: report.doc");
    EXPECT_EQ((m_Texts.m_bNotify), (std::array<DWORD, 4>{TRUE, TRUE, FALSE, TRUE}));
    EXPECT_FALSE(m_Texts.m_dwGenericAlert) << "the mark is cleared";

    // Without a type text there is no generic text: the message stays, the mark still clears.
    m_Texts.m_strTypeText.Empty();
    // The first substitution has switched the third memo off, so the switches are set again. That
    // they all stay on afterwards shows that the environment setting is left alone when no generic
    // text could be built, although it still contains a 0.
    m_Texts.m_bNotify = {TRUE, TRUE, TRUE, TRUE};
    EXPECT_EQ(Substitute("Virus %VirusName%"), "Virus " + Text(0x3775));
    EXPECT_EQ((m_Texts.m_bNotify), (std::array<DWORD, 4>{TRUE, TRUE, TRUE, TRUE}));
    EXPECT_FALSE(m_Texts.m_dwGenericAlert);
}

TEST_F(NotifTextsTest, TheGenericTextWithTypeAndWithoutObject) {
    m_Texts.m_strTypeText = "Blocked file";
    CVH_UT_String strOut;
    // Without an object the line break before "Object:" goes as well, so the text ends directly
    // after the type.
    EXPECT_TRUE(m_Texts.BuildGenericText(strOut));
    EXPECT_EQ(Native(strOut), Text(0x378C) + "Type of finding: Blocked file");
}

// Commas and blanks both separate, and runs of them count as one: ",,0,,,1" holds two tokens, 0
// and 1, and gives {0, 1, 1, 1}. A token has to be exactly "0" to switch off, so "00" and "0x" do
// nothing. Places without a token keep their value, and a fifth token is ignored.
TEST_F(NotifTextsTest, GenericAlertSwitchTokens) {
    struct Case {
        const char* pszValue; // NULL: not set
        BOOL bResult;
        std::array<DWORD, 4> expected;
    } cases[] = {
        {nullptr, FALSE, {1, 1, 1, 1}},    {"1, 1, 0, 1", TRUE, {1, 1, 0, 1}},
        {"0,0,0,0", TRUE, {0, 0, 0, 0}},   {",,0,,,1", TRUE, {0, 1, 1, 1}},
        {" 0 ", TRUE, {0, 1, 1, 1}},       {"1,1,1,1,0", TRUE, {1, 1, 1, 1}},
        {"00, 0x, 1", TRUE, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszValue ? c.pszValue : "(not set)");
        OSSetEnvironmentVariable("TALVEX_VHX_DISABLE_GENERIC_ALERT", c.pszValue);
        // All switches start on, because a token is expected to turn them off; starting from
        // FALSE, a case could not show which token did it.
        m_Texts.m_bNotify = {TRUE, TRUE, TRUE, TRUE};
        EXPECT_EQ(m_Texts.ApplyGenericAlertSwitch(), c.bResult);
        EXPECT_EQ(m_Texts.m_bNotify, c.expected);
    }
}

// Lists which pair of finding kind and action leads to which event id and configuration key. Kind
// 10 with action 1 succeeds with event id 0, so a zero id is no sign of failure; the status has to
// be checked.
TEST_F(NotifTextsTest, FindingsSelectTheirAlertKind) {
    ASSERT_EQ(m_Texts.LoadAlertConfigs(), NOERROR);
    struct Case {
        WORD wKind;
        DWORD dwAction;
        STATUS expected;
        WORD wEventID;
        WORD wConfigKey;
    } cases[] = {
        {1, 1, NOERROR, 1804, 1},
        {1, 2, NOERROR, 1805, 2},
        {1, 0, NOERROR, 1807, 3},
        {2, 5, NOERROR, 1806, 5},
        {1, 7, NOERROR, 1805, 7},
        {6, 0, NOERROR, 1805, 8},
        {6, 1, NOERROR, 1805, 7},
        {7, 2, NOERROR, 1808, 101},
        {7, 3, NOERROR, 1809, 102},
        {8, 2, NOERROR, 1810, 201},
        {8, 0, NOERROR, 1811, 202},
        {3, 2, NOERROR, 1812, 301},
        {3, 3, NOERROR, 1813, 302},
        {9, 3, NOERROR, 1818, 401},
        {10, 1, NOERROR, 0, 501},
        {10, 7, NOERROR, 1805, 7},
        {4, 3, NOERROR, 1807, 3},
        {5, 3, NOERROR, 1807, 3},
        {4, 2, VHERR_MISSING_ARGUMENT, 0, 0},
        {11, 0, VHERR_MISSING_ARGUMENT, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.wKind << " action " << c.dwAction);
        m_Texts.m_AlertConfig.reset();
        // The marker 0xAAAA shows whether the call wrote an event id: a failed selection must
        // leave it untouched, and a successful one must replace it, even by 0.
        m_Texts.m_wEventID = 0xAAAA;
        m_Texts.m_wFindingKind = c.wKind;
        m_Texts.m_dwAction = c.dwAction;
        EXPECT_EQ(m_Texts.SelectAlertConfig(), c.expected);
        if (c.expected != NOERROR) {
            EXPECT_EQ(m_Texts.m_wEventID, 0xAAAA);
            continue;
        }
        EXPECT_EQ(m_Texts.m_wEventID, c.wEventID);
        size_t uRows = 0;
        CVH_UT_AlertKindRow* pRows = CVH_UT_AlertKinds::Rows(&uRows);
        const CVH_UT_AlertKindRow* pRow = nullptr;
        // The event id does not identify a row: 1805 comes with the keys 2, 7 and 8. The row is
        // therefore looked up by its key, so that its configuration can be compared with the
        // selected one.
        for (size_t i = 0; i < uRows; ++i)
            if (pRows[i].wConfigKey == c.wConfigKey)
                pRow = &pRows[i];
        ASSERT_NE(pRow, nullptr);
        EXPECT_EQ(m_Texts.m_AlertConfig, pRow->pConfig);
    }
    // Kind 1 with action 1 has a row and was selected above, so the failure comes from the missing
    // client alone.
    m_Texts.m_pCMInterface = nullptr;
    m_Texts.m_wFindingKind = 1;
    m_Texts.m_dwAction = 1;
    EXPECT_EQ(m_Texts.SelectAlertConfig(), VHERR_MISSING_ARGUMENT);
}

TEST_F(NotifTextsTest, ConfigurationsAreRequestedOnceAndAFailedOneIsReported) {
    alvendtest::AlvendEnvironment env;
    env.MarkAlvendInstalled();
    // Key 101 lies in the middle of the requests. Its failure does not stop the later ones, and
    // their success replaces its status, so the event text checked below is where the failure
    // shows.
    m_Source.m_FailingKeys["101"] = 0x0404;
    m_Source.m_Alerts["1"] = MakeConfig({{"NotifyAdminFlag", {"1"}}});
    EXPECT_EQ(m_Texts.LoadAlertConfigs(), NOERROR) << "the last request, key 501, succeeded";
    EXPECT_EQ(m_Source.m_AlertRequests, (std::vector<std::string>{"1", "2", "3", "5", "7", "8", "101", "102",
                                                                  "201", "202", "301", "302", "401", "501"}));
    EXPECT_TRUE(m_Texts.m_bAlertingInstalled);
    EXPECT_EQ(mailalerttest::EventTexts(),
              std::vector<std::string>{Text(0x3781) + " The alert configuration of key 101 cannot be read"});

    // Every row has a configuration now (the failed one empty): a second object asks for nothing.
    m_Source.m_AlertRequests.clear();
    // This object does not go through the fixture's SetUp, so it needs its own message strings and
    // client before it can load.
    CVH_UT_MailAlertTexts other;
    ASSERT_EQ(other.CreateMessageStrings(), NOERROR);
    other.m_pCMInterface = &m_Source;
    EXPECT_EQ(other.LoadAlertConfigs(), NOERROR);
    EXPECT_TRUE(m_Source.m_AlertRequests.empty());
    EXPECT_TRUE(other.m_bAlertingInstalled) << "the answer is remembered for the program";

    // The failed kind reads every switch as off.
    other.m_wFindingKind = 7;
    other.m_dwAction = 2;
    ASSERT_EQ(other.SelectAlertConfig(), NOERROR);
    EXPECT_FALSE(other.IsFlagSet(CVH_UT_String("NotifyAdminFlag")));
}

TEST_F(NotifTextsTest, TheLastFailedRequestIsTheStatus) {
    // The same failure as for key 101, but key 501 is requested last, so no later success replaces
    // the status and the caller gets 0x0404.
    m_Source.m_FailingKeys["501"] = 0x0404;
    EXPECT_EQ(m_Texts.LoadAlertConfigs(), 0x0404);
    EXPECT_FALSE(m_Texts.m_bAlertingInstalled) << "no alerting product in this registry";
    m_Texts.m_pCMInterface = nullptr;
    EXPECT_EQ(m_Texts.LoadAlertConfigs(), VHERR_MISSING_ARGUMENT);
}

// The first value of an item decides and is compared as it stands: {"0", "1"} is off because of
// its first value, and " 1" is off because blanks are not trimmed, unlike in the generic alert
// switch. A missing item also reads as off.
TEST_F(NotifTextsTest, OnlyAFirstValueOfExactlyOneSwitchesOn) {
    m_Source.m_Alerts["1"] = MakeConfig({{"NotifySenderFlag", {"1"}},
                                         {"NotifyRecipientFlag", {"Yes"}},
                                         {"NotifyAdminFlag", {"0", "1"}},
                                         {"NotifyOtherFlag", {" 1"}}});
    ASSERT_EQ(m_Texts.LoadAlertConfigs(), NOERROR);
    m_Texts.m_wFindingKind = 1;
    m_Texts.m_dwAction = 1;
    ASSERT_EQ(m_Texts.SelectAlertConfig(), NOERROR);
    EXPECT_TRUE(m_Texts.IsFlagSet(CVH_UT_String("NotifySenderFlag")));
    EXPECT_TRUE(m_Texts.IsFlagSet(CVH_UT_String("notifysenderflag"))) << "item names without regard to case";
    EXPECT_FALSE(m_Texts.IsFlagSet(CVH_UT_String("NotifyRecipientFlag")));
    EXPECT_FALSE(m_Texts.IsFlagSet(CVH_UT_String("NotifyAdminFlag")));
    EXPECT_FALSE(m_Texts.IsFlagSet(CVH_UT_String("NotifyOtherFlag")));
    EXPECT_FALSE(m_Texts.IsFlagSet(CVH_UT_String("NoSuchFlag")));

    m_Texts.m_AlertConfig.reset();
    // Reading a flag needs a selected configuration; without one the call throws a WORD. Thrown
    // types must match exactly, so a handler for DWORD would not catch it.
    EXPECT_THROW(m_Texts.IsFlagSet(CVH_UT_String("NotifySenderFlag")), WORD);
}

// A configuration with every memo on and texts that name variables.
class PrepareTest : public NotifTextsTest {
  protected:
    // The source has to be filled before LoadAlertConfigs, since the table keeps what it got then.
    // Kind 1 with action 2 selects key 2, the configuration defined here. A test that wants
    // another one has to call ForgetConfigs and load again.
    void SetUp() override {
        NotifTextsTest::SetUp();
        m_Source.m_Alerts["2"] = MakeConfig({{"NotifySenderFlag", {"1"}},
                                             {"NotifyRecipientFlag", {"1"}},
                                             {"NotifyAdminFlag", {"1"}},
                                             {"NotifyOtherFlag", {"1"}},
                                             {"SenderSubject", {"To the sender"}},
                                             {"SenderMessage", {"Your mail had %VirusName%"}},
                                             {"RecipientSubject", {"To the recipients"}},
                                             {"RecipientMessage", {"Mail from %Sender%"}},
                                             {"AdminSubject", {"To the admins"}},
                                             {"AdminMessage", {"%FileName% had %VirusName%"}},
                                             {"OtherSubject", {"To others"}},
                                             {"OtherMessage", {"Other: %FileName%"}},
                                             {"NotifyOtherName", {"CN=Ops/O=Org1", "CN=Sec/O=Org1"}}});
        // The administrators' names come from the server document, not from the alert
        // configuration, which itself names the other recipients in NotifyOtherName.
        m_Source.m_pServer = MakeConfig({{"AdminToNotify", {"CN=Admin1/O=Org1", "CN=Admin2/O=Org1"}}});
        ASSERT_EQ(m_Texts.LoadAlertConfigs(), NOERROR);
        m_Texts.m_wFindingKind = 1;
        m_Texts.m_dwAction = 2;
        m_Texts.m_pObjectName = &m_strObject;
        m_Texts.m_pVirusName = &m_strVirus;
        m_Texts.m_pSender = &m_strSender;
        m_Texts.m_bOnAccess = TRUE;
        ASSERT_EQ(m_Texts.SelectAlertConfig(), NOERROR);
    }
    std::string Subject(WORD wMemo) {
        return m_Texts.m_pSubject[wMemo] ? Native(*m_Texts.m_pSubject[wMemo]) : "<none>";
    }
    std::string Message(WORD wMemo) {
        return m_Texts.m_pMessage[wMemo] ? Native(*m_Texts.m_pMessage[wMemo]) : "<none>";
    }
};

TEST_F(PrepareTest, AllFourMemosOfAnOnAccessRecord) {
    ASSERT_EQ(m_Texts.PrepareNotifications(), NOERROR);
    EXPECT_EQ((m_Texts.m_bNotify), (std::array<DWORD, 4>{TRUE, TRUE, TRUE, TRUE}));
    EXPECT_EQ(Subject(VH_EA_SENDER), "To the sender");
    EXPECT_EQ(Message(VH_EA_SENDER), "Your mail had EICAR");
    EXPECT_EQ(Subject(VH_EA_RECIPIENT), "To the recipients");
    EXPECT_EQ(Message(VH_EA_RECIPIENT), "Mail from CN=Jane Doe/O=Org1");
    EXPECT_EQ(Message(VH_EA_ADMIN), "report.doc had EICAR");
    EXPECT_EQ(Message(VH_EA_OTHER), "Other: report.doc");
    EXPECT_EQ(m_Memo.Names(VH_MEMO_ADMINISTRATORS),
              (std::vector<std::string>{"CN=Admin1/O=Org1", "CN=Admin2/O=Org1"}));
    EXPECT_EQ(m_Memo.Names(VH_MEMO_OTHERS), (std::vector<std::string>{"CN=Ops/O=Org1", "CN=Sec/O=Org1"}));
    // An empty event list shows that no step had a failure to report.
    EXPECT_TRUE(mailalerttest::EventTexts().empty());
}

TEST_F(PrepareTest, SenderAndRecipientMemosOnlyForOnAccessRecords) {
    m_Texts.m_bOnAccess = FALSE;
    ASSERT_EQ(m_Texts.PrepareNotifications(), NOERROR);
    EXPECT_EQ((m_Texts.m_bNotify), (std::array<DWORD, 4>{FALSE, FALSE, TRUE, TRUE}));
    EXPECT_EQ(Message(VH_EA_SENDER), "<none>");

    // The same object is prepared again. The recipient's switch goes from off back to on, so the
    // switches are worked out anew from the configuration and the record on each call; an empty
    // sender name turns off the sender's memo alone.
    m_Texts.m_bOnAccess = TRUE;
    m_Texts.m_pSender = &m_strEmpty;
    ASSERT_EQ(m_Texts.PrepareNotifications(), NOERROR);
    EXPECT_EQ((m_Texts.m_bNotify), (std::array<DWORD, 4>{FALSE, TRUE, TRUE, TRUE}))
        << "a record naming no sender";
}

TEST_F(PrepareTest, SubjectsAreReadOncePerObjectMessagesEveryTime) {
    // This first call fixes the subject for the life of the object. The configuration is then
    // changed to tell the kept subject from the message that is built again.
    ASSERT_EQ(m_Texts.PrepareAdminTexts(), NOERROR);
    *m_Source.m_Alerts["2"] =
        *MakeConfig({{"AdminSubject", {"Changed"}}, {"AdminMessage", {"New %FileName%"}}});
    // All three steps are needed: the table would otherwise keep the old configuration, and
    // m_Texts holds on to its selected one until SelectAlertConfig replaces it.
    CVH_UT_AlertKinds::ForgetConfigs();
    ASSERT_EQ(m_Texts.LoadAlertConfigs(), NOERROR);
    ASSERT_EQ(m_Texts.SelectAlertConfig(), NOERROR);
    ASSERT_EQ(m_Texts.PrepareAdminTexts(), NOERROR);
    EXPECT_EQ(Subject(VH_EA_ADMIN), "To the admins");
    EXPECT_EQ(Message(VH_EA_ADMIN), "New report.doc");
}

TEST_F(PrepareTest, WithoutAnyAdministratorTheAdminMemoIsSwitchedOffAndReported) {
    // Both sources of administrators are emptied, the server document and the Admin setting; with
    // either one left, the step would succeed.
    m_Source.m_pServer = MakeConfig({});
    OSSetEnvironmentVariable("Admin", nullptr);
    EXPECT_EQ(m_Texts.PrepareAdminTexts(), VHERR_EA_NO_ADMINISTRATOR);
    ASSERT_EQ(m_Texts.PrepareNotifications(), NOERROR) << "only a failing sender step is returned";
    EXPECT_FALSE(m_Texts.m_bNotify[VH_EA_ADMIN]);
    EXPECT_TRUE(m_Texts.m_bNotify[VH_EA_OTHER]);
    // The step has failed twice by now, once called directly and once inside PrepareNotifications,
    // yet one report is expected.
    EXPECT_EQ(mailalerttest::EventTexts(), std::vector<std::string>{Text(0x3770)});
}

TEST_F(PrepareTest, TheServerAdministratorOfNotesIniIsTheFallback) {
    // The document can be read but has no AdminToNotify item, so the Admin setting is used just as
    // if the document were empty.
    m_Source.m_pServer = MakeConfig({{"OtherItem", {"x"}}});
    OSSetEnvironmentVariable("Admin", "CN=Domino Admin/O=Org1");
    EXPECT_EQ(m_Texts.PrepareAdminTexts(), NOERROR);
    EXPECT_EQ(m_Memo.Names(VH_MEMO_ADMINISTRATORS), std::vector<std::string>{"CN=Domino Admin/O=Org1"});

    // A memo that already has administrators gets no more.
    EXPECT_TRUE(m_Texts.AddAdministrators());
    EXPECT_EQ(m_Memo.Names(VH_MEMO_ADMINISTRATORS).size(), 1u);
}

TEST_F(PrepareTest, TheCachedServerDocumentIsRequestedOnlyOnceEvenWhenThatFails) {
    OSSetEnvironmentVariable("Admin", "CN=Fallback/O=Org1");
    // An empty configuration set as the cache still lets the first call ask the source. That
    // request fails, and the second call must not repeat it although the source would answer by
    // then.
    CVH_UT_MailAlertTexts::SetServerSpecificCache(std::make_shared<CVH_UT_AlertConfig>());
    m_Source.m_ServerStatus = 0x0404;
    EXPECT_TRUE(m_Texts.AddAdministrators());
    // A fresh memo is needed before each further call: one that already has administrators gets no
    // more, so the call would say nothing about the requests.
    m_Memo = mailalerttest::FakeMemo();
    m_Source.m_ServerStatus = NOERROR;
    EXPECT_TRUE(m_Texts.AddAdministrators());
    EXPECT_EQ(m_Source.m_ServerRequests, 1);
    EXPECT_EQ(m_Memo.Names(VH_MEMO_ADMINISTRATORS), std::vector<std::string>{"CN=Fallback/O=Org1"});

    // Without a cache every call asks afresh.
    CVH_UT_MailAlertTexts::SetServerSpecificCache(nullptr);
    m_Memo = mailalerttest::FakeMemo();
    EXPECT_TRUE(m_Texts.AddAdministrators());
    m_Memo = mailalerttest::FakeMemo();
    EXPECT_TRUE(m_Texts.AddAdministrators());
    // One request from the cached part and one for each of the two calls without a cache.
    EXPECT_EQ(m_Source.m_ServerRequests, 3);
}

TEST_F(PrepareTest, AContentRuleFindingNamingTheVirusGetsTheGenericTextAndNoAdminMemo) {
    OSSetEnvironmentVariable("TALVEX_VHX_DISABLE_GENERIC_ALERT", "1, 1, 0, 1");
    m_Source.m_Alerts["301"] = MakeConfig({{"NotifySenderFlag", {"1"}},
                                           {"NotifyRecipientFlag", {"1"}},
                                           {"NotifyAdminFlag", {"1"}},
                                           {"NotifyOtherFlag", {"1"}},
                                           {"SenderMessage", {"Virus %VirusName% in %FileName%"}},
                                           {"RecipientMessage", {"No variables"}},
                                           {"AdminMessage", {"Virus %VirusName%"}},
                                           {"OtherMessage", {"Other %VirusName%"}}});
    // SetUp has already loaded the table, key 301 included, so the configuration set above would
    // go unnoticed without forgetting the old ones first.
    CVH_UT_AlertKinds::ForgetConfigs();
    ASSERT_EQ(m_Texts.LoadAlertConfigs(), NOERROR);
    m_Texts.m_wFindingKind = 3;
    m_Texts.m_dwAction = 2;
    // SetUp names a virus. With that name left in place %VirusName% would have a value, and no
    // generic text would be used.
    m_Texts.m_pVirusName = nullptr;
    m_Texts.m_strTypeText = "Content rule";
    ASSERT_EQ(m_Texts.SelectAlertConfig(), NOERROR);
    EXPECT_EQ(m_Texts.m_wEventID, 1812);
    ASSERT_EQ(m_Texts.PrepareNotifications(), NOERROR);
    const std::string strGeneric = Text(0x378C) + "Type of finding: Content rule\nObject: report.doc";
    // The generic text replaces the messages that name the virus, so the recipients' message,
    // which has no variables, stays as configured.
    EXPECT_EQ(Message(VH_EA_SENDER), strGeneric);
    EXPECT_EQ(Message(VH_EA_RECIPIENT), "No variables");
    EXPECT_EQ(Message(VH_EA_OTHER), strGeneric);
    EXPECT_EQ((m_Texts.m_bNotify), (std::array<DWORD, 4>{TRUE, TRUE, FALSE, TRUE}));
    // The server document from SetUp names two administrators, so an empty list shows that their
    // memo was off before names were added.
    EXPECT_TRUE(m_Memo.Names(VH_MEMO_ADMINISTRATORS).empty());
}

TEST_F(PrepareTest, WithoutAClientNothingIsPrepared) {
    m_Texts.m_pCMInterface = nullptr;
    EXPECT_EQ(m_Texts.PrepareNotifications(), VHERR_MISSING_ARGUMENT);
    // Each step is also called by itself, because each has to check for the client and return the
    // status without relying on PrepareNotifications to have done so.
    for (auto prepare :
         {&CVH_UT_MailAlertTexts::PrepareSenderTexts, &CVH_UT_MailAlertTexts::PrepareRecipientTexts,
          &CVH_UT_MailAlertTexts::PrepareAdminTexts, &CVH_UT_MailAlertTexts::PrepareOtherTexts})
        EXPECT_EQ((m_Texts.*prepare)(), VHERR_MISSING_ARGUMENT);
    EXPECT_EQ(Message(VH_EA_ADMIN), "<none>");
    // Callers check the client first: these two throw the bare 32-bit status.
    EXPECT_THROW(m_Texts.AddOtherRecipients(), DWORD);
    EXPECT_THROW(m_Texts.AddAdministrators(), DWORD);
    // The two calls throw before they add a name to the memo.
    EXPECT_TRUE(m_Memo.m_Added.empty());
}

TEST_F(NotifTextsTest, ReportMessagesGoToTheConsoleOrTheEventQueue) {
    CVH_UT_String strLine("Talvex E-mail Alerts: a report");
    for (WORD wMode : {WORD(0), WORD(2)}) {
        CVH_UT_MailAlertTexts::SetReportMode(wMode);
        // Google Test allows one capture of the output at a time, so each pass has to end its own
        // with GetCapturedStdout before the next begins.
        testing::internal::CaptureStdout();
        CVH_UT_MailAlertTexts::ReportMessage(strLine);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Talvex E-mail Alerts: a report"),
                  std::string::npos);
    }
    // The count is taken before the mode changes to 1; it shows that modes 0 and 2 print the line
    // without queueing it too.
    EXPECT_EQ(EventQueueCount(EVENT_QUEUE_NAME), 0u);
    CVH_UT_MailAlertTexts::SetReportMode(1);
    CVH_UT_MailAlertTexts::ReportMessage(strLine);
    ASSERT_EQ(EventQueueCount(EVENT_QUEUE_NAME), 1u);
    WORD wType = 0;
    char szName[32] = {}, szText[256] = {};
    ASSERT_EQ(EventQueueRead(EVENT_QUEUE_NAME, 0, &wType, szName, sizeof szName, szText, sizeof szText),
              NOERROR);
    EXPECT_EQ(wType, 2);
    EXPECT_STREQ(szName, "Events");
    EXPECT_STREQ(szText, "Talvex E-mail Alerts: a report");
}

TEST_F(NotifTextsTest, LoadedTextsAreTheMessagesOfTheirNumbers) {
    ASSERT_EQ(m_Texts.LoadMessageTexts(), NOERROR);
    EXPECT_EQ(Native(*m_Texts.m_pLabels[0]), Text(0x3777));
    EXPECT_EQ(Native(*m_Texts.m_pKeywords[4]), "Virus name");
    EXPECT_EQ(Native(*m_Texts.m_pTypeTexts[11]), "Infected compressed file");
    EXPECT_EQ(Native(*m_Texts.m_pActionTexts[5]), "No action");
    for (const auto& p : m_Texts.m_pLabels)
        EXPECT_FALSE(p->IsEmpty());
    // Freeing resets the pointers to null, so a text must not be used after this call until the
    // texts are loaded again.
    m_Texts.FreeMessageTexts();
    EXPECT_EQ(m_Texts.m_pLabels[0], nullptr);
}

// Without usable message texts the message strings fail, so that nothing relies on missing texts.
TEST(NotifTextsNoMessages, CreatingTheMessageStringsReportsAnUnusableFile) {
    testsupport::TempDir empty;
    const char* dirs[] = {nullptr, "empty"};
    // The entries only tell the cases apart: null leaves the variable unset, and the other one
    // points it at the empty temporary directory, whatever its text says.
    for (const char* pszDir : dirs) {
        SCOPED_TRACE(pszDir ? "directory without messages.drv" : "no TALVEX_COMMON_PATH");
        testsupport::TempInstance instance;
        if (pszDir)
            OSSetEnvironmentVariable("TALVEX_COMMON_PATH", empty.Path().c_str());
        CVH_UT_MailAlertTexts texts;
        EXPECT_EQ(texts.CreateMessageStrings(), VHERR_EA_NO_MESSAGE_TEXTS);
        EXPECT_EQ(texts.m_pMessages, nullptr);
        // Loading after the failed creation gives the same status and leaves the labels null
        // instead of partly filled.
        EXPECT_EQ(texts.LoadMessageTexts(), VHERR_EA_NO_MESSAGE_TEXTS);
        EXPECT_EQ(texts.m_pLabels[0], nullptr);
    }
}

} // namespace

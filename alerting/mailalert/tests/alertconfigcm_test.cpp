// The mail alerts' configurations through the configuration manager: the manager double serves an
// alert and the server-specific document of a test database, and the notification code reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "alerting/mailalert/CVH_UT_AlertConfigCM.h"
#include "alerting/mailalert/CVH_UT_MailAlertTexts.h"
#include "tests/fixtures/cm_fixture.h"
#include "mailalert_fakes.h"
#include "codes/VH_Codes.h"

namespace {

// Runs the alert configuration code against a manager double that serves a small test database.
// SetUp writes the two documents, starts the double on that database and logs a client on. The
// tests then wrap this client in an alert source and read the documents directly or through the
// notification code. The program-wide alert state outlives a single test, so it is reset before
// and after each one.
class AlertConfigCMTest : public SlotFileTest {
  protected:
    AlertConfigCMTest() : SlotFileTest({{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}}) {}
    void SetUp() override {
        CVH_UT_MailAlertTexts::ResetProgramState();
        ASSERT_EQ(NSFDbCreate("talvex/config.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen("talvex/config.nsf", &m_hDb), NOERROR);
        // Items are stored with a prefix and read without it: SS_AdminToNotify here is
        // AdminToNotify in the tests.
        Add({{"Form", {"VHXConfig"}},
             {"SS_AdminToNotify", {"CN=Admin1/O=Org1", "CN=Admin2/O=Org1"}},
             {"SS_CurrentEngineVersion", {"4.3.20"}}});
        // The EA_AlertKey value is what GetAlertConfig is asked for; "101" is the only alert key
        // in this database, so "102" is not found.
        Add({{"Form", {"EmailAlertConfig"}},
             {"EA_AlertKey", {"101"}},
             {"EA_NotifyAdminFlag", {"1"}},
             {"EA_AdminMessage", {"Formula in %FileName%"}}});
        NSFDbClose(m_hDb);
        m_pDouble = StartDouble("talvex/config.nsf");
        // Waits for the double to report itself ready, since a logon before that could find nobody
        // to answer.
        ASSERT_EQ(m_pDouble->ReadLine(), "serving");
        m_pClient = std::make_unique<CVH_CM_Interface>(&m_File);
        ASSERT_EQ(m_pClient->Logon(PROGID_DYNAMIC), NOERROR);
    }
    void TearDown() override { CVH_UT_MailAlertTexts::ResetProgramState(); }
    void Add(const std::vector<std::pair<std::string, std::vector<std::string>>>& items) {
        NOTEHANDLE hNote = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(m_hDb, &hNote), NOERROR);
        for (const auto& [name, values] : items)
            for (const std::string& value : values)
                NSFItemAppendTextList(hNote, name.c_str(), value.c_str(), MAXWORD, TRUE);
        NSFNoteUpdate(hNote, 0);
        NSFNoteClose(hNote);
    }
    static std::vector<std::string> Values(const CVH_UT_AlertConfig& config, const char* pszName) {
        std::vector<CVH_UT_String> values;
        if (config.GetItem(CVH_UT_String(pszName), &values) != NOERROR)
            return {"<missing>"};
        std::vector<std::string> texts;
        for (const CVH_UT_String& value : values)
            texts.push_back(mailalerttest::Native(value));
        return texts;
    }

    DBHANDLE m_hDb = NULLHANDLE;
    std::unique_ptr<ChildProcess> m_pDouble;
    // Declared after the double and therefore destroyed before it, so the client goes while its
    // partner still exists.
    std::unique_ptr<CVH_CM_Interface> m_pClient;
};

TEST_F(AlertConfigCMTest, ServedDocumentsArriveWithTheirItems) {
    CVH_UT_AlertConfigCM source(m_pClient.get());
    CVH_UT_AlertConfig config;
    ASSERT_EQ(source.GetServerSpecificConfig(&config), NOERROR);
    EXPECT_EQ(Values(config, "AdminToNotify"),
              (std::vector<std::string>{"CN=Admin1/O=Org1", "CN=Admin2/O=Org1"}));
    EXPECT_EQ(Values(config, "CurrentEngineVersion"), std::vector<std::string>{"4.3.20"});
    ASSERT_EQ(source.GetAlertConfig(CVH_UT_String("101"), &config), NOERROR);
    EXPECT_EQ(Values(config, "NotifyAdminFlag"), std::vector<std::string>{"1"});
    EXPECT_EQ(Values(config, "AdminToNotify"), std::vector<std::string>{"<missing>"})
        << "replaced, not merged";
    EXPECT_EQ(source.GetAlertConfig(CVH_UT_String("102"), &config), VHERR_CM_DOC_NOT_FOUND);
    // A source without a client must report the missing argument instead of using the null
    // pointer.
    CVH_UT_AlertConfigCM none(nullptr);
    EXPECT_EQ(none.GetAlertConfig(CVH_UT_String("101"), &config), VHERR_MISSING_ARGUMENT);
}

// Follows one finding through the whole chain: kind 7 with action 2 selects the alert with key
// 101, whose administrator message is then filled in and addressed from the server-specific
// document.
TEST_F(AlertConfigCMTest, TheAdministratorsMemoOfAFormulaFinding) {
    CVH_UT_AlertConfigCM source(m_pClient.get());
    mailalerttest::FakeMemo memo;
    CVH_UT_MailAlertTexts::SetCurrentMemo(&memo);
    CVH_UT_MailAlertTexts::SetReportMode(1);
    CVH_UT_MailAlertTexts texts;
    ASSERT_EQ(texts.CreateMessageStrings(), NOERROR);
    texts.m_pCMInterface = &source;
    // The status is not checked because it belongs to the last request made, which may be for a
    // missing key.
    texts.LoadAlertConfigs(); // every other key is missing from this database
    CVH_UT_String strObject("macro.doc");
    // Only the address is stored, so strObject has to live until the notifications are prepared.
    texts.m_pObjectName = &strObject;
    texts.m_wFindingKind = 7;
    texts.m_dwAction = 2;
    ASSERT_EQ(texts.SelectAlertConfig(), NOERROR);
    ASSERT_EQ(texts.PrepareNotifications(), NOERROR);
    // The alert document sets just the administrator flag, so the other three switches stay off.
    EXPECT_EQ((texts.m_bNotify), (std::array<DWORD, 4>{FALSE, FALSE, TRUE, FALSE}));
    // The %FileName% variable takes the object name, which turns "Formula in %FileName%" into this
    // text.
    EXPECT_EQ(mailalerttest::Native(*texts.m_pMessage[VH_EA_ADMIN]), "Formula in macro.doc");
    EXPECT_EQ(memo.Names(VH_MEMO_ADMINISTRATORS),
              (std::vector<std::string>{"CN=Admin1/O=Org1", "CN=Admin2/O=Org1"}));
    // The shared state holds the plain address of the local memo, so it is cleared before the memo
    // goes out of scope.
    CVH_UT_MailAlertTexts::SetCurrentMemo(nullptr);
}

} // namespace

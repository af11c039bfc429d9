// The mail alerts' configurations served by nTalvexConfig itself from the shipped fixtures: this
// server's alert document by its whole key and the server-specific document's administrators.
#include <string>
#include <vector>
#include "alerting/mailalert/CVH_UT_AlertConfigCM.h"
#include "alerting/mailalert/CVH_UT_MailAlertTexts.h"
#include "tests/fixtures/cm_manager_fixture.h"
#include "mailalert_fakes.h"
#include "codes/VH_Codes.h"

namespace {

// Checks that alert documents reach the notification side through a logged-on client of the
// configuration manager. The base fixture supplies m_File, the client is built on it, and the
// alert source is built on the client, so Logon has to succeed before a document is requested.
// Values turns an item into plain strings for comparison.
class AlertConfigOnManagerTest : public ManagerTaskTest {
  protected:
    static std::vector<std::string> Values(const CVH_UT_AlertConfig& config, const char* pszName) {
        std::vector<CVH_UT_String> values;
        if (config.GetItem(CVH_UT_String(pszName), &values) != NOERROR)
            return {"<missing>"};
        std::vector<std::string> texts;
        for (const CVH_UT_String& value : values)
            texts.push_back(mailalerttest::Native(value));
        return texts;
    }
};

TEST_F(AlertConfigOnManagerTest, ThisServersDocumentsArriveWithTheirItems) {
    CVH_CM_Interface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    CVH_UT_AlertConfigCM source(&client);
    CVH_UT_AlertConfig config;
    ASSERT_EQ(source.GetServerSpecificConfig(&config), NOERROR);
    EXPECT_EQ(Values(config, "AdminToNotify"), std::vector<std::string>{"CN=Admin One/O=Org1"});
    // Reuses the filled object on purpose: the administrators read above must be gone afterwards.
    ASSERT_EQ(source.GetAlertConfig(CVH_UT_String("70000"), &config), NOERROR);
    EXPECT_EQ(Values(config, "AdminToNotify"), std::vector<std::string>{"<missing>"})
        << "replaced, not merged";
    EXPECT_EQ(source.GetAlertConfig(CVH_UT_String("3"), &config), VHERR_CM_DOC_NOT_FOUND)
        << "the alert document of another server";
}

} // namespace

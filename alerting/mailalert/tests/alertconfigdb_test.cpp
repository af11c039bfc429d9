// The configuration client over a configuration database: alert documents by key and server,
// the server-specific document, item names without their form's prefix, and missing documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "alerting/mailalert/CVH_UT_AlertConfigDb.h"
#include "tests/fixtures/nsf_fixture.h"

namespace {

// Exercises CVH_UT_AlertConfigDb against a real database that SetUp fills before each test, with
// two views and five documents chosen so that a lookup on too few criteria picks the wrong one.
// AddDoc writes a document from name and value lists, and Values reads an item back as plain texts
// for comparison. The tests then open clients for different server names and check which
// document's items arrive in a CVH_UT_AlertConfig. The last test needs no database, since it calls
// the static ParseKey directly.
class AlertConfigDbTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        m_hDb = CreateDb("vhxconfig.nsf");
        AddView(m_hDb, "(EmailAlerts)", R"(SELECT Form = "EmailAlertConfig")", {"EA_Key"});
        AddView(m_hDb, "(AllForCM)", "SELECT @All", {"Form"});
        // Shares key 101 with the next document and is added first, so a lookup by key alone would
        // return "Other server".
        AddDoc({{"Form", {"EmailAlertConfig"}},
                {"EA_Key", {"101"}},
                {"EA_ServerName", {"CN=Srv2/O=Org1"}},
                {"EA_AdminSubject", {"Other server"}}});
        // The server name differs in case from the CN=Srv1/O=Org1 the test asks for, so finding it
        // requires a comparison that ignores case. AS_Keep carries a prefix that isn't this form's
        // and must keep its whole name.
        AddDoc({{"Form", {"EmailAlertConfig"}},
                {"EA_Key", {"101"}},
                {"EA_ServerName", {"CN=srv1/O=org1"}},
                {"EA_AdminSubject", {"Formula found"}},
                {"EA_NotifyOtherName", {"CN=Ops/O=Org1", "CN=Sec/O=Org1"}},
                {"AS_Keep", {"whole"}}});
        // 65537 is 65536 + 1, so its low 16 bits are 1 and a request for key 1 is expected to find
        // it. The server name is in abbreviated form, which has to match the canonical one.
        AddDoc({{"Form", {"EmailAlertConfig"}},
                {"EA_Key", {"65537"}},
                {"EA_ServerName", {"Srv1/Org1"}},
                {"EA_AdminSubject", {"Key 1 by its low bits"}}});
        // Names the same server as the VHXConfig document but has another form and no
        // administrators, so choosing by server name alone could return the wrong document.
        AddDoc({{"Form", {"OASConfig"}}, {"SS_ServerName", {"CN=Srv1/O=Org1"}}});
        AddDoc({{"Form", {"VHXConfig"}},
                {"SS_ServerName", {"CN=Srv1/O=Org1"}},
                {"SS_AdminToNotify", {"CN=Admin1/O=Org1", "CN=Admin2/O=Org1"}},
                {"SS_CurrentEngineVersion", {"4.3.20"}}});
    }

    void AddDoc(const std::vector<std::pair<std::string, std::vector<std::string>>>& items) {
        NOTEHANDLE hNote = NewNote(m_hDb);
        // Repeated appends under one name build a multi-value text list, in the order given.
        // MAXWORD tells the API that the text is null-terminated. A failed ASSERT leaves AddDoc
        // only, before Save, and the calling SetUp carries on.
        for (const auto& [name, values] : items)
            for (const std::string& value : values)
                ASSERT_EQ(NSFItemAppendTextList(hNote, name.c_str(), value.c_str(), MAXWORD, TRUE), NOERROR);
        Save(hNote);
    }

    // Returns the marker "<missing>" when GetItem fails, so an absent item can't be confused with
    // one that holds no values.
    static std::vector<std::string> Values(const CVH_UT_AlertConfig& config, const char* pszName) {
        std::vector<CVH_UT_String> values;
        if (config.GetItem(CVH_UT_String(pszName), &values) != NOERROR)
            return {"<missing>"};
        std::vector<std::string> texts;
        for (const CVH_UT_String& value : values)
            texts.push_back(nsftest::Native(value));
        return texts;
    }

    DBHANDLE m_hDb = NULLHANDLE;
};

TEST_F(AlertConfigDbTest, AlertDocumentsOfThisServerByKey) {
    CVH_UT_AlertConfigDb client(CVH_UT_String("vhxconfig.nsf"), CVH_UT_String("CN=Srv1/O=Org1"));
    CVH_UT_AlertConfig config;
    ASSERT_EQ(client.GetAlertConfig(CVH_UT_String("101"), &config), NOERROR);
    EXPECT_EQ(Values(config, "AdminSubject"), std::vector<std::string>{"Formula found"});
    EXPECT_EQ(Values(config, "NotifyOtherName"),
              (std::vector<std::string>{"CN=Ops/O=Org1", "CN=Sec/O=Org1"}));
    EXPECT_EQ(Values(config, "AS_Keep"), std::vector<std::string>{"whole"});
    // Once the form's prefix is cut off, the prefixed name no longer finds anything.
    EXPECT_EQ(Values(config, "EA_AdminSubject"), std::vector<std::string>{"<missing>"});

    // The key text reads as 1: the blank is skipped and reading stops at "x". The same config
    // object is used again, so the new document's subject must replace "Formula found".
    ASSERT_EQ(client.GetAlertConfig(CVH_UT_String(" 1xyz"), &config), NOERROR);
    EXPECT_EQ(Values(config, "AdminSubject"), std::vector<std::string>{"Key 1 by its low bits"});

    EXPECT_EQ(client.GetAlertConfig(CVH_UT_String("202"), &config), ERR_NOT_FOUND);
    // Key 101 exists for two other servers, yet the client for Srv3 must report not found instead
    // of falling back to one of them.
    CVH_UT_AlertConfigDb elsewhere(CVH_UT_String("vhxconfig.nsf"), CVH_UT_String("CN=Srv3/O=Org1"));
    EXPECT_EQ(elsewhere.GetAlertConfig(CVH_UT_String("101"), &config), ERR_NOT_FOUND);
}

// Asks with the abbreviated server name while the document stores the canonical one. The SS_
// prefix is dropped here as EA_ is for alert documents, and Form, having no prefix, stays as it
// is.
TEST_F(AlertConfigDbTest, TheServerSpecificDocument) {
    CVH_UT_AlertConfigDb client(CVH_UT_String("vhxconfig.nsf"), CVH_UT_String("Srv1/Org1"));
    CVH_UT_AlertConfig config;
    ASSERT_EQ(client.GetServerSpecificConfig(&config), NOERROR);
    EXPECT_EQ(Values(config, "AdminToNotify"),
              (std::vector<std::string>{"CN=Admin1/O=Org1", "CN=Admin2/O=Org1"}));
    EXPECT_EQ(Values(config, "CurrentEngineVersion"), std::vector<std::string>{"4.3.20"});
    EXPECT_EQ(Values(config, "Form"), std::vector<std::string>{"VHXConfig"});
}

TEST_F(AlertConfigDbTest, AMissingDatabaseOrViewIsAFailure) {
    CVH_UT_AlertConfig config;
    CVH_UT_AlertConfigDb missing(CVH_UT_String("nosuch.nsf"), CVH_UT_String("CN=Srv1/O=Org1"));
    EXPECT_NE(missing.GetAlertConfig(CVH_UT_String("101"), &config), NOERROR);
    // This database exists but gets neither view, so the failure below comes from the view lookup
    // and not from opening the file.
    CreateDb("bare.nsf");
    CVH_UT_AlertConfigDb bare(CVH_UT_String("bare.nsf"), CVH_UT_String("CN=Srv1/O=Org1"));
    EXPECT_NE(bare.GetServerSpecificConfig(&config), NOERROR);
    // One config went through both failed calls, so this shows that neither left items in it.
    EXPECT_TRUE(config.IsEmpty());
}

// Leading blanks and tabs are skipped, digits are read up to the first other character, and a text
// without leading digits gives 0. So "12ab" is 12, while "ab" and the empty text both give 0.
TEST(AlertConfigKey, KeyTextsReadAsDecimalNumbers) {
    const std::pair<const char*, DWORD> cases[] = {{"42", 42}, {"  301", 301}, {"12ab", 12},
                                                   {"ab", 0},  {"", 0},        {"\t7", 7}};
    for (auto [pszKey, dwExpected] : cases)
        EXPECT_EQ(CVH_UT_AlertConfigDb::ParseKey(CVH_UT_String(pszKey)), dwExpected) << pszKey;
}

} // namespace

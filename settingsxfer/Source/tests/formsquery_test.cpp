// Form field discovery on the configuration database's design: by name and alias, once per form,
// forms without fields or rich text, several $Body items, forms not found and deleted form notes.
#include "settings_fixture.h"

#include "settingsxfer/Source/CVH_EI_FormsQuery.h"
#include "settingsxfer/Source/VH_EI_Trace.h"

#include "notesrt/notesrt.h"

namespace {

using namespace settingstest;
using testsupport::ReadWholeFile;

// Gives each test two databases: design.nsf, loaded from the shared design fixture, and odd.nsf,
// whose notes are written inline to hold form shapes that the design is not relied on for.
class FormsQuery : public SettingsInstance {
  protected:
    void SetUp() override {
        SettingsInstance::SetUp();
        WriteFixture(ReadWholeFile(kFixtureDir + "/settingsdesign.json"), "design.nsf");
        // Empty has a $Body with no fields, and Plain has a text $Body ahead of one that does hold
        // a field. Gone carries a field as well, so a lookup that failed to pass over deleted
        // notes would show up.
        WriteFixture(R"({"databases": [{"path": "odd.nsf", "notes": [
            {"class": "form", "items": [{"name": "$TITLE", "text": "Empty"}, {"name": "$Body", "fields": []}]},
            {"class": "form", "items": [{"name": "$TITLE", "text": "Plain"}, {"name": "$Body", "text": "no fields"},
                                        {"name": "$Body", "fields": [{"name": "Later", "type": "text"}]}]},
            {"class": "form", "deleted": true, "items": [{"name": "$TITLE", "text": "Gone"},
                                        {"name": "$Body", "fields": [{"name": "G", "type": "text"}]}]}]}]})");
    }
    // Collects name and type in the order of info->fields. A form that GetForm does not know gives
    // the same empty vector as a form without fields, so the tests that expect emptiness check
    // IsFormAlreadyQueryed first.
    std::vector<std::pair<std::string, WORD>> Fields(CVH_EI_FormsQuery& query, const char* form) {
        FORM_INFO* info = nullptr;
        std::vector<std::pair<std::string, WORD>> out;
        if (query.GetForm(form, &info)) {
            for (const auto& f : info->fields) {
                out.emplace_back(f->szName, f->wDataType);
            }
        }
        return out;
    }
};

TEST_F(FormsQuery, FindsFormsByNameOrAliasAndReadsEveryBodyOnce) {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("design.nsf", &db), NOERROR);
    // The trace log is shared by reference and opened before the query exists, because the checks
    // at the end of the test count messages written while forms are read.
    CTraceLog& log = EI_TraceLog();
    log.m_strFilePath = DataPath("forms.log");
    log.m_dwLevelMask = 0xFFFFFFFFu;
    log.Open(false);
    {
        // The inner scope destroys the query before the log and the database handle it worked with
        // are closed.
        CVH_EI_FormsQuery query;
        ASSERT_EQ(query.Initialise(db), NOERROR);
        ASSERT_EQ(query.QueryForm("vhxconfig"), NOERROR);
        const std::vector<std::pair<std::string, WORD>> expected = {{"SS_ServerName", TYPE_TEXT},
                                                                    {"SS_MaxNoODThreads", TYPE_NUMBER},
                                                                    {"SS_AdminToNotify", TYPE_TEXT_LIST},
                                                                    {"SS_Ratio", TYPE_NUMBER},
                                                                    {"SS_Note", TYPE_TEXT},
                                                                    {"SS_Picture", 3},
                                                                    {"SS_Level", TYPE_TEXT}};
        EXPECT_EQ(Fields(query, "VHXConfig"), expected) << "both $Body items, in order";
        ASSERT_EQ(query.QueryForm("Server Settings"), NOERROR) << "by its name";
        // The same alias as the first call in other case. It must be answered from memory, which
        // the "already queryed" line in the log proves.
        ASSERT_EQ(query.QueryForm("VHXCONFIG"), NOERROR);
        EXPECT_EQ(Fields(query, "server settings"), expected);
        // Form and field name both differ in case from the design, so both comparisons have to
        // ignore case.
        const FORM_FIELD_INFO* field = query.GetFormFieldInformation("VhxConfig", "ss_ratio");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->wDataType, TYPE_NUMBER);
        EXPECT_EQ(query.GetFormFieldInformation("VHXConfig", "Missing"), nullptr);
        EXPECT_EQ(query.QueryForm("NoSuchForm"), 0x3307);
        EXPECT_FALSE(query.IsFormAlreadyQueryed("NoSuchForm")) << "a form not found is not remembered";
        EXPECT_EQ(query.QueryForm(""), NOERROR);
        query.Uninitialise();
        EXPECT_FALSE(query.IsFormAlreadyQueryed("VHXConfig"));
    }
    log.Close();
    NSFDbClose(db);
    std::string text = ReadWholeFile(DataPath("forms.log"));
    EXPECT_NE(text.find("QueryForm VHXCONFIG already queryed"), std::string::npos) << text;
    size_t another = 0;
    // Each hit is counted once, since ++at moves the next search one character past the start of
    // the last hit.
    for (size_t at = 0; (at = text.find("Another $Body for form found", at)) != std::string::npos; ++at) {
        ++another;
    }
    // Two $Body items give one such line per read. The alias and then the form's name each cause a
    // read, and the third query adds none: 1 + 1 + 0 = 2.
    EXPECT_EQ(another, 2u) << "VHXConfig's note is read for its first name and once by its other name";
}

TEST_F(FormsQuery, FormsWithoutFieldsOrRichTextAndDeletedOnes) {
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("odd.nsf", &db), NOERROR);
    CVH_EI_FormsQuery query;
    ASSERT_EQ(query.Initialise(db), NOERROR);
    EXPECT_EQ(query.QueryForm("Empty"), NOERROR);
    EXPECT_TRUE(query.IsFormAlreadyQueryed("empty"));
    EXPECT_TRUE(Fields(query, "Empty").empty());
    EXPECT_EQ(query.GetFormFieldInformation("Empty", "Anything"), nullptr);
    // A first $Body that is no rich text: status 0, and no fields (the later $Body is not read).
    EXPECT_EQ(query.QueryForm("Plain"), NOERROR);
    EXPECT_TRUE(query.IsFormAlreadyQueryed("Plain"));
    EXPECT_TRUE(Fields(query, "Plain").empty());
    EXPECT_EQ(query.QueryForm("Gone"), 0x3307) << "a deleted form note is passed over";
    // A null database handle is refused by Initialise itself, before any form is asked for.
    EXPECT_EQ(CVH_EI_FormsQuery().Initialise(NULLHANDLE), 0x3300);
    query.Uninitialise();
    NSFDbClose(db);
}

} // namespace

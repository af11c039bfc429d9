// Configuration documents built from notes: the form's items, the filter, and this server's values.
#include "config_fixture.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/diag/CVH_UT_Session.h"
#include "codes/VH_Codes.h"

namespace {

class DocumentTest : public ConfigTest {
  protected:
    // The item names of the document built from a note (empty and the thrown status on failure).
    std::string Build(const nsftest::Fields& fields, BOOL bServerValues = FALSE, const char* pszFilter = "",
                      STATUS* pStatus = nullptr) {
        NOTEID id = AddConfig(fields);
        auto pNote = OpenLoaded(id);
        try {
            CVH_CM_Config config(*pNote, bServerValues, CVH_UT_String(pszFilter));
            if (pStatus)
                *pStatus = NOERROR;
            // Checked inside the try block, as the configuration exists only when its constructor
            // did not throw.
            EXPECT_EQ(config.GetNoteID(), id);
            return Names(config);
        } catch (const CVH_UT_Exception& e) {
            if (pStatus)
                *pStatus = e.GetStatus();
            return "";
        }
    }
    std::string Value(CVH_CM_Config& config, const char* pszName) {
        CVH_CM_Item* pItem = nullptr;
        if (config.GetItem(CVH_UT_String(pszName), &pItem) != NOERROR)
            return "<none>";
        return nsftest::Native(*pItem->GetTextValue(0));
    }
};

TEST_F(DocumentTest, EachFormTakesItsOwnItems) {
    // One field for each of eight prefixes, so the names that come out show which prefixes a form
    // accepts.
    const nsftest::Fields common = {{"OA_ConfigName", "a"}, {"OD_ConfigName", "b"}, {"SS_MaxCMMemory", "c"},
                                    {"AU_Source", "d"},     {"EA_Subject", "e"},    {"CR_Pattern", "f"},
                                    {"AS_Enabled", "g"},    {"US_Rule", "h"}};
    // "(Quarantine)" takes both OA_ and OD_ fields, and as both lose their prefix the name
    // ConfigName appears twice. "ServerDoc" takes every field, even Form itself, whose first three
    // characters are cut like a prefix, leaving "m"; AS_ and US_ names stay whole.
    struct Case {
        const char* pszForm;
        const char* pszNames;
    } cases[] = {
        {"OASConfig", "ConfigName"},
        {"ODSConfig", "ConfigName"},
        {"VHXConfig", "MaxCMMemory"},
        {"(AUConfig)", "Source"},
        {"EmailAlertConfig", "Subject"},
        {"ContentRules", "Pattern"},
        {"(Quarantine)", "ConfigName,ConfigName"},
        {"ServerDoc", "m,ConfigName,ConfigName,MaxCMMemory,Source,Subject,Pattern,AS_Enabled,US_Rule"},
    };
    for (const Case& c : cases) {
        nsftest::Fields fields = {{"Form", c.pszForm}};
        fields.insert(fields.end(), common.begin(), common.end());
        EXPECT_EQ(Build(fields), c.pszNames) << c.pszForm;
    }
}

TEST_F(DocumentTest, DatabaseListsNeverBecomeItems) {
    // The OA_ lists have the prefix this form accepts, so they can only be dropped by name;
    // SS_MaxCMMemory is dropped for its prefix.
    EXPECT_EQ(Build({{"Form", "OASConfig"},
                     {"OA_ConfigName", "x"},
                     {"OA_DatabaseNames", "a.nsf"},
                     {"OA_DatabaseNamesToExclude", "b.nsf"},
                     {"SS_MaxCMMemory", "1"}}),
              "ConfigName");
    EXPECT_EQ(Build({{"Form", "ODSConfig"},
                     {"OD_DatabaseNames", "a"},
                     {"OD_DatabaseNamesToExclude", "b"},
                     {"OD_X", "1"}}),
              "X");
}

TEST_F(DocumentTest, FilterKeepsOnlyTheNamedFields) {
    // The filter is a comma-separated list of field names as they stand on the note, prefix
    // included, while the resulting items carry the shortened names.
    EXPECT_EQ(
        Build(
            {{"Form", "OASConfig"}, {"OA_ConfigName", "a"}, {"OA_ActivitiesToScan", "b"}, {"OA_Other", "c"}},
            FALSE, "OA_ConfigName,OA_ActivitiesToScan"),
        "ConfigName,ActivitiesToScan");
}

TEST_F(DocumentTest, NoteWithoutItemsOfItsFormFails) {
    STATUS status = 0;
    // The note is not empty: it holds Form and a field of another form. Neither counts for
    // OASConfig, so the constructor throws instead of giving a configuration without items.
    Build({{"Form", "OASConfig"}, {"OD_ConfigName", "a"}}, FALSE, "", &status);
    EXPECT_EQ(status, VHERR_ITEM_NOT_FOUND);
}

TEST_F(DocumentTest, ServerValuesOverrideOnAccessTextsFromTheServerDocument) {
    // The view is sorted out by form and shows SS_ServerName, the field that tells one server's
    // document from another's.
    AddView(m_hDb, "(ServerSpecific)", R"(SELECT Form = "VHXConfig")", {"SS_ServerName"});
    AddConfig({{"Form", "VHXConfig"}, {"SS_ServerName", "Srv1"}, {"OA_ConfigName", "server"}});
    // A second server's document shows that the match is by server name; a lookup that took just
    // any document of the form could return "other".
    AddConfig({{"Form", "VHXConfig"}, {"SS_ServerName", "Srv2"}, {"OA_ConfigName", "other"}});
    NOTEID id = AddConfig({{"Form", "OASConfig"}, {"OA_ConfigName", "own"}, {"OA_Kept", "own"}});
    auto pNote = OpenLoaded(id);
    CVH_CM_Config config(*pNote, TRUE, CVH_UT_String());
    EXPECT_EQ(Value(config, "ConfigName"), "server");
    // Srv1's document has no OA_Kept, so the note's own value stands.
    EXPECT_EQ(Value(config, "Kept"), "own");

    // The same loaded note, read without server values, still gives "own": the override went into
    // the first configuration and left the note as it was.
    CVH_CM_Config plain(*pNote, FALSE, CVH_UT_String());
    EXPECT_EQ(Value(plain, "ConfigName"), "own");
}

// A field left empty is stored as a text of no bytes, which the note loader passes over: the document
// keeps it as an item without values, present and distinct from a missing one, and an empty field
// of the server's document overrides as any other of its values does.
TEST_F(DocumentTest, EmptyFieldsAreItemsWithoutValues) {
    AddView(m_hDb, "(ServerSpecific)", R"(SELECT Form = "VHXConfig")", {"SS_ServerName"});
    AddConfig(
        {{"Form", "VHXConfig"}, {"SS_ServerName", "Srv1"}, {"OA_ConfigName", ""}, {"OA_Kept", "server"}});
    // XX_Empty has a prefix the form does not take; being empty must not let it in, so it is
    // absent from the names below.
    const NOTEID id = AddConfig({{"Form", "OASConfig"},
                                 {"OA_ConfigName", "own"},
                                 {"OA_ActivitiesToScan", ""},
                                 {"OA_Kept", ""},
                                 {"XX_Empty", ""}});
    auto pNote = OpenLoaded(id);
    // Tells the two cases apart by number: 0 for an item that is present without values, -1 for no
    // such item. Value would not do here, since it reads the first value of whatever it finds.
    auto count = [](CVH_CM_Config& config, const char* pszName) {
        CVH_CM_Item* pItem = nullptr;
        return config.GetItem(CVH_UT_String(pszName), &pItem) == NOERROR ? int(pItem->GetCount()) : -1;
    };
    CVH_CM_Config plain(*pNote, FALSE, CVH_UT_String());
    EXPECT_EQ(Names(plain), "ConfigName,ActivitiesToScan,Kept");
    EXPECT_EQ(count(plain, "ActivitiesToScan"), 0);
    EXPECT_EQ(count(plain, "Kept"), 0);
    EXPECT_EQ(Value(plain, "ConfigName"), "own");
    EXPECT_EQ(count(plain, "WhatToScan"), -1) << "missing stays missing";

    CVH_CM_Config server(*pNote, TRUE, CVH_UT_String());
    EXPECT_EQ(count(server, "ConfigName"), 0) << "the server's empty value wins";
    // The reverse case: the note's own field is empty and the server's text fills it.
    EXPECT_EQ(Value(server, "Kept"), "server");
    // Empty on the note and absent from the server's document, so it stays an item without values.
    EXPECT_EQ(count(server, "ActivitiesToScan"), 0);
}

TEST_F(DocumentTest, ServerValuesNeedAHierarchicalServerName) {
    // A flat name without organisation parts takes the place of the session's server name before
    // the build asks for server values. No view is added, yet the status expected is the one about
    // the name.
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("ServerName"), CVH_UT_String("Srv1"));
    STATUS status = 0;
    Build({{"Form", "OASConfig"}, {"OA_ConfigName", "a"}}, TRUE, "", &status);
    EXPECT_EQ(status, VHERR_NOT_HIERARCHICAL);
}

TEST_F(DocumentTest, ItemsByNameAndIndex) {
    CVH_CM_Config config;
    CVH_UT_String a("a");
    CVH_UT_String* values[] = {&a};
    // Two items may share a name. Their types differ only so that the end of the test can tell
    // which one is left.
    config.AppendItem(new CVH_CM_Item(CVH_UT_String("Dup"), CM_ITEM_TEXT, values, 1));
    config.AppendItem(new CVH_CM_Item(CVH_UT_String("Dup"), CM_ITEM_TEXTLIST, values, 1));
    // A marker that is neither null nor a real item: with null here, a failed lookup that cleared
    // the pointer would go unnoticed.
    CVH_CM_Item* pItem = reinterpret_cast<CVH_CM_Item*>(1);
    // Index 2 is one past the end, as the two items have indexes 0 and 1.
    EXPECT_EQ(config.GetItem(DWORD(2), &pItem), VHERR_ITEM_NOT_FOUND);
    EXPECT_EQ(pItem, reinterpret_cast<CVH_CM_Item*>(1));
    EXPECT_EQ(config.GetItem(CVH_UT_String("dup"), &pItem), VHERR_ITEM_NOT_FOUND); // case counts
    // Removes the first match only: the CM_ITEM_TEXT item goes and the CM_ITEM_TEXTLIST one stays.
    config.RemoveItem(CVH_UT_String("Dup"));
    ASSERT_EQ(config.GetItemCount(), 1);
    ASSERT_EQ(config.GetItem(CVH_UT_String("Dup"), &pItem), NOERROR);
    EXPECT_EQ(pItem->GetType(), CM_ITEM_TEXTLIST);
}

TEST(DocumentHandles, BlockHandleZeroIsRefused) {
    try {
        // The cast selects the constructor that takes a memory block. If it does not throw, FAIL
        // ends the test here.
        CVH_CM_Config config(MEMHANDLE(0));
        FAIL();
    } catch (const CVH_UT_Exception& e) {
        EXPECT_EQ(e.GetStatus(), VHERR_CM_NO_HANDLE);
    }
}

} // namespace

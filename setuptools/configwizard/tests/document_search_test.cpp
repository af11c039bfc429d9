// Searching views and databases by one item's text.
#include "cw_notes_fixture.h"
#include "update/CDocumentSearch.h"

namespace {

class DocumentSearchTest : public cwtest::NotesTest {};

std::vector<NOTEID> ScanAll(CDocumentSearch& search, bool filtered, std::vector<int>* positions = nullptr) {
    std::vector<NOTEID> ids;
    NOTEID id = 0;
    for (int at = search.Scan(-1, &id, filtered); at != -2; at = search.Scan(at, &id, filtered)) {
        ids.push_back(id);
        if (positions)
            positions->push_back(at);
    }
    return ids;
}

TEST_F(DocumentSearchTest, ACategorisedViewYieldsItsDocumentsAndFiltersAddUp) {
    AddView("(OnAccess)", "OASConfig", "ConfigName", true);
    NOTEID wizard =
        Add({{"Form", "OASConfig"}, {"ConfigName", "Configuration Wizard"}, {"OA_ServerName", "Srv1"}});
    NOTEID mail = Add({{"Form", "OASConfig"}, {"ConfigName", "Mail"}, {"OA_ServerName", "srv1"}});
    NOTEID other = Add({{"Form", "OASConfig"}, {"ConfigName", "Other"}, {"OA_ServerName", "Srv2"}});
    Add({{"Form", "ODSConfig"}, {"ConfigName", "Mail"}});

    CDocumentSearch search(db_);
    search.SetView(1, "(OnAccess)");
    ASSERT_TRUE(search.FindByFieldValue(nullptr, nullptr, false));
    EXPECT_EQ(search.Found(), (std::vector<NOTEID>{wizard, mail, other})) << "category entries are skipped";

    EXPECT_TRUE(search.FilterByFieldValue("OA_ServerName", "SRV1", false));
    EXPECT_EQ(ScanAll(search, true), (std::vector<NOTEID>{wizard, mail}));
    EXPECT_TRUE(search.FilterByFieldValue("OA_ServerName", "Srv2", false));
    std::vector<int> positions;
    EXPECT_EQ(ScanAll(search, true, &positions), (std::vector<NOTEID>{wizard, mail, other}))
        << "a second filter adds to the first";
    EXPECT_EQ(positions, (std::vector<int>{0, 1, 2}));
    NOTEID id = 0;
    EXPECT_EQ(search.Scan(2, &id, true), -2);
    EXPECT_FALSE(search.FilterByFieldValue("OA_ServerName", "SRV1", true)) << "case-sensitive";
    search.CloseFilteredSearch();
    EXPECT_EQ(search.Scan(-1, &id, true), -2) << "an empty filtered list ends at once";
    EXPECT_FALSE(search.FilterByFieldValue(nullptr, "x", false));

    CDocumentSearch byName(db_);
    byName.SetView(1, "(OnAccess)");
    EXPECT_TRUE(byName.FindByFieldValue("ConfigName", "configuration wizard", false));
    EXPECT_EQ(byName.Found(), (std::vector<NOTEID>{wizard}));
    EXPECT_FALSE(byName.FindByFieldValue("ConfigName", "", false)) << "an empty value never matches";
}

TEST_F(DocumentSearchTest, WholeDatabaseMissingViewsAndTheUpdateSwitch) {
    NOTEID dat = Add({{"Form", "(AUConfig)"}, {"AU_DATEngineUpdSwitch", "d"}});
    NOTEID engine = Add({{"Form", "(AUConfig)"}, {"AU_DATEngineUpdSwitch", "E"}});
    AddView("(ServerDocuments)", "(AUConfig)", "Form");

    CDocumentSearch all(db_);
    all.SetView(0, nullptr);
    ASSERT_TRUE(all.FindByFieldValue(nullptr, nullptr, false));
    EXPECT_EQ(all.Found(), (std::vector<NOTEID>{dat, engine})) << "documents only, no view notes";
    EXPECT_TRUE(all.MatchUpdateSwitch(dat, "D"));
    EXPECT_FALSE(all.MatchUpdateSwitch(engine, "D"));
    EXPECT_FALSE(all.MatchUpdateSwitch(dat, ""));

    CDocumentSearch missing(db_);
    missing.SetView(1, "(NoSuchView)");
    EXPECT_FALSE(missing.FindByFieldValue(nullptr, nullptr, false));
    NOTEID id = 0;
    EXPECT_EQ(missing.Scan(-1, &id, false), -2) << "a list never built ends at once";
}

} // namespace

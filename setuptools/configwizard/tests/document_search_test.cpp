// Searching views and databases by one item's text.
#include "cw_notes_fixture.h"
#include "notesrt/extmgr.h"
#include "update/CDocumentSearch.h"

#include <algorithm>

namespace {

// Exercises CDocumentSearch on small databases: SetView chooses a view or the whole database,
// FindByFieldValue builds the list of found notes, and Found or Scan reads it. FilterByFieldValue
// picks notes from that list into a second one, which Scan reads when its last argument is true
// and CloseFilteredSearch empties. The last test also records which notes are opened, through an
// extension manager hook that writes to the global g_opened.
class DocumentSearchTest : public cwtest::NotesTest {};

// Walks a list the way Scan expects: start at -1, hand back each returned position to get the
// next, and stop at -2.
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

// A search by item reads the view's documents by one formula search; what it finds is what reading
// each note's first entry would find: case as asked, quotes in the value, a match in a later entry of
// a list only, and a value outside ASCII or a name the formula cannot hold (each note read).
TEST_F(DocumentSearchTest, SearchByItemFindsWhatEachNotesFirstEntryWould) {
    AddView("(Servers)", "VHXConfig", "SS_ServerName");
    // Puts the form first, so that every note made this way belongs to the view.
    auto server = [&](const cwtest::Fields& more) {
        cwtest::Fields fields = {{"Form", "VHXConfig"}};
        fields.insert(fields.end(), more.begin(), more.end());
        return Add(fields);
    };
    NOTEID plain = server({{"SS_ServerName", "Srv1"}});
    NOTEID upper = server({{"SS_ServerName", "SRV1"}});
    // Two items of one name: the first entry is "Other", so a search for "Srv1" must not return
    // this note although a later entry matches.
    NOTEID second = server({{"SS_ServerName", "Other"}, {"SS_ServerName", "Srv1"}});
    NOTEID quoted = server({{"SS_ServerName", "Srv \"1\""}});
    NOTEID spaced = server({{"Server Name", "Srv1"}});
    Add({{"Form", "ODSConfig"}, {"SS_ServerName", "Srv1"}}); // not in the view
    struct Case {
        const char* field;
        const char* value;
        bool caseSensitive;
        std::vector<NOTEID> found;
    };
    // Ignoring case, "srv1" finds plain and upper; with case respected, "Srv1" finds plain alone.
    // Ids are listed in the order the notes were added, to fit the sorted result.
    const Case cases[] = {
        {"SS_ServerName", "srv1", false, {plain, upper}}, {"SS_ServerName", "Srv1", true, {plain}},
        {"SS_ServerName", "Other", false, {second}},      {"SS_ServerName", "srv \"1\"", false, {quoted}},
        {"SS_ServerName", "S\xC3\xA9rv", true, {}},       {"Server Name", "srv1", false, {spaced}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CDocumentSearch search(db_);
        search.SetView(1, "(Servers)");
        EXPECT_EQ(search.FindByFieldValue(c.field, c.value, c.caseSensitive), !c.found.empty());
        std::vector<NOTEID> found = search.Found();
        // Sorted because this test is about which notes are found, not about their order.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found);
    }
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
    // Without a field every document of the view is taken, which gives the filters below their
    // starting list.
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
    // Position 2 was the last of three, so the scan ends here.
    EXPECT_EQ(search.Scan(2, &id, true), -2);
    // The result speaks for this filter alone: it is false although the filtered list still holds
    // three notes from before.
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
    // The view is a note as well, so the whole-database search below has something it must leave
    // out.
    AddView("(ServerDocuments)", "(AUConfig)", "Form");

    CDocumentSearch all(db_);
    // Type 0 needs no view name and searches the whole database.
    all.SetView(0, nullptr);
    ASSERT_TRUE(all.FindByFieldValue(nullptr, nullptr, false));
    EXPECT_EQ(all.Found(), (std::vector<NOTEID>{dat, engine})) << "documents only, no view notes";
    // The note holds "d", so the letter is compared without regard to case.
    EXPECT_TRUE(all.MatchUpdateSwitch(dat, "D"));
    EXPECT_FALSE(all.MatchUpdateSwitch(engine, "D"));
    EXPECT_FALSE(all.MatchUpdateSwitch(dat, ""));

    CDocumentSearch missing(db_);
    missing.SetView(1, "(NoSuchView)");
    EXPECT_FALSE(missing.FindByFieldValue(nullptr, nullptr, false));
    NOTEID id = 0;
    EXPECT_EQ(missing.Scan(-1, &id, false), -2) << "a list never built ends at once";
}

// The hook receives only the event record, so the list it fills has to be global. Null turns
// recording off.
std::vector<NOTEID>* g_opened = nullptr;

STATUS RecordOpen(EMRECORD* record) {
    if (g_opened && record->NotificationType == EM_BEFORE)
        g_opened->push_back(EM_ARGS(record, EMARGS_NSFNOTEOPEN)->NoteID);
    // Lets the open go ahead; the hook only watches.
    return ERR_EM_CONTINUE;
}

// A search by the item of the view's column takes the texts the view read gives: it opens the view's
// note and only the notes whose column has no text or more than a note's read would give; so does
// reading every name of the view.
TEST_F(DocumentSearchTest, ASearchByTheViewsColumnOpensOnlyNotesItsTextCannotAnswer) {
    // The id is kept because opening the view's own note is recorded too.
    NOTEID view = AddView("(OnAccess)", "OASConfig", "ConfigName", true);
    NOTEID wizard = Add({{"Form", "OASConfig"}, {"ConfigName", "Configuration Wizard"}, {"Other", "x"}});
    NOTEID next = Add({{"Form", "OASConfig"}, {"ConfigName", "configuration wizard (1)"}});
    // Has no ConfigName but holds the searched text in another item. Its column is empty, so it
    // must be opened, yet not found.
    NOTEID unnamed = Add({{"Form", "OASConfig"}, {"Other", "Configuration Wizard (1)"}});
    // 600 characters are more than the view read delivers, so this name has to come from the note.
    NOTEID longName = Add({{"Form", "OASConfig"}, {"ConfigName", std::string(600, 'n')}});
    RECURSION_ID recursion = 0;
    ASSERT_EQ(EMCreateRecursionID(&recursion), NOERROR);
    HEMREGISTRATION registration = NULLHANDLE;
    ASSERT_EQ(EMRegister(EM_NSFNOTEOPEN, EM_REG_BEFORE, RecordOpen, recursion, &registration), NOERROR);
    std::vector<NOTEID> opened;
    g_opened = &opened;

    CDocumentSearch search(db_);
    search.SetView(1, "(OnAccess)");
    EXPECT_TRUE(search.FindByFieldValue("ConfigName", "Configuration Wizard (1)", false));
    EXPECT_EQ(search.Found(), (std::vector<NOTEID>{next}));
    // The order of the opens is not part of the check.
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<NOTEID>{view, unnamed, longName}));

    // Reading every name of the view, as the free-name lookup does, opens the same notes.
    CDocumentSearch all(db_);
    all.SetView(1, "(OnAccess)");
    ASSERT_TRUE(all.FindByFieldValue(nullptr, nullptr, false));
    // Cleared after the search, so only opens made by ItemText count and the view's note drops out
    // of the expected list.
    opened.clear();
    std::vector<std::string> names;
    for (NOTEID id : all.Found()) {
        names.emplace_back();
        EXPECT_TRUE(all.ItemText(id, "ConfigName", names.back()));
    }
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<NOTEID>{unnamed, longName}));
    // The comparison below opens notes on purpose, and the list is a local variable the hook must
    // not outlive.
    g_opened = nullptr;

    // Each text is the note's own, however it was taken.
    for (NOTEID id : {wizard, next, unnamed, longName}) {
        for (const char* item : {"ConfigName", "Other"}) {
            std::string fromSearch, fromNote;
            EXPECT_TRUE(all.ItemText(id, item, fromSearch));
            EXPECT_TRUE(CDocumentSearch::ReadItemText(db_, id, item, fromNote));
            EXPECT_EQ(fromSearch, fromNote) << id << " " << item;
        }
    }
    EMDeregister(registration);
}

} // namespace

// The configuration database updater: server documents rewritten, scan configurations created,
// duplicate and missing documents, and the replace request in each partition's own database.
#include "cw_notes_fixture.h"
#include "tools/docsetc/docset_source.h"
#include "testsupport/nsf_search.h"
#include "update/CCWDatabaseUpd.h"

#include <fstream>

namespace {

// Each test here fills a database with notes, sets the options of a CCWSettings, lets Run take
// CCWDatabaseUpd through Initialise, UpdateBase and UnInitialise, and then reads the notes back.
// Two routes lead to the same data: the updater opens a database by its name, while Add and Number
// work on the open handle db_. A test that moves db_ to another database must therefore pass that
// name to Run as well, or it would check notes the updater did not touch.
const char* kDocumentSet = TALVEX_BIN_DIR "/vhxconfigwizard.cfg";

// A replace request whose two answers are set by the test. The flag alone is not enough: with
// noteId 0 there is nothing to replace, so the answer stays false.
struct Replace : ICWReplaceRequest {
    bool replace = false;
    NOTEID noteId = 0;
    bool ShouldReplaceExisting() const override { return replace && noteId != 0; }
    NOTEID GetExistingOnAccessNoteId() const override { return noteId; }
};

// Holds the open database db_ from the base fixture, with the configuration views the updater's
// lookups need.
class DatabaseUpdTest : public cwtest::NotesTest {
  protected:
    void SetUp() override {
        NotesTest::SetUp();
        AddViews(db_);
    }
    // The handle is ignored and AddConfigViews is given none, so FreshDatabase switches db_ before
    // it calls this.
    void AddViews(DBHANDLE) { AddConfigViews(); }
    // Makes a new database with the configuration views the current one.
    void FreshDatabase(const std::string& name) {
        // A failed ASSERT leaves only this helper, not the test that called it, which is why
        // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        NSFDbClose(db_);
        ASSERT_EQ(NSFDbCreate(name.c_str(), DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen(name.c_str(), &db_), NOERROR);
        AddViews(db_);
    }
    // Runs one whole update and returns the first status that matters: that of Initialise if it
    // fails, otherwise that of UpdateBase. The database is named relative to the data directory.
    STATUS Run(CCWSettings& settings, const std::string& docSet = kDocumentSet, int* steps = nullptr,
               const ICWReplaceRequest* replace = nullptr, const std::string& db = "cw.nsf") {
        CCWDatabaseUpd updater;
        // Fixed so that results do not depend on the test machine: 12 processors at 8 threads each
        // give 96, still below the limit of 99.
        updater.m_uProcessors = 12;
        updater.SetReplaceRequest(replace);
        // The callback receives its context as a bare pointer and increments it as an int, so
        // steps_ stands in when the caller passes no counter.
        updater.SetProgressCallback([](void* p) { ++*static_cast<int*>(p); }, steps ? steps : &steps_);
        STATUS status = updater.Initialise(instance_.dataDir(), instance_.dataDir() + "/" + db, docSet,
                                           "CN=Srv1/O=Org1", &settings);
        if (status == NOERROR) {
            EXPECT_EQ(updater.ShortServerName(), "Srv1");
            status = updater.UpdateBase();
        }
        // Reached after a failed Initialise too, so both outcomes end with the same call.
        updater.UnInitialise();
        return status;
    }
    // Reads from cw.nsf by name, whatever db_ is open; tests that use another database call
    // NoteItemText themselves.
    std::string Item(NOTEID id, const char* item) { return testsupport::NoteItemText("cw.nsf", id, item); }
    // A number item of a note of the open database; -1 when it has none.
    double Number(NOTEID id, const char* item) {
        // Reads through db_, so it follows FreshDatabase. A note that cannot be opened also gives
        // -1.
        NOTEHANDLE note = NULLHANDLE;
        double value = -1;
        if (NSFNoteOpen(db_, id, 0, &note) == NOERROR) {
            // Put back to -1 because the failed call was handed value to write to.
            if (!NSFItemGetNumber(note, item, &value))
                value = -1;
            NSFNoteClose(note);
        }
        return value;
    }
    int steps_ = 0;
};

// 13 processors would give 104, which is cut to 99; 12 is the last count below the limit.
TEST(ThreadMaximaTest, EightPerProcessorUpTo99) {
    EXPECT_EQ(CCWDatabaseUpd::ThreadMaxima(1), "8");
    EXPECT_EQ(CCWDatabaseUpd::ThreadMaxima(12), "96");
    EXPECT_EQ(CCWDatabaseUpd::ThreadMaxima(13), "99");
}

TEST_F(DatabaseUpdTest, ThreadMaximaFollowTheMachinesProcessors) {
    NOTEID server = Add({{"Form", "VHXConfig"}, {"SS_ServerName", "Srv1"}});
    // The same server document is rewritten in each round, so every expected number has to replace
    // the one before it.
    for (auto [cpus, maxima] : {std::pair{"1", 8.0}, std::pair{"12", 96.0}, std::pair{"13", 99.0}}) {
        SCOPED_TRACE(cpus);
        // Set before the updater is constructed, because this test leaves m_uProcessors alone and
        // relies on the count the updater finds itself.
        setenv("TALVEX_CPU_COUNT", cpus, 1);
        CCWSettings settings;
        settings.m_wOptions = CW_OPTION_SERVER;
        settings.m_nThreadCounts = 1;
        CCWDatabaseUpd updater; // asks the machine
        ASSERT_EQ(updater.Initialise(instance_.dataDir(), instance_.dataDir() + "/cw.nsf", kDocumentSet,
                                     "CN=Srv1/O=Org1", &settings),
                  NOERROR);
        EXPECT_EQ(updater.UpdateBase(), NOERROR);
        updater.UnInitialise();
        EXPECT_EQ(Number(server, "SS_MaxNoOAThreads"), maxima);
    }
    unsetenv("TALVEX_CPU_COUNT");
}

TEST_F(DatabaseUpdTest, EveryOptionRewritesThisServersDocumentsAndCreatesFreeNames) {
    NOTEID mail = Add({{"Form", "OASConfig"}, {"OA_DefaultDocFlag", "2"}, {"OA_DatabaseNames", "Srv1"}});
    NOTEID server = Add({{"Form", "VHXConfig"}, {"SS_ServerName", "Srv1"}});
    // The control: a document of the same form for another server, which must come through without
    // thread items.
    NOTEID otherServer = Add({{"Form", "VHXConfig"}, {"SS_ServerName", "Srv2"}});
    NOTEID dat = Add({{"Form", "(AUConfig)"}, {"AU_ServerName", "Srv1"}, {"AU_DATEngineUpdSwitch", "D"}});
    // Server name and switch letter are in lower case here, so both have to match without regard
    // to case.
    NOTEID engine = Add({{"Form", "(AUConfig)"}, {"AU_ServerName", "srv1"}, {"AU_DATEngineUpdSwitch", "e"}});
    // These two names are taken, the second in different case, so the next free on-access name is
    // "Configuration Wizard (2)".
    Add({{"Form", "OASConfig"}, {"ConfigName", "Configuration Wizard"}});
    Add({{"Form", "OASConfig"}, {"ConfigName", "configuration wizard (1)"}});
    CCWSettings settings;
    // Six bits set, so every option takes part; the run is expected to report six progress steps.
    settings.m_wOptions = 0x3F;
    settings.m_nOnAccessLevel = 1;
    // Level 2 expects the archive flag "0" below, while level 1 in the mail name test expects "1".
    settings.m_nMailLevel = 2;
    settings.m_nOnDemandSchedule = 1;
    settings.m_strAdministrators = "CN=Admin One/O=Org1,Admins";
    settings.m_nThreadCounts = 1;
    settings.m_nDatSchedule = 1;
    // Method 0 is stored as "N" together with its path. Method 2 is stored as "F", and the path
    // set for it must not reach the document.
    settings.m_nDatTransferMethod = 0;
    settings.m_strDatNetworkPath = "\\\\share\\dat";
    settings.m_nEngineTransferMethod = 2;
    settings.m_strEngineNetworkPath = "ignored";
    int steps = 0;
    ASSERT_EQ(Run(settings, kDocumentSet, &steps), NOERROR);
    EXPECT_EQ(steps, 6);

    EXPECT_EQ(Item(mail, "OA_ScanArchivedFlag"), "0") << "low mail level: archives not opened";
    EXPECT_EQ(Number(server, "SS_MaxNoODThreads"), 96);
    EXPECT_EQ(Number(server, "SS_MaxNoOAThreads"), 96);
    // -1 is Number's answer for a missing item, so the other server's document was not written.
    EXPECT_EQ(Number(otherServer, "SS_MaxNoODThreads"), -1);
    // Read as a list, since the comma in the setting has to split the administrators into two
    // entries.
    auto admins = testsupport::DocumentWith("cw.nsf", "SS_ServerName", "Srv1", {"SS_AdminToNotify"});
    EXPECT_EQ(admins["SS_AdminToNotify"], (std::vector<std::string>{"CN=Admin One/O=Org1", "Admins"}));
    EXPECT_EQ(Item(dat, "AU_Source"), "N");
    EXPECT_EQ(Item(dat, "AU_NetworkPath"), "\\\\share\\dat");
    EXPECT_EQ(Item(engine, "AU_Source"), "F");
    EXPECT_EQ(Item(engine, "AU_NetworkPath"), "");

    NOTEID created = 0;
    auto oa = testsupport::DocumentWith("cw.nsf", "ConfigName", "Configuration Wizard (2)",
                                        {"Form", "OA_ServerName", "OA_AttachScanAction", "IsForAllServers"},
                                        &created);
    EXPECT_EQ(oa["Form"], (std::vector<std::string>{"OASConfig"}));
    // The new configuration carries the full server name, although the existing documents were
    // found by "Srv1".
    EXPECT_EQ(oa["OA_ServerName"], (std::vector<std::string>{"CN=Srv1/O=Org1"}));
    EXPECT_EQ(oa["OA_AttachScanAction"], (std::vector<std::string>{"C"})) << "medium on-access level";
    EXPECT_EQ(oa["IsForAllServers"], (std::vector<std::string>{"0"}));
    // Names are counted per kind of configuration: no on-demand document existed, so the plain
    // name is still free.
    auto od = testsupport::DocumentWith("cw.nsf", "Form", "ODSConfig", {"ConfigName"});
    EXPECT_EQ(od["ConfigName"], (std::vector<std::string>{"Configuration Wizard"}));
}

TEST_F(DatabaseUpdTest, DuplicateAndMissingDocuments) {
    // Every options value includes bit 0x01, which asks for a scan configuration. Whether one
    // appears afterwards shows if the run got past its checks. The last case expects 0: a missing
    // mail document is no error as long as the view holds other server documents.
    struct Case {
        const char* what;
        uint16_t options;
        cwtest::Fields first, second;
        STATUS status;
    } cases[] = {
        {"two mail documents",
         0x05,
         {{"Form", "OASConfig"}, {"OA_DefaultDocFlag", "2"}, {"OA_DatabaseNames", "Srv1"}},
         {{"Form", "OASConfig"}, {"OA_DefaultDocFlag", "2"}, {"OA_DatabaseNames", "SRV1"}},
         0x3306},
        {"two server documents",
         0x09,
         {{"Form", "VHXConfig"}, {"SS_ServerName", "Srv1"}},
         {{"Form", "VHXConfig"}, {"SS_ServerName", "Srv1"}},
         0x3307},
        {"only an engine document, DAT chosen",
         0x11,
         {{"Form", "(AUConfig)"}, {"AU_ServerName", "Srv1"}, {"AU_DATEngineUpdSwitch", "E"}},
         {{"Form", "VHXConfig"}, {"SS_ServerName", "Srv2"}},
         0x330A},
        {"only a DAT document, engine chosen",
         0x21,
         {{"Form", "(AUConfig)"}, {"AU_ServerName", "Srv1"}, {"AU_DATEngineUpdSwitch", "D"}},
         {{"Form", "VHXConfig"}, {"SS_ServerName", "Srv2"}},
         0x330B},
        {"no mail document",
         0x05,
         {{"Form", "VHXConfig"}, {"SS_ServerName", "Srv2"}},
         {{"Form", "VHXConfig"}, {"SS_ServerName", "Srv3"}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The loop variable is a reference into the array, so the pointer difference is the index:
        // case0.nsf to case4.nsf.
        std::string name = "case" + std::to_string(&c - cases) + ".nsf";
        // A new database each time, since documents left from an earlier case would count as
        // duplicates.
        ASSERT_NO_FATAL_FAILURE(FreshDatabase(name));
        NOTEID first = Add(c.first);
        Add(c.second);
        CCWSettings settings;
        settings.m_wOptions = c.options;
        EXPECT_EQ(Run(settings, kDocumentSet, nullptr, nullptr, name), c.status);
        // A failure creates no scan configuration; the first duplicate is rewritten all the same.
        NOTEID wizard = testsupport::FirstSelected(db_, "SELECT ConfigName = \"Configuration Wizard\"");
        EXPECT_EQ(wizard != 0, c.status == 0);
        // The DAT and engine cases are left out: their first document has the wrong switch letter
        // for the chosen option.
        if (c.status == 0x3306 || c.status == 0x3307) {
            EXPECT_EQ(Number(first, "OA_ScanEnabled"), 1) << "the first duplicate is rewritten";
        }
    }
    // A server-document option with an empty "(ServerDocuments)".
    ASSERT_NO_FATAL_FAILURE(FreshDatabase("empty.nsf"));
    // Unlike the case without a mail document, no server document of any kind exists here, and
    // that is an error of its own.
    CCWSettings settings;
    settings.m_wOptions = CW_OPTION_MAIL;
    EXPECT_EQ(Run(settings, kDocumentSet, nullptr, nullptr, "empty.nsf"), 0x3305);
}

// The configuration manager takes a mail document as this server's under any form of its name, so
// the wizard rewrites it under each of them and leaves another server's alone.
TEST_F(DatabaseUpdTest, TheMailDocumentIsFoundUnderEveryFormOfThisServersName) {
    // The short name, the full name in either case and the abbreviated name all count as ours. A
    // name that states an organisation must match it too, so Srv1 under Org2 is another server.
    const struct {
        const char* name;
        bool ours;
    } cases[] = {{"Srv1", true},           {"CN=Srv1/O=Org1", true},  {"cn=srv1/o=org1", true},
                 {"Srv1/Org1", true},      {"CN=Srv1/O=Org2", false}, {"Srv1/Org2", false},
                 {"CN=Srv2/O=Org1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "name" + std::to_string(&c - cases) + ".nsf";
        ASSERT_NO_FATAL_FAILURE(FreshDatabase(name));
        NOTEID mail = Add({{"Form", "OASConfig"}, {"OA_DefaultDocFlag", "2"}, {"OA_DatabaseNames", c.name}});
        CCWSettings settings;
        settings.m_wOptions = CW_OPTION_MAIL;
        settings.m_nMailLevel = 1;
        ASSERT_EQ(Run(settings, kDocumentSet, nullptr, nullptr, name), NOERROR);
        // The note was added without this item, so an empty text means the updater did not write
        // it.
        EXPECT_EQ(testsupport::NoteItemText(name.c_str(), mail, "OA_ScanArchivedFlag"), c.ours ? "1" : "");
    }
}

TEST_F(DatabaseUpdTest, ADocumentSetShortOfItsCountFailsInitialise) {
    std::string source = "[100] A\nForm text OASConfig\nB text 1\nC text 2\nD text 3\nE text 4\n";
    // One document with five items, encoded in the counted form.
    std::string bytes = docsetc::Encode(docsetc::ParseSource(source), 3);
    // Only the end of the file is lost; the count in the header still promises five records.
    bytes.resize(bytes.size() - 30); // the fifth record cut short
    std::string path = instance_.dataDir() + "/short.cfg";
    std::ofstream(path, std::ios::binary) << bytes;
    CCWSettings settings;
    // A good run with this option would create an OASConfig document, so finding none shows that
    // nothing was written.
    settings.m_wOptions = CW_OPTION_ONACCESS;
    EXPECT_EQ(Run(settings, path), 0x3302);
    EXPECT_EQ(testsupport::FirstSelected(db_, "SELECT Form = \"OASConfig\""), 0u);
}

// Each partition replaces its own all-servers configuration: the note id the first partition's
// lookup found names an unrelated document in the second.
TEST_F(DatabaseUpdTest, ReplaceDeletesEachPartitionsOwnConfigurationOnly) {
    cwtest::Fields allServers = {{"Form", "OASConfig"},
                                 {"ConfigName", "Old for all"},
                                 {"OA_CreatedByConfigWizard", "1"},
                                 {"IsForAllServers", "1"}};
    // Its id is also the id the request will carry into both databases.
    NOTEID firstOld = Add(allServers);
    NSFDbClose(db_);
    ASSERT_EQ(NSFDbCreate("second.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    ASSERT_EQ(NSFDbOpen("second.nsf", &db_), NOERROR);
    AddViews(db_);
    NOTEID unrelated = Add({{"Form", "VHXConfig"}, {"SS_ServerName", "Srv9"}});
    // Adds notes until the ids catch up with firstOld; the ASSERT after the loop catches a step
    // past it.
    while (unrelated < firstOld)
        unrelated = Add({{"Form", "VHXConfig"}, {"SS_ServerName", "Srv9"}});
    ASSERT_EQ(unrelated, firstOld) << "the fixture needs the same note id in both databases";
    NOTEID secondOld = Add(allServers);

    Replace replace;
    replace.replace = true;
    // The request is the same for both runs. In second.nsf this id belongs to the VHXConfig note,
    // so the updater has to look up that database's own configuration and delete secondOld
    // instead.
    replace.noteId = firstOld;
    CCWSettings settings;
    settings.m_wOptions = CW_OPTION_ONACCESS;
    // With 1 the new configuration is for all servers, which the items read back from second.nsf
    // confirm.
    settings.m_nOnAccessCreatedFor = 1;
    ASSERT_EQ(Run(settings, kDocumentSet, nullptr, &replace, "cw.nsf"), NOERROR);
    ASSERT_EQ(Run(settings, kDocumentSet, nullptr, &replace, "second.nsf"), NOERROR);
    EXPECT_EQ(testsupport::NoteItemText("cw.nsf", firstOld, "ConfigName"), "gone");
    EXPECT_EQ(testsupport::NoteItemText("second.nsf", secondOld, "ConfigName"), "gone");
    EXPECT_EQ(testsupport::NoteItemText("second.nsf", unrelated, "SS_ServerName"), "Srv9");
    auto created =
        testsupport::DocumentWith("second.nsf", "IsForAllServers", "1", {"ConfigName", "OA_ServerNameDisp"});
    EXPECT_EQ(created["ConfigName"], (std::vector<std::string>{"Configuration Wizard"}));
    EXPECT_EQ(created["OA_ServerNameDisp"], (std::vector<std::string>{"All Servers"}));

    // Without the request nothing is deleted.
    replace.replace = false;
    NOTEID kept = Add(allServers);
    ASSERT_EQ(Run(settings, kDocumentSet, nullptr, &replace, "second.nsf"), NOERROR);
    EXPECT_EQ(testsupport::NoteItemText("second.nsf", kept, "ConfigName"), "Old for all");
}

} // namespace

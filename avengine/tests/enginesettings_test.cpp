// The engine settings check: the engine's extensions written into the server's document of the
// configured configuration database, without duplicates, and its failures.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "tests/fixtures/engine_dir_fixture.h"
#include "tests/fixtures/nsf_fixture.h"
#include "avengine/CVH_UT_Corvane.h"
#include "base/store/CVH_UT_Db.h"
#include "avengine/CVH_UT_EngineSettings.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "notesrt/osenv.h"
#include "codes/VH_Codes.h"

namespace {

using Values = std::vector<std::string>;

// Gives each test a configuration database with two server documents. Srv1 is the one the tests
// update, and Srv2 shows whether a neighbouring document was touched.
class EngineSettingsTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        // The directory is given as an absolute path while CreateConfigDb() takes one relative to
        // the data directory. Both must lead to the same file, or the code under test would look
        // for a database that does not exist.
        OSSetEnvironmentVariable(VH_INI_DBDIRECTORY, (DataDir() + "/talvex").c_str());
        OSSetEnvironmentVariable("TALVEX_VHX_CONFIGDB", "vhxconfig.nsf");
        m_hDb = CreateConfigDb("talvex/vhxconfig.nsf");
        m_Srv1 = AddServerDoc(m_hDb, "Srv1", {"EXE", "COM"});
        m_Srv2 = AddServerDoc(m_hDb, "Srv2", {"OLD"});
    }

    // The view selects documents by the same Form value that AddServerDoc() writes and shows
    // ServerCommonName in its column. Changing one of these names without the other would leave
    // the view without the servers.
    DBHANDLE CreateConfigDb(const std::string& strPath) {
        DBHANDLE hDb = CreateDb(strPath);
        AddView(hDb, VH_SERVER_SPECIFIC_VIEW, R"(SELECT Form = "VHXConfig")", {"ServerCommonName"});
        return hDb;
    }
    // A server-specific document keyed by the common name, with choices already offered.
    NOTEID AddServerDoc(DBHANDLE hDb, const std::string& strCommonName, const Values& choices) {
        // With an empty choices list the loop does not run and the item is not created at all, so
        // tests that pass {} start from a document without the field. SS_Other is there to show
        // that an update leaves unrelated items alone.
        NOTEHANDLE hNote = NewNote(hDb);
        NSFItemSetText(hNote, "Form", "VHXConfig", MAXWORD);
        NSFItemSetText(hNote, "ServerCommonName", strCommonName.c_str(), MAXWORD);
        NSFItemSetText(hNote, "SS_Other", "kept", MAXWORD);
        for (const std::string& choice : choices)
            EXPECT_EQ(NSFItemAppendTextList(hNote, VH_ITEM_EXTENSION_CHOICES, choice.c_str(), MAXWORD, TRUE),
                      NOERROR);
        NOTEID id = Save(hNote);
        NSFNoteClose(hNote);
        Forget(hNote);
        return id;
    }

    // The values of a text list of the stored note.
    static Values Choices(DBHANDLE hDb, NOTEID id, const char* pszItem = VH_ITEM_EXTENSION_CHOICES) {
        // Opens the note again by its ID, so the values compared are those stored in the database
        // and not those of a handle still in memory.
        NOTEHANDLE hNote = NULLHANDLE;
        if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
            return {"<no note>"};
        Values values;
        // A missing item counts as zero entries, so the result is an empty list. A note that
        // cannot be opened gives "<no note>" instead, which keeps the two cases apart.
        const WORD wCount = NSFItemGetTextListEntries(hNote, pszItem);
        for (WORD i = 0; i < wCount; ++i) {
            char sz[256] = {};
            NSFItemGetTextListEntry(hNote, pszItem, i, sz, sizeof sz);
            values.emplace_back(sz);
        }
        NSFNoteClose(hNote);
        return values;
    }

    // An engine of the test double with these extensions (comma-separated), initialised.
    std::unique_ptr<CVH_UT_Corvane> FakeEngine(const std::string& strExtensions,
                                               const char* pszVariant = "full") {
        // Held in a member so that the directory outlives this function while the returned engine
        // is in use. A further call replaces it, which is why the tests that loop let the earlier
        // engine go out of scope first.
        m_pEngineDir = std::make_unique<EngineDir>(pszVariant);
        // Must be written before Initialise(), as that is when the extensions are fetched from the
        // engine.
        m_pEngineDir->Write("fake_engine.txt", "extensions=" + strExtensions + "\n");
        auto pEngine = std::make_unique<CVH_UT_Corvane>();
        EXPECT_EQ(pEngine->Initialise(CVH_UT_String(m_pEngineDir->Library().c_str()), nullptr, nullptr), 1);
        return pEngine;
    }

    DBHANDLE m_hDb = NULLHANDLE;
    // m_Srv1 has to follow the current document: a test that deletes and recreates it must store
    // the new ID here.
    NOTEID m_Srv1 = 0, m_Srv2 = 0;
    std::unique_ptr<EngineDir> m_pEngineDir;
};

// A null engine makes the update load one itself from the directory in VH_ENGINE_PATH_VAR. The
// document's own EXE and COM stay in front, and the engine's other 17 extensions follow in its
// order, giving 19. The repeated call uses "srv1", so the server must also be found when the
// letter case differs.
TEST_F(EngineSettingsTest, InstalledEngineExtensionsAreAddedToTheServersDocumentOnce) {
    EngineDir dir("real");
    OSSetEnvironmentVariable(VH_ENGINE_PATH_VAR, dir.Path().c_str());
    const Values expected = {"EXE", "COM", "DLL", "SYS", "SCR", "PIF", "BAT", "CMD",  "VBS", "JS",
                             "DOC", "DOT", "XLS", "XLT", "PPT", "RTF", "HTM", "HTML", "ZIP"};
    ASSERT_EQ(UpdateExtensionChoices(nullptr, CVH_UT_String("Srv1")), NOERROR);
    EXPECT_EQ(Choices(m_hDb, m_Srv1), expected);
    EXPECT_EQ(Choices(m_hDb, m_Srv1, "SS_Other"), Values{"kept"});
    EXPECT_EQ(Choices(m_hDb, m_Srv2), Values{"OLD"}); // another server's document

    // A second check finds them all there already.
    ASSERT_EQ(UpdateExtensionChoices(nullptr, CVH_UT_String("srv1")), NOERROR);
    EXPECT_EQ(Choices(m_hDb, m_Srv1), expected);
}

// Existing entries keep their places and new ones go to the end. A name also counts as present
// once it has been added in the same run: "ZIP,ZIP,COM" against an existing COM gives COM, ZIP.
// Entries the engine does not report, such as COM in the last case, are not removed.
TEST_F(EngineSettingsTest, OnlyExtensionsNotYetOfferedAreAppendedInTheEnginesOrder) {
    struct Case {
        const char* pszExtensions; // what the engine reports
        Values existing;
        Values expected;
    } cases[] = {
        {"EXE,COM,DOC", {"EXE", "COM"}, {"EXE", "COM", "DOC"}},
        {"DOC,EXE,ZIP", {}, {"DOC", "EXE", "ZIP"}},
        {"ZIP,ZIP,COM", {"COM"}, {"COM", "ZIP"}},
        {"EXE", {"EXE", "COM"}, {"EXE", "COM"}},
    };
    for (const Case& c : cases) {
        const NOTEID id = AddServerDoc(m_hDb, "Case", c.existing);
        auto pEngine = FakeEngine(c.pszExtensions);
        EXPECT_EQ(UpdateExtensionChoices(pEngine.get(), CVH_UT_String("Case")), NOERROR) << c.pszExtensions;
        EXPECT_EQ(Choices(m_hDb, id), c.expected) << c.pszExtensions;
        EXPECT_TRUE(pEngine->IsInitialised()); // the caller's engine stays loaded
        // Each round uses the name "Case" again, so the old document must go, or the lookup could
        // find it instead of the new one.
        ASSERT_EQ(NSFNoteDelete(m_hDb, id, 0), NOERROR);
    }
}

TEST_F(EngineSettingsTest, ServerNameOfThisOrAnotherServerUpdatesTheConfiguredDatabaseHere) {
    // The common name is not this server's full name, so the database is opened locally; with a
    // flat server name it names this server itself.
    for (const char* pszServerName : {"CN=Srv1/O=Org1", "CN=Srv1"}) {
        OSSetEnvironmentVariable("ServerName", pszServerName);
        // Starts each round from a document that holds just EXE, so COM has to be added anew. The
        // previous Srv1 document is deleted afterwards to keep the name unique, and its
        // successor's ID is stored for the next round.
        const NOTEID id = AddServerDoc(m_hDb, "Srv1", {"EXE"});
        ASSERT_EQ(NSFNoteDelete(m_hDb, m_Srv1, 0), NOERROR);
        m_Srv1 = id;
        auto pEngine = FakeEngine("COM,EXE");
        EXPECT_EQ(UpdateExtensionChoices(pEngine.get(), CVH_UT_String("Srv1")), NOERROR) << pszServerName;
        EXPECT_EQ(Choices(m_hDb, id), (Values{"EXE", "COM"})) << pszServerName;
    }
}

// Three databases hold a document for Srv1, and just the one named by the two settings may change.
// The relative directory "settings" is resolved against the data directory, so "av.nsf" must lead
// to settings/av.nsf.
TEST_F(EngineSettingsTest, ConfiguredDatabaseIsUsedAndNotAFixedPath) {
    // A database at the old fixed place must not be taken for the configured one.
    DBHANDLE hFixed = CreateConfigDb("VHX5/VHXConfig.nsf");
    const NOTEID fixedDoc = AddServerDoc(hFixed, "Srv1", {});
    // The directory given relative to the data directory, and the database in its own directory.
    OSSetEnvironmentVariable(VH_INI_DBDIRECTORY, "settings");
    OSSetEnvironmentVariable("TALVEX_VHX_CONFIGDB", "av.nsf");
    DBHANDLE hOwn = CreateConfigDb("settings/av.nsf");
    const NOTEID ownDoc = AddServerDoc(hOwn, "Srv1", {});
    auto pEngine = FakeEngine("COM");
    EXPECT_EQ(UpdateExtensionChoices(pEngine.get(), CVH_UT_String("Srv1")), NOERROR);
    EXPECT_EQ(Choices(hOwn, ownDoc), Values{"COM"});
    // Still empty, although a lookup there would have found a document with the right name.
    EXPECT_EQ(Choices(hFixed, fixedDoc), Values{});
    EXPECT_EQ(Choices(m_hDb, m_Srv1), (Values{"EXE", "COM"}));
}

TEST_F(EngineSettingsTest, FailuresAreReturnedAndLeaveTheDocumentsAsTheyWere) {
    auto pEngine = FakeEngine("DOC");
    // Constructed but not initialised: a pointer to such an engine is refused as a missing
    // argument, unlike a null pointer, which asks for an engine to be loaded from the configured
    // path.
    CVH_UT_Corvane notLoaded;
    struct Case {
        const char* pszWhat;
        std::function<void()> prepare;
        CVH_UT_Corvane* pEngine;
        const char* pszServer;
        // A real code is listed where callers can rely on it. For a missing database or view the
        // test requires only that the status is not NOERROR.
        STATUS expected; // 0xFFFF: any failure
    } cases[] = {
        {"no server name", [] {}, pEngine.get(), "", VHERR_MISSING_ARGUMENT},
        {"engine not initialised", [] {}, &notLoaded, "Srv1", VHERR_MISSING_ARGUMENT},
        {"no engine path", [] {}, nullptr, "Srv1", VHERR_ES_NO_OBJECT},
        {"no server document", [] {}, pEngine.get(), "Srv3", ERR_NOT_FOUND},
        {"database not named", [] { OSSetEnvironmentVariable("TALVEX_VHX_CONFIGDB", ""); }, pEngine.get(),
         "Srv1", VHERR_ES_NO_CONFIG_DB},
        {"directory not named", [] { OSSetEnvironmentVariable(VH_INI_DBDIRECTORY, ""); }, pEngine.get(),
         "Srv1", VHERR_ES_NO_CONFIG_DB},
        {"database missing", [] { OSSetEnvironmentVariable("TALVEX_VHX_CONFIGDB", "missing.nsf"); },
         pEngine.get(), "Srv1", 0xFFFF},
        {"no server-specific view", [] { OSSetEnvironmentVariable("TALVEX_VHX_CONFIGDB", "noview.nsf"); },
         pEngine.get(), "Srv1", 0xFFFF},
    };
    // Made with CreateDb() and not CreateConfigDb(), so it opens normally but lacks the view
    // needed to find the server's document.
    CreateDb("talvex/noview.nsf");
    for (const Case& c : cases) {
        // Both settings are restored before prepare() runs, because a change made by one case
        // would otherwise remain and cause the failure expected of the next.
        OSSetEnvironmentVariable(VH_INI_DBDIRECTORY, (DataDir() + "/talvex").c_str());
        OSSetEnvironmentVariable("TALVEX_VHX_CONFIGDB", "vhxconfig.nsf");
        c.prepare();
        const STATUS status = UpdateExtensionChoices(c.pEngine, CVH_UT_String(c.pszServer));
        if (c.expected == 0xFFFF)
            EXPECT_NE(status, NOERROR) << c.pszWhat;
        else
            EXPECT_EQ(status, c.expected) << c.pszWhat;
        // Checked within the loop, so a document changed by a failing update is reported together
        // with the case that did it.
        EXPECT_EQ(Choices(m_hDb, m_Srv1), (Values{"EXE", "COM"})) << c.pszWhat;
        EXPECT_EQ(Choices(m_hDb, m_Srv2), Values{"OLD"}) << c.pszWhat;
    }
    EXPECT_FALSE(std::filesystem::exists(DataDir() + "/talvex/missing.nsf")); // not created either
}

// Covers a library variant that gives no list and one that reports an empty list. Both are a
// success at this level, whereas WriteExtensionChoices() itself answers an empty list with
// VHERR_ES_NOTHING_TO_WRITE.
TEST_F(EngineSettingsTest, EngineWithoutExtensionsHasNothingToWrite) {
    for (const char* pszVariant : {"noext", "full"}) {
        auto pEngine = FakeEngine("", pszVariant);
        EXPECT_EQ(UpdateExtensionChoices(pEngine.get(), CVH_UT_String("Srv1")), NOERROR) << pszVariant;
        EXPECT_EQ(Choices(m_hDb, m_Srv1), (Values{"EXE", "COM"})) << pszVariant;
    }
}

// Calls the writing step directly, with a database and a note ID instead of a server name. A null
// or unopened database, a note ID of 0 and an empty list share one status code, while an unknown
// note gives some other failure.
TEST_F(EngineSettingsTest, WriteExtensionChoicesChecksItsArgumentsAndSkipsEmptyParts) {
    CVH_UT_Db db;
    ASSERT_EQ(db.Open(CVH_UT_String("talvex/vhxconfig.nsf")), NOERROR);
    CVH_UT_Db closed;
    EXPECT_EQ(WriteExtensionChoices(nullptr, m_Srv1, CVH_UT_String("A")), VHERR_ES_NOTHING_TO_WRITE);
    EXPECT_EQ(WriteExtensionChoices(&closed, m_Srv1, CVH_UT_String("A")), VHERR_ES_NOTHING_TO_WRITE);
    EXPECT_EQ(WriteExtensionChoices(&db, 0, CVH_UT_String("A")), VHERR_ES_NOTHING_TO_WRITE);
    EXPECT_EQ(WriteExtensionChoices(&db, m_Srv1, CVH_UT_String()), VHERR_ES_NOTHING_TO_WRITE);
    EXPECT_NE(WriteExtensionChoices(&db, 0x7FF0, CVH_UT_String("A")), NOERROR); // no such note
    EXPECT_EQ(Choices(m_hDb, m_Srv1), (Values{"EXE", "COM"}));

    // The text splits at the colons into empty, A, empty, COM, B, empty. The empty parts are
    // dropped and COM is already there, so A and B are appended.
    EXPECT_EQ(WriteExtensionChoices(&db, m_Srv1, CVH_UT_String(":A::COM:B:")), NOERROR);
    EXPECT_EQ(Choices(m_hDb, m_Srv1), (Values{"EXE", "COM", "A", "B"}));
    EXPECT_EQ(db.Close(), NOERROR);
}

// The setting names the directory, and the library is looked for inside it. A null result has two
// causes here: at the start the setting is absent, at the end it is still set but the library file
// has been removed.
TEST_F(EngineSettingsTest, LoadEngineFromPathGivesAnInitialisedEngineOrNone) {
    EXPECT_EQ(LoadEngineFromPath(), nullptr); // not set
    EngineDir dir("real");
    OSSetEnvironmentVariable(VH_ENGINE_PATH_VAR, dir.Path().c_str());
    auto pEngine = LoadEngineFromPath();
    ASSERT_NE(pEngine, nullptr);
    EXPECT_TRUE(pEngine->IsInitialised());
    ASSERT_NE(pEngine->GetExtensionList(), nullptr);
    // Compares the first eight characters, enough to show that the list came from the engine
    // without repeating it in full.
    EXPECT_EQ(nsftest::Native(*pEngine->GetExtensionList()).substr(0, 8), "COM:EXE:");
    dir.Remove("txscan32.so");
    EXPECT_EQ(LoadEngineFromPath(), nullptr); // no library there
}

} // namespace

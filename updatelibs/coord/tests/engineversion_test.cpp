// Recording the installed engine's versions through the manager double, reading back the recorded
// versions of the server-specific document, and the failures of both.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include "tests/fixtures/engine_dir_fixture.h"
#include "avengine/CVH_UT_Corvane.h"
#include "updatelibs/coord/CVH_UT_EngineVersion.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Session.h"
#include "tests/fixtures/cm_fixture.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/osenv.h"
#include "codes/VH_Codes.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

const char kConfigDb[] = "talvex/config.nsf";

// Reads a copy because the parameter is const, and turns a null text into "" since a std::string
// must not be built from a null pointer.
std::string Native(const CVH_UT_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz != nullptr ? psz : "";
}

void SetEnginePath(const std::string& strValue) {
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String(VH_ENGINE_PATH_VAR), CVH_UT_String(strValue.c_str()));
}

class EngineVersionTest : public SlotFileTest {
  protected:
    EngineVersionTest() : SlotFileTest({{"TALVEX_CMCONFIG_TIMEOUT", "5"}}) {}

    // A configuration database holding the documents; the manager double serves it.
    void CreateConfigDb(const std::vector<Fields>& docs) {
        DBHANDLE hDb = NULLHANDLE;
        ASSERT_EQ(NSFDbCreate(kConfigDb, DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen(kConfigDb, &hDb), NOERROR);
        for (const Fields& fields : docs) {
            NOTEHANDLE hNote = NULLHANDLE;
            ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
            for (const auto& [name, value] : fields)
                NSFItemSetText(hNote, name.c_str(), value.c_str(), static_cast<WORD>(value.size()));
            // An expectation rather than an assertion, so that a failed update still reaches the
            // close of the note.
            EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
            NSFNoteClose(hNote);
        }
        NSFDbClose(hDb);
    }
    // The database is written before the double starts, because the double is given its name to
    // serve from.
    void StartManager(const std::vector<Fields>& docs = {}) {
        CreateConfigDb(docs);
        m_pDouble = StartDouble(kConfigDb);
        // Waits until the double says it is serving; a client logging on earlier could find no
        // manager.
        ASSERT_EQ(m_pDouble->ReadLine(), "serving");
    }
    // A client of the auto-update side, logged on.
    std::unique_ptr<CVH_CM_AUInterface> LoggedOn() {
        auto pClient = std::make_unique<CVH_CM_AUInterface>(&m_File);
        EXPECT_EQ(pClient->Logon(PROGID_AU), NOERROR);
        return pClient;
    }
    // The next version request the manager took: "<code> <text>".
    std::string NextVersion() {
        const std::string line = m_pDouble->ReadUntil("version ");
        return line.empty() ? "<none>" : line.substr(8);
    }

    // Owned here so that a test can stop the manager midway with reset() and start another.
    std::unique_ptr<ChildProcess> m_pDouble;
};

TEST_F(EngineVersionTest, InstalledEngineVersionsGoToTheManagerInOrder) {
    StartManager();
    EngineDir dir("real");
    SetEnginePath(dir.Path());
    auto pClient = LoggedOn();
    CVH_UT_EngineVersion versions;
    ASSERT_EQ(versions.UpdateVersions(pClient.get()), NOERROR);
    // The four requests have a fixed order: engine version, DAT version, number of extra viruses,
    // their names.
    EXPECT_EQ(NextVersion(), "0x134 4.3.27");
    EXPECT_EQ(NextVersion(), "0x135 4.3.21");
    EXPECT_EQ(NextVersion(), "0x136 2");
    EXPECT_EQ(NextVersion(), "0x137 Talvex.Extra.Alpha,Talvex.Extra.Beta");
}

TEST_F(EngineVersionTest, VersionTextsFromWhatTheEngineReports) {
    StartManager();
    EngineDir dir("full");
    SetEnginePath(dir.Path());
    auto pClient = LoggedOn();
    // The DAT number is split before its last two digits and again before the third from the end:
    // 4321 gives 4.3.21, 4005 keeps its zero as 4.0.05, 12 is filled up to 0.0.12 and 99999 gives
    // 99.9.99. An engine that reports no files or names still yields two requests, a count of 0
    // and a fixed sentence.
    struct Case {
        const char* pszEngine;
        std::vector<std::string> expected; // the requests in the order the manager took them
    } cases[] = {
        {"version=4.1.60\ndat=4321\nfiles=1:10:0,3:2:1\nnames=A,B\n",
         {"0x134 4.1.60", "0x135 4.3.21", "0x136 3", "0x137 A,B"}},
        {"version=4.1.60\ndat=4005\n",
         {"0x134 4.1.60", "0x135 4.0.05", "0x136 0", "0x137 no extra viruses found"}},
        {"version=5.0.1\ndat=12\n",
         {"0x134 5.0.1", "0x135 0.0.12", "0x136 0", "0x137 no extra viruses found"}},
        {"version=5.0.1\ndat=99999\nfiles=3:1:0,3:4:4\nnames=Only\n",
         {"0x134 5.0.1", "0x135 99.9.99", "0x136 8", "0x137 Only"}},
        // The client refuses an empty text; the engine's missing version is left out.
        {"dat=4321\n", {"0x135 4.3.21", "0x136 0", "0x137 no extra viruses found"}},
    };
    for (const Case& c : cases) {
        // Only the fake engine's report changes between cases; the directory and the logged-on
        // client stay the same, so every update must read the report anew.
        dir.Write("fake_engine.txt", c.pszEngine);
        CVH_UT_EngineVersion versions;
        ASSERT_EQ(versions.UpdateVersions(pClient.get()), NOERROR) << c.pszEngine;
        // The cases share one stream of requests, so a surplus request of one case would turn up
        // as the first answer of the next. This is why the row without a version comes with three
        // expected requests, not four.
        for (const std::string& expected : c.expected)
            EXPECT_EQ(NextVersion(), expected) << c.pszEngine;
    }
}

TEST_F(EngineVersionTest, EnginePathInAnyFormLoadsTheEngineOfThatDirectory) {
    StartManager();
    EngineDir dir("full");
    dir.Write("fake_engine.txt", "version=1.2.3\ndat=1234\n");
    auto pClient = LoggedOn();
    std::string strBackslashes = dir.Path();
    std::replace(strBackslashes.begin(), strBackslashes.end(), '/', '\\');
    // Four spellings of one directory: slashes or backslashes, each with and without a separator
    // at the end.
    for (const std::string& value : {dir.Path(), dir.Path() + "/", strBackslashes, strBackslashes + "\\"}) {
        // The record of calls is removed so that the searches below see this round's calls only.
        dir.Remove("fake_calls.txt");
        SetEnginePath(value);
        CVH_UT_EngineVersion versions;
        ASSERT_EQ(versions.UpdateVersions(pClient.get()), NOERROR) << value;
        // The space after the path is part of the search: a directory passed on with its trailing
        // separator would not match, nor would one with backslashes.
        EXPECT_NE(dir.Calls().find("dir=" + dir.Path() + " "), std::string::npos) << value << dir.Calls();
        EXPECT_NE(dir.Calls().find("close handle="), std::string::npos) << value; // unloaded again
        EXPECT_EQ(NextVersion(), "0x134 1.2.3") << value;
        EXPECT_EQ(NextVersion(), "0x135 1.2.34") << value;
        EXPECT_EQ(NextVersion(), "0x136 0") << value;
        EXPECT_EQ(NextVersion(), "0x137 no extra viruses found") << value;
    }
}

TEST_F(EngineVersionTest, FailuresAreReturnedAndNothingIsQueued) {
    EngineDir full("full");
    EngineDir empty("full");
    // A second copy of the same directory, from which the library is then taken, so that the load
    // itself fails; the first copy loads but reports a status.
    empty.Remove("txscan32.so");
    full.Write("fake_engine.txt", "status=5\n");
    // No process stands behind the ready mark, so a request put into the slot would stay there and
    // be seen by the slot test below.
    SetReady(1); // the test plays a manager that takes nothing
    auto pClient = LoggedOn();
    // Program ids count from 1 and the slots from 0.
    const WORD wSlot = pClient->GetProgID() - 1;
    struct Case {
        const char* pszWhat;
        std::string strEnginePath; // empty: not set
        STATUS expected;
    } cases[] = {
        {"path not set", "", VHERR_NO_ENGINE_PATH},
        {"no engine library", empty.Path(), VHERR_ENGINE_INIT},
        {"engine fails to initialise", full.Path(), VHERR_ENGINE_INIT},
    };
    for (const Case& c : cases) {
        // Set or removed on every round, so no case inherits the path of the one before.
        OSSetEnvironmentVariable(VH_ENGINE_PATH_VAR, c.strEnginePath.c_str()); // empty removes it
        CVH_UT_EngineVersion versions;
        EXPECT_EQ(versions.UpdateVersions(pClient.get()), c.expected) << c.pszWhat;
        // A code of 0 means the slot was left free: the engine's failure is found before the
        // manager is asked for anything.
        EXPECT_EQ(m_pView->slots[wSlot].wCode, 0) << c.pszWhat;
    }
    CVH_UT_EngineVersion versions;
    // The environment still names the engine that fails to initialise, so this status shows that a
    // missing client takes precedence over an engine failure.
    EXPECT_EQ(versions.UpdateVersions(nullptr), VHERR_MISSING_ARGUMENT);
}

TEST_F(EngineVersionTest, ManagerNotRunningIsAFailureAndNotLoggedOnIsThrown) {
    EngineDir dir("real");
    SetEnginePath(dir.Path());
    SetReady(1);
    auto pClient = LoggedOn();
    // Withdrawn only after the logon, which gives a client that is logged on but has lost its
    // manager.
    SetReady(0);
    CVH_UT_EngineVersion versions;
    EXPECT_EQ(versions.UpdateVersions(pClient.get()), VHERR_CM_NOT_RUNNING);

    CVH_CM_AUInterface notLoggedOn(&m_File);
    // Using a client that never logged on is thrown, not returned. The manager is still marked as
    // not running here, so the client's state counts before the manager's.
    EXPECT_EQ(Thrown([&] { versions.UpdateVersions(&notLoggedOn); }), DWORD(VHERR_OBJECT_STATE));
}

TEST_F(EngineVersionTest, RecordedVersionsWithoutDotsAndTheRescanFlag) {
    // Dots are dropped from a recorded version, one without dots passes unchanged, and a version
    // that is not recorded leaves its output at "old". Of the flag values tried only "1" gives 1;
    // "Y", "0" and a missing flag give 0.
    struct Case {
        const char* pszWhat;
        Fields doc;
        const char* pszEngine; // expected; the outputs start as "old"
        const char* pszDAT;
        DWORD dwRescan;
    } cases[] = {
        {"all recorded",
         {{"SS_CurrentEngineVersion", "4.1.60"},
          {"SS_CurrentDATVersion", "4.3.21"},
          {"SS_EnableQuarantineRescanFlag", "1"}},
         "4160",
         "4321",
         1},
        {"flag Y",
         {{"SS_CurrentEngineVersion", "4160"}, {"SS_EnableQuarantineRescanFlag", "Y"}},
         "4160",
         "old",
         0},
        {"flag 0",
         {{"SS_CurrentDATVersion", "4.0.05"}, {"SS_EnableQuarantineRescanFlag", "0"}},
         "old",
         "4005",
         0},
        {"nothing recorded", {{"SS_ConfigName", "server"}}, "old", "old", 0},
    };
    for (const Case& c : cases) {
        Fields doc = c.doc;
        doc.insert(doc.begin(), {"Form", "VHXConfig"});
        // The other document comes first and carries a version of its own, so a lookup that took
        // the first document, or any with that field, would answer 999.
        StartManager({{{"Form", "OASConfig"}, {"SS_CurrentEngineVersion", "9.9.9"}}, doc});
        {
            // This scope ends the client before the manager double is stopped.
            auto pClient = LoggedOn();
            CVH_UT_String strEngine("old"), strDAT("old");
            // A value that no case expects, so each comparison proves that the output was written.
            DWORD dwRescan = 7;
            CVH_UT_EngineVersion versions;
            ASSERT_EQ(versions.GetRecordedVersions(pClient.get(), &strEngine, &strDAT, &dwRescan), NOERROR)
                << c.pszWhat;
            EXPECT_EQ(Native(strEngine), c.pszEngine) << c.pszWhat;
            EXPECT_EQ(Native(strDAT), c.pszDAT) << c.pszWhat;
            EXPECT_EQ(dwRescan, c.dwRescan) << c.pszWhat;
        }
        // The double has to be gone before its database is deleted, and the deletion is needed
        // because the next round creates a database of the same name.
        m_pDouble.reset();
        ASSERT_EQ(NSFDbDelete(kConfigDb), NOERROR);
    }
}

TEST_F(EngineVersionTest, RecordedVersionsFailWithoutTheServerSpecificDocument) {
    StartManager({{{"Form", "OASConfig"}, {"SS_CurrentEngineVersion", "4.1.60"}}});
    auto pClient = LoggedOn();
    CVH_UT_EngineVersion versions;
    CVH_UT_String strEngine("old"), strDAT("old");
    // Preset to 1 to show that the flag is set to 0 on failure too, whereas the version texts keep
    // what they held.
    DWORD dwRescan = 1;
    EXPECT_EQ(versions.GetRecordedVersions(pClient.get(), &strEngine, &strDAT, &dwRescan),
              VHERR_EV_NO_SERVER_CONFIG);
    EXPECT_EQ(dwRescan, 0u);
    EXPECT_EQ(Native(strEngine), "old");

    m_pDouble.reset(); // the manager gone
    // A missing manager gives the same status as a missing document, so a caller cannot tell the
    // two apart by it.
    SetReady(0);
    // Set again, since the call before has already made it 0.
    dwRescan = 1;
    EXPECT_EQ(versions.GetRecordedVersions(pClient.get(), &strEngine, &strDAT, &dwRescan),
              VHERR_EV_NO_SERVER_CONFIG);
    EXPECT_EQ(dwRescan, 0u);
    // The client and the output pointers are tested before the manager is asked, which is still
    // marked as not running here.
    EXPECT_EQ(versions.GetRecordedVersions(nullptr, &strEngine, &strDAT, &dwRescan), VHERR_MISSING_ARGUMENT);
    EXPECT_EQ(versions.GetRecordedVersions(pClient.get(), &strEngine, nullptr, &dwRescan),
              VHERR_MISSING_ARGUMENT);
}

TEST_F(EngineVersionTest, FailuresHaveTheirTextsForTheUpdateTask) {
    OSSetEnvironmentVariable(MSGSTRING_COMMON_PATH_VAR, TALVEX_BIN_DIR);
    CVH_UT_MsgString messages(VH_MSG_PROG_AU, FALSE, TRUE);
    ASSERT_EQ(messages.GetStatus(), -2);
    EXPECT_EQ(Native(messages.GetMessage(VHERR_EV_NO_SERVER_CONFIG)),
              "The server-specific configuration document cannot be fetched");
    // For these only the presence of a text is tested; the wording is fixed for the one status
    // above.
    for (STATUS status : std::vector<STATUS>{VHERR_NO_ENGINE_PATH, VHERR_ENGINE_INIT, VHERR_EV_NO_MEMORY})
        EXPECT_FALSE(messages.GetMessage(status).IsEmpty()) << status;
}

TEST(EngineVersionText, RemoveDotsKeepsEveryOtherCharacterInOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"4.3.21", "4321"}, {"4.1.60", "4160"}, {"4160", "4160"}, {"", ""}, {"...", ""}, {".a.b.", "ab"},
    };
    CVH_UT_EngineVersion versions;
    for (const auto& [pszIn, pszOut] : cases) {
        // The preset shows that the result replaces the old text, also where nothing is left, as
        // with "" and "...".
        CVH_UT_String strResult("preset");
        versions.RemoveDots(CVH_UT_String(pszIn), &strResult);
        EXPECT_EQ(Native(strResult), pszOut) << pszIn;
    }
    // Input and output may be the same string: "1.2" becomes "12" in place.
    CVH_UT_String strSame("1.2");
    versions.RemoveDots(strSame, &strSame);
    EXPECT_EQ(Native(strSame), "12");
}

} // namespace

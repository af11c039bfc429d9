// VHXPlenum as the outside signature-update package uses it: loaded by file name into a process of
// its own runtime, it finds the installation through the registry, starts and ends its own Notes
// session on the registered data directory, and has the running configuration manager record the
// versions it is given.
#include <filesystem>
#include <fstream>

#include "notesrt/kfm.h"
#include "notesrt/osenv.h"
#include "vhxplenum_fixture.h"

using namespace autoupdate_e2e;

namespace {

TEST_F(VhxPlenumE2E, ThePathsAndTheProductVersionOfTheRegisteredInstallation) {
    using Reader = int(char*, int);
    const struct {
        const char* pszExport;
        std::string expected;
    } cases[] = {
        {"GetEngineDATLocation", m_Work.Path("engine")},
        {"GetProductInstallDirectory", "talvex"},
        {"GetProductVersion", "5.3.1329.0"}, // the version record of nTalvexConfig
    };
    for (const auto& c : cases) {
        Reader* pRead = Export<Reader>(c.pszExport);
        ASSERT_NE(pRead, nullptr) << c.pszExport;
        char szOut[300] = "unchanged";
        EXPECT_EQ(pRead(szOut, sizeof szOut), 0) << c.pszExport;
        EXPECT_EQ(std::string(szOut), c.expected) << c.pszExport;
        char szShort[5] = {};
        EXPECT_EQ(pRead(szShort, sizeof szShort), 0) << c.pszExport;
        EXPECT_EQ(std::string(szShort), c.expected.substr(0, 4)) << "cut to the buffer, terminated";
    }
    // The older variables when the current ones are not set; neither set: 1.
    ASSERT_NO_FATAL_FAILURE(Resume());
    OSSetEnvironmentVariable("TALVEX_VHX_ENGINE_PATH", nullptr);
    OSSetEnvironmentVariable("VHX_CORVANE_ENGINE_PATH", "/opt/vhx/engine");
    char szOlder[64] = {};
    EXPECT_EQ(Export<Reader>("GetEngineDATLocation")(szOlder, sizeof szOlder), 0);
    EXPECT_STREQ(szOlder, "/opt/vhx/engine");
    ASSERT_NO_FATAL_FAILURE(Resume());
    OSSetEnvironmentVariable("VHX_CORVANE_ENGINE_PATH", nullptr);
    EXPECT_EQ(Export<Reader>("GetEngineDATLocation")(szOlder, sizeof szOlder), 1);
    ASSERT_NO_FATAL_FAILURE(Resume());
    // The shared foundation's replication entry point leaves the library too.
    auto* pReplicate = Export<STATUS(const char*, const char*)>("VHXReplicateServer");
    ASSERT_NE(pReplicate, nullptr);
    EXPECT_EQ(pReplicate(nullptr, "CN=Srv2/O=Org1"), NOERROR) << "nothing to replicate";
    // Without the product key there is no data directory: Notes does not start.
    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &hKey), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(hKey, u"Notes Data Directory"), ERROR_SUCCESS);
    RegCloseKey(hKey);
    char szOut[64] = "unchanged";
    EXPECT_EQ(Export<Reader>("GetEngineDATLocation")(szOut, sizeof szOut), -1);
    EXPECT_EQ(Export<Reader>("GetProductVersion")(szOut, sizeof szOut), 1);
    EXPECT_STREQ(szOut, "unchanged");
    ASSERT_NO_FATAL_FAILURE(Resume());
}

TEST_F(VhxPlenumE2E, TheConfigurationManagerRecordsTheVersionsGiven) {
    auto* pUpdate = Export<int(const char*, const char*, const char*)>("UpdateVersion");
    ASSERT_NE(pUpdate, nullptr);
    EXPECT_EQ(pUpdate("6.1.0", "4.3.40", "3"), 0);
    ASSERT_NO_FATAL_FAILURE(Resume());
    // The manager takes the requests in their order: once the last one is recorded, so are the others.
    EXPECT_TRUE(WaitForDocumentText("SS_CurrentExtraDATViruses", "3"))
        << ServerDocumentText("SS_CurrentExtraDATViruses");
    EXPECT_EQ(ServerDocumentText("SS_CurrentEngineVersion"), "6.1.0");
    EXPECT_EQ(ServerDocumentText("SS_CurrentDATVersion"), "4.3.40");

    // Null texts are left out; an empty one is refused, and the last refusal is the result.
    EXPECT_EQ(pUpdate(nullptr, "4.3.41", nullptr), 0);
    EXPECT_EQ(pUpdate("", nullptr, ""), 3);
    ASSERT_NO_FATAL_FAILURE(Resume());
    EXPECT_TRUE(WaitForDocumentText("SS_CurrentDATVersion", "4.3.41"));
    EXPECT_EQ(ServerDocumentText("SS_CurrentEngineVersion"), "6.1.0");
}

// Without coordination the engine version is the one this server's document records; the server
// is the one the ID in use names.
TEST_F(VhxPlenumE2E, TheEngineVersionIsThatOfThisServersDocument) {
    auto* pGet = Export<int(char*)>("GetEngineVersion");
    auto* pUpdate = Export<int(const char*, const char*, const char*)>("UpdateVersion");
    ASSERT_NE(pGet, nullptr);
    char szVersion[256] = "unchanged";
    EXPECT_EQ(pGet(szVersion), 4) << "no ID names this server";
    ASSERT_NO_FATAL_FAILURE(Resume());
    ASSERT_EQ(SECKFMCreateIDFile("other.id", "CN=Elsewhere/O=Org1"), NOERROR);
    OSSetEnvironmentVariable("ServerKeyFilename", "other.id");
    EXPECT_EQ(pGet(szVersion), 5) << "a server without a document";
    EXPECT_STREQ(szVersion, "unchanged");
    ASSERT_NO_FATAL_FAILURE(Resume());
    ASSERT_EQ(SECKFMCreateIDFile("server.id", "CN=Srv1/O=Org1"), NOERROR);
    OSSetEnvironmentVariable("ServerKeyFilename", "server.id");
    EXPECT_EQ(pUpdate("6.1.7", nullptr, nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(Resume());
    ASSERT_TRUE(WaitForDocumentText("SS_CurrentEngineVersion", "6.1.7"));
    EXPECT_EQ(pGet(szVersion), 0);
    EXPECT_STREQ(szVersion, "6.1.7");
    ASSERT_NO_FATAL_FAILURE(Resume());
    OSSetEnvironmentVariable("TALVEX_VHX_CONFIGDB", "missing.nsf");
    EXPECT_EQ(pGet(szVersion), 2) << "no configuration database";
    ASSERT_NO_FATAL_FAILURE(Resume());
    OSSetEnvironmentVariable("TALVEX_VHX_CONFIGDB", "vhxconfig.nsf");
}

// The package's stop and start in coordination mode: the auto-update task quits through the remote
// console and is loaded again; without scanners there is nothing to pause.  Without coordination,
// registered partitions or a failed administrator check refuse before anything is touched.
TEST_F(VhxPlenumE2E, StopAndStartQuitAndReloadTheUpdateTask) {
    ASSERT_NO_FATAL_FAILURE(SetCoordination(true));

    LoadUpdate();
    ASSERT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u);
    auto* pStop = Export<int()>("StopNotesServers");
    auto* pStart = Export<int()>("StartNotesServers");
    ASSERT_NE(pStop, nullptr);
    ASSERT_NE(pStart, nullptr);
    size_t from = m_pServer->ConsoleLineCount();
    EXPECT_EQ(pStop(), 0);
    EXPECT_TRUE(Wait(std::string(kTask) + "Terminated", from)) << m_pServer->ConsoleLog();
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 0u);
    from = m_pServer->ConsoleLineCount();
    EXPECT_EQ(pStart(), 0);
    EXPECT_TRUE(Wait(std::string(kTask) + "Started", from)) << m_pServer->ConsoleLog();
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u);

    // Without coordination, a registered partition gives -4 and the task keeps running.
    ASSERT_NO_FATAL_FAILURE(SetCoordination(false));
    ASSERT_NO_FATAL_FAILURE(
        alvendtest::SetRegistryText(u"SOFTWARE\\Lotus\\Notes\\VSERVER\\CLIENT", u"CLIENT1",
                                    alvendtest::Utf16(m_pServer->DataDirectory().string())));
    EXPECT_EQ(pStop(), -4);
    // The start checks the administrator first: this server's document names none.
    EXPECT_EQ(pStart(), -3);
    ASSERT_NO_FATAL_FAILURE(Resume());
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u);
}

// The package's whole run through the driver, in a process of its own on the instance's registry:
// stop, the new DAT file into the engine directory, the versions recorded, start.
TEST_F(VhxPlenumE2E, TheDriverStopsUpdatesRecordsAndStarts) {
    ASSERT_NO_FATAL_FAILURE(SetCoordination(true));
    LoadUpdate();
    const std::filesystem::path fresh = m_Work.Path("fresh");
    std::filesystem::create_directories(fresh);
    std::filesystem::create_directories(m_Work.Path("engine"));
    std::ofstream(fresh / "avvscan.dat") << "new signatures";

    const size_t from = m_pServer->ConsoleLineCount();
    const testsupport::ProcessResult result = RunDriver({fresh.string(), "6.2.0", "4.4.10"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The installed release is past the version gate: the answer is no, whatever runs.
    EXPECT_NE(result.output.find("VHXUpdatePossible 0\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("StopNotesServers 0\nUpdateVersion 0\nStartNotesServers 0\n"),
              std::string::npos)
        << result.output;
    std::ifstream installed(std::filesystem::path(m_Work.Path("engine")) / "avvscan.dat");
    std::string text;
    std::getline(installed, text);
    EXPECT_EQ(text, "new signatures");
    EXPECT_TRUE(Wait(std::string(kTask) + "Terminated", from)) << m_pServer->ConsoleLog();
    EXPECT_TRUE(Wait(std::string(kTask) + "Started", from + 1)) << m_pServer->ConsoleLog();
    EXPECT_TRUE(WaitForDocumentText("SS_CurrentDATVersion", "4.4.10"));
    EXPECT_EQ(ServerDocumentText("SS_CurrentEngineVersion"), "6.2.0");
}

} // namespace

// The package library's view of the installation in the registry: the product key of the three, the
// data directory of a partitioned or plain installation, the coordination-mode flag and the count
// of registered partitions.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>
#include "updatelibs/packagesupport/VhxInstallation.h"
#include "notesrt/init.h"
#include "notesrt/kfm.h"
#include "notesrt/names.h"
#include "notesrt/nsferr.h"
#include "notesrt/nstatus.h"
#include "testsupport/temp_instance.h"
#include "testsupport/temp_dir.h"
#include "winrt/kernel.h"
#include "winrt/registry.h"

namespace {

// The three keys are spelled out again here, so a changed name or order in the library's list
// makes these tests fail.
constexpr const char kFirst[] = "SOFTWARE\\Kelvara Group\\Vorholt for Lotus Domino";
constexpr const char kSecond[] = "SOFTWARE\\Kelvara Group\\Vorholt 5.2 for Lotus Domino";
constexpr const char kThird[] = "SOFTWARE\\Kelvara Group\\Vorholt Domino 5.0";

// Each test works on a registry root of its own, held by m_Root, and starts without any product
// key. Values set within one test stay and add up, so the order of its steps matters.
class VhxInstallationTest : public ::testing::Test {
  protected:
    void SetUp() override { WinRtSetRoot(m_Root.Path("").c_str()); }
    // Runs before m_Root is destroyed, so the root no longer points at the directory when that
    // goes away.
    void TearDown() override { WinRtSetRoot(nullptr); }

    // A null pszName creates the key alone, for the cases where a key opens but holds no value.
    static void Set(const std::string& strKey, const char* pszName, DWORD dwType, const std::string& bytes) {
        HKEY hKey = nullptr;
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, strKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &hKey, nullptr),
                  ERROR_SUCCESS);
        if (pszName != nullptr) {
            EXPECT_EQ(RegSetValueExA(hKey, pszName, 0, dwType, reinterpret_cast<const BYTE*>(bytes.data()),
                                     static_cast<DWORD>(bytes.size())),
                      ERROR_SUCCESS);
        }
        RegCloseKey(hKey);
    }
    static void Text(const std::string& strKey, const char* pszName, const std::string& value) {
        // The terminating zero is stored as part of the REG_SZ data, so the size is one more than
        // the text's length.
        Set(strKey, pszName, REG_SZ, value + '\0');
    }

    testsupport::TempDir m_Root{"talvex-vhx-registry"};
};

// Keys are added from the lowest priority to the highest, so each step shows a key taking over
// while the lower ones are still there.
TEST_F(VhxInstallationTest, TheDataDirectoryOfThePlainOrPartitionedInstallation) {
    EXPECT_EQ(vhx::ProductKey(), "");
    EXPECT_EQ(vhx::NotesDataDirectory(), "") << "no product key";
    // The third key, a plain installation.
    Text(kThird, "Notes Data Directory", "/srv/notes/data");
    // Present but not to be used: without "Partition Install" the third key counts as plain.
    Text(kThird, "PARTITION1", "/srv/partition1");
    EXPECT_EQ(vhx::ProductKey(), kThird);
    EXPECT_EQ(vhx::NotesDataDirectory(), "/srv/notes/data");
    // The second key wins over the third; "Partition Install" without regard to case.
    Text(kSecond, "Notes Data Directory", "/srv/second/data");
    EXPECT_EQ(vhx::NotesDataDirectory(), "/srv/second/data");
    Text(kSecond, "Partition Install", "YES");
    // "/srv/second/data" is still set under this key, so "" shows that a partitioned installation
    // does not fall back to it.
    EXPECT_EQ(vhx::NotesDataDirectory(), "") << "partitioned, without PARTITION1";
    Text(kSecond, "PARTITION1", "/srv/second/partition1");
    EXPECT_EQ(vhx::NotesDataDirectory(), "/srv/second/partition1");
    Text(kSecond, "Partition Install", "Yesterday");
    EXPECT_EQ(vhx::NotesDataDirectory(), "/srv/second/data") << "a whole word only";
    // The first key always counts as partitioned.
    Text(kFirst, "Notes Data Directory", "/srv/first/data");
    // Starts as false, so the true below can only come from the call.
    bool bFirst = false;
    EXPECT_EQ(vhx::ProductKey(&bFirst), kFirst);
    EXPECT_TRUE(bFirst);
    // The second key still names a usable PARTITION1; the first key wins all the same and has none
    // yet.
    EXPECT_EQ(vhx::NotesDataDirectory(), "");
    Text(kFirst, "PARTITION1", "/srv/first/partition1");
    EXPECT_EQ(vhx::NotesDataDirectory(), "/srv/first/partition1");
}

TEST_F(VhxInstallationTest, TheCoordinationFlagIsTheFirstByteOfItsValue) {
    const std::string features = std::string(kSecond) + "\\Features";
    // The explicit lengths keep the zero bytes, at which a plain literal would be cut off. The
    // number 256 is stored low byte first as 00 01 00 00, so its first byte is 0 and the flag is
    // off. The text has a non-zero first byte and is refused for its type alone.
    const struct {
        const char* pszCase;
        DWORD dwType;
        std::string bytes;
        bool expected;
    } cases[] = {
        {"binary 1", REG_BINARY, std::string("\x01\x00", 2), true},
        {"binary 0", REG_BINARY, std::string("\x00\x01", 2), false},
        {"number 1", REG_DWORD, std::string("\x01\x00\x00\x00", 4), true},
        {"number 256", REG_DWORD, std::string("\x00\x01\x00\x00", 4), false},
        {"text", REG_SZ, std::string("1\0", 2), false},
    };
    // Creates the product key; without one CoordinationMode would answer false before it looked
    // for "Features".
    Text(kSecond, "Notes Data Directory", "/srv/data");
    EXPECT_FALSE(vhx::CoordinationMode()) << "no Features key";
    Set(features, nullptr, 0, "");
    EXPECT_FALSE(vhx::CoordinationMode()) << "no value";
    // The cases overwrite one and the same value, so each depends only on its own type and bytes.
    for (const auto& c : cases) {
        Set(features, "Partition Auto Update", c.dwType, c.bytes);
        EXPECT_EQ(vhx::CoordinationMode(), c.expected) << c.pszCase;
    }
}

// The gap at 3 keeps PARTITION4 out of the count, which therefore ends at 2.
TEST_F(VhxInstallationTest, PartitionsAreCountedUpToTheFirstMissingNumber) {
    constexpr const char kClients[] = "SOFTWARE\\Lotus\\Notes\\VSERVER\\CLIENT";
    constexpr const char kOlder[] = "SOFTWARE\\Lotus\\Domino\\5.0";
    EXPECT_EQ(vhx::RegisteredPartitions(), 0) << "neither key";
    Text(kOlder, "PARTITION1", "/srv/p1");
    Text(kOlder, "PARTITION2", "/srv/p2");
    Text(kOlder, "PARTITION4", "/srv/p4");
    EXPECT_EQ(vhx::RegisteredPartitions(), 2);
    // The client key, once it opens, is the one counted, even empty.
    Set(kClients, nullptr, 0, "");
    // The older key still holds PARTITION1 and PARTITION2, so 0 shows that the two lists are
    // neither added nor tried in turn.
    EXPECT_EQ(vhx::RegisteredPartitions(), 0);
    Text(kClients, "CLIENT1", "/srv/c1");
    EXPECT_EQ(vhx::RegisteredPartitions(), 1);
}

// The session works with the server's ID when notes.ini names a server key file, and the stop gives
// notes.ini its KeyFileName back.
TEST_F(VhxInstallationTest, TheSessionSwitchesToTheServerKeyFileAndBack) {
    testsupport::TempDir data{"talvex-vhx-data"};
    const std::string strIni = data.Path("notes.ini");
    // Truncating the file gives each case only its own settings, with nothing left of the
    // KeyFileName the session before wrote.
    auto writeIni = [&](const testsupport::IniSettings& extra) {
        std::ofstream(strIni, std::ios::trunc) << testsupport::InstanceIni(data.Path(""), extra);
    };
    // The ID files, made by a session of the test's own.
    writeIni({});
    // NotesInitExtended takes the path of notes.ini as an argument that begins with "=". argv
    // points into strArg, which must stay alive for the later starts in the loop too.
    std::string strArg = "=" + strIni;
    char szProgram[] = "vhxinstallation_test";
    char* argv[] = {szProgram, strArg.data(), nullptr};
    ASSERT_EQ(NotesInitExtended(2, argv), NOERROR);
    ASSERT_EQ(SECKFMCreateIDFile("srv1.id", "CN=Srv1/O=Org1"), NOERROR);
    ASSERT_EQ(SECKFMCreateIDFile("admin.id", "CN=Admin/O=Org1"), NOERROR);
    // This session ends before NotesSession starts the runtime itself.
    NotesTerm();
    Text(kThird, "Notes Data Directory", data.Path(""));

    // The second case has no KeyFilename to save, so Start saves the server key file in its place
    // and "srv1.id" is what remains after the stop. The third names no server key file, so the
    // administrator's ID stays in use throughout.
    struct Case {
        const char* pszCase;
        testsupport::IniSettings ini;
        const char* pszRunning; // the user name while the session runs
        const char* pszAfter;   // KeyFilename after the stop
    } cases[] = {
        {"an administrator's ID in use",
         {{"ServerKeyFilename", "srv1.id"}, {"KeyFilename", "admin.id"}},
         "CN=Srv1/O=Org1",
         "admin.id"},
        {"no KeyFilename", {{"ServerKeyFilename", "srv1.id"}}, "CN=Srv1/O=Org1", "srv1.id"},
        {"no server key file", {{"KeyFilename", "admin.id"}}, "CN=Admin/O=Org1", "admin.id"},
    };
    for (const Case& c : cases) {
        writeIni(c.ini);
        {
            // The inner block ends the object's life before the checks below. Its destructor calls
            // Stop once more, which returns at once because the session is already stopped.
            vhx::NotesSession session;
            ASSERT_TRUE(session.Start()) << c.pszCase;
            char szName[MAXUSERNAME + 1] = {};
            ASSERT_EQ(SECKFMGetUserName(szName), NOERROR) << c.pszCase;
            EXPECT_STREQ(szName, c.pszRunning) << c.pszCase;
            session.Stop();
            EXPECT_FALSE(session.Started());
            EXPECT_EQ(SECKFMGetUserName(szName), ERR_NOINIT) << "Notes is ended";
        }
        // Variable needs a running runtime and the session has ended its own, so a fresh one reads
        // what was left in notes.ini.
        ASSERT_EQ(NotesInitExtended(2, argv), NOERROR);
        // Passing the same name twice turns the lookup of two variables into a lookup of one.
        EXPECT_EQ(vhx::NotesSession::Variable("KeyFilename", "KeyFilename"), c.pszAfter) << c.pszCase;
        // Only the third case expects "". The second also has a single setting, but that one is
        // ServerKeyFilename, hence the check of the name beside the size.
        EXPECT_EQ(vhx::NotesSession::Variable("ServerKeyFilename", "ServerKeyFilename"),
                  c.ini.size() == 1 && c.ini[0].first == "KeyFilename" ? "" : "srv1.id");
        NotesTerm();
    }
}

} // namespace

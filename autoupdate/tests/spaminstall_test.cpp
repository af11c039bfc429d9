// The anti-spam rule installation on directories the tests make, with the spamdhost stand-in
// registering itself in the instance's registry: where each file goes, the backup made whole before
// anything changes, the rules directory replaced, the COM server unregistered and registered again,
// and the restore from the backup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include "autoupdate/Include/CVH_AU_InstallCopy.h"
#include "autoupdate/Include/CVH_AU_SpamInstall.h"
#include "autoupdate/Include/CVH_AU_Transfer.h"
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "spamdhost.h"
#include "testsupport/temp_instance.h"
#include "testsupport/win_instance.h"
#include "winrt/libloader.h"
#include "winrt/registry.h"
#include "codes/VH_Codes.h"

namespace {

namespace fs = std::filesystem;

const std::string kServerKey = std::string("CLSID\\") + SPAMDHOST_CLSID_TEXT;

TEST(SpamInstallTable, EachFileGoesWhereItsNameSays) {
    const struct {
        const char* pszName;
        AU_SpamDestination expected;
    } cases[] = {
        {"regression_tests.cf", AU_SpamDestination::None},
        {"local.cf", AU_SpamDestination::Rules},
        {"user_prefs.template", AU_SpamDestination::Rules},
        {"languages", AU_SpamDestination::Rules},
        {"readme", AU_SpamDestination::None},
        {"libspamassassin.dll", AU_SpamDestination::Engine},
        {"spamdhost.so", AU_SpamDestination::Engine},
        {"NOTES.TXT", AU_SpamDestination::Rules},
        {"rules.CF", AU_SpamDestination::Rules},
        {"Regression_Tests.cf", AU_SpamDestination::Rules},
        {"package.zip", AU_SpamDestination::None},
        {"languages.bak", AU_SpamDestination::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AU_SpamFileDestination(c.pszName), c.expected) << c.pszName;
}

class SpamInstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_pInstance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_ZBX_ENGINE_PATH", Engine("")}});
        fs::create_directories(Engine("rules"));
        fs::create_directories(m_Dir.Path("package"));
        fs::copy_file(TALVEX_BIN_DIR "/antispam/spamdhost.so", Engine("spamdhost.so"));
        Write(Engine("libspamassassin.so"), "engine 1");
        Write(Engine("rules/local.cf"), "old local rules");
        Write(Engine("rules/old.cf"), "rules the package no longer has");
        fs::permissions(Engine("rules/old.cf"), fs::perms::owner_read | fs::perms::group_read);
        m_pLog = std::make_unique<CVH_UT_AULog>(&m_Messages);
        ASSERT_TRUE(AU_RegisterComServer("/", Engine("spamdhost.dll"), TRUE));
        ASSERT_EQ(Registered(), fs::canonical(Engine("spamdhost.so")).string());
    }

    std::string Engine(const std::string& name) const { return m_Dir.Path("engine/" + name); }
    std::string Package(const std::string& name) const { return m_Dir.Path("package/" + name); }
    static void Write(const std::string& path, const std::string& contents) {
        std::ofstream(path, std::ios::binary) << contents;
    }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The server's registered path ("" while it is not registered).
    static std::string Registered() {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, (kServerKey + "\\InprocServer32").c_str(), 0, KEY_READ, &hKey) !=
            ERROR_SUCCESS)
            return "";
        char szPath[512] = {};
        DWORD dwSize = sizeof szPath - 1;
        DWORD dwType = 0;
        RegQueryValueExA(hKey, nullptr, nullptr, &dwType, reinterpret_cast<BYTE*>(szPath), &dwSize);
        RegCloseKey(hKey);
        return fs::weakly_canonical(szPath).string();
    }
    // A value of ours on the server's key: an unregistration removes it with the key.
    static void Mark() {
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, kServerKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &hKey, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(hKey, "TestMark", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
        RegCloseKey(hKey);
    }
    static bool Marked() {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kServerKey.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
            return false;
        DWORD dwSize = 0;
        const bool bFound =
            RegQueryValueExA(hKey, "TestMark", nullptr, nullptr, nullptr, &dwSize) == ERROR_SUCCESS;
        RegCloseKey(hKey);
        return bFound;
    }
    STATUS Install(const std::string& files, WORD wRestore = 0) {
        const CVH_UT_String strSource((m_Dir.Path("package") + "/").c_str());
        const CVH_UT_String strTarget((Engine("")).c_str());
        const CVH_UT_String strFiles(files.c_str());
        CVH_AU_InstallRequest request;
        request.wKind = 3;
        request.pstrSource = &strSource;
        request.pstrTarget = &strTarget;
        request.pstrFiles = &strFiles;
        return AU_InstallSpamRules(m_pLog.get(), request, wRestore);
    }
    void WritePackage(bool bWithServer) {
        for (const char* pszName :
             {"regression_tests.cf", "local.cf", "user_prefs.template", "languages", "readme"})
            Write(Package(pszName), std::string("new ") + pszName);
        Write(Package("libspamassassin.so"), "engine 2");
        if (bWithServer)
            fs::copy_file(TALVEX_BIN_DIR "/antispam/spamdhost.so", Package("spamdhost.so"));
    }

    testsupport::WinInstance m_Win;
    testsupport::TempDir m_Dir{"au-spaminstall"};
    std::unique_ptr<testsupport::TempInstance> m_pInstance;
    CVH_UT_MsgString m_Messages{VH_MSG_PROG_AU, TRUE, TRUE};
    std::unique_ptr<CVH_UT_AULog> m_pLog;
};

TEST_F(SpamInstallTest, TheRulesAreReplacedWithABackupAndTheServerRegisteredAgain) {
    WritePackage(true);
    Mark();
    ASSERT_EQ(Install("regression_tests.cf/local.cf/user_prefs.template/languages/readme/libspamassassin.so/"
                      "spamdhost.so/"),
              NOERROR);
    EXPECT_EQ(Contents(Engine("rules/local.cf")), "new local.cf");
    EXPECT_EQ(Contents(Engine("rules/user_prefs.template")), "new user_prefs.template");
    EXPECT_EQ(Contents(Engine("rules/languages")), "new languages");
    EXPECT_EQ(Contents(Engine("libspamassassin.so")), "engine 2");
    for (const char* pszName :
         {"rules/regression_tests.cf", "rules/readme", "readme", "regression_tests.cf", "rules/old.cf"})
        EXPECT_FALSE(fs::exists(Engine(pszName))) << pszName;
    // The backup holds what was installed before, the rule the package dropped among it.
    EXPECT_EQ(Contents(Engine("aubackup/old.cf")), "rules the package no longer has");
    EXPECT_EQ(Contents(Engine("aubackup/local.cf")), "old local rules");
    EXPECT_EQ(Contents(Engine("aubackup/libspamassassin.so")), "engine 1");
    EXPECT_TRUE(fs::exists(Engine("aubackup/spamdhost.so")));
    EXPECT_FALSE(fs::exists(Engine("aubackup.new")));
    // Unregistered (our mark went with the key), then registered again.
    EXPECT_FALSE(Marked());
    EXPECT_EQ(Registered(), fs::canonical(Engine("spamdhost.so")).string());
}

// The server is loaded with its own directory searched first for what it needs.
TEST_F(SpamInstallTest, TheServerFindsItsDependenciesInItsOwnDirectory) {
    const std::string strBuilt = TALVEX_TEST_BIN_DIR "/altpath/";
    fs::copy_file(strBuilt + "altserver.so", Engine("altserver.so"));
    fs::copy_file(strBuilt + "libaltdep.so", Engine("libaltdep.so"));
    HMODULE hPlain = LoadLibraryA(Engine("altserver.dll").c_str());
    EXPECT_EQ(hPlain, nullptr) << "a plain load does not look beside the server";
    if (hPlain != nullptr)
        FreeLibrary(hPlain);
    const fs::path before = fs::current_path();
    EXPECT_TRUE(AU_RegisterComServer(m_Dir.Path(""), Engine("altserver.dll"), TRUE));
    EXPECT_TRUE(AU_RegisterComServer(m_Dir.Path(""), Engine("altserver.dll"), FALSE));
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_FALSE(AU_RegisterComServer(m_Dir.Path(""), Engine("missing.dll"), TRUE));
}

TEST_F(SpamInstallTest, WithoutTheServerInThePackageNothingIsRegistered) {
    WritePackage(false);
    Mark();
    ASSERT_EQ(Install("local.cf/libspamassassin.so/"), NOERROR);
    EXPECT_TRUE(Marked());
    EXPECT_EQ(Contents(Engine("rules/local.cf")), "new local.cf");
}

// The engine reads "Rules": a rules directory of that case is the one replaced, and one is made
// under that name when there is none.
TEST_F(SpamInstallTest, TheRulesDirectoryIsFoundWithoutRegardToCase) {
    fs::rename(Engine("rules"), Engine("Rules"));
    WritePackage(false);
    ASSERT_EQ(Install("local.cf/"), NOERROR);
    EXPECT_EQ(Contents(Engine("Rules/local.cf")), "new local.cf");
    EXPECT_EQ(Contents(Engine("aubackup/local.cf")), "old local rules");
    EXPECT_FALSE(fs::exists(Engine("rules")));
    fs::remove_all(Engine("Rules"));
    ASSERT_EQ(Install("local.cf/"), NOERROR);
    EXPECT_EQ(Contents(Engine("Rules/local.cf")), "new local.cf");
}

// The restore brings back the libraries and rules of the backup and registers the backed-up
// server without unregistering first.
TEST_F(SpamInstallTest, ARestoreCopiesTheBackupBackAndRegistersWithoutUnregistering) {
    WritePackage(true);
    ASSERT_EQ(Install("local.cf/libspamassassin.so/spamdhost.so/"), NOERROR);
    Mark();
    fs::remove_all(Engine("rules"));
    Write(Engine("libspamassassin.so"), "broken");
    ASSERT_EQ(Install("", AU_SPAM_RESTORE), NOERROR);
    // Made again under the name the engine reads.
    EXPECT_EQ(Contents(Engine("Rules/local.cf")), "old local rules");
    EXPECT_EQ(Contents(Engine("Rules/old.cf")), "rules the package no longer has");
    EXPECT_EQ(Contents(Engine("libspamassassin.so")), "engine 1");
    EXPECT_TRUE(Marked()) << "no unregistration";
    EXPECT_EQ(Registered(), fs::canonical(Engine("spamdhost.so")).string());
    EXPECT_TRUE(fs::exists(Engine("aubackup/local.cf"))) << "the backup stays";
}

// A backup that cannot be made whole changes nothing: neither the old backup nor the installation.
TEST_F(SpamInstallTest, AFailedBackupChangesNothing) {
    WritePackage(true);
    ASSERT_EQ(Install("local.cf/"), NOERROR); // a first backup
    Write(Engine("rules/local.cf"), "second rules");
    Mark();
    fs::remove(Engine("libspamassassin.so"));
    fs::create_directories(Engine("libspamassassin.so")); // cannot be copied into the backup
    EXPECT_EQ(Install("local.cf/spamdhost.so/"), VHERR_AU_SPAM_BACKUP_FAILED);
    EXPECT_EQ(Contents(Engine("rules/local.cf")), "second rules");
    EXPECT_EQ(Contents(Engine("aubackup/local.cf")), "old local rules") << "the old backup stays whole";
    EXPECT_EQ(Contents(Engine("aubackup/libspamassassin.so")), "engine 1");
    EXPECT_TRUE(Marked()) << "not unregistered";
    EXPECT_FALSE(fs::exists(Engine("aubackup.new")));
}

// A file that cannot be copied fails the install; the restore then puts the backup back.
TEST_F(SpamInstallTest, AFailedCopyEndsTheInstallAndTheRestoreMendsIt) {
    WritePackage(false);
    Write(Package("extra.so"), "new library");
    fs::create_directories(Engine("extra.so")); // a directory: cannot be replaced
    EXPECT_EQ(Install("local.cf/extra.so/"), VHERR_AU_COPY_FAILED);
    EXPECT_EQ(Install("", AU_SPAM_RESTORE), NOERROR);
    EXPECT_EQ(Contents(Engine("rules/local.cf")), "old local rules");
    EXPECT_EQ(Registered(), fs::canonical(Engine("spamdhost.so")).string());
}

} // namespace

// The launcher from a medium with the installer stand-in: the install button (a scripted command)
// starts msiexec with the product's command line; the product's package starts the launcher again
// with RESUME, which installs both companion products.  On an installed product with UninstallProduct
// it removes the product and then its outbreak product.  A silent install goes the same way without
// the dialog; started from its run-once entry it installs at once; no setup.ini ends with -1, an unknown
// product code with -2; the installer runtime's setup ending with a restart (1641) ends it silently.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "installer/msi_api.h"
#include "setuptools/setup/launcher_machine.h"
#include "plutf/utf.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/win_instance.h"
#include "winrt/libloader.h"
#include "winrt/processthreads.h"
#include "winrt/registry.h"

namespace {

namespace fs = std::filesystem;

class LauncherE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy(TALVEX_SOURCE_DIR "/setuptools/setup/tests/medium", medium_, fs::copy_options::recursive);
        fs::copy_file(TALVEX_BIN_DIR "/setup", medium_ / "setup");
        fs::copy_file(TALVEX_TEST_BIN_DIR "/launcher_child_alvend_setup", medium_ / "Alvend/Setup.exe");
        const fs::path system = win_.Path("windows/system32");
        fs::create_directories(system);
        fs::create_symlink(TALVEX_BIN_DIR "/msiexec", system / "msiexec");
        fs::create_symlink(TALVEX_BIN_DIR "/MSI.so", system / "MSI.so");
        library_ = LoadLibraryA(TALVEX_BIN_DIR "/MSI.so");
        ASSERT_NE(library_, nullptr);
        info_ = reinterpret_cast<MSIGETPRODUCTINFOWPROC>(GetProcAddress(library_, "MsiGetProductInfoW"));
    }
    void TearDown() override { FreeLibrary(library_); }

    bool Installed(const char16_t* code) {
        DWORD length = 0;
        return info_(code, u"LocalPackage", nullptr, &length) == ERROR_SUCCESS;
    }
    // The launcher's exit code as the platform reads it.
    DWORD RunLauncher(const std::vector<std::string>& env, const std::u16string& arguments = u"") {
        for (const std::string& e : env)
            ::setenv(e.substr(0, e.find('=')).c_str(), e.substr(e.find('=') + 1).c_str(), 1);
        // Started as the launcher starts its own programs.
        return static_cast<DWORD>(launcher::PlatformRunner().Run(
            plutf::Utf16FromUtf8((medium_ / "setup").string()), arguments, true));
    }

    // As RunLauncher, with what the launcher and its children print (the answered message boxes).
    DWORD RunLauncherPrinting(const std::vector<std::string>& env, std::string* printed) {
        const std::string file = dir_.Path() + "/launcher.out";
        std::fflush(stdout);
        const int saved = ::dup(1);
        const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::close(out);
        const DWORD code = RunLauncher(env);
        ::dup2(saved, 1);
        ::close(saved);
        *printed = testsupport::ReadWholeFile(file);
        return code;
    }
    // The run-once entry under HKEY_LOCAL_MACHINE; empty when there is none.
    std::string RunOnceEntry() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                          KEY_READ, &key) != ERROR_SUCCESS)
            return {};
        char value[4096] = {};
        DWORD size = sizeof value - 1;
        const LSTATUS status = RegQueryValueExA(key, "KVGZBXVHX_I_RunOnce", nullptr, nullptr,
                                                reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? std::string(value) : std::string();
    }

    testsupport::WinInstance win_;
    testsupport::TempDir dir_{"launchere2e"};
    fs::path medium_ = fs::path(dir_.Path()) / "medium";
    void WriteSetupIni(const std::string& text) { std::ofstream(medium_ / "setup.ini") << text; }
    std::string InstallerLog(const char* name) {
        return testsupport::ReadWholeFile((fs::path(win_.Path("temp")) / "KVG Logs" / name).string());
    }
    // The resumed launcher's last step: the outbreak package's log shows its exit code.
    bool CompanionsDone() {
        return testsupport::WaitUntil(
            [&] { return InstallerLog("InstVHXOB.log").find("Exit code: 0\n") != std::string::npos; });
    }

    HMODULE library_ = nullptr;
    MSIGETPRODUCTINFOWPROC info_ = nullptr;
    std::string envQpa_ = "QT_QPA_PLATFORM=offscreen", envCommands_ = "TALVEX_UI_COMMANDS=1000";
};

TEST_F(LauncherE2eTest, AnInteractiveInstallThenResumeInstallsBothCompanions) {
    ASSERT_EQ(RunLauncher({envQpa_, envCommands_}), 0u);
    const char16_t* pellix = u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A04}";
    const char16_t* alvend = u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A03}";
    // The installer logs go to the instance's temporary folder; the outbreak package's is the last.
    const fs::path logs = fs::path(win_.Path("temp")) / "KVG Logs";
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return testsupport::ReadWholeFile((logs / "InstVHXOB.log").string()).find("Exit code: 0\n") !=
               std::string::npos;
    })) << "the resumed launcher ran";
    EXPECT_TRUE(Installed(pellix));
    EXPECT_TRUE(Installed(u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A01}"));
    EXPECT_TRUE(Installed(alvend)) << "the alerting setup ran before the outbreak package";
    EXPECT_EQ(testsupport::ReadWholeFile(dir_.Path() + "/installed/pellix/readme.txt"),
              "The pellix payload.\n");

    const fs::path temp = win_.Path("temp");
    const std::string medium = fs::canonical(medium_).string();
    const std::string log = testsupport::ReadWholeFile((logs / "vhx53inst.log").string());
    EXPECT_NE(log.find("Command: [/L*] [" + temp.string() + "/KVG Logs\\vhx53inst.log] [/I] [" + medium +
                       "\\Vhx.msi] [SERVERNAME=CN=Srv1/O=Org1] [KVGPROP_SETALVENDREG=1] "
                       "[KVGPROP_RUNCONFIGURATIONWIZARD=1] [KVGPROP_SETUPRESUME=\"" +
                       medium + "/setup\" RESUME /A /O ]\n"),
              std::string::npos)
        << log;
    EXPECT_NE(testsupport::ReadWholeFile((logs / "InstVHXOB.log").string())
                  .find("Installation completed successfully."),
              std::string::npos);
}

TEST_F(LauncherE2eTest, AnInstalledProductIsUninstalledWithItsOutbreakProduct) {
    launcher::PlatformRunner runner;
    const std::u16string msiexec = plutf::Utf16FromUtf8(win_.Path("windows/system32/msiexec"));
    for (const char* package : {"Vhx.msi", "Outbreak.msi"})
        ASSERT_EQ(
            runner.Run(msiexec, plutf::Utf16FromUtf8("/I \"" + (medium_ / package).string() + "\""), true),
            0);
    ASSERT_TRUE(Installed(u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A04}"));
    std::ofstream(medium_ / "setup.ini", std::ios::app) << "[Setup]\nUninstallProduct=1\n";
    // Installed: the launcher runs at once, hidden, and waits for both uninstalls.
    EXPECT_EQ(RunLauncher({envQpa_}), 0u);
    EXPECT_FALSE(Installed(u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A01}"));
    EXPECT_FALSE(Installed(u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A04}"));
    EXPECT_FALSE(fs::exists(dir_.Path() + "/installed/pellix/readme.txt"));
    const fs::path logs = fs::path(win_.Path("temp")) / "KVG Logs";
    EXPECT_NE(
        testsupport::ReadWholeFile((logs / "InstVHXOB.log").string()).find("Removal completed successfully."),
        std::string::npos);
}

TEST_F(LauncherE2eTest, AMediumWithoutSetupIniEndsWithMinusOne) {
    fs::remove(medium_ / "setup.ini");
    std::string answer = "TALVEX_UI_MESSAGEBOX=ok";
    EXPECT_EQ(RunLauncher({envQpa_, answer}), 0xFFFFFFFFu);
}

TEST_F(LauncherE2eTest, ASilentInstallRunsQuietWithoutTheDialogAndResumes) {
    WriteSetupIni(
        "[Setup]\nSilent=1\nProductCode={7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A01}\nProductFile=Vhx.msi\n"
        "OutbreakProductCode={7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A04}\nUseProperties=1\n"
        "[Properties]\nSERVERNAME=CN=Srv1/O=Org1\n");
    // No command is scripted: a dialog would wait for the button forever.  No window platform
    // either: a run that shows nothing must not need one, nor the resumed launcher after it.
    ASSERT_EQ(RunLauncher({"QT_QPA_PLATFORM=none"}), 0u);
    ASSERT_TRUE(CompanionsDone()) << "the resumed launcher ran";
    EXPECT_TRUE(Installed(u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A01}"));
    EXPECT_TRUE(Installed(u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A04}"));
    const std::string log = InstallerLog("vhx53inst.log");
    EXPECT_NE(log.find("\\Vhx.msi] [/q] [SERVERNAME=CN=Srv1/O=Org1] [KVGPROP_SETALVENDREG=1]"),
              std::string::npos)
        << log;
    EXPECT_EQ(testsupport::ReadWholeFile(dir_.Path() + "/installed/vorholt/readme.txt"),
              testsupport::ReadWholeFile((medium_ / "payload/vorholt.txt").string()));
}

TEST_F(LauncherE2eTest, StartedFromItsRunOnceEntryItInstallsAtOnce) {
    ASSERT_EQ(RunLauncher({envQpa_}, u"/RunOnce"), 0u);
    ASSERT_TRUE(CompanionsDone()) << "the resumed launcher ran";
    EXPECT_TRUE(Installed(u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A01}"));
    EXPECT_EQ(testsupport::ReadWholeFile(dir_.Path() + "/installed/vorholt/readme.txt"),
              testsupport::ReadWholeFile((medium_ / "payload/vorholt.txt").string()));
}

TEST_F(LauncherE2eTest, AnUnknownProductCodeEndsWithMinusTwo) {
    WriteSetupIni("[Setup]\nProductCode={00000000-0000-0000-0000-000000000000}\nProductFile=Vhx.msi\n");
    EXPECT_EQ(RunLauncher({envQpa_, "TALVEX_UI_MESSAGEBOX=ok"}), 0xFFFFFFFEu);
    EXPECT_FALSE(Installed(u"{00000000-0000-0000-0000-000000000000}"));
    EXPECT_FALSE(fs::exists(win_.Path("temp/KVG Logs/vhx53inst.log")));
}

// Without Windows Installer 2 (no installer library in the system directory) the install button runs
// the runtime's setup from the medium with InstMSICmdLine first.  A restart it started (1641) ends
// the launcher with that code and no message; another failure shows the message, and -1 also
// registers the run-once entry.  The product's installer is never started.
TEST_F(LauncherE2eTest, TheRuntimeSetupsExitCodeEndsTheLauncher) {
    fs::remove(win_.Path("windows/system32/MSI.so"));
    fs::copy_file(TALVEX_TEST_BIN_DIR "/launcher_child_runtime_setup", medium_ / "instmsiw.exe");
    struct Case {
        int code;
        bool message;
        bool runOnce;
    } cases[] = {{1641, false, false}, {1603, true, false}, {-1, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        WriteSetupIni(
            "[Setup]\nProductName=Talvex Vorholt 5.3\nProductCode={7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A01}\n"
            "ProductFile=Vhx.msi\nInstMSICmdLine=/q " +
            std::to_string(c.code) +
            "\n[UIStrings]\nIDS_ERRMSG_FAILEDINSTMSI=The installer runtime could not be set up\n");
        std::string printed;
        EXPECT_EQ(RunLauncherPrinting({envQpa_, envCommands_, "TALVEX_UI_MESSAGEBOX=ok"}, &printed),
                  static_cast<DWORD>(c.code));
        EXPECT_EQ(testsupport::ReadWholeFile((medium_ / "runtime.args").string()),
                  "/q " + std::to_string(c.code));
        EXPECT_EQ(printed.find("messagebox: The installer runtime could not be set up\n") !=
                      std::string::npos,
                  c.message)
            << printed;
        const std::string entry = RunOnceEntry();
        EXPECT_EQ(entry, c.runOnce ? "\"" + fs::canonical(medium_).string() + "/setup\" /RunOnce" : "");
        EXPECT_FALSE(fs::exists(win_.Path("temp/KVG Logs/vhx53inst.log"))) << "the product was not started";
        fs::remove(medium_ / "runtime.args");
    }
}

} // namespace

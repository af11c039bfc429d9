// LogDesk as a program: started as the Outbreak service starts it, on its outbreak log with the
// query switch, and on the registry's default database; it saves the snapshots of its window and
// of the about box that KVGComn beside it shows.
#include "testsupport/child_process.h"
#include "testsupport/gui.h"
#include "testsupport/win_instance.h"
#include "viewers/log/tests/log_rows.h"
#include "winrt/registry.h"
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Runs the built LogDesk as a child process and judges it from outside, by its exit code, its
// output and the pictures it leaves in shots_.
class LogProgramTest : public ::testing::Test {
  protected:
    // Going through env sets the variables for the child alone. They let it run without a display,
    // answer its message boxes with OK, carry out the given command ids and save its snapshots.
    testsupport::ProcessResult Run(const std::vector<std::string>& args, const std::string& commands) {
        std::vector<std::string> all = {"/usr/bin/env",
                                        "QT_QPA_PLATFORM=offscreen",
                                        "TALVEX_UI_MESSAGEBOX=ok",
                                        "TALVEX_UI_COMMANDS=" + commands,
                                        "TALVEX_UI_SNAPSHOT_DIR=" + shots_,
                                        "LANG=en_US.UTF-8",
                                        std::string(TALVEX_BIN_DIR) + "/LogDesk"};
        // The arguments follow the program's path, so they reach LogDesk and not env.
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::RunProcess(all, std::chrono::seconds(60));
    }
    std::string MakeLog(const std::string& name) {
        const std::string db = win_.Path(name);
        daotest::CreateLogDatabase(db);
        dao::CDaoDatabase open;
        open.Open(db);
        // The database object goes out of scope on return, before the child opens the same file.
        logtest::AddLogRows(open, logtest::ThreeRows());
        return db;
    }
    void ExpectShots(const std::vector<std::string>& names) {
        testsupport::gui::App();
        // A fresh build tree has no pictures yet: the first copy makes their directory.
        const std::string pictures = std::string(TALVEX_TEST_BIN_DIR) + "/../screenshots";
        std::filesystem::create_directories(pictures);
        for (const std::string& name : names) {
            const std::string path = shots_ + "/" + name + ".png";
            // A failed ASSERT leaves this helper only; the calling test goes on.
            ASSERT_TRUE(std::filesystem::exists(path)) << name;
            EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path)))) << name;
            std::filesystem::copy_file(path, pictures + "/logdesk_" + name + ".png",
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    testsupport::WinInstance win_;
    // Initialized from win_, which therefore has to be declared first.
    std::string shots_ = win_.Path("shots");
};

TEST_F(LogProgramTest, StartedWithTheOutbreakLogAndItsQuerySwitch) {
    const std::string db = MakeLog("OutbreakLog.mdb");
    // main stops at the first argument that is a path, so it never looks at the switch behind it.
    // Command 57664 opens About; its picture is named 99, while the program's own box would be
    // 100.
    const auto run = Run({db, "/QUERY=OutbreakLogView"}, "57664");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectShots({"LogDesk", "99"});
}

TEST_F(LogProgramTest, WithoutAPathTheDefaultDatabaseOpens) {
    const std::string db = MakeLog("log.mdb");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The length includes the terminating null, as REG_SZ data requires.
    RegSetValueExA(key, "DefaultDatabase", 0, REG_SZ, reinterpret_cast<const BYTE*>(db.c_str()),
                   static_cast<DWORD>(db.size() + 1));
    RegCloseKey(key);
    // Without arguments main calls OnNewDocument, which finds the path in the registry; 32771 then
    // refreshes the list.
    const auto run = Run({}, "32771");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectShots({"LogDesk"});
}

TEST_F(LogProgramTest, ADatabaseThatCannotBeOpenedEndsTheProgramAfterItsMessage) {
    const std::string bad = win_.Path("missing.mdb");
    const auto run = Run({bad}, "57665");
    // main returns 1 before it shows the window or starts the session, so the command 57665 is
    // never carried out.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("messagebox: Unable to open the log database \"" + bad + "\""),
              std::string::npos)
        << run.output;
}

} // namespace

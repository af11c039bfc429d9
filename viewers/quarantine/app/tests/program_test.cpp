// QuarDesk as a program: on the registry's database it shows its window and saves the snapshots of
// the windows the scripted commands open; a database that cannot be opened at start ends it after
// its message.
#include "testsupport/child_process.h"
#include "testsupport/gui.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"
#include "viewers/listview/tests/quarantine_rows.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Runs the built QuarDesk binary as a child process and judges it from outside, by its exit code,
// its output and the files it leaves. Environment variables stand in for the user: they give the
// commands to run, the answer to message boxes, the path the file dialog returns and the folder
// for snapshots. The database reaches the program either through the registry value that
// SetDefault writes or as a command line argument, so a test must prepare one of them before it
// calls Run.
class ProgramTest : public ::testing::Test {
  protected:
    void SetDefault(const std::string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                  "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size of a REG_SZ value counts the terminating null, hence the length plus one.
        RegSetValueExA(key, "DefaultDatabase", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
    }
    testsupport::ProcessResult Run(const std::vector<std::string>& args, const std::string& commands,
                                   const std::string& fileDialog = "") {
        // env sets the variables for the child alone and then starts the program named after them,
        // so the test's own environment stays as it was. The caller's arguments must come after
        // the program's path, or env would take them for its own.
        std::vector<std::string> all = {"/usr/bin/env",
                                        "TALVEX_UI_FILEDIALOG=" + fileDialog,
                                        "QT_QPA_PLATFORM=offscreen",
                                        "TALVEX_UI_MESSAGEBOX=ok",
                                        "TALVEX_UI_COMMANDS=" + commands,
                                        "TALVEX_UI_SNAPSHOT_DIR=" + shots_,
                                        "LANG=en_US.UTF-8",
                                        std::string(TALVEX_BIN_DIR) + "/QuarDesk"};
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::RunProcess(all, std::chrono::seconds(60));
    }
    // log.mdb in the root with the viewers' three records.
    std::string ThreeRowDatabase() {
        const std::string db = win_.Path("log.mdb");
        daotest::CreateLogDatabase(db);
        dao::CDaoDatabase open;
        open.Open(db);
        viewertest::AddVirusRows(open, viewertest::ThreeRows());
        return db;
    }
    // Must stay declared before shots_, whose initializer calls win_.Path; members are initialized
    // in the order of declaration.
    testsupport::WinInstance win_;
    std::string shots_ = win_.Path("shots");
};

TEST_F(ProgramTest, OpensTheDefaultDatabaseAndSavesItsWindows) {
    const std::string db = ThreeRowDatabase();
    SetDefault(db);
    // About finds KVGComn beside the program: its box is dialog 99.
    const auto run = Run({}, "32777,32788,57664");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Dialog 100 is the About box that window_test.cpp gets from the same command; here 99 must
    // appear in its place.
    EXPECT_FALSE(std::filesystem::exists(shots_ + "/100.png"));
    for (const char* name : {"QuarDesk", "500", "502", "99"}) {
        const std::string path = shots_ + "/" + name + ".png";
        ASSERT_TRUE(std::filesystem::exists(path)) << name;
        testsupport::gui::App();
        EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path)))) << name;
    }
}

TEST_F(ProgramTest, ADatabaseThatCannotBeOpenedAtStartEndsTheProgram) {
    const std::string bad = win_.Path("not-a-database.mdb");
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // child opens the file.
    std::ofstream(bad) << "text";
    const auto run = Run({bad}, "57665");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("messagebox: Unable to open the log database \"" + bad + "\""),
              std::string::npos)
        << run.output;
    // A missing snapshot shows that the program ended before it reached its window.
    EXPECT_FALSE(std::filesystem::exists(shots_ + "/QuarDesk.png"));
}

TEST_F(ProgramTest, SaveAsTakesThePathTheFileDialogGives) {
    const std::string db = ThreeRowDatabase();
    // The spaces and the apostrophe check that the path survives unquoted and unsplit on its way
    // through the dialog and the database calls.
    const std::string copy = win_.Path("it's a copy");
    const auto run = Run({db}, "57604", copy);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("filedialog: save "), std::string::npos) << run.output;
    dao::CDaoDatabase saved;
    saved.Open(copy + ".MDB"); // the type's extension is added to a name without one
    dao::CDaoRecordset set(&saved);
    set.Open(dao::dbOpenDynaset, "[Viruses]");
    std::vector<std::string> numbers;
    for (; !set.IsEOF(); set.MoveNext()) {
        numbers.push_back(set.GetFieldValue("QNumber").AsText());
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"Q1", "Q2", "Q3"}));
}

} // namespace

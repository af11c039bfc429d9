// VHXEIWiz as a program offscreen: it loads its English library from the program directory, shows
// the choose page (snapshot), and a second start brings it to the front and ends at once.
#include "testsupport/child_process.h"
#include "testsupport/gui.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

TEST(EIWizardProgram, ASecondStartBringsTheFirstToTheFront) {
    testsupport::TempDir root("eiwizprog");
    testsupport::ChildOptions options;
    options.setEnv = {"TALVEX_WINROOT=" + root.Path(), "QT_QPA_PLATFORM=offscreen",
                      "TALVEX_UI_SNAPSHOT_DIR=" + root.Path(), "LANG=C"};
    const std::string program = std::string(TALVEX_BIN_DIR) + "/VHXEIWiz";
    testsupport::ChildProcess first(program, {}, options);
    ASSERT_TRUE(first.Started());
    // The snapshot is written once the wizard is painted; the instance's event exists before that.
    std::string shot;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        for (const auto& e : std::filesystem::directory_iterator(root.Path())) {
            // Found once it is written out whole.
            if (e.path().extension() == ".png" &&
                !QImage(QString::fromStdString(e.path().string())).isNull()) {
                shot = e.path().string();
            }
        }
        return !shot.empty();
    }));
    // The English library gave the choose page its texts.
    EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(shot))));
    testsupport::ChildProcess second(program, {}, options);
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(first.ReadLine(), "brought to the front");
    first.Kill();
}

} // namespace

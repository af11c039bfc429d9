// linkpanehost run as the demo runs it: a rule sentence with a count, an address and office hours,
// one link highlighted, and its screenshot saved and not blank; its Properties frame; and the
// dialogs of both implementors, registered on a root of the test's own, opened by a click.
#include <gtest/gtest.h>
#include "testsupport/child_process.h"
#include "testsupport/gui.h"
#include "testsupport/temp_dir.h"

#include <QImage>
#include <cstdlib>
#include <filesystem>

namespace {

// Runs the host with args and the option that saves screenshots/<name>.png, and checks the picture.
void ExpectHostPicture(const std::string& name, std::vector<std::string> args, const std::string& option) {
    testsupport::gui::App();
    // The program saves into the pictures' directory, which a fresh build tree lacks until a test
    // has made it.
    std::filesystem::create_directories(TALVEX_SCREENSHOTS_TEXT);
    std::string shot = std::string(TALVEX_SCREENSHOTS_TEXT) + "/" + name + ".png";
    std::remove(shot.c_str());
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    args.push_back(option);
    args.push_back(shot);
    testsupport::ChildProcess host(std::string(TALVEX_BIN_DIR_TEXT) + "/linkpanehost", args);
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(host.ReadUntil("/"), shot);
    EXPECT_EQ(host.Wait(), 0);
    QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(testsupport::gui::NonBlank(image));
}

TEST(LinkPaneHostTest, SavesTheScreenshotOfAHighlightedLink) {
    ExpectHostPicture("linkpanehost",
                      {"--text",
                       "If <BN>5<EN> identical attachments arrive within <BN>10 minutes<EN>, mail "
                       "<BE>admin@org1.example (mail.org1:25)<EE> during <BO>office hours<EO>.",
                       "--pair", "<BN>", "<EN>", "", "--pair", "<BE>", "<EE>",
                       "{C5212337-6E84-45c6-92B0-F0C3C03028FC}", "--pair", "<BO>", "<EO>",
                       "{7015BD7C-C0C3-40ab-8A47-0AAC3F750581}", "--highlight", "2"},
                      "--screenshot");
}

TEST(LinkPaneHostTest, PropertiesFrameShowsThePage) {
    ExpectHostPicture("linkpanehost_properties",
                      {"--text", "Mail <BE>admin@org1.example (mail.org1:25)<EE>.", "--pair", "<BE>", "<EE>",
                       "{C5212337-6E84-45c6-92B0-F0C3C03028FC}"},
                      "--page-screenshot");
}

TEST(LinkPaneHostTest, AClickedLinkOpensItsImplementorsDialog) {
    testsupport::TempDir root("linkpanehost-root");
    setenv("TALVEX_WINROOT", root.Path().c_str(), 1);
    for (const char* library : {"MailActor.so", "HoursActor.so"}) {
        testsupport::ChildProcess reg(std::string(TALVEX_BIN_DIR_TEXT) + "/regserver",
                                      {std::string(TALVEX_BIN_DIR_TEXT) + "/" + library},
                                      testsupport::SharedStreams());
        ASSERT_TRUE(reg.Started());
        ASSERT_EQ(reg.Wait(), 0) << library;
    }
    ExpectHostPicture("linkpanehost_mailactor",
                      {"--text", "Mail <BE>admin@org1.example (mail.org1:25)<EE>.", "--pair", "<BE>", "<EE>",
                       "{C5212337-6E84-45c6-92B0-F0C3C03028FC}", "--activate", "0"},
                      "--dialog-screenshot");
    ExpectHostPicture("linkpanehost_hoursactor",
                      {"--text", "During <BO>office hours<EO>.", "--pair", "<BO>", "<EO>",
                       "{7015BD7C-C0C3-40ab-8A47-0AAC3F750581}", "--activate", "0"},
                      "--dialog-screenshot");
    unsetenv("TALVEX_WINROOT");
}

} // namespace

// The notification icon against a recording shell: what it adds, the check that brings it back after
// the shell restarted, the tip cut to the record, and the clicks that open the menu.
#include <gtest/gtest.h>
#include <vector>
#include "outbreak/service/ObTrayIcon.h"

namespace {

// Stands in for the shell with a single icon slot. Each call is logged before its result is
// decided, so refused calls show up in the expected sequences too.
class RecordingShell : public ObShellPort {
  public:
    bool Add(const ObIconRecord& r) override {
        calls.push_back("add " + std::to_string(r.id) + " flags " + std::to_string(r.flags));
        // A second add while the icon is there fails, so a check that added blindly would not pass
        // unnoticed.
        if (shown)
            return false;
        shown = true;
        tip = r.tip;
        return true;
    }
    bool Modify(const ObIconRecord& r) override {
        calls.push_back("modify " + std::to_string(r.id) + " flags " + std::to_string(r.flags));
        // Modify succeeds only while the icon exists; this refusal is how the icon learns that the
        // shell lost it.
        return shown;
    }
    bool Delete(const ObIconRecord& r) override {
        calls.push_back("delete " + std::to_string(r.id));
        // Kept before the slot is cleared, because the result tells whether there was an icon to
        // remove.
        bool was = shown;
        shown = false;
        return was;
    }
    bool shown = false;
    std::u16string tip;
    std::vector<std::string> calls;
};

// Check first tries a modify and adds only when that is refused. The inner scope ends the icon's
// life before the last expectations, which see its destructor remove it.
TEST(ObTrayIconTest, TheCheckAddsTheIconAgainOnlyAfterTheShellLostIt) {
    RecordingShell shell;
    {
        ObTrayIcon icon(&shell, u"Outbreak Service");
        ASSERT_TRUE(icon.Add());
        EXPECT_EQ(icon.Record().callbackMessage, 1093u);
        icon.Check();
        EXPECT_EQ(shell.calls, (std::vector<std::string>{"add 12771 flags 7", "modify 12771 flags 1"}));

        // Clearing the flag directly drops the icon without a Delete call, as a restarted shell
        // would.
        shell.shown = false; // the desktop shell restarted
        shell.calls.clear();
        icon.Check();
        EXPECT_EQ(shell.calls, (std::vector<std::string>{"modify 12771 flags 1", "add 12771 flags 7"}));
        EXPECT_TRUE(shell.shown);
        EXPECT_EQ(shell.tip, u"Outbreak Service");
        // Emptied last inside the scope, so that the log afterwards holds only what the destructor
        // did.
        shell.calls.clear();
    }
    EXPECT_EQ(shell.calls, std::vector<std::string>{"delete 12771"});
    EXPECT_FALSE(shell.shown);
}

// 80 characters go in and 63 reach the shell, while a text below the limit passes through TipOf
// unchanged.
TEST(ObTrayIconTest, TipsAreCutToTheRecordsSixtyThreeCharacters) {
    const std::u16string eighty(80, u'x');
    RecordingShell shell;
    ObTrayIcon icon(&shell, eighty);
    icon.Add();
    EXPECT_EQ(shell.tip, std::u16string(63, u'x'));
    EXPECT_EQ(ObTrayIcon::TipOf(u"short"), u"short");
}

// Destruction at the end of the test also runs without a shell and must not reach for one.
TEST(ObTrayIconTest, WithoutAShellEveryCallDoesNothing) {
    ObTrayIcon icon(nullptr, u"Outbreak Service");
    EXPECT_FALSE(icon.Add());
    icon.Check();
}

// 0x0201 and 0x0204 are the values ObTrayWindow::OnIconPress passes for a left and a right press.
// The other messages must not open the menu.
TEST(ObTrayIconTest, OnlyAButtonPressOpensTheMenu) {
    struct Case {
        UINT message;
        bool opens;
    } cases[] = {{0x0201, true},  {0x0204, true},  {0x0202, false},
                 {0x0205, false}, {0x0200, false}, {0x0203, false}};
    for (const Case& c : cases)
        EXPECT_EQ(ObTrayIcon::OpensMenu(c.message), c.opens) << std::hex << c.message;
}

} // namespace

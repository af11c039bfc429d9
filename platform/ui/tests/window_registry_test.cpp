// The root's window registry: finding a window by class and title, the deepest visible owned
// window, entries of ended processes dropped, and private messages reaching the owning process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testsupport/win_instance.h"
#include "ui/window_registry.h"

using namespace talvexui;

namespace {

TEST(WindowRegistryTest, FindFollowsOwnedWindowsAndDropsEndedProcesses) {
    testsupport::WinInstance root;
    // Registration is given an empty id and process 0, and returns the id; the record found later
    // carries this process's pid. The fifth value is the owner's id, so these four windows form a
    // chain from main to sheet, picker and hidden.
    std::string main = windows::Register({"", 0, "#32770", "Outbreak Rule Wizard", "", true});
    std::string sheet = windows::Register({"", 0, "#32770", "Rule", main, true});
    std::string picker = windows::Register({"", 0, "#32770", "Pick", sheet, true});
    std::string hidden = windows::Register({"", 0, "#32770", "Hidden", picker, false});
    // Has the title of the main window but another class, so a search by title alone could return
    // the wrong one.
    windows::Register({"", 0, "Other", "Outbreak Rule Wizard", "", true});

    // A window of a process that has ended.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    // Waiting removes the child from the process table. Until then it would still count as an
    // existing process and its entry could pass for a live one.
    waitpid(child, nullptr, 0);
    // The file name is the pid and a number; the lines are class, title, an empty owner and 1 for
    // visible.
    std::ofstream(root.Path("ui-windows/" + std::to_string(child) + ".1")) << "#32770\nGone\n\n1\n";

    // Listing is what removes the dead entry, so the check for the file has to come after it. Five
    // of the six entries are left.
    std::vector<WindowRecord> all = windows::List();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_FALSE(std::filesystem::exists(root.Path("ui-windows/" + std::to_string(child) + ".1")));
    EXPECT_FALSE(windows::Find("#32770", "Gone"));

    std::optional<WindowRecord> top = windows::Find("#32770", "Outbreak Rule Wizard");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->id, main);
    EXPECT_EQ(top->pid, getpid());
    EXPECT_EQ(windows::DeepestOwned(all, *top).id, picker) << "the hidden window is passed over";

    WindowRecord pickWindow = windows::DeepestOwned(all, *top);
    // This changes only the copy; Update writes it to the registry, and the windows have to be
    // listed again because all still shows the old state.
    pickWindow.visible = false;
    ASSERT_TRUE(windows::Update(pickWindow));
    EXPECT_EQ(windows::DeepestOwned(windows::List(), *top).id, sheet);
    // Removing the sheet breaks the chain: the picker's owner is gone, so the search from main
    // gets no further than main itself.
    windows::Unregister(sheet);
    EXPECT_EQ(windows::DeepestOwned(windows::List(), *top).id, main);
    // Updating an entry that was unregistered fails and does not bring it back.
    EXPECT_FALSE(windows::Update({sheet, 0, "#32770", "Rule", main, true}));
    (void)hidden;
}

TEST(WindowRegistryTest, PrivateMessagesReachTheOwningProcess) {
    testsupport::WinInstance root;
    // The receiving end for this process; it is opened before anything is posted.
    windows::Inbox inbox;
    ASSERT_GE(inbox.Descriptor(), 0);
    std::string id = windows::Register({"", 0, "#32770", "Outbreak Rule Wizard", "", true});
    std::optional<WindowRecord> top = windows::Find("#32770", "Outbreak Rule Wizard");
    ASSERT_TRUE(top);
    // Reading an empty inbox returns at once with nothing and does not wait for a message.
    EXPECT_FALSE(inbox.Read());
    // A negative parameter shows that the sign survives the way through the inbox.
    ASSERT_TRUE(windows::Post(*top, kBringToFront, -7));
    std::optional<WindowMessage> m = inbox.Read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->windowId, id);
    EXPECT_EQ(m->message, kBringToFront);
    EXPECT_EQ(m->param, -7);

    WindowRecord nobody = *top;
    // No inbox was opened under this root for that pid, so posting reports failure.
    nobody.pid = 999999;
    EXPECT_FALSE(windows::Post(nobody, kBringToFront));
}

} // namespace

// The Windows window calls over the registry: a second process finds the windows of a class among
// all of the root's windows and gets each one's answer to a private message carrying an atom.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "testsupport/gui.h"
#include "testsupport/win_instance.h"
#include "ui/window_api.h"
#include "ui/window_tracker.h"
#include "winrt/atoms.h"

using namespace talvexui;

namespace {

// A separate program, because the calls have to work between two processes.
const std::string kSender = std::string(TALVEX_TEST_BIN_DIR) + "/talvexui_child_window_sender";

// A hidden window that answers 1 when the atom names its computer.
std::unique_ptr<QWidget> ConfigWindow(const QString& computer) {
    auto w = std::make_unique<QWidget>();
    w->setWindowTitle("TxAlvendConfig");
    TrackWindow(w.get(), "TxAlvendConfig");
    // The name is captured by value because the procedure is called long after this function has
    // returned.
    SetWindowProcedure(w.get(), [computer](unsigned message, unsigned long long wParam, long) -> long {
        // Room for 128 characters and the terminator.
        char16_t name[129] = {};
        // The message is compared first, so the parameter of any other message is not looked up as
        // an atom. An atom without a name answers 0 as well.
        if (message != 0x4FF ||
            GlobalGetAtomNameW(static_cast<ATOM>(wParam), reinterpret_cast<LPWSTR>(name), 129) == 0)
            return 0;
        return QString::fromUtf16(name).compare(computer, Qt::CaseInsensitive) == 0 ? 1 : 0;
    });
    return w;
}

// Runs the sender on the same root, so that it sees this process's windows, and returns what it
// printed. It is given 20 seconds. Reading stops at the first empty line.
std::vector<std::string> Ask(testsupport::WinInstance& root, const std::string& className,
                             const std::string& name) {
    testsupport::ChildProcess& child = root.Start(kSender, {root.Root(), className, name});
    // The answers come from this process's event loop, so it runs while the sender works.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !child.Running(); }, 20000));
    std::vector<std::string> lines;
    for (std::string line = child.ReadLine(); !line.empty(); line = child.ReadLine())
        lines.push_back(line);
    return lines;
}

TEST(WindowApiTest, TheWindowOfTheAskedComputerAnswersAndEndsTheEnumeration) {
    testsupport::WinInstance root;
    testsupport::gui::App();
    auto other = std::make_unique<QWidget>();
    other->setWindowTitle("Rule wizard");
    // A window of another class with no procedure; it must not show up in the sender's output.
    TrackWindow(other.get(), "#32770");
    auto ws1 = ConfigWindow("WS1");
    auto srv2 = ConfigWindow("SRV2");
    // Never asked in the first run, since the enumeration has ended by then, but asked in the
    // second.
    auto later = ConfigWindow("SRV3");

    // WS1 answers 0, SRV2 answers 1 and that ends the enumeration, which the sender reports as 0.
    // The class and the computer are given in lower case, so this also shows that case does not
    // matter.
    EXPECT_EQ(Ask(root, "txalvendconfig", "srv2"),
              (std::vector<std::string>{"TxAlvendConfig 0", "TxAlvendConfig 1", "end 0"}));
    // No window belongs to SRV9, so all three are asked, each answers 0 and the enumeration runs
    // to its end, reported as 1.
    EXPECT_EQ(
        Ask(root, "TxAlvendConfig", "SRV9"),
        (std::vector<std::string>{"TxAlvendConfig 0", "TxAlvendConfig 0", "TxAlvendConfig 0", "end 1"}));
    // Zero means the name is not in the atom table.
    ATOM left = GlobalFindAtomW(reinterpret_cast<LPCWSTR>(u"SRV9"));
    EXPECT_EQ(left, 0) << "the sender deleted its atom";
}

TEST(WindowApiTest, HandlesClassNamesAndMessagesInThisProcess) {
    testsupport::WinInstance root;
    testsupport::gui::App();
    auto w = ConfigWindow("WS1");
    HWND handle = WindowHandleOf(TrackedWindowId(w.get()));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(WindowIdOf(handle), TrackedWindowId(w.get()));
    EXPECT_TRUE(IsWindow(handle));

    char16_t text[8] = {};
    // The buffer of 8 holds 7 characters and the terminator, and the returned length leaves the
    // terminator out.
    EXPECT_EQ(GetClassNameW(handle, reinterpret_cast<LPWSTR>(text), 8), 7);
    EXPECT_EQ(std::u16string(text), u"TxAlven") << "cut to the buffer less the terminator";
    EXPECT_EQ(GetWindowTextW(handle, reinterpret_cast<LPWSTR>(text), 8), 7);

    ATOM atom = GlobalAddAtomW(reinterpret_cast<LPCWSTR>(u"ws1"));
    // The atom says ws1 and the window WS1, which match without regard to case. The same atom
    // under another message gets 0 in the next line.
    EXPECT_EQ(SendMessageW(handle, 0x4FF, atom, 0), 1);
    EXPECT_EQ(SendMessageW(handle, 0x400, atom, 0), 0);
    GlobalDeleteAtom(atom);

    std::string id = TrackedWindowId(w.get());
    // Destroying the widget ends its window while the handle value stays in hand, so the calls
    // below run with a stale handle.
    w.reset();
    // Cleared first, so the error read below comes from these calls and not from an earlier one.
    SetLastError(0);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(GetClassNameW(handle, reinterpret_cast<LPWSTR>(text), 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(SendMessageW(handle, 0x4FF, 0, 0), 0);
    EXPECT_EQ(WindowHandleOf("junk"), nullptr);
}

} // namespace

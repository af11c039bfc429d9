// The shell's "open": each call is written to debug.log; without a display nothing is started and
// the call succeeds, an empty target or another verb fails with the shell's small codes.
#include "testsupport/files.h"
#include "testsupport/win_instance.h"
#include "winrt/shellhelp.h"
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

uintptr_t Code(HINSTANCE result) {
    return reinterpret_cast<uintptr_t>(result);
}

TEST(ShellExecute, RecordsEachCallAndAnswersByTarget) {
    testsupport::WinInstance win;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_GT(Code(ShellExecuteW(nullptr, u"open", u"https://support.example/a b", nullptr, nullptr, 1)),
              32u);
    EXPECT_GT(Code(ShellExecuteA(nullptr, nullptr, "/srv/readme.txt", nullptr, nullptr, 1)), 32u);
    EXPECT_EQ(Code(ShellExecuteA(nullptr, "open", "", nullptr, nullptr, 1)),
              static_cast<uintptr_t>(SE_ERR_FNF));
    EXPECT_EQ(Code(ShellExecuteA(nullptr, "print", "/srv/readme.txt", nullptr, nullptr, 1)),
              static_cast<uintptr_t>(SE_ERR_NOASSOC));
    EXPECT_EQ(testsupport::ReadWholeFile(win.Path("debug.log")),
              "ShellExecute open https://support.example/a b\nShellExecute open /srv/readme.txt\n"
              "ShellExecute open \nShellExecute print /srv/readme.txt\n");
}

} // namespace

// Starting programs: the Windows command-line rules, a ".exe" name, the directory and environment,
// nothing inherited but the standard streams, and a program that cannot start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "plutf/utf.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "winrt/processthreads.h"

namespace {

std::u16string Wide(const std::string& s) {
    std::u16string out;
    for (char c : s)
        out.push_back(static_cast<char16_t>(c));
    return out;
}

TEST(CreateProcessTest, CommandLinesSplitByTheWindowsRules) {
    struct Case {
        const char16_t* line;
        std::vector<std::u16string> words;
    } cases[] = {
        {u"prog a  b", {u"prog", u"a", u"b"}},
        {u"\"C:\\Program Files\\x.exe\" \"a b\" c", {u"C:\\Program Files\\x.exe", u"a b", u"c"}},
        {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
        {u"p \"a\\\\\" b", {u"p", u"a\\", u"b"}},
        {u"p a\\b c\\\\", {u"p", u"a\\b", u"c\\\\"}},
        {u"p \"a\"\"b\"", {u"p", u"a\"b"}},
        {u"p \"\"", {u"p", u""}},
        {u" =/data/notes.ini", {u"", u"=/data/notes.ini"}},
        {u"C:\\a\\\"b c", {u"C:\\a\\b c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WinRtSplitCommandLine(c.line), c.words) << plutf::Utf8FromUtf16(c.line);
}

class CreateProcessRunTest : public ::testing::Test {
  protected:
    std::string Run(const char16_t* application, std::u16string line, void* environment = nullptr,
                    DWORD flags = NORMAL_PRIORITY_CLASS) {
        std::filesystem::remove(out_);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_SHOWNORMAL;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, flags, environment,
                            Wide(dir_.Path()).c_str(), &si, &pi))
            return "failed " + std::to_string(GetLastError());
        EXPECT_NE(pi.dwProcessId, 0u);
        if (pi.hProcess != nullptr)
            CloseHandle(pi.hProcess);
        if (pi.hThread != nullptr)
            CloseHandle(pi.hThread);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(out_); }));
        std::ifstream in(out_);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    testsupport::TempDir dir_{"createprocess"};
    std::string out_ = dir_ / "shown.txt";
    std::u16string program_ = Wide(TALVEX_TEST_BIN_DIR "/winrt_child_showargs.exe");
};

TEST_F(CreateProcessRunTest, AnExeNameRunsTheProgramInTheDirectoryWithTheEnvironmentAndNothingElse) {
    ::setenv("SHOWARGS_FILE", out_.c_str(), 1);
    ::setenv("SHOWARGS_VALUE", "kept", 1);
    int leaked = ::open("/dev/null", O_RDONLY); // no close-on-exec: must still not reach the program
    ASSERT_GE(leaked, 3);
    std::string shown = Run(nullptr, u"\"" + program_ + u"\" one \"two words\" a\\\\\\\"q");
    ::close(leaked);
    EXPECT_EQ(shown, "arg one\narg two words\narg a\\\"q\ncwd " + dir_.Path() +
                         "\nvalue kept\nfd 0\nfd 1\nfd 2\nend\n");
    // With the application named, the whole line is the arguments after the program's own name.
    std::string named = Run(program_.c_str(), u" =" + Wide(dir_.Path()) + u"/notes.ini");
    EXPECT_EQ(named.substr(0, named.find("cwd")), "arg =" + dir_.Path() + "/notes.ini\n");
}

TEST_F(CreateProcessRunTest, AnEnvironmentBlockIsAllTheProgramGets) {
    std::u16string block =
        u"SHOWARGS_FILE=" + Wide(out_) + u'\0' + u"SHOWARGS_VALUE=from the block" + u'\0' + u'\0';
    std::string shown = Run(program_.c_str(), u"x", block.data(), CREATE_UNICODE_ENVIRONMENT);
    EXPECT_NE(shown.find("value from the block\n"), std::string::npos) << shown;
    EXPECT_EQ(Run(program_.c_str(), u"x", block.data(), 0), "failed 87") << "a block needs its flag";
}

TEST_F(CreateProcessRunTest, AProgramThatCannotStartFails) {
    EXPECT_EQ(Run(u"/no/such/program.exe", u"x"), "failed 2");
    std::ofstream(dir_ / "notaprogram") << "text";
    std::filesystem::permissions(dir_ / "notaprogram", std::filesystem::perms::owner_all);
    EXPECT_EQ(Run(Wide(dir_ / "notaprogram").c_str(), u"x"), "failed 193");
    STARTUPINFOW si{};
    PROCESS_INFORMATION pi{};
    std::u16string line = u"x";
    EXPECT_FALSE(
        CreateProcessW(program_.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), 50u) << "handles are never passed on";
}

} // namespace

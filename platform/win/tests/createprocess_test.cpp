// Starting programs: the Windows command-line rules, a ".exe" name, the directory and environment,
// what is inherited, a program that cannot start, and the exit codes of the programs started.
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

// Widens byte by byte, which is right only for ASCII: a UTF-8 letter of two bytes would become two
// wrong characters.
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
    // Returns the text the child wrote to out_, or "failed N" with the error code if it did not
    // start. A test whose child starts must first name out_ in SHOWARGS_FILE. The line is taken by
    // value because CreateProcessW wants a writable buffer.
    std::string Run(const char16_t* application, std::u16string line, void* environment = nullptr,
                    DWORD flags = NORMAL_PRIORITY_CLASS, BOOL inherit = FALSE) {
        // A file left by an earlier Run in the same test would end the wait below at once and be
        // read as this child's output.
        std::filesystem::remove(out_);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        // wShowWindow counts only when this flag is set.
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_SHOWNORMAL;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(application, line.data(), nullptr, nullptr, inherit, flags, environment,
                            Wide(dir_.Path()).c_str(), &si, &pi))
            return "failed " + std::to_string(GetLastError());
        EXPECT_NE(pi.dwProcessId, 0u);
        if (pi.hProcess != nullptr)
            CloseHandle(pi.hProcess);
        if (pi.hThread != nullptr)
            CloseHandle(pi.hThread);
        // The process handle is already closed, so the file's appearance is the sign that the
        // child has run.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(out_); }));
        std::ifstream in(out_);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Must be declared before out_, whose initializer uses it.
    testsupport::TempDir dir_{"createprocess"};
    std::string out_ = dir_ / "shown.txt";
    std::u16string program_ = Wide(TALVEX_TEST_BIN_DIR "/winrt_child_showargs.exe");
};

TEST_F(CreateProcessRunTest, AnExeNameRunsTheProgramInTheDirectoryWithTheEnvironmentAndNothingElse) {
    ::setenv("SHOWARGS_FILE", out_.c_str(), 1);
    ::setenv("SHOWARGS_VALUE", "kept", 1);
    int leaked = ::open("/dev/null", O_RDONLY); // no close-on-exec: must still not reach the program
    // Below 3 it would be one of the standard descriptors, which the child is expected to have.
    ASSERT_GE(leaked, 3);
    std::string shown = Run(nullptr, u"\"" + program_ + u"\" one \"two words\" a\\\\\\\"q");
    ::close(leaked);
    // The whole text is compared, so one more inherited descriptor would show as an extra "fd"
    // line and fail the test.
    EXPECT_EQ(shown, "arg one\narg two words\narg a\\\"q\ncwd " + dir_.Path() +
                         "\nvalue kept\nfd 0\nfd 1\nfd 2\nend\n");
    // With the application named, the whole line is the arguments after the program's own name.
    std::string named = Run(program_.c_str(), u" =" + Wide(dir_.Path()) + u"/notes.ini");
    // The leading blank makes the program's own name empty, so the text after it is the first
    // argument.
    EXPECT_EQ(named.substr(0, named.find("cwd")), "arg =" + dir_.Path() + "/notes.ini\n");
}

TEST_F(CreateProcessRunTest, AnEnvironmentBlockIsAllTheProgramGets) {
    // Each entry ends with a null and one more null ends the block. SHOWARGS_FILE has to be in it,
    // since the child sees none of this process's variables.
    std::u16string block =
        u"SHOWARGS_FILE=" + Wide(out_) + u'\0' + u"SHOWARGS_VALUE=from the block" + u'\0' + u'\0';
    std::string shown = Run(program_.c_str(), u"x", block.data(), CREATE_UNICODE_ENVIRONMENT);
    EXPECT_NE(shown.find("value from the block\n"), std::string::npos) << shown;
    EXPECT_EQ(Run(program_.c_str(), u"x", block.data(), 0), "failed 87") << "a block needs its flag";
}

TEST_F(CreateProcessRunTest, AProgramThatCannotStartFails) {
    EXPECT_EQ(Run(u"/no/such/program.exe", u"x"), "failed 2");
    std::ofstream(dir_ / "notaprogram") << "text";
    // With execute permission given, the start fails for the file's content (193,
    // ERROR_BAD_EXE_FORMAT) and not for its mode.
    std::filesystem::permissions(dir_ / "notaprogram", std::filesystem::perms::owner_all);
    EXPECT_EQ(Run(Wide(dir_ / "notaprogram").c_str(), u"x"), "failed 193");
}

TEST_F(CreateProcessRunTest, AProgramKeptUnderItsExeNameRunsAsItIs) {
    ::setenv("SHOWARGS_FILE", out_.c_str(), 1);
    std::filesystem::copy_file(TALVEX_TEST_BIN_DIR "/winrt_child_showargs", dir_ / "Setup.exe");
    std::string shown = Run(nullptr, u"\"" + Wide(dir_ / "Setup.exe") + u"\" copied");
    EXPECT_EQ(shown.substr(0, shown.find('\n')), "arg copied");
}

TEST_F(CreateProcessRunTest, InheritedHandlesPassOnWhatIsNotCloseOnExec) {
    ::setenv("SHOWARGS_FILE", out_.c_str(), 1);
    int open = ::open("/dev/null", O_RDONLY);
    int closing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 3);
    std::string shown = Run(program_.c_str(), u"x", nullptr, NORMAL_PRIORITY_CLASS, TRUE);
    ::close(open);
    ::close(closing);
    EXPECT_NE(shown.find("fd " + std::to_string(open) + "\n"), std::string::npos) << shown;
    // The newline in the searched text keeps descriptor 3 from matching a line such as "fd 31".
    EXPECT_EQ(shown.find("fd " + std::to_string(closing) + "\n"), std::string::npos) << shown;
}

class ExitCodeTest : public ::testing::Test {
  protected:
    // The caller closes the returned process handle. It is null if the start failed, because pi
    // begins zeroed; callers check that, as ASSERT cannot be used in a function that returns a
    // value.
    HANDLE Start(const std::u16string& arguments) {
        std::u16string line = u"\"" + Wide(TALVEX_TEST_BIN_DIR "/winrt_child_exitcode") + u"\" " + arguments;
        STARTUPINFOW si{};
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(
            CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        if (pi.hThread != nullptr)
            CloseHandle(pi.hThread);
        return pi.hProcess;
    }
    testsupport::TempDir dir_{"exitcode"};
};

TEST_F(ExitCodeTest, TheWaitEndsWithTheProcessAndItsCodeIsRead) {
    // A POSIX exit status keeps only the low 8 bits, which would turn 1641 into 105. The "full"
    // cases need all 32 bits to arrive.
    struct Case {
        const char16_t* arguments;
        DWORD code;
    } cases[] = {
        {u"full 1641", 1641}, {u"full 4294967295", 0xFFFFFFFFu}, {u"full 0", 0}, {u"plain 5", 5},
        {u"plain 0", 0},
    };
    for (const Case& c : cases) {
        HANDLE process = Start(c.arguments);
        ASSERT_NE(process, nullptr);
        EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
        // A value no case expects, so a call that leaves code unwritten cannot pass as 0.
        DWORD code = 12345;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, c.code) << plutf::Utf8FromUtf16(c.arguments);
        CloseHandle(process);
    }
}

TEST_F(ExitCodeTest, StillActiveUntilItEnds) {
    std::string flag = dir_ / "go";
    HANDLE process = Start(u"after " + Wide(flag));
    ASSERT_NE(process, nullptr);
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    // The temporary stream closes at the end of the statement; the child was waiting for this file
    // and then ends with 7.
    std::ofstream(flag) << "go";
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(process);
    EXPECT_FALSE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace

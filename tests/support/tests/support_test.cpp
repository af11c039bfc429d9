// The test-support library: no child outlives the object that started it (also when an assertion ends
// the test), the lines a child writes, its exit status, and temporary directories that go away.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "testsupport/child_process.h"
#include "testsupport/other_users.h"
#include "testsupport/temp_dir.h"

namespace fs = std::filesystem;
using testsupport::ChildOptions;
using testsupport::ChildProcess;

namespace {

// Gone, or at most a zombie of a parent other than this test (a grandchild handed to init).
bool Ended(pid_t pid) {
    // A process that is gone has no stat file, so the text stays empty and counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold blanks or a ')', so the search
    // runs from the end. The state letter follows ") ": in "12 (sleep) Z 1" the ')' is at 9 and
    // the Z at 11.
    size_t close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.compare(close + 2, 1, "Z") == 0);
}

int SleepLong() {
    ::sleep(60);
    return 0;
}

pid_t g_Pid = -1; // set inside the statement of EXPECT_FATAL_FAILURE, which sees no locals

TEST(ChildProcess, EndsWithItsObjectAlsoWhenAnAssertionEndsTheTest) {
    EXPECT_FATAL_FAILURE(
        {
            ChildProcess child(SleepLong);
            g_Pid = child.pid();
            ASSERT_TRUE(false) << "an early end";
        },
        "an early end");
    // Had the statement never set it, the -1 would make the kill below address every process this
    // user may signal instead of one child.
    ASSERT_GT(g_Pid, 0);
    // Signal 0 delivers nothing and only asks whether the pid exists; a zombie would still give 0.
    EXPECT_EQ(::kill(g_Pid, 0), -1) << "killed and reaped: not even a zombie is left";
    EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, KillEndsEverythingLeftInItsOwnGroup) {
    ChildOptions options;
    options.ownGroup = true;
    ChildProcess parent(
        [] {
            // Left behind on purpose: only the group's end stops it.
            ChildProcess grandchild(SleepLong, testsupport::SharedStreams());
            // std::endl flushes, which matters because this process then sleeps: the pid would
            // otherwise stay in its buffer and the test's ReadLine would run into its limit.
            std::cout << grandchild.pid() << std::endl;
            return SleepLong();
        },
        options);
    const pid_t grandchild = std::stoi(parent.ReadLine());
    // Shows that the grandchild was alive before the kill, so that its end afterwards can be put
    // down to Kill().
    ASSERT_FALSE(Ended(grandchild));
    parent.Kill();
    // The grandchild is not this test's child and cannot be waited for here, so its end is polled:
    // 500 rounds of 10 ms, about five seconds at most.
    for (int i = 0; i < 500 && !Ended(grandchild); ++i)
        ::usleep(10000);
    EXPECT_TRUE(Ended(grandchild));
}

TEST(ChildProcess, LinesGoBothWays) {
    ChildProcess echo([] {
        for (std::string line; std::getline(std::cin, line);)
            std::cout << "echo " << line << std::endl;
        std::cout << "last line without a line feed";
        return 0;
    });
    ASSERT_TRUE(echo.Started());
    EXPECT_EQ(echo.Ask("one"), "echo one");
    // Both lines go out before an answer is read, so "echo two" is still queued and ReadUntil has
    // to pass over it.
    EXPECT_TRUE(echo.Send("two") && echo.Send("three"));
    EXPECT_EQ(echo.ReadUntil("echo th"), "echo three");
    // The end of input ends the child's getline loop; without it the child would wait for more and
    // never write its last line.
    echo.CloseInput();
    EXPECT_EQ(echo.ReadLine(), "last line without a line feed");
    EXPECT_EQ(echo.ReadLine(), "") << "the end of the output";
    EXPECT_EQ(echo.Wait(), 0);
    EXPECT_FALSE(echo.Send("after the end"));
}

TEST(ChildProcess, ReadLineGivesUpAfterItsLimit) {
    ChildProcess silent(SleepLong);
    EXPECT_EQ(silent.ReadLine(50), "");
    EXPECT_EQ(silent.ReadUntil("never", 50), "");
    EXPECT_TRUE(silent.Running());
    // A limit of zero asks without waiting; nullopt means still running, which differs from the -1
    // of a signal.
    EXPECT_EQ(silent.WaitFor(std::chrono::milliseconds(0)), std::nullopt);
}

TEST(ChildProcess, ExitCodeAndSignal) {
    ChildProcess exits([] { return 7; });
    EXPECT_EQ(exits.Wait(), 7);
    EXPECT_EQ(exits.Wait(), 7) << "the status is kept once reaped";

    ChildProcess signalled([] {
        ::kill(::getpid(), SIGTERM);
        return SleepLong();
    });
    // The raw status keeps the signal's number, which Wait() below folds into -1.
    int status = signalled.WaitStatus();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(signalled.Wait(), -1);
}

TEST(ChildProcess, ProgramsGetTheirArgumentsAndEnvironment) {
    ChildOptions options;
    options.setEnv = {"TESTSUPPORT_VALUE=given"};
    options.unsetEnv = {"HOME"};
    ChildProcess env("/usr/bin/env", {}, options);
    std::string all;
    ASSERT_TRUE(env.ReadAll(all, std::chrono::seconds(20)));
    EXPECT_NE(all.find("TESTSUPPORT_VALUE=given\n"), std::string::npos);
    // The line feed put in front lets one search find HOME on the first line too, without matching
    // a name that merely ends in HOME.
    EXPECT_EQ(("\n" + all).find("\nHOME="), std::string::npos);
    EXPECT_EQ(env.Wait(), 0);

    ChildProcess missing("/nonexistent/program", {});
    EXPECT_FALSE(missing.Started());
    EXPECT_EQ(missing.StartError(), ENOENT);
    EXPECT_EQ(missing.Wait(), -1);
}

TEST(RunProcess, CollectsOutputAndStopsAHangingProgram) {
    testsupport::ProcessResult echoed = testsupport::RunProcess({"/bin/echo", "a", "b"});
    EXPECT_EQ(echoed.output, "a b\n");
    EXPECT_EQ(echoed.exitCode, 0);
    EXPECT_FALSE(echoed.timedOut);

    testsupport::ProcessResult hung =
        testsupport::RunProcess({"/bin/sleep", "60"}, std::chrono::milliseconds(100));
    EXPECT_TRUE(hung.timedOut);
    EXPECT_EQ(hung.exitCode, -1);

    EXPECT_THROW(testsupport::RunProcess({"/nonexistent/program"}), std::runtime_error);
}

TEST(TempDir, IsRemovedWithWhatATestLeftInItEvenWithoutRights) {
    std::string path;
    {
        testsupport::TempDir dir("support-test");
        path = dir.Path();
        ASSERT_TRUE(fs::is_directory(path));
        EXPECT_EQ(dir.Path("a/b"), path + "/a/b");
        EXPECT_EQ(dir / "c", path + "/c");
        fs::create_directories(dir.Path("locked/inner"));
        // The temporary stream closes at the end of the statement, so the byte is on disk before
        // the rights are taken away.
        std::ofstream(dir.Path("locked/inner/file")) << "x";
        // The inner directory comes first: once "locked" has no rights, an ordinary owner can no
        // longer reach what is below it.
        fs::permissions(dir.Path("locked/inner"), fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(dir.Path("locked"), fs::perms::none);
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(TempDir, TwoAreNeverTheSame) {
    testsupport::TempDir a, b;
    EXPECT_NE(a.Path(), b.Path());
}

} // namespace

TEST(OtherUsers, ReachingASocketAddsSearchRightsAndTakesNone) {
    testsupport::TempDir dir{"otherusers"};
    namespace fs = std::filesystem;
    fs::create_directories(dir.Path("shared/com"));
    // A directory like /tmp: sticky and world-writable; one only its owner may enter.
    ::chmod(dir.Path("shared").c_str(), 01777);
    ::chmod(dir.Path("shared/com").c_str(), 0700);
    std::ofstream(dir.Path("shared/com/42")).put('x');
    testsupport::LetOtherUsersReach(dir.Path("shared/com/42"));
    struct stat st {};
    ASSERT_EQ(::stat(dir.Path("shared").c_str(), &st), 0);
    // The mask 07777 takes in the sticky bit, so a directory already open to others must come back
    // unchanged.
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    ASSERT_EQ(::stat(dir.Path("shared/com").c_str(), &st), 0);
    // From 0700, group and others gain read and search (055) but no write.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(dir.Path("shared/com/42").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
}

// Add-in services without a running server: console lines written directly, status lines as the
// server would list them, the shutdown check and the remote console's refusals.
#include "notesrt/notesrt.h"
#include "notesrt/serverlink.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_instance.h"

#include <gtest/gtest.h>

#include <memory>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <unistd.h>

namespace fs = std::filesystem;
namespace sl = notesrt::serverlink;

namespace {

// One temporary instance for the whole test program: the runtime serves one instance at a time.
class AddInInstance : public ::testing::Environment {
  public:
    // GoogleTest runs this before the first test, so the runtime has its instance before any test
    // body calls into it.
    void SetUp() override { instance_ = std::make_unique<testsupport::TempInstance>(); }
    // Destroyed here, after the last test, and not among the static destructors, whose order
    // across files is not fixed.
    void TearDown() override { instance_.reset(); }

  private:
    std::unique_ptr<testsupport::TempInstance> instance_;
};

// An environment counts only if it is registered before the tests run, which this initialiser
// ensures. GoogleTest owns the object and deletes it.
const auto* const kInstance = ::testing::AddGlobalTestEnvironment(new AddInInstance);

// Reads the whole log anew on each call. The instance is shared by the tests of this program, so
// lines of earlier tests are still in it: callers look at the last line or filter by a text of
// their own. A missing file gives an empty list.
std::vector<std::string> ConsoleLogLines() {
    std::ifstream in(sl::DataDirectory() + "/" + sl::kConsoleLogFile);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Expected texts come from the runtime itself, so the tests do not depend on its wording. The
// zeroed buffer gives an empty string when nothing is loaded.
std::string StatusText(STATUS status) {
    char buf[256] = {};
    OSLoadString(NULLHANDLE, ERR(status), buf, sizeof buf);
    return buf;
}

// Both fields must match in full: a line that was cut on writing is found only by its cut text.
bool HasStatusLine(const std::string& task, const std::string& text) {
    for (const sl::StatusLine& line : sl::ReadStatusLines())
        if (line.taskName == task && line.text == text)
            return true;
    return false;
}

// The stamp is 10 characters of date, a space, 8 of time and two spaces, 21 in all. That is the 21
// which the tests pass to substr to reach the text.
const std::regex kStamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  )");

} // namespace

TEST(AddInConsole, WithoutServerLinesGoToStdoutAndTheConsoleLog) {
    // With an empty text the cases below could not tell an appended status from a missing one.
    ASSERT_FALSE(StatusText(ERR_MQ_EMPTY).empty());
    struct Case {
        std::function<void()> log;
        std::string expected;
    };
    // In the third case the percent sign sits in an argument and must come out unchanged. If the
    // finished line were formatted a second time, "% s" would be taken for a conversion.
    const Case cases[] = {
        {[] { AddInLogMessageText("plain %s", NOERROR, "line"); }, "plain line"},
        {[] { AddInLogMessageText("count %d of %u", NOERROR, 3, 7u); }, "count 3 of 7"},
        {[] { AddInLogMessageText("%s", NOERROR, "100% sure"); }, "100% sure"},
        {[] { AddInLogMessageText("queue", ERR_MQ_EMPTY); }, "queue: " + StatusText(ERR_MQ_EMPTY)},
        // The top bits are flags: the text is that of the code.
        {[] { AddInLogMessageText("flagged", 0x8000 | ERR_MQ_EMPTY); },
         "flagged: " + StatusText(ERR_MQ_EMPTY)},
        // The suite's own numbers have no runtime text: nothing is appended.
        {[] { AddInLogMessageText("own status", 0x3301); }, "own status"},
        {[] { AddInLogMessageText("own message", 0x3765); }, "own message"},
        {[] { AddInLogErrorText("error form", ERR_NO_SERVER); }, "error form: " + StatusText(ERR_NO_SERVER)},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        c.log();
        std::string out = testing::internal::GetCapturedStdout();
        // Fatal, because substr(21) throws on a line shorter than the stamp.
        ASSERT_TRUE(std::regex_search(out, kStamp)) << out;
        EXPECT_EQ(out.substr(21), c.expected + "\n");
        std::vector<std::string> lines = ConsoleLogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(std::regex_search(lines.back(), kStamp)) << lines.back();
        EXPECT_EQ(lines.back().substr(21), c.expected);
    }
}

TEST(AddInConsole, LinesOfManyProcessesNeverInterleave) {
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 200;
    const std::string filler(3000, 'x'); // longer than a pipe's atomic write
    testing::internal::CaptureStdout();  // the writers share it: keeps the test's own output readable
    std::vector<testsupport::ChildProcess> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The lambda sees w by reference, but each writer is a process with its own memory, so the
        // loop's next increment does not change its number.
        writers.emplace_back(
            [&] {
                for (int i = 0; i < kLinesEach; ++i)
                    AddInLogMessageText("writer %d line %d %s", NOERROR, w, i, filler.c_str());
                return 0;
            },
            testsupport::SharedStreams());
        ASSERT_TRUE(writers.back().Started());
    }
    // The log is complete only when all writers have ended; read earlier, the count would fall
    // short.
    for (testsupport::ChildProcess& writer : writers)
        ASSERT_NE(writer.WaitStatus(), -1);
    testing::internal::GetCapturedStdout();

    // The anchors and the exact 3000 fillers reject a line holding a piece of another. "writer \d"
    // takes one digit, so kWriters must not go above 10.
    std::regex whole(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  writer \d line \d+ x{3000}$)");
    int count = 0;
    for (const std::string& line : ConsoleLogLines()) {
        if (line.find("writer ") == std::string::npos)
            continue;
        ++count;
        EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
    }
    // Two lines run together would be counted once, so 4 * 200 = 800 also shows that none was lost
    // or merged.
    EXPECT_EQ(count, kWriters * kLinesEach);
}

TEST(AddInConsole, ServerWithoutConsoleQueueLosesNoLine) {
    sl::ServerLock lock; // a server that is starting or stopping: locked, but its queue is not there
    ASSERT_TRUE(lock.Acquire(sl::RuntimeDirectory()));
    // Makes sure that the next call meets a server that counts as running; otherwise this would
    // only repeat the case without a server.
    ASSERT_TRUE(sl::IsServerRunning());
    testing::internal::CaptureStdout();
    AddInLogMessageText("while the server starts", NOERROR);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ConsoleLogLines().back().substr(21), "while the server starts");
}

TEST(AddInStatusLines, AreListedWhileTheyExist) {
    MEMHANDLE first = AddInCreateStatusLine("First");
    MEMHANDLE second = AddInCreateStatusLine("Second");
    ASSERT_NE(first, NULLHANDLE);
    ASSERT_NE(second, first);
    AddInSetStatusLine(first, "Scanning db1.nsf");
    AddInSetStatusLine(second, "Idle");
    EXPECT_TRUE(HasStatusLine("First", "Scanning db1.nsf"));
    EXPECT_TRUE(HasStatusLine("Second", "Idle"));

    AddInSetStatusLine(first, std::string(2000, 'z').c_str()); // longer than a record holds: cut
    // Of the 2000 characters 511 are kept.
    EXPECT_TRUE(HasStatusLine("First", std::string(511, 'z')));

    AddInDeleteStatusLine(first);
    // Asks for the text the line had last; an older text would be absent even if the delete did
    // nothing.
    EXPECT_FALSE(HasStatusLine("First", std::string(511, 'z')));
    EXPECT_FALSE(fs::exists(sl::StatusLineFile(static_cast<DWORD>(::getpid()), first)));
    AddInSetStatusLine(first, "after delete"); // an unknown handle changes nothing
    EXPECT_FALSE(HasStatusLine("First", "after delete"));
    AddInDeleteStatusLine(second);
}

TEST(AddInStatusLines, DefaultLineCanBeReplaced) {
    // A value other than NULLHANDLE, so that the check below proves the call wrote it.
    DHANDLE module = 1;
    MEMHANDLE byDefault = NULLHANDLE;
    AddInQueryDefaults(&module, &byDefault);
    EXPECT_EQ(module, NULLHANDLE);
    ASSERT_NE(byDefault, NULLHANDLE);
    AddInSetStatusText("default text");
    // Until a task sets its own, the default line carries the short name of the program.
    EXPECT_TRUE(HasStatusLine(program_invocation_short_name, "default text"));

    // As a task does at start: its own line becomes the default.
    AddInDeleteStatusLine(byDefault);
    MEMHANDLE own = AddInCreateStatusLine("OwnTask");
    AddInSetDefaultStatusLine(own);
    AddInSetStatusText("running");
    EXPECT_TRUE(HasStatusLine("OwnTask", "running"));
    EXPECT_FALSE(HasStatusLine(program_invocation_short_name, "default text"));
    AddInDeleteStatusLine(own);
}

TEST(AddInStatusLines, LineOfAnEndedProcessIsIgnoredAndRemoved) {
    testsupport::ChildProcess ghost(
        [] {
            MEMHANDLE line = AddInCreateStatusLine("Ghost");
            AddInSetStatusLine(line, "gone soon");
            // The handle reaches the parent as the exit status, which has 8 bits, so it has to
            // stay below 256.
            return static_cast<int>(line); // no clean-up: the file stays behind
        },
        testsupport::SharedStreams());
    ASSERT_TRUE(ghost.Started());
    int line = ghost.Wait();
    ASSERT_NE(line, -1);
    std::string file = sl::StatusLineFile(static_cast<DWORD>(ghost.pid()), static_cast<DWORD>(line));
    // This check must come before HasStatusLine: reading the status lines is what removes the file
    // of an ended process.
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(HasStatusLine("Ghost", "gone soon"));
    EXPECT_FALSE(fs::exists(file));
}

TEST(AddInIdle, FollowsTheServersShutdownFlag) {
    EXPECT_FALSE(AddInShouldTerminate());
    ASSERT_TRUE(sl::SetShutdownRequested(true));
    EXPECT_TRUE(AddInShouldTerminate());
    EXPECT_TRUE(AddInIdle());
    // The flag outlives the test, so it is taken back for the tests that follow.
    ASSERT_TRUE(sl::SetShutdownRequested(false));
    EXPECT_FALSE(AddInIdle());
}

TEST(AddInIdle, AWaitingMessageIsLeftForTheTaskAndTheShutdownStillCounts) {
    ASSERT_EQ(MQCreate("ADDIN_IDLE_TEST", 0, 0), NOERROR);
    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen("ADDIN_IDLE_TEST", 0, &queue), NOERROR);
    ASSERT_EQ(MQPut(queue, 1, "x", 1, 0), NOERROR);
    // The result speaks of the shutdown only; a waiting message does not change it.
    EXPECT_FALSE(AddInIdle());
    EXPECT_EQ(MQGetCount(queue), 1) << "the idle call takes nothing";
    ASSERT_TRUE(sl::SetShutdownRequested(true));
    EXPECT_TRUE(AddInIdle());
    ASSERT_TRUE(sl::SetShutdownRequested(false));
    MQClose(queue, 0);
}

TEST(AddInRemoteConsole, WithoutServerRefusesByServerName) {
    struct Case {
        const char* server;
        STATUS expected;
    };
    // Null and empty mean the local server. Names match without regard to case and in the short
    // form too, but the organisation counts: Srv1/Org2 is another server.
    const Case cases[] = {
        {nullptr, ERR_NO_SERVER},
        {"", ERR_NO_SERVER},
        {"CN=Srv1/O=Org1", ERR_NO_SERVER},
        {"cn=SRV1/o=org1", ERR_NO_SERVER},
        {"Srv1/Org1", ERR_NO_SERVER},
        {"CN=Srv2/O=Org1", ERR_SERVER_NOT_LOCAL},
        {"Srv1/Org2", ERR_SERVER_NOT_LOCAL},
    };
    for (const Case& c : cases) {
        // Starts as 7 to show that a refused call resets the handle.
        MEMHANDLE reply = 7;
        EXPECT_EQ(NSFRemoteConsole(c.server, "show tasks", &reply), c.expected)
            << (c.server ? c.server : "NULL");
        EXPECT_EQ(reply, NULLHANDLE);
    }
    MEMHANDLE reply = NULLHANDLE;
    // No server runs here either, so ERR_BAD_PARAM shows that the missing command is noticed
    // before the missing server.
    EXPECT_EQ(NSFRemoteConsole(nullptr, nullptr, &reply), ERR_BAD_PARAM);
}

TEST(AddInRemoteConsole, LockedServerWithoutCommandQueueIsNoServer) {
    sl::ServerLock lock;
    ASSERT_TRUE(lock.Acquire(sl::RuntimeDirectory()));
    MEMHANDLE reply = NULLHANDLE;
    EXPECT_EQ(NSFRemoteConsole(nullptr, "show tasks", &reply), ERR_NO_SERVER);
    EXPECT_EQ(reply, NULLHANDLE);
}

// A server answers the ping while it holds its lock and has its command queue; any other name is
// never pinged.
TEST(AddInPingServer, AnswersOnlyForTheLocalServerTakingRequests) {
    struct Case {
        const char* server;
        STATUS expected;
    };
    const auto check = [](const std::vector<Case>& cases, const char* pszState) {
        for (const Case& c : cases) {
            // Both outputs start as 7: they must be cleared on success as well as on refusal.
            DWORD dwIndex = 7;
            DHANDLE hList = 7;
            EXPECT_EQ(NSPingServer(c.server, &dwIndex, &hList), c.expected)
                << pszState << ": " << (c.server ? c.server : "NULL");
            EXPECT_EQ(dwIndex, 0u);
            EXPECT_EQ(hList, NULLHANDLE);
        }
    };
    // The three calls of check follow the server's state upwards: no lock, lock only, lock and
    // command queue. Srv2 is refused by its name even while no server runs.
    check({{nullptr, ERR_NO_SERVER}, {"Srv1/Org1", ERR_NO_SERVER}, {"CN=Srv2/O=Org1", ERR_SERVER_NOT_LOCAL}},
          "no server");
    sl::ServerLock lock;
    ASSERT_TRUE(lock.Acquire(sl::RuntimeDirectory()));
    check({{nullptr, ERR_NO_SERVER}, {"CN=Srv1/O=Org1", ERR_NO_SERVER}}, "locked, no command queue");
    ASSERT_EQ(MQCreate(sl::kCommandQueue, 0, 0), NOERROR);
    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen(sl::kCommandQueue, 0, &queue), NOERROR);
    check(
        {{nullptr, NOERROR}, {"", NOERROR}, {"cn=SRV1/o=org1", NOERROR}, {"Srv1/Org2", ERR_SERVER_NOT_LOCAL}},
        "taking requests");
    EXPECT_EQ(NSPingServer(nullptr, nullptr, nullptr), NOERROR);
    MQClose(queue, 0);
}

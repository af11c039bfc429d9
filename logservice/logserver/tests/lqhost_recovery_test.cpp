// Delivery that survives a kill: lqhost ended at its crash points, killed under load, DaoWriter
// killed, KVGLgPip killed and started again through the SCM.
#include "log_service_fixture.h"

#include "winrt/winsvc.h"

#include <atomic>
#include <csignal>

namespace {

using logtest::LogService;

const char* kLines = "SELECT * FROM Exchange_Body";

TEST_F(LogService, EndedRightAfterTheSpoolCommitTheRecordIsWrittenOnce) {
    StartService({"TALVEX_LQHOST_CRASH=spool-commit"});
    auto sent = Send({"--records", "1"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    // The first server ended before its answer; the retry reached the next one, which took the
    // record over from the spool and knew the retry for a repeat.
    sent = Send({"--records", "1", "--title", "fence"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body WHERE Title = 'fence 0-0'", 1), 1);
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body WHERE Title = 'line 0-0'", 1), 1);
    EXPECT_EQ(Count(kLines), 2);
    EXPECT_TRUE(::access(win_.Path("lqhost.crashed-spool-commit").c_str(), F_OK) == 0);
}

TEST_F(LogService, EndedRightAfterARowsAddTheReplayAddsNothing) {
    StartService({"TALVEX_LQHOST_CRASH=row-add"});
    auto sent = Send({"--records", "1"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_EQ(WaitForCount(kLines, 1), 1);
    ASSERT_TRUE(WaitNoServer("/lqhost"));
    // The next record starts a server that replays the record left in the spool.
    sent = Send({"--records", "1", "--title", "fence"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body WHERE Title = 'fence 0-0'", 1), 1);
    EXPECT_EQ(WaitForCount(kLines, 2), 2);
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body WHERE Title = 'line 0-0'"), 1);
    EXPECT_TRUE(::access(win_.Path("lqhost.crashed-row-add").c_str(), F_OK) == 0);
}

} // namespace

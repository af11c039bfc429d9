// The frame of the console plug-ins through the probe plug-in: one request at a time, across
// threads and processes; a request that outlives its caller keeps its own callbacks and answer;
// the worker's end; the plug-in's key and debug log.
#include "stv_plugin.h"
#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/wait.h"
#include "testsupport/win_instance.h"
#include "winrt/synchapi.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace stvtest;

// What every probe callback saw, in order: "<callback>:<step>=<value>".
class Journal {
  public:
    // Locked because entries come from the callbacks as well as from the threads the tests start.
    void Add(const std::string& line) {
        std::lock_guard guard(lock_);
        lines_.push_back(line);
    }
    // Returns a copy made under the lock, so a test can compare it while a callback still adds
    // lines.
    std::vector<std::string> Lines() {
        std::lock_guard guard(lock_);
        return lines_;
    }

  private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// Global because the callback type carries no context argument. Nothing empties it, so the exact
// lists compared below hold only for a test that starts with a fresh process.
Journal g_journal;

// A gate a callback may be held at until the test opens it.
class Gate {
  public:
    // Reports the arrival before it blocks, so WaitArrived can return while the callback is still
    // held. Both states are kept as flags: an Open that comes first is not lost, and once open the
    // gate lets later arrivals straight through.
    void Arrive() {
        std::unique_lock held(lock_);
        arrived_ = true;
        // Wakes all waiters, since both sides of the gate wait on the same condition variable with
        // different predicates.
        changed_.notify_all();
        changed_.wait(held, [&] { return open_; });
    }
    void WaitArrived() {
        std::unique_lock held(lock_);
        changed_.wait(held, [&] { return arrived_; });
    }
    void Open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool open_ = false;
};

// Holds the request that reports to CallbackA; CallbackB never touches it, so its requests run
// through.
Gate g_holdA;

// Builds the text from the size and does not look for a terminating zero, which the size leaves
// out.
std::string Text(const void* value, DWORD size) {
    return std::string(static_cast<const char*>(value), size);
}

// Adds its line before it waits at the gate, so "A:first" is in the journal by the time
// WaitArrived returns.
BOOL CallbackA(const char*, const char*, const char* name, const void* value, DWORD, DWORD size) {
    g_journal.Add(std::string("A:") + name + "=" + Text(value, size));
    // Only the first step is held. The "A:second" line can therefore appear only after the gate
    // opens, which shows that the held request went on to its end.
    if (std::string(name) == "first")
        g_holdA.Arrive();
    return TRUE;
}

BOOL CallbackB(const char*, const char*, const char* name, const void* value, DWORD, DWORD size) {
    g_journal.Add(std::string("B:") + name + "=" + Text(value, size));
    return TRUE;
}

class FrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteKey(kLibrary);
        SetRequestWait(20000);
    }
    testsupport::WinInstance win_;
};

TEST_F(FrameTest, SecondCallerWaitsUntilTheFirstRequestHasRun) {
    Plugin plugin;
    ASSERT_NE(plugin.getProperties, nullptr);
    auto first = std::async(std::launch::async, [&] { return plugin.getProperties("A", CallbackA); });
    // Makes sure A's request is inside its callback before B calls; without this B could run first
    // and the expected order would not hold.
    g_holdA.WaitArrived();
    auto second = std::async(std::launch::async, [&] {
        BOOL ok = plugin.getProperties("B", CallbackB);
        // Added by the calling thread after the call has returned. Its place behind "B:second"
        // shows that B was not answered before its own request had finished.
        g_journal.Add("B returned");
        return ok;
    });
    g_holdA.Open();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(g_journal.Lines(),
              (std::vector<std::string>{"A:first=A", "A:second=A", "B:first=B", "B:second=B", "B returned"}));
}

// A caller gives up on a request that hangs in its callback; the next caller must not be answered
// by the end of that request, and the hanging request must keep reporting to its own callback.
TEST_F(FrameTest, RequestThatOutlivesItsCallerKeepsItsCallbacksAndTheNextWaitsForIt) {
    // The log is how the test learns that the second caller has begun to wait; the exports do not
    // tell.
    const std::string log = win_.Path("frame.log");
    WriteKey(kLibrary, 1, log);
    Plugin plugin;
    SetRequestWait(300);
    auto first = std::async(std::launch::async, [&] { return plugin.getProperties("A", CallbackA); });
    g_holdA.WaitArrived();
    // The caller has given up after 300 ms, but the worker is still held in CallbackA with the
    // gate closed.
    EXPECT_FALSE(first.get());
    // Raised before the second call, which has to outlast the polling below and the rest of A's
    // request.
    SetRequestWait(60000);
    auto second = std::async(std::launch::async, [&] {
        BOOL ok = plugin.getProperties("B", CallbackB);
        g_journal.Add("B returned");
        return ok;
    });
    // The abandoned request ends only once the next caller waits.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            return testsupport::ReadWholeFile(log).find("Waiting for an earlier request") !=
                   std::string::npos;
        },
        std::chrono::seconds(20)));
    g_holdA.Open();
    EXPECT_TRUE(second.get());
    // "A:second" comes from a request whose caller left long ago, and "B returned" stays last. Had
    // the end of A's request answered B, that line could come before B's own.
    EXPECT_EQ(g_journal.Lines(),
              (std::vector<std::string>{"A:first=A", "A:second=A", "B:first=B", "B:second=B", "B returned"}));
}

TEST_F(FrameTest, NextCallerGivesUpWhenTheAbandonedRequestStillHangs) {
    Plugin plugin;
    SetRequestWait(300);
    auto first = std::async(std::launch::async, [&] { return plugin.getProperties("A", CallbackA); });
    g_holdA.WaitArrived();
    EXPECT_FALSE(first.get());
    // Called on the test's own thread while the gate is closed, so only the 300 ms wait can end
    // it.
    EXPECT_FALSE(plugin.getProperties("B", CallbackB)); // its request was never handed over
    g_holdA.Open();
    // C has to wait for the rest of A's request, so it gets a long wait again.
    SetRequestWait(20000);
    EXPECT_TRUE(plugin.getProperties("C", CallbackB));
    // The letter before the colon is the callback and the value is the software id: "B:first=C" is
    // CallbackB serving C. No line ends in "=B", so the request that was given up never ran, not
    // even late.
    EXPECT_EQ(g_journal.Lines(),
              (std::vector<std::string>{"A:first=A", "A:second=A", "B:first=C", "B:second=C"}));
}

TEST_F(FrameTest, MutexSerialisesAgentProcessesLoadingThePlugin) {
    // The process id keeps the event names apart when several test runs share the machine.
    const std::string name = "stvtest-" + std::to_string(getpid());
    // Both events must exist before the child starts, because the child only opens them. They are
    // manual-reset, so a signal set before the other side waits is kept.
    HANDLE in = CreateEventA(nullptr, TRUE, FALSE, (name + ".in").c_str());
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, (name + ".go").c_str());
    auto& child = win_.Start(std::string(TALVEX_TEST_BIN_DIR) + "/stvframe_child_caller", {name},
                             testsupport::SharedStreams());
    // Once this is signalled the child is inside its callback, so its request is under way while
    // this process makes its own call.
    ASSERT_EQ(WaitForSingleObject(in, 20000), WAIT_OBJECT_0);
    Plugin plugin;
    SetRequestWait(300);
    EXPECT_FALSE(plugin.getProperties("B", CallbackB)); // the other process holds the mutex
    SetEvent(go);
    // Exit code 0 needs a TRUE result and both values in the child, so its request was not
    // disturbed by the call refused here.
    EXPECT_EQ(child.Wait(), 0);
    SetRequestWait(20000);
    EXPECT_TRUE(plugin.getProperties("B", CallbackB));
    // The child journals nothing here. One pair of lines means that the refused call did not run
    // afterwards.
    EXPECT_EQ(g_journal.Lines(), (std::vector<std::string>{"B:first=B", "B:second=B"}));
    CloseHandle(in);
    CloseHandle(go);
}

TEST_F(FrameTest, UninstallEventEndsTheWorkerWhichSignalsTheUnloadNoticeAndLetsGoOfTheLibrary) {
    // Created before the plug-in is loaded and manual-reset, so the notice cannot be missed
    // however early the worker signals it.
    HANDLE notice = CreateEventA(nullptr, TRUE, FALSE, "$$STVTESTUNLOADWAIT$$");
    {
        Plugin plugin;
        ASSERT_TRUE(plugin.getProperties("B", CallbackB));
        // Opened and not created, so the test fails if the plug-in has not made the event by the
        // end of its first call.
        HANDLE uninstall = OpenEventA(EVENT_MODIFY_STATE, FALSE, "$$STVTESTUNINSTALLEVENT$$");
        ASSERT_NE(uninstall, nullptr);
        SetEvent(uninstall);
        CloseHandle(uninstall);
        ASSERT_EQ(WaitForSingleObject(notice, 20000), WAIT_OBJECT_0);
        EXPECT_FALSE(plugin.getProperties("C", CallbackB)); // no second worker
        // Plugin has no destructor, so its reference is given back by hand. A reference still held
        // by the worker would keep the module loaded and fail the wait below.
        FreeLibrary(plugin.module);
    }
    // Polled, which leaves the worker time to drop its own reference after it has signalled the
    // notice.
    EXPECT_TRUE(testsupport::WaitUntil([] { return GetModuleHandleA(kLibrary.c_str()) == nullptr; }));
    EXPECT_EQ(g_journal.Lines(), (std::vector<std::string>{"B:first=B", "B:second=B"}));
    CloseHandle(notice);
}

TEST_F(FrameTest, WithoutPluginPathThePluginLoadsItselfByItsPlainName) {
    WriteKey("");
    Plugin plugin;
    EXPECT_TRUE(plugin.getProperties("B", CallbackB));
}

TEST_F(FrameTest, PluginPathThatNamesNoLibraryFailsTheCall) {
    // Replaces the good path from SetUp with one in a directory that the test does not create.
    WriteKey(win_.Path("missing/stvframetest.dll"));
    Plugin plugin;
    EXPECT_FALSE(plugin.getProperties("B", CallbackB));
    EXPECT_TRUE(g_journal.Lines().empty());
}

TEST_F(FrameTest, WorkerWhoseThreadSetUpFailsAnswersNoCall) {
    // Set before the call, as the probe's BeginThread reads it when the worker starts up.
    setenv("STVTEST_FAIL_INIT", "1", 1);
    HANDLE notice = CreateEventA(nullptr, TRUE, FALSE, "$$STVTESTUNLOADWAIT$$");
    Plugin plugin;
    SetRequestWait(300);
    EXPECT_FALSE(plugin.getProperties("B", CallbackB));
    // The notice is expected on this path too: a worker that fails to set up must still report its
    // end.
    EXPECT_EQ(WaitForSingleObject(notice, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(g_journal.Lines().empty());
    CloseHandle(notice);
}

TEST_F(FrameTest, DebugLogTellsEachCallAndAnUnwritableFileWritesNothing) {
    const std::string log = win_.Path("frame.log");
    WriteKey(kLibrary, 1, log);
    {
        Plugin plugin;
        EXPECT_TRUE(plugin.getProperties("B", CallbackB));
        // Read while the plug-in is still loaded, so the entries must have reached the file by the
        // time the call returns, not only when the log closes.
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("Frame Test Debug\n"), std::string::npos);
        EXPECT_NE(text.str().find("] IN - SVPLUGIN_GetProperties()\n"), std::string::npos);
        EXPECT_NE(text.str().find("] INFO - SVPLUGIN_GetProperties - Task complete successfully.\n"),
                  std::string::npos);
        EXPECT_NE(text.str().find("] OUT - SVPLUGIN_GetProperties()\n"), std::string::npos);
    }
}

TEST_F(FrameTest, UnwritableDebugFileLeavesTheCallsWorking) {
    // The missing directory is what makes the file impossible to create; the check below also
    // shows that the frame does not create the directory.
    const std::string log = win_.Path("no-such-dir/frame.log");
    WriteKey(kLibrary, 1, log);
    Plugin plugin;
    EXPECT_TRUE(plugin.getProperties("B", CallbackB));
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(g_journal.Lines(), (std::vector<std::string>{"B:first=B", "B:second=B"}));
}

} // namespace

// Events, multiple waits over events, mutexes, threads and processes, threads created suspended,
// critical sections, thread timers and message waits, within a process and across processes.
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "winrt/processthreads.h"
#include "winrt/synchapi.h"
#include "winrt/timeapi.h"
#include "winrt/winuser.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

const std::string kPeer = std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_kernel_peer";

// Named objects are shared among processes with the same root, so the test process and its peers
// are all given root_.
class SynchTest : public ::testing::Test {
  protected:
    void SetUp() override { WinRtSetRoot(root_.Path().c_str()); }
    // Runs before root_ is destroyed, so the handles are closed while the instance's directory
    // still exists.
    void TearDown() override {
        for (HANDLE h : handles_)
            CloseHandle(h);
    }
    // Takes over a new handle and hands it back, so that a creating call can be wrapped in place.
    // A null is reported and not stored. TearDown closes what is kept, so a test must not close it
    // as well.
    HANDLE Keep(HANDLE h) {
        EXPECT_NE(h, nullptr) << GetLastError();
        if (h)
            handles_.push_back(h);
        return h;
    }
    HANDLE Event(bool manual, bool initial, const char* name = nullptr) {
        return Keep(CreateEventA(nullptr, manual, initial, name));
    }
    std::unique_ptr<testsupport::ChildProcess> Peer() {
        return std::make_unique<testsupport::ChildProcess>(kPeer, std::vector<std::string>{root_.Path()});
    }

    testsupport::TempDir root_;
    std::vector<HANDLE> handles_;
};

TEST_F(SynchTest, MultipleWaitIsWokenByAnotherProcessesEvent) {
    HANDLE local = Event(true, false);
    HANDLE shared = Event(false, false, "KVGLogService_Stop");
    auto peer = Peer();
    // "exists" shows that the peer reached the event made here instead of creating one of its own.
    ASSERT_EQ(peer->Ask("event KVGLogService_Stop 0"), "exists");
    HANDLE handles[] = {local, shared};
    // Set from a second thread, because Ask blocks until the peer answers while this thread is
    // already in its endless wait.
    std::thread setter([&] { EXPECT_EQ(peer->Ask("set"), "ok"); });
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
    // Auto-reset: the wait took the signal.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_TIMEOUT);
    // And the other way: our set wakes the peer's wait.
    std::thread([&] { EXPECT_TRUE(SetEvent(shared)); }).detach();
    // The order of set and wait does not matter: an auto-reset event stays signalled until a wait
    // takes it.
    EXPECT_EQ(peer->Ask("waitevent 20000"), "object0");
}

TEST_F(SynchTest, LowestSignalledIndexWinsAndOnlyItIsTaken) {
    HANDLE manual = Event(true, false);
    HANDLE autoA = Event(false, true);
    HANDLE autoB = Event(false, true);
    HANDLE handles[] = {manual, autoA, autoB};
    // Both auto-reset events are signalled. The wait answers with the lower index, 1, and resets
    // only autoA, so the next wait finds autoB at 2 and the third finds nothing.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(manual));
    for (int i = 0; i < 2; ++i) // a manual-reset event stays signalled
        EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

TEST_F(SynchTest, WaitForAllTakesAllOrNone) {
    HANDLE a = Event(false, true);
    HANDLE b = Event(false, false);
    HANDLE m = Keep(CreateMutexA(nullptr, FALSE, "all-mutex"));
    HANDLE handles[] = {a, m, b};
    // b is not signalled, so the wait must fail without resetting a or taking the mutex that stand
    // before it.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_TIMEOUT);
    // Nothing was kept: a is still signalled and the mutex free for another thread.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    // The check above used up the signal of a, and the full wait below needs it again.
    ASSERT_TRUE(SetEvent(a));
    // Tried from another thread, because a mutex lets its owner in again: this thread would get it
    // even if the failed wait had kept it.
    std::thread([&] {
        HANDLE other = CreateMutexA(nullptr, FALSE, "all-mutex");
        EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
        ReleaseMutex(other);
        CloseHandle(other);
    }).join();
    ASSERT_TRUE(SetEvent(b));
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    // The successful wait reset the auto-reset event along with taking the mutex.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    // A wait for all may not name an object twice; it fails at once as a bad parameter and does
    // not time out.
    HANDLE twice[] = {a, a};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(SynchTest, MutexOfAKilledProcessIsAbandonedAtItsIndex) {
    auto peer = Peer();
    ASSERT_EQ(peer->Ask("mutex KVG$LOGQUEUE"), "created");
    // The wait makes the peer the mutex's owner.
    ASSERT_EQ(peer->Ask("wait 0"), "object0");
    // Opened before the kill, so that the mutex outlives the peer's own handle.
    HANDLE m = Keep(CreateMutexA(nullptr, FALSE, "KVG$LOGQUEUE"));
    HANDLE handles[] = {Event(true, false), m};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_TIMEOUT);
    peer->Kill();
    // The mutex is at index 1, hence WAIT_ABANDONED_0 + 1. An abandoned mutex still passes to the
    // waiter, which is why it can be released below.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, INFINITE), WAIT_ABANDONED_0 + 1);
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST_F(SynchTest, ProcessHandleIsSignalledWhenTheProcessEnds) {
    auto peer = Peer();
    // The answer shows that the peer is up and uses the same root before its process is opened.
    ASSERT_EQ(peer->Ask("root"), root_.Path());
    HANDLE process = Keep(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(peer->pid())));
    HANDLE handles[] = {Event(true, false), process};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_TIMEOUT);
    // Send does not wait for an answer, which an ending process might not give.
    peer->Send("exit");
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    // A process handle stays signalled; the wait before did not use it up.
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
}

TEST_F(SynchTest, ProcessTimesTellAProcessWhileItRuns) {
    // Joins the two halves of a FILETIME into one count of 100 ns units, so that times can be
    // compared.
    auto ticks = [](const FILETIME& time) {
        return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    FILETIME own{}, again{}, exit{}, kernel{}, user{};
    ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &own, &exit, &kernel, &user));
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    EXPECT_GT(ticks(own), 0u);
    // 10000000 units of 100 ns make one second.
    EXPECT_LE(ticks(own), ticks(now) + 10000000u); // the boot time is given to the second
    // Kept for the instance, so that a clock set later moves no process's start.
    std::string boot, kept;
    // The kernel's id for this boot. The stream stops at white space, so the first word of the
    // kept file is compared with it.
    std::ifstream("/proc/sys/kernel/random/boot_id") >> boot;
    std::ifstream(root_.Path() + "/objects/boot-time") >> kept;
    EXPECT_EQ(kept, boot);
    auto peer = Peer();
    ASSERT_EQ(peer->Ask("root"), root_.Path());
    HANDLE process = Keep(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(peer->pid())));
    FILETIME started{};
    ASSERT_TRUE(GetProcessTimes(process, &started, nullptr, nullptr, nullptr));
    // The peer was started by this process, so it cannot be older; equal times are allowed.
    EXPECT_GE(ticks(started), ticks(own));
    // A second handle must tell the same start time, as the time belongs to the process and not to
    // the handle.
    HANDLE second = Keep(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(peer->pid())));
    ASSERT_TRUE(GetProcessTimes(second, &again, nullptr, nullptr, nullptr));
    EXPECT_EQ(ticks(again), ticks(started));
    peer->Kill();
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    // The handle can still be waited on after the end, but it no longer gives times.
    EXPECT_FALSE(GetProcessTimes(process, &started, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GetProcessTimes(Event(true, false), &started, nullptr, nullptr, nullptr));
}

TEST_F(SynchTest, OpenEventFindsOnlyEvents) {
    EXPECT_EQ(OpenEventA(EVENT_MODIFY_STATE, FALSE, "none-such"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Events and mutexes share one set of names, so an event cannot be created under a mutex's
    // name.
    Keep(CreateMutexA(nullptr, FALSE, "a-mutex"));
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "a-mutex"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE e = Event(true, false, "VIRPOPUP_EVENT");
    // A new object clears the last error, which is how a caller tells it from an existing one,
    // where ERROR_ALREADY_EXISTS is set.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE opened = Keep(OpenEventA(EVENT_MODIFY_STATE, FALSE, "VIRPOPUP_EVENT"));
    ASSERT_TRUE(SetEvent(opened));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    // Asks for an auto-reset, unsignalled event but gets the existing manual-reset one, which is
    // signalled.
    HANDLE again = Keep(CreateEventA(nullptr, FALSE, FALSE, "VIRPOPUP_EVENT"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0); // keeps the first creator's kind and state
    EXPECT_FALSE(SetEvent(Keep(CreateMutexA(nullptr, FALSE, nullptr))));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Shared between a test and its thread by pointer, so it must outlive the thread. With go left
// null, the thread ends without waiting.
struct ThreadRun {
    std::atomic<int> runs{0};
    HANDLE go = nullptr;
};

DWORD CountedRun(void* parameter) {
    auto* run = static_cast<ThreadRun*>(parameter);
    // Counted before the wait, so runs tells whether the thread has started, not whether it has
    // ended.
    ++run->runs;
    if (run->go)
        WaitForSingleObject(run->go, INFINITE);
    return 42;
}

TEST_F(SynchTest, SuspendedThreadRunsOnResumeAndItsHandlesSignalItsEnd) {
    ThreadRun run;
    run.go = Event(true, false);
    DWORD id = 0;
    HANDLE thread = Keep(CreateThread(nullptr, 0, CountedRun, &run, CREATE_SUSPENDED, &id));
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(thread), id);
    // The timeout only says the thread has not ended; the count of 0 below says it has not started
    // either.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_EQ(run.runs.load(), 0);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    Keep(copy);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(copy, &code));
    // A suspended thread counts as active.
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    // The answer is the suspend count before the call: 1 for the thread created suspended, then 0
    // once it runs.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(ResumeThread(thread), 0u);
    HANDLE handles[] = {copy, run.go};
    ASSERT_TRUE(SetEvent(run.go));
    // Waits for the thread's end through the copied handle. After this, run is no longer used by
    // the thread and may go out of scope.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(run.runs.load(), 1);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // An event is no thread, and the failure value is -1 as a DWORD.
    EXPECT_EQ(ResumeThread(run.go), static_cast<DWORD>(-1));
}

TEST_F(SynchTest, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // The owner enters a second time, so two leaves are needed. After the first one the section is
    // still closed to other threads, and after the second it is free.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); }).join();
    LeaveCriticalSection(&section);
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); }).join();
    LeaveCriticalSection(&section);
    std::thread([&] {
        EXPECT_TRUE(TryEnterCriticalSection(&section));
        LeaveCriticalSection(&section);
    }).join();
    DeleteCriticalSection(&section);
}

// Global because a timer procedure gets no pointer of the caller's.
std::atomic<int> timerCalls{0};
void CountTimer(HWND, UINT message, UINT_PTR, DWORD) {
    if (message == WM_TIMER)
        ++timerCalls;
}

TEST_F(SynchTest, ThreadTimerComesThroughGetMessageAfterPostedMessages) {
    // Without a window the id passed in is ignored and a new one is returned.
    UINT_PTR id = SetTimer(nullptr, 0, 10, nullptr);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(SetTimer(nullptr, id, 10, CountTimer), id); // same id: the timer is reset
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 10, 7, 0));
    MSG msg{};
    // The posted message comes first even if the timer is already due.
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 10));
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.wParam, id);
    // The timer's procedure runs only when its message is dispatched, so the count is exactly 1
    // however many periods have passed.
    DispatchMessageA(&msg);
    EXPECT_EQ(timerCalls.load(), 1);
    // The timer repeats; the filter lets only timer messages through.
    ASSERT_TRUE(GetMessageA(&msg, nullptr, WM_TIMER, WM_TIMER));
    EXPECT_EQ(msg.wParam, id);
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_FALSE(KillTimer(nullptr, id));
    // Killing the timer must leave no timer message behind in the queue.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(1), 1, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(SynchTest, MessageWaitEndsForAnObjectAMessageOrATimer) {
    HANDLE stop = Event(true, false);
    MSG msg{};
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // makes the queue
    DWORD me = GetCurrentThreadId();
    std::thread([&] { EXPECT_TRUE(PostThreadMessageA(me, WM_USER, 1, 2)); }).join();
    // A message is reported as the index after the last handle: with one handle, WAIT_OBJECT_0 +
    // 1. The posting thread was joined first, so the message is already there when the wait
    // begins.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    // With the message removed, neither the queue nor the event ends the wait.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    UINT_PTR id = SetTimer(nullptr, 0, 10, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    KillTimer(nullptr, id);
    std::thread([&] { EXPECT_TRUE(SetEvent(stop)); }).join();
    // The event is at index 0, so this answer cannot be mistaken for a message.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
}

} // namespace

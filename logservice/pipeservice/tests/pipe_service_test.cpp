// KVGLgPip under winscm: installed and started, its start and stop events with their texts, a stop
// while clients are connected, and a message longer than the pipe's buffer.
#include "logcommon/log_pipe_message.h"
#include "testsupport/child_process.h"
#include "testsupport/win_instance.h"
#include "winrt/eventlog.h"
#include "winrt/namedpipeapi.h"
#include "winrt/winsvc.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

// Build directory of the test programs; EventLogShows starts the eventlog tool from here.
const std::string kBin = TALVEX_BIN_DIR;
// Must match the name the service gives its pipe; otherwise Client runs through all its tries and
// returns an invalid handle.
const char* kPipe = "\\\\.\\pipe\\KVG_Trisk_LogPipe";

// Gives each test its own service manager with the log service installed, running and open as
// service_, so a stop in one test does not reach the next. TearDown runs even when an ASSERT ends
// SetUp early, which is why both handles start as null and are tested before closing.
class PipeServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(instance_.StartScm({"TALVEX_LOG_WAIT_DIVISOR=10"}));
        ASSERT_TRUE(instance_.InstallLogService());
        manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr);
        service_ = OpenServiceA(manager_, "KVGLogService", SERVICE_ALL_ACCESS);
        ASSERT_NE(service_, nullptr);
        // InstallLogService is not followed by a start call, so the test waits here for the
        // service to come up. WaitFor returns after a timeout too, and only this comparison
        // detects that.
        ASSERT_EQ(WaitFor(SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    }
    void TearDown() override {
        if (service_)
            CloseServiceHandle(service_);
        if (manager_)
            CloseServiceHandle(manager_);
        EXPECT_TRUE(instance_.StopScm());
    }
    // Polls up to 4000 times with 5 ms between, so it gives up after 20 seconds or more and
    // returns the last status; callers must compare the state themselves. While a stop is pending,
    // a checkpoint is kept only if it differs from the last one kept: readings 1, 1, 2 give {1,
    // 2}.
    SERVICE_STATUS WaitFor(DWORD state, std::vector<DWORD>* checkpoints = nullptr) {
        SERVICE_STATUS status{};
        for (int i = 0; i < 4000; ++i) {
            QueryServiceStatus(service_, &status);
            if (checkpoints && status.dwCurrentState == SERVICE_STOP_PENDING &&
                (checkpoints->empty() || checkpoints->back() != status.dwCheckPoint))
                checkpoints->push_back(status.dwCheckPoint);
            if (status.dwCurrentState == state)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status;
    }
    // Opens a write-only connection that the caller must close. Another client can take the free
    // instance between WaitNamedPipeA and the next CreateFileA, so the two are repeated until an
    // open succeeds.
    HANDLE Client() {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        for (int i = 0; i < 2000 && pipe == INVALID_HANDLE_VALUE; ++i) {
            pipe = CreateFileA(kPipe, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (pipe == INVALID_HANDLE_VALUE)
                WaitNamedPipeA(kPipe, 100);
        }
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
        return pipe;
    }
    // True means only that the pipe took the bytes; a message the service rejects shows up later,
    // in whether the connection still accepts writes.
    static bool Write(HANDLE pipe, const std::vector<uint8_t>& bytes) {
        DWORD n = 0;
        return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) != FALSE;
    }
    // Whether tools/eventlog shows the line (the service writes its event just after its status).
    bool EventLogShows(const std::string& line) {
        for (int i = 0; i < 400; ++i) {
            // The tool is started afresh for each try, because a finished run cannot show an event
            // written after it.
            testsupport::ChildProcess tool(kBin + "/eventlog", {});
            std::string output;
            tool.ReadAll(output, std::chrono::seconds(30));
            if (output.find(line) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    testsupport::WinInstance instance_;
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

TEST_F(PipeServiceTest, StartsReportsItsEventsAndStopsAfterItsClients) {
    EXPECT_TRUE(
        EventLogShows(" Information KVGLogService 1000 0: The Talvex Log Service started successfully."));
    logcommon::LogPipeMessage record;
    record.title = "line";
    HANDLE first = Client(), second = Client();
    ASSERT_TRUE(Write(first, logcommon::EncodeLogPipeMessage(record)));
    ASSERT_TRUE(Write(second, logcommon::EncodeLogPipeMessage(record)));

    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    std::vector<DWORD> checkpoints;
    status = WaitFor(SERVICE_STOPPED, &checkpoints);
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
    // Progress must not go backwards during the stop. A stop quicker than the polling leaves the
    // list empty, which also counts as sorted.
    EXPECT_TRUE(std::is_sorted(checkpoints.begin(), checkpoints.end())) << checkpoints.size();
    // The connections ended with the service.
    bool broken = false;
    // The writer learns of the closed connection only through a failing write, so records are sent
    // until one fails.
    for (int i = 0; i < 2000 && !broken; ++i)
        broken = !Write(first, logcommon::EncodeLogPipeMessage(record));
    EXPECT_TRUE(broken);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(first);
    CloseHandle(second);
    EXPECT_TRUE(EventLogShows(" Information KVGLogService 1001 0: The Talvex Log Service has stopped."));
}

TEST_F(PipeServiceTest, AnOverlongMessageEndsOnlyItsOwnConnection) {
    logcommon::LogPipeMessage record;
    record.title = "line";
    std::vector<uint8_t> valid = logcommon::EncodeLogPipeMessage(record);
    HANDLE longer = Client(), other = Client();
    // One byte more than 8192. The write itself must succeed, since the connection is ended by the
    // reader afterwards; the loop below therefore probes with valid records until one fails.
    ASSERT_TRUE(Write(longer, std::vector<uint8_t>(8193, 'x')));
    bool broken = false;
    for (int i = 0; i < 2000 && !broken; ++i) {
        broken = !Write(longer, valid);
        if (!broken)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(broken);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(Write(other, valid));
    // A message whose fields run past its end is dropped, and the connection stays.
    EXPECT_TRUE(Write(other, std::vector<uint8_t>(valid.begin(), valid.begin() + 10)));
    EXPECT_TRUE(Write(other, valid));
    CloseHandle(longer);
    CloseHandle(other);
    SERVICE_STATUS status{};
    // The service itself must have outlived both the overlong and the truncated message.
    QueryServiceStatus(service_, &status);
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

} // namespace

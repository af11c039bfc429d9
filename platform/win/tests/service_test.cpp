// Services through winscm: install, start with arguments, controls and their errors, a service
// that ends unstopped or never connects, auto-start and shutdown at winscm's end.
#include "testsupport/child_process.h"
#include "testsupport/win_instance.h"
#include "winrt/namedpipeapi.h"
#include "winrt/synchapi.h"
#include "winrt/winsvc.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

// Install appends extra straight after this path, so the service's command line is the path
// followed by whatever arguments extra brings.
const std::string kService = std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_service";

// The tests start the manager themselves instead of in SetUp, because one of them first checks the
// calls with no manager running. instance_ lasts for the whole test, so services installed before
// a StopScm are found again after the next StartScm.
class ServiceTest : public ::testing::Test {
  protected:
    // A test may already have stopped the manager, so StopScm has to bear a second call.
    void TearDown() override { StopScm(); }
    void StartScm() {
        // A service that never connects fails its start only when the time limit runs out, so the
        // start limit set here decides how long that test takes.
        ASSERT_TRUE(instance_.StartScm({"TALVEX_SCM_START_TIMEOUT_MS=2000", "TALVEX_SCM_SHUTDOWN_MS=5000"}));
        manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr) << GetLastError();
    }
    // The manager handle is closed before the manager ends. Setting it to null makes a second call
    // skip the close, and instance_.StopScm() is then expected to return true once more.
    void StopScm() {
        if (manager_)
            CloseServiceHandle(manager_);
        manager_ = nullptr;
        EXPECT_TRUE(instance_.StopScm());
    }
    // Registers the child program under name, which also serves as the display name. The caller
    // closes the handle. A failed creation is reported but null is still returned, so the test
    // runs on.
    SC_HANDLE Install(const std::string& name, DWORD start = SERVICE_DEMAND_START,
                      const std::string& extra = "") {
        SC_HANDLE s = CreateServiceA(manager_, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL,
                                     (kService + extra).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(s, nullptr) << GetLastError();
        return s;
    }
    // Waits until the service reports state; the status.
    SERVICE_STATUS WaitFor(SC_HANDLE service, DWORD state) {
        SERVICE_STATUS status{};
        // Polls up to 2000 times with 10 ms between, so at least 20 seconds pass before the wait
        // gives up. Pending states on the way are passed over.
        for (int i = 0; i < 2000; ++i) {
            EXPECT_TRUE(QueryServiceStatus(service, &status));
            if (status.dwCurrentState == state)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(status.dwCurrentState, state);
        return status;
    }
    // Reads a file the child service leaves in the instance's directory. A missing file gives an
    // empty string, so a check on its text fails instead of the read itself.
    std::string ReadFile(const std::string& name) {
        std::ifstream in(instance_.Path(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testsupport::WinInstance instance_;
    SC_HANDLE manager_ = nullptr;
};

TEST_F(ServiceTest, NoManagerAnotherComputerAndADispatcherOutsideTheManager) {
    // No manager runs yet, so even the local one is out of reach. This must stay ahead of
    // StartScm.
    EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    StartScm();
    // A computer the root does not know is no network path.
    EXPECT_EQ(OpenSCManagerA("\\\\otherhost", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
    // Run directly and not by the manager, the program prints the error its dispatcher call got:
    // 1063 is ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
    testsupport::ChildProcess outside(kService, {"--outside"});
    EXPECT_EQ(outside.ReadLine(), "1063");
}

TEST_F(ServiceTest, LifecycleOfAServiceAndTheErrorsOfItsCalls) {
    StartScm();
    SC_HANDLE service = Install("KVGLogService");
    // The name differs from the installed one in case only, so service names must be compared
    // without regard to case.
    EXPECT_EQ(CreateServiceA(manager_, "kvglogservice", nullptr, 0, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, 0, kService.c_str(), nullptr, nullptr, nullptr, nullptr,
                             nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
    EXPECT_EQ(OpenServiceA(manager_, "NoSuchService", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    SERVICE_STATUS status{};
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

    // By convention the first argument is the service's own name; what the service is to act on
    // follows it.
    const char* args[] = {"KVGLogService", "-hold"};
    ASSERT_TRUE(StartServiceA(service, 2, args)) << GetLastError();
    WaitFor(service, SERVICE_RUNNING);
    // The line begins with the process id, so the leading space and the line end pin the arguments
    // as exactly these two.
    EXPECT_NE(ReadFile("service").find(" KVGLogService -hold\n"), std::string::npos);
    EXPECT_FALSE(StartServiceA(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    // The rows run in order on one service, and each state builds on the rows before: CONTINUE
    // only makes sense after PAUSE. An error of 0 means the call succeeds. Both refused rows
    // expect the state of the row above them.
    struct Case {
        DWORD control;
        DWORD error;
        DWORD state;
    } cases[] = {
        {SERVICE_CONTROL_PAUSE, 0, SERVICE_PAUSED},
        {SERVICE_CONTROL_INTERROGATE, 0, SERVICE_PAUSED},
        {SERVICE_CONTROL_CONTINUE, 0, SERVICE_RUNNING},
        {200, 0, SERVICE_RUNNING},
        {100, ERROR_INVALID_SERVICE_CONTROL, SERVICE_RUNNING},
        {SERVICE_CONTROL_STOP, 0, SERVICE_STOP_PENDING},
        {SERVICE_CONTROL_STOP, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SERVICE_STOP_PENDING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        BOOL ok = ControlService(service, c.control, &status);
        EXPECT_EQ(ok ? 0u : GetLastError(), c.error);
        EXPECT_EQ(status.dwCurrentState, c.state);
    }
    // Started with -hold, the service stays in STOP_PENDING until this named event is set, which
    // gives the second STOP above a steady state to be refused in. The handle stays open until the
    // service has stopped, since a named event lasts only while somebody has it open.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "TestServiceGo");
    ASSERT_TRUE(SetEvent(go));
    status = WaitFor(service, SERVICE_STOPPED);
    CloseHandle(go);
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
    // The controls the service received, in order: pause 2, interrogate 4, continue 3, its own 200
    // and stop 1. The refused 100 and the second stop are absent.
    EXPECT_EQ(ReadFile("controls"), "2\n4\n3\n200\n1\n");
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_TRUE(DeleteService(service));
    EXPECT_TRUE(CloseServiceHandle(service));
    // Stopped, deleted and with its last handle closed, the service is gone altogether, so the
    // error is not the marked-for-delete one.
    EXPECT_EQ(OpenServiceA(manager_, "KVGLogService", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// A restart: the start asked for as soon as the old one says it stopped, while its process still
// ends, runs a new process once the old one has gone.
TEST_F(ServiceTest, AStartRightAfterTheStopRunsOnceTheOldProcessHasEnded) {
    StartScm();
    SC_HANDLE service = Install("TestService");
    const char* args[] = {"TestService", "-linger"};
    ASSERT_TRUE(StartServiceA(service, 2, args)) << GetLastError();
    WaitFor(service, SERVICE_RUNNING);
    const std::string first = ReadFile("service");
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    WaitFor(service, SERVICE_STOPPED);
    // Asked for without waiting for the old process to end; the call must succeed all the same.
    ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
    WaitFor(service, SERVICE_RUNNING);
    const std::string second = ReadFile("service");
    EXPECT_NE(second, first) << "a new process wrote its pid";
    // Arguments belong to a single start, so -linger from the first one must not come back.
    EXPECT_EQ(second.find(" -linger"), std::string::npos);
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    WaitFor(service, SERVICE_STOPPED);
    CloseServiceHandle(service);
}

TEST_F(ServiceTest, KilledServiceIsStoppedWithProcessAbortedAndNeverConnectingTimesOut) {
    StartScm();
    SC_HANDLE service = Install("KVGLogService");
    ASSERT_TRUE(StartServiceA(service, 0, nullptr));
    WaitFor(service, SERVICE_RUNNING);
    // The file starts with the process id, and stoi stops at the space after it.
    pid_t pid = std::stoi(ReadFile("service"));
    ::kill(pid, SIGKILL);
    // SIGKILL leaves the service no chance to report anything, so both the state and the exit code
    // must come from the manager.
    SERVICE_STATUS status = WaitFor(service, SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    // No restart: it stays stopped until started again.
    ASSERT_TRUE(StartServiceA(service, 0, nullptr));
    WaitFor(service, SERVICE_RUNNING);
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    WaitFor(service, SERVICE_STOPPED);

    // The leading space matters, because extra is joined directly to the program's path.
    SC_HANDLE silent = Install("Silent", SERVICE_DEMAND_START, " --no-dispatcher");
    // The start call itself waits for the service to connect and returns the timeout.
    EXPECT_FALSE(StartServiceA(silent, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
    EXPECT_EQ(WaitFor(silent, SERVICE_STOPPED).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    CloseServiceHandle(silent);
    CloseServiceHandle(service);
}

TEST_F(ServiceTest, AutoStartServicesRunWithTheManagerAndGetShutdownAtItsEnd) {
    StartScm();
    SC_HANDLE service = Install("KVGLogService", SERVICE_AUTO_START);
    SC_HANDLE demand = Install("Demand");
    CloseServiceHandle(service);
    CloseServiceHandle(demand);
    // Auto-start happens when a manager starts, so the manager is stopped and started again. The
    // old handles are closed first and the services reopened by name through the new manager_.
    StopScm();
    StartScm();
    service = OpenServiceA(manager_, "KVGLogService", SERVICE_ALL_ACCESS);
    demand = OpenServiceA(manager_, "Demand", SERVICE_ALL_ACCESS);
    ASSERT_TRUE(service && demand);
    WaitFor(service, SERVICE_RUNNING);
    SERVICE_STATUS status{};
    // Checked only after the auto-start service runs, so the new manager has already been starting
    // services and has left this one alone.
    ASSERT_TRUE(QueryServiceStatus(demand, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    pid_t pid = std::stoi(ReadFile("service"));
    // Deleted while running: it goes once stopped.
    EXPECT_TRUE(DeleteService(service));
    EXPECT_EQ(OpenServiceA(manager_, "KVGLogService", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    CloseServiceHandle(service);
    CloseServiceHandle(demand);
    // Stopped here and not left to TearDown, because the controls file and the process are checked
    // after the manager's end.
    StopScm();
    // 5 is SERVICE_CONTROL_SHUTDOWN; no stop control comes before or after it.
    EXPECT_EQ(ReadFile("controls"), "5\n");
    // Signal 0 sends nothing and only asks whether the process exists.
    EXPECT_NE(::kill(pid, 0), 0); // ended with the manager
}

} // namespace

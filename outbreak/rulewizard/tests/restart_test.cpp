// The restart's steps against a scripted service control manager: what is sent, how long it polls,
// and which progress texts and failure message come.
#include <gtest/gtest.h>
#include "outbreak/rulewizard/RwServiceRestart.h"
#include "testsupport/win_instance.h"
#include "winrt/sysinfo.h"
#include "winrt/kernel.h"
#include "winrt/winsvc.h"

using namespace rulewiz;

namespace {

// A service whose state follows the controls after `pollsToSettle` pauses.
class FakeScm : public RwServiceControl {
  public:
    // The attempt is logged even when it fails, so a refused open shows in the log without a close
    // after it.
    DWORD Open(const std::u16string& computer, const std::u16string& service) override {
        log += "open(" + std::string(computer.begin(), computer.end()) + "," +
               std::string(service.begin(), service.end()) + ") ";
        return openError;
    }
    DWORD Send(bool start) override {
        log += start ? "start " : "stop ";
        DWORD error = start ? startError : stopError;
        // A refused control changes neither goal nor countdown, so the state reads as it did
        // before.
        if (error == 0) {
            goal = start ? SERVICE_RUNNING : SERVICE_STOPPED;
            left = pollsToSettle;
        }
        return error;
    }
    // Until the countdown ends the state is pending, for a stop as well; the steps only see that
    // the goal is not reached.
    DWORD State() override { return left == 0 ? goal : SERVICE_START_PENDING; }
    void Pause() override {
        ++pauses;
        if (left > 0)
            --left;
    }
    void Close() override { log += "close "; }

    DWORD openError = 0, stopError = 0, startError = 0, goal = SERVICE_RUNNING;
    int pollsToSettle = 2, left = 0, pauses = 0;
    std::string log;
};

// Text 298 comes before the stop and 299 before the start. With two polls to settle, stop and
// start wait twice each, four pauses in all; a service that was not active saves the first two. A
// refused open ends the run with 296 before 299 is reached, while a refused start still closes and
// gives 297.
TEST(RwServiceRestartTest, StepsAndTheirMessages) {
    struct Case {
        std::string name;
        DWORD openError, stopError, startError;
        int pollsToSettle;
        std::vector<unsigned> progress, failures;
        std::string log;
        int pauses;
    } cases[] = {
        {"running",
         0,
         0,
         0,
         2,
         {298, 299},
         {},
         "open(HOST,Pellix) stop close open(HOST,Pellix) start close ",
         4},
        {"not active",
         0,
         ERROR_SERVICE_NOT_ACTIVE,
         0,
         2,
         {298, 299},
         {},
         "open(HOST,Pellix) stop close open(HOST,Pellix) start close ",
         2},
        {"already running",
         0,
         0,
         ERROR_SERVICE_ALREADY_RUNNING,
         0,
         {298, 299},
         {},
         "open(HOST,Pellix) stop close open(HOST,Pellix) start close ",
         0},
        {"access denied", ERROR_ACCESS_DENIED, 0, 0, 0, {298}, {296}, "open(HOST,Pellix) ", 0},
        {"start refused",
         0,
         0,
         ERROR_SERVICE_DISABLED,
         0,
         {298, 299},
         {297},
         "open(HOST,Pellix) stop close open(HOST,Pellix) start close ",
         0},
        // Sixty polls are waited for; a state that comes later is no error.
        {"slow start",
         0,
         ERROR_SERVICE_NOT_ACTIVE,
         0,
         60,
         {298, 299},
         {},
         "open(HOST,Pellix) stop close open(HOST,Pellix) start close ",
         60},
        {"too slow",
         0,
         ERROR_SERVICE_NOT_ACTIVE,
         0,
         61,
         {298, 299},
         {},
         "open(HOST,Pellix) stop close open(HOST,Pellix) start close ",
         60},
    };
    // In the "too slow" case one poll is still left after sixty pauses; the service is closed
    // without a failure message.
    for (const Case& c : cases) {
        FakeScm scm;
        scm.openError = c.openError;
        scm.stopError = c.stopError;
        scm.startError = c.startError;
        scm.pollsToSettle = c.pollsToSettle;
        std::vector<unsigned> progress, failures;
        ServiceRestartSteps(
            scm, u"HOST", u"Pellix", [&](unsigned id) { progress.push_back(id); },
            [&](unsigned id) { failures.push_back(id); });
        EXPECT_EQ(progress, c.progress) << c.name;
        EXPECT_EQ(failures, c.failures) << c.name;
        EXPECT_EQ(scm.log, c.log) << c.name;
        EXPECT_EQ(scm.pauses, c.pauses) << c.name;
    }
}

// An empty computer or service name returns 0 before anything is opened, which the empty log
// shows.
TEST(RwServiceRestartTest, NothingIsDoneWithoutNames) {
    FakeScm scm;
    EXPECT_EQ(RestartService(scm, u"", u"Pellix", true, true), 0u);
    EXPECT_EQ(RestartService(scm, u"HOST", u"", true, true), 0u);
    EXPECT_EQ(scm.log, "");
}

} // namespace

namespace {

// The restart through the root's winscm on a service named as the Outbreak service.
class RwScmRestartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The service control manager has to run before it can be opened. An ASSERT that fails in
        // SetUp skips the test body but not TearDown.
        ASSERT_TRUE(instance.StartScm({"TALVEX_SCM_START_TIMEOUT_MS=5000", "TALVEX_SCM_SHUTDOWN_MS=5000"}));
        manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        std::string program = std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_service";
        // Started on demand only, so the service stays stopped until a test restarts it.
        service = CreateServiceA(manager, "Pellix", "Pellix", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, program.c_str(), nullptr,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr) << GetLastError();
    }
    // Either handle may be null if SetUp ended early. Both are closed before the control manager
    // is stopped.
    void TearDown() override {
        if (service != nullptr)
            CloseServiceHandle(service);
        if (manager != nullptr)
            CloseServiceHandle(manager);
        EXPECT_TRUE(instance.StopScm());
    }
    // A failed query gives 0, which is no service state, so it cannot pass for stopped or running.
    DWORD State() {
        SERVICE_STATUS status{};
        return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
    }
    std::vector<unsigned> Restart() {
        WCHAR name[16] = {};
        // Counted in characters: 15 for the longest computer name and one for the terminator.
        DWORD size = 16;
        EXPECT_TRUE(GetComputerNameW(name, &size));
        RwScmControl scm;
        std::vector<unsigned> failures;
        // Runs the same steps as the scripted tests, but against the real control; only the
        // failures are kept.
        ServiceRestartSteps(
            scm, name, u"Pellix", [](unsigned) {}, [&](unsigned id) { failures.push_back(id); });
        return failures;
    }

    testsupport::WinInstance instance;
    SC_HANDLE manager = nullptr, service = nullptr;
};

// The stop of a service that is not active is no failure. The state can be checked at once because
// the restart waits for the service to run.
TEST_F(RwScmRestartTest, AStoppedServiceIsStarted) {
    ASSERT_EQ(State(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(Restart(), std::vector<unsigned>{});
    EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(RwScmRestartTest, AServiceThatIsNotThereGivesTheFailureMessage) {
    // The fixture still holds a handle to the service, which TearDown closes. The stop step
    // reports nothing here, so 297 from the start is the only message.
    ASSERT_TRUE(DeleteService(service));
    EXPECT_EQ(Restart(), std::vector<unsigned>{297});
}

} // namespace

// The Outbreak program on a root with winscm and the log service: its switches, its installation
// with the event source, start, user controls, stop and removal, each step's event and the rows of
// the outbreak log database beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <filesystem>
#include "logservice/logserver/tests/log_service_fixture.h"
#include "outbreak/rules/ObRuleFile.h"
#include "outbreak/service/testfixture/ObServiceRoot.h"
#include "testsupport/child_process.h"
#include "testsupport/event_log.h"
#include "testsupport/wait.h"
#include "testsupport/wide_text.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"
#include "winrt/resources.h"
#include "winrt/synchapi.h"

namespace {

namespace fs = std::filesystem;

long Occurrences(const std::vector<std::string>& rows, const std::string& row) {
    return std::count(rows.begin(), rows.end(), row);
}

bool Has(const std::vector<std::string>& rows, const std::string& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

std::string NewestText() {
    auto event = testsupport::NewestEvent();
    return event ? std::string(event->firstString.begin(), event->firstString.end()) : "";
}

DWORD RegistryDword(const char16_t* key, const char16_t* name) {
    HKEY k = nullptr;
    DWORD value = 0xFFFFFFFF, type = 0, size = sizeof value;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) == ERROR_SUCCESS) {
        RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(k);
    }
    return value;
}

// The whole log service of the log server's tests, with the program and its language libraries in
// a directory of their own: its log database lies beside them.
class OutbreakServiceTest : public logtest::LogService {
  protected:
    void SetUp() override {
        logtest::LogService::SetUp();
        StartService(ScmEnv());
        fs::create_directories(dir);
        for (const char* file : {"Outbreak", "OUTB0409.so", "OUTB0407.so"})
            fs::copy_file(fs::path(TALVEX_BIN_DIR) / file, dir / file);
    }
    virtual std::vector<std::string> ScmEnv() const { return {}; }
    testsupport::ProcessResult Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{(dir / "Outbreak").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::RunProcess(argv);
    }
    std::string Winsc(const std::vector<std::string>& args) {
        std::vector<std::string> argv{std::string(TALVEX_BIN_DIR) + "/winsc", "--root", win_.Root()};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::RunProcess(argv, std::chrono::seconds(90)).output;
    }
    std::vector<std::string> Rows() { return logtest::ExchangeRows((dir / "OutbreakLog.mdb").string()); }
    pid_t ServicePid() { return obfixture::RunningProgram(dir / "Outbreak"); }
    bool LogHas(const std::string& row) {
        return testsupport::WaitUntil([&] { return Has(Rows(), row); });
    }
    // Waits until the log holds the row `times` times.
    bool LogHas(const std::string& row, long times) {
        bool found = testsupport::WaitUntil([&] { return Occurrences(Rows(), row) == times; },
                                            std::chrono::seconds(60));
        EXPECT_TRUE(found) << row << " x" << times << " in\n" << ::testing::PrintToString(Rows());
        return found;
    }

    fs::path dir = fs::path(win_.Path("product"));
};

TEST_F(OutbreakServiceTest, InstallsStartsTakesControlsStopsAndIsRemoved) {
    EXPECT_EQ(Run({"-V", "-i"}).output, "Pellix Version 1.0\nThe service is not installed\n")
        << "the switch ignores case and only the first argument counts";
    EXPECT_EQ(Run({"-i"}).output, "Pellix installed\n");
    EXPECT_EQ(NewestText(), "The outbreak service has been installed.");
    EXPECT_EQ(Run({"-i"}).output, "Pellix is already installed\n");
    EXPECT_EQ(Run({"-v"}).output, "Pellix Version 1.0\nThe service is currently installed\n");

    HKEY parameters = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Pellix\\Parameters",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parameters, nullptr),
              ERROR_SUCCESS);
    DWORD start = 7;
    RegSetValueExW(parameters, u"Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&start), sizeof start);
    RegCloseKey(parameters);

    ASSERT_EQ(Winsc({"start", "Pellix"}), "Pellix RUNNING\n");
    EXPECT_TRUE(testsupport::WaitUntil([] { return NewestText() == "The outbreak service has started."; }));
    EXPECT_TRUE(LogHas("3 The outbreak service is running."));
    EXPECT_EQ(RegistryDword(u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Pellix", u"SvcStarted"), 1u);
    EXPECT_TRUE(Has(
        Rows(), "1 The outbreak service did not end cleanly last time; the action locks have been cleared."))
        << "a first start has no earlier clean end";

    EXPECT_EQ(Winsc({"control", "Pellix", "129"}), "Pellix RUNNING\n");
    EXPECT_EQ(NewestText(), "The outbreak service was sent a control it does not know.");
    EXPECT_EQ(Winsc({"control", "Pellix", "128"}), "Pellix RUNNING\n");
    EXPECT_EQ(RegistryDword(u"SYSTEM\\CurrentControlSet\\Services\\Pellix\\Status", u"Current"), 7u);

    EXPECT_EQ(Winsc({"stop", "Pellix"}), "Pellix STOPPED exit 0\n");
    EXPECT_EQ(NewestText(), "The outbreak service was asked to stop.");
    EXPECT_TRUE(LogHas("3 The outbreak service has ended."));
    EXPECT_EQ(RegistryDword(u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Pellix", u"SvcStarted"), 0u);

    // A clean end leaves nothing to report; a killed service is reported at its next start.
    const std::string unclean =
        "1 The outbreak service did not end cleanly last time; the action locks have been cleared.";
    ASSERT_EQ(Winsc({"start", "Pellix"}), "Pellix RUNNING\n");
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return Occurrences(Rows(), "3 The outbreak service is running.") == 2; }));
    EXPECT_EQ(Occurrences(Rows(), unclean), 1);
    pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return Winsc({"query", "Pellix"}).rfind("Pellix STOPPED", 0) == 0;
    }));
    ASSERT_EQ(Winsc({"start", "Pellix"}), "Pellix RUNNING\n");
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        auto rows = Rows();
        return Occurrences(rows, unclean) == 2;
    }));
    EXPECT_EQ(Winsc({"stop", "Pellix"}), "Pellix STOPPED exit 0\n");

    EXPECT_EQ(Run({"-u"}).output,
              "Pellix removed. (You must delete the file (" + (dir / "Outbreak").string() + ") yourself.)\n");
    EXPECT_EQ(NewestText(), "The outbreak service has been removed.");
    EXPECT_EQ(Run({"-u"}).output, "Pellix is not installed\n");
}

// The service with rule A over the real trigger (IdAttCountInTime) and the test module's reaction,
// its waits shortened 600-fold: a 33 ms poll and a save every three seconds.
class OutbreakRulesTest : public OutbreakServiceTest {
  protected:
    std::vector<std::string> ScmEnv() const override { return {"TALVEX_OUTBREAK_TIME_DIVISOR=600"}; }
    void StartWithRuleA(const std::u16string& data) {
        ASSERT_NO_FATAL_FAILURE(StartWith(TestRule(u"A", data, {u"T"}, u"a11ce")));
    }
    static obrules::RuleItem TestRule(const std::u16string& name, const std::u16string& data,
                                      const std::vector<std::u16string>& actions,
                                      const std::u16string& stamp) {
        return obfixture::IdAttRule(name, data, actions, stamp,
                                    TALVEX_TEST_BIN_DIR_U u"/obmodules/obtestmodule.so");
    }
    // Installs and starts the service on this one rule; `running` is the start's log row.
    void StartWith(const obrules::RuleItem& rule,
                   const std::string& running = "3 The outbreak service is running.") {
        obfixture::WriteServiceRoot(win_.Root(), dir, {&rule});
        ASSERT_EQ(Run({"-i"}).output, "Pellix installed\n");
        ASSERT_EQ(Winsc({"start", "Pellix"}), "Pellix RUNNING\n");
        ASSERT_TRUE(LogHas(running, 1));
    }
    static bool SubmitThreeOfOneAttachment() {
        return obfixture::SubmitFromProcesses(1, 3, [](int, int) { return std::u16string(u"same.doc"); });
    }
};

TEST_F(OutbreakRulesTest, RecordsOfEightProcessesDuringReloadsAreAllCounted) {
    // A window of hours: only the count decides, and it fires at the 400th record, not before.
    ASSERT_NO_FATAL_FAILURE(StartWithRuleA(u"<BN>400<EN><BH>10 h 0<EH>"));
    HANDLE reload = nullptr;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        reload = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"DOEVENT_OutbeakReloadEvent");
        return reload != nullptr;
    }));
    // Forked before this process starts a thread of its own.
    obfixture::Submitters group(8, 50, [](int, int) { return std::u16string(u"same.doc"); });
    std::atomic<bool> done{false};
    bool submitted = false;
    group.Release();
    std::thread submitters([&] {
        submitted = group.Wait();
        done = true;
    });
    long reloads = 0;
    while (!done) {
        SetEvent(reload);
        ++reloads;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // pacing the reloads, not a wait
    }
    submitters.join();
    ASSERT_TRUE(submitted);
    EXPECT_GT(reloads, 1);
    ASSERT_TRUE(LogHas("3 Rule A has fired.", 1)) << "a lost record keeps the count below 400";
    EXPECT_TRUE(LogHas("3 Action T of rule A has been performed.", 1));
    // Rebuilt again while it holds (the main loop takes the event before its next poll): restored as
    // fired, not fired or performed twice.
    SetEvent(reload);
    CloseHandle(reload);
    const long polls = Occurrences(Rows(), "3 Rule A is still firing.");
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return Occurrences(Rows(), "3 Rule A is still firing.") >= polls + 2; }));
    EXPECT_EQ(Occurrences(Rows(), "3 Rule A has fired."), 1);
    EXPECT_EQ(Occurrences(Rows(), "3 Performing action T of rule A."), 1);
    EXPECT_EQ(Winsc({"stop", "Pellix"}), "Pellix STOPPED exit 0\n");
}

TEST_F(OutbreakRulesTest, EachReloadIsLoggedWithTheNumberOfRulesRead) {
    const obrules::RuleItem a = TestRule(u"A", u"<BN>3<EN><BH>10 h 0<EH>", {u"T"}, u"a11ce");
    const obrules::RuleItem b = TestRule(u"B", u"<BN>5<EN><BH>10 h 0<EH>", {u"T"}, u"b0b");
    obfixture::WriteServiceRoot(win_.Root(), dir, {&a, &b});
    ASSERT_EQ(Run({"-i"}).output, "Pellix installed\n");
    ASSERT_EQ(Winsc({"start", "Pellix"}), "Pellix RUNNING\n");
    ASSERT_TRUE(LogHas("3 The outbreak service is running.", 1));
    HANDLE reload = nullptr;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        reload = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"DOEVENT_OutbeakReloadEvent");
        return reload != nullptr;
    }));
    const std::string reloaded = "3 The outbreak rules have been reloaded; rules read: ";
    SetEvent(reload);
    EXPECT_TRUE(LogHas(reloaded + "2.", 1));

    // The count cut to one: the next reload reads rule A alone.
    HMODULE wizard = LoadLibraryExW(testsupport::Wide((dir / "RuleWiz").string()).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(obrules::SaveRuleCount(testsupport::Wide(dir.string()), 1, wizard));
    FreeLibrary(wizard);
    SetEvent(reload);
    EXPECT_TRUE(LogHas(reloaded + "1.", 1));
    CloseHandle(reload);
    EXPECT_EQ(Occurrences(Rows(), reloaded + "2."), 1);
    EXPECT_EQ(Winsc({"stop", "Pellix"}), "Pellix STOPPED exit 0\n");
}

TEST_F(OutbreakRulesTest, TheShortenedHalfHourSaveWritesTheRuleStateAndLogsIt) {
    ASSERT_NO_FATAL_FAILURE(StartWithRuleA(u"<BN>3<EN><BH>10 h 0<EH>"));
    ASSERT_TRUE(LogHas("3 The state of the outbreak rules has been saved.", 1));
    auto rows = Rows();
    auto saving = std::find(rows.begin(), rows.end(), "3 Saving the state of the outbreak rules.");
    ASSERT_NE(saving, rows.end());
    EXPECT_EQ(*std::next(saving), "3 The state of the outbreak rules has been saved.");
    EXPECT_TRUE(fs::exists(dir / "a11ce_EventSvcMem.dat"));
    EXPECT_TRUE(fs::exists(dir / "a11ce_Trig(0)ShMem.dat"));
    EXPECT_TRUE(LogHas("3 The state of the outbreak rules has been saved.", 2)) << "and again";
    EXPECT_EQ(Winsc({"stop", "Pellix"}), "Pellix STOPPED exit 0\n");
    EXPECT_TRUE(LogHas("3 The outbreak service has ended."));
}

// The service with a display (offscreen): rule A in operator mode asks through dialog 953, which a
// scripted click answers with its first action; the nothing-left list 954 that follows is cancelled.
// Rule A's status dialog and the about box are opened from the menu once the rules are loaded.
class OutbreakOperatorTest : public OutbreakRulesTest {
  protected:
    std::vector<std::string> ScmEnv() const override {
        return {"TALVEX_OUTBREAK_TIME_DIVISOR=600", "QT_QPA_PLATFORM=offscreen",
                "TALVEX_UI_SNAPSHOT_DIR=" + shots.string(), "TALVEX_UI_CLICKS=953:1001=0;953:1;954:2;99:1",
                "TALVEX_UI_COMMANDS=5000,40001"};
    }
    fs::path shots = fs::path(TALVEX_SCREENSHOT_DIR) / "outbreak_service";
};

TEST_F(OutbreakOperatorTest, TheOperatorsClickRunsTheChosenActionAndAReloadTakesItBack) {
    fs::remove_all(shots);
    obrules::RuleItem rule = TestRule(u"A", u"<BN>3<EN><BH>10 h 0<EH>", {u"T"}, u"a11ce");
    rule.reactionMode = 0;
    ASSERT_NO_FATAL_FAILURE(StartWith(rule));
    ASSERT_TRUE(SubmitThreeOfOneAttachment());

    ASSERT_TRUE(LogHas("3 Action T of rule A has been performed.", 1));
    EXPECT_TRUE(Has(Rows(), "3 Rule A has fired; the operator is asked."));
    EXPECT_TRUE(Has(Rows(), "3 Rule A: asking the operator to confirm its actions."));
    EXPECT_TRUE(fs::exists(shots / "953.png")) << "the prompt was shown and grabbed";
    EXPECT_TRUE(fs::exists(shots / "102.png")) << "the status dialog of menu entry 5000";
    EXPECT_TRUE(fs::exists(shots / "99.png")) << "the about box, closed by its OK";

    // The edited rule wants more records than came: rebuilt, it takes the confirmed action back.
    rule.Triggers().At(0).triggerData = u"<BN>9<EN><BH>10 h 0<EH>";
    HMODULE keys = LoadLibraryExW((dir / "RuleWiz").u16string().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(keys, nullptr);
    ASSERT_TRUE(obrules::SaveRule(rule, 0, dir.u16string(), keys));
    FreeLibrary(keys);
    HANDLE reload = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"DOEVENT_OutbeakReloadEvent");
    ASSERT_NE(reload, nullptr);
    SetEvent(reload);
    CloseHandle(reload);
    EXPECT_TRUE(LogHas("1 Action T has been taken back.", 1)) << "a rule that reports logs it as an error";
    EXPECT_EQ(Winsc({"stop", "Pellix"}), "Pellix STOPPED exit 0\n");
    EXPECT_TRUE(LogHas("3 The outbreak service has ended."));
}

// The same prompt under a German user: the service chooses its German library, asks through its
// German dialog 953, and writes its log rows in German.
class OutbreakGermanOperatorTest : public OutbreakRulesTest {
  protected:
    std::vector<std::string> ScmEnv() const override {
        return {"TALVEX_OUTBREAK_TIME_DIVISOR=600", "QT_QPA_PLATFORM=offscreen", "LANG=de_DE.UTF-8",
                "TALVEX_UI_SNAPSHOT_DIR=" + shots.string(), "TALVEX_UI_CLICKS=953:1001=0;953:1;954:2"};
    }
    fs::path shots = fs::path(TALVEX_SCREENSHOT_DIR) / "outbreak_service_de";
};

TEST_F(OutbreakGermanOperatorTest, TheGermanPromptIsAnsweredAndTheLogIsGerman) {
    fs::remove_all(shots);
    obrules::RuleItem rule = TestRule(u"A", u"<BN>3<EN><BH>10 h 0<EH>", {u"T"}, u"a11ce");
    rule.reactionMode = 0;
    ASSERT_NO_FATAL_FAILURE(StartWith(rule, "3 Der Outbreak-Dienst läuft."));
    ASSERT_TRUE(SubmitThreeOfOneAttachment());
    ASSERT_TRUE(LogHas("3 Die Aktion T der Regel A wurde ausgeführt.", 1)) << "the click chose T";
    EXPECT_TRUE(Has(Rows(), "3 Regel A: Der Bediener wird gebeten, ihre Aktionen zu bestätigen."));
    EXPECT_TRUE(fs::exists(shots / "953.png")) << "the German prompt was shown and grabbed";
    EXPECT_EQ(Winsc({"stop", "Pellix"}), "Pellix STOPPED exit 0\n");
}

// Rule B, automatic, does T at once and escalates to U only after 99 hours.  Restarted while it
// holds, the service opens B's status dialog from the menu; the scripted clicks choose "escalate
// now" and apply, and U runs at once.
class OutbreakEscalationTest : public OutbreakRulesTest {
  protected:
    std::vector<std::string> ScmEnv() const override {
        return {"TALVEX_OUTBREAK_TIME_DIVISOR=600", "QT_QPA_PLATFORM=offscreen",
                "TALVEX_UI_SNAPSHOT_DIR=" + shots.string(), "TALVEX_UI_CLICKS=102:1004;102:1012",
                "TALVEX_UI_COMMANDS=5000"};
    }
    fs::path shots = fs::path(TALVEX_SCREENSHOT_DIR) / "outbreak_escalation";
};

TEST_F(OutbreakEscalationTest, TheStatusDialogsEscalateChoiceRunsTheNextActionAtOnce) {
    fs::remove_all(shots);
    obrules::RuleItem rule = TestRule(u"B", u"<BN>3<EN><BH>10 h 0<EH>", {u"T", u"U"}, u"b0b");
    for (size_t i = 0; i < rule.Actions().Count(); ++i)
        rule.Actions().At(i).delayHours = 99;
    ASSERT_NO_FATAL_FAILURE(StartWith(rule));
    ASSERT_TRUE(SubmitThreeOfOneAttachment());
    ASSERT_TRUE(LogHas("3 Action T of rule B has been performed.", 1));
    // The dialog opened at the first load found B not fired: its escalate choice was off.
    EXPECT_TRUE(fs::exists(shots / "102.png"));
    EXPECT_FALSE(Has(Rows(), "3 Rule B: escalating to its next action."));

    EXPECT_EQ(Winsc({"stop", "Pellix"}), "Pellix STOPPED exit 0\n");
    fs::remove_all(shots);
    ASSERT_EQ(Winsc({"start", "Pellix"}), "Pellix RUNNING\n");
    ASSERT_TRUE(LogHas("3 Action U of rule B has been performed.", 1)) << "escalated long before 99 hours";
    auto rows = Rows();
    EXPECT_EQ(Occurrences(rows, "3 Rule B: escalating to its next action."), 1);
    EXPECT_EQ(Occurrences(rows, "3 Action T of rule B has been performed."), 1) << "restored, not done again";
    EXPECT_TRUE(fs::exists(shots / "102.png")) << "the status dialog of the restarted service";
    EXPECT_EQ(Winsc({"stop", "Pellix"}), "Pellix STOPPED exit 0\n");
}

} // namespace

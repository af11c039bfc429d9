// The wizard's run over a scripted library: included pages, the status-to-text table, the run's
// results and texts, question 43, and a stop that waits for the running call and skips the next.
#include "settingsxfer/wizard/ExportImportRun.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace eiwizard;

TEST(EIWizard, PagesIncludedByTheChoices) {
    EISettings exportOnly;
    exportOnly.exportChosen = true;
    EISettings importOnly;
    importOnly.importChosen = true;
    // Each choice brings in its own page and leaves out the other's. The last row has no settings
    // at all, and then even the choose page is not included.
    const struct {
        unsigned page;
        const EISettings* settings;
        bool included;
    } cases[] = {
        {kExportPage, &exportOnly, true},  {kImportPage, &exportOnly, false},
        {kExportPage, &importOnly, false}, {kImportPage, &importOnly, true},
        {kLogPage, &exportOnly, true},     {kRunPage, &importOnly, true},
        {kChoosePage, nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPageIncluded(c.page, c.settings), c.included) << c.page;
    }
}

TEST(EIWizard, StatusTexts) {
    // From 0x3300 to 0x330A the rows fit 31 plus the offset: 0x3305 is 5 above the base and gives
    // 36. 0x330B and 0x330C leave that sequence with 51 and 55, and the values tested outside the
    // range, on both sides, give the general text 30.
    const std::pair<int32_t, unsigned> table[] = {{0x3300, 31}, {0x3305, 36}, {0x330A, 41}, {0x330B, 51},
                                                  {0x330C, 55}, {0x330D, 30}, {-1, 30},     {0x32FF, 30}};
    for (const auto& [status, text] : table) {
        EXPECT_EQ(StatusTextId(status), text) << status;
    }
}

// A library whose calls return scripted results and whose error texts come in order.
struct Script {
    // 0 is success; other values are statuses that StatusTextId turns into a text when the library
    // has none.
    int exportResult = 0, importResult = 0;
    // One entry is used up by each getErrorStr call, and a call past the end also gives -2.
    std::vector<std::string> errors; // "" gives -2
    bool answer43 = false;
    bool stopDuringExport = false;
};

// The calls and the question share one list, so a test checks their order as well as their number.
struct Outcome {
    std::vector<std::string> calls;
    std::vector<std::string> statuses;
    int state;
};

// The run belongs to the caller so that the scripted export can stop it from inside. Work is done
// before this returns, so the callbacks may hold references to the locals here.
Outcome RunScript(const Script& s, bool doExport, bool doImport, ExportImportRun& run) {
    Outcome out;
    EISettings settings;
    settings.exportChosen = doExport;
    settings.importChosen = doImport;
    size_t nextError = 0;
    ExpImpCalls lib;
    lib.exportSettings = [&](const EISettings&) {
        out.calls.push_back("export");
        if (s.stopDuringExport) {
            // The request is made while the export is still running; its result is returned as
            // usual and the run has to act on the stop afterwards.
            run.RequestStop();
        }
        return s.exportResult;
    };
    lib.importSettings = [&](const EISettings&) {
        out.calls.push_back("import");
        return s.importResult;
    };
    lib.getErrorStr = [&](char* buffer, int size) {
        const std::string e = nextError < s.errors.size() ? s.errors[nextError++] : "";
        if (e.empty()) {
            return -2;
        }
        // The text is cut to the buffer and gets no terminating zero, so the returned length is
        // the only mark of its end.
        const int n = std::min<int>(size, static_cast<int>(e.size()));
        std::copy(e.begin(), e.begin() + n, buffer);
        return n;
    };
    RunPorts ports;
    // Text 33 is left empty for the case with status 0x3302, which maps to 33 and must then show
    // text 30 instead.
    ports.text = [](unsigned id) { return id == 33 ? std::string() : "T" + std::to_string(id); };
    ports.setStatus = [&](const std::string& text) { out.statuses.push_back(text); };
    ports.askImportAfterFailedExport = [&] {
        out.calls.push_back("ask43");
        return s.answer43;
    };
    out.state = run.Work(lib, &settings, ports);
    // The result is both returned and stored in the run, where another thread can read it; the two
    // must agree.
    EXPECT_EQ(run.state.load(), out.state);
    return out;
}

TEST(EIWizard, RunResultsAndTexts) {
    const struct {
        const char* name;
        Script script;
        bool doExport, doImport;
        std::vector<std::string> calls;
        std::string lastStatus;
        int state;
    } cases[] = {
        {"both succeed", {}, true, true, {"export", "import"}, "T47", kRunDone},
        {"export only", {}, true, false, {"export"}, "T46", kRunDone},
        {"export fails, No to 43",
         {.exportResult = 0x3301, .errors = {"disk full"}},
         true,
         true,
         {"export", "ask43"},
         "T42disk full",
         kRunFailed},
        {"export fails, Yes to 43, import fails too",
         {.exportResult = 0x3301, .importResult = 0x3301, .errors = {"disk full", ""}, .answer43 = true},
         true,
         true,
         {"export", "ask43", "import"},
         "T42disk full\r\n\r\nT44T32",
         kRunFailed},
        {"import fails without a library text",
         {.importResult = 0x3304, .errors = {}},
         false,
         true,
         {"import"},
         "T42T35",
         kRunFailed},
        {"an empty status text falls back to text 30",
         {.importResult = 0x3302, .errors = {}},
         false,
         true,
         {"import"},
         "T42T30",
         kRunFailed},
    };
    // In the case with two failures, text 42 and "disk full" come first. The second error is
    // empty, so after a blank line text 44 is followed by text 32, the one for status 0x3301.
    for (const auto& c : cases) {
        ExportImportRun run;
        const Outcome out = RunScript(c.script, c.doExport, c.doImport, run);
        EXPECT_EQ(out.calls, c.calls) << c.name;
        // An assertion, because back() below needs at least one status.
        ASSERT_FALSE(out.statuses.empty()) << c.name;
        EXPECT_EQ(out.statuses.back(), c.lastStatus) << c.name;
        EXPECT_EQ(out.state, c.state) << c.name;
    }
}

TEST(EIWizard, StopWaitsForTheRunningCallAndSkipsTheNext) {
    ExportImportRun run;
    Script script;
    script.stopDuringExport = true;
    const Outcome out = RunScript(script, true, true, run);
    // The export ran to its end; the import never started.
    EXPECT_EQ(out.calls, (std::vector<std::string>{"export"}));
    EXPECT_EQ(out.statuses.back(), "T27");
    EXPECT_EQ(out.state, kRunStopped);
}

// Question 43 is still asked with a stop pending, but its Yes does not start the import. Text 27
// is added after the failure's text, and the state is stopped, not failed.
TEST(EIWizard, StopAfterAFailedExportKeepsItsText) {
    ExportImportRun run;
    Script script;
    script.exportResult = 0x3301;
    script.errors = {"disk full"};
    script.answer43 = true;
    script.stopDuringExport = true;
    const Outcome out = RunScript(script, true, true, run);
    EXPECT_EQ(out.calls, (std::vector<std::string>{"export", "ask43"}));
    EXPECT_EQ(out.statuses.back(), "T42disk full\r\n\r\nT27");
    EXPECT_EQ(out.state, kRunStopped);
}

TEST(EIWizard, StopQuestionEveryFiveMinutes) {
    StopQuestionClock clock(1000);
    EXPECT_FALSE(clock.Due(1000 + 299999));
    EXPECT_TRUE(clock.Due(1000 + 300000));
    // The five minutes count again from here: 600000 is only 200000 ms later, 700000 is exactly
    // 300000 ms later and due.
    clock.Restart(400000);
    EXPECT_FALSE(clock.Due(600000));
    EXPECT_TRUE(clock.Due(700000));
}

TEST(EIWizard, NoSettingsIsAFailure) {
    ExportImportRun run;
    RunPorts ports;
    std::string status;
    ports.text = [](unsigned id) { return "T" + std::to_string(id); };
    ports.setStatus = [&](const std::string& t) { status = t; };
    // The library calls are empty functions, so the failure has to be found before any of them is
    // made.
    EXPECT_EQ(run.Work({}, nullptr, ports), kRunFailed);
    EXPECT_EQ(status, "T45");
}

} // namespace

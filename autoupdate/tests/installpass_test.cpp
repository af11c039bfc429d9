// The installing part of an update pass with scripted steps: the order of the steps, what each
// failure leaves (never paused scanners), which failures are reported, and the rescan request.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include "autoupdate/Include/CVH_AU_InstallPass.h"
#include "autoupdate/Include/CVH_AU_ScannerPause.h"

namespace {

using Calls = std::vector<std::string>;

// Apart from SetStatusText and Stopped, each step goes through Step, which appends one line to
// calls and returns the scripted result. A test can therefore compare a whole pass, arguments and
// order included, with a single list of strings.
class StepsDouble : public CVH_AU_InstallSteps {
  public:
    std::map<std::string, STATUS> results; // by step name, 0 when not given
    Calls calls;

    STATUS VerifyPackage() override { return Step("verify"); }
    // The list is filled even when "unpack" is scripted to fail. Its text comes back in "install
    // a.dat/b.dat/", which shows that the pass hands the unpacked names on to Install.
    STATUS Unpack(CVH_UT_String* pstrFiles) override {
        *pstrFiles = CVH_UT_String("a.dat/b.dat/");
        return Step("unpack");
    }
    STATUS Pause() override { return Step("pause"); }
    STATUS Install(const CVH_UT_String& strFiles) override {
        CVH_UT_String copy(strFiles);
        return Step(std::string("install ") + copy.GetNative());
    }
    STATUS Resume(DWORD dwMode) override { return Step("resume " + std::to_string(dwMode)); }
    // A void step drops the result of Step, so scripting one has no effect. It is recorded only
    // for its place in the order.
    void RunProgram(bool bAfterResume) override { Step(bAfterResume ? "program after" : "program before"); }
    void CloseControlQueues() override { Step("close"); }
    STATUS RecordVersions() override { return Step("record"); }
    void RequestQuarantineRescan() override { Step("rescan"); }
    void ReportFailure(STATUS wMessage) override { Step("report " + Hex(wMessage)); }
    void CleanPackageDirectory() override { Step("clean"); }
    void SetLogStatus(WORD wMessage) override { Step("log " + Hex(wMessage)); }
    // Not recorded, so the expected lists say nothing about the status text.
    void SetStatusText(WORD) override {}
    // The answer is the same for the whole pass and the question leaves no entry in calls. A test
    // can set a stop from the start, but not one that arrives between two steps.
    bool Stopped() override { return bStopped; }
    bool bStopped = false;
    STATUS Rollback() override { return Step("rollback"); }

  private:
    // Lower-case digits without a prefix: 0x378B becomes "378b". The expected lists must spell the
    // codes this way.
    static std::string Hex(STATUS w) {
        char sz[8];
        std::snprintf(sz, sizeof sz, "%x", w);
        return sz;
    }
    STATUS Step(const std::string& strName) {
        calls.push_back(strName);
        // A name without a space gives npos, and substr then keeps all of it. "resume 0" and
        // "resume 1" both look up "resume", so one scripted result serves every resume of a pass,
        // including one that follows a rollback.
        auto it = results.find(strName.substr(0, strName.find(' '))); // by the first word
        return it == results.end() ? NOERROR : it->second;
    }
};

TEST(InstallPassTest, StepsAndFailures) {
    struct Case {
        const char* pszName;
        std::map<std::string, STATUS> results;
        bool bRescan;
        STATUS wExpected;
        Calls calls;
    };
    // The steps up to and including the install, in the order that every case shares until its own
    // failure cuts it short.
    const Calls kHead = {"log 3791", "verify", "unpack", "pause", "install a.dat/b.dat/"};
    // Takes the first nHead entries of kHead and appends the tail: head({"clean"}, 2) gives "log
    // 3791", "verify", "clean". nHead must not exceed the five entries of kHead.
    auto head = [&](std::initializer_list<std::string> tail, size_t nHead = 5) {
        Calls calls(kHead.begin(), kHead.begin() + nHead);
        calls.insert(calls.end(), tail);
        return calls;
    };
    // A pause that fails with 0x33A6 or 0x3785 is undone with mode 1, while a resume after an
    // install uses mode 0. After 0x3303 the queues are closed and nothing is resumed. The code
    // returned and the code reported can differ: a failed unpack returns 0x3781 but reports
    // 0x3782. A stop, 0x3785, is returned without a report. The result of a rollback is only
    // logged and never replaces the first failure.
    const Case cases[] = {
        {"installed and rescanned",
         {},
         true,
         NOERROR,
         head({"program before", "resume 0", "program after", "clean", "record", "rescan"})},
        {"no rescan wanted",
         {},
         false,
         NOERROR,
         head({"program before", "resume 0", "program after", "clean", "record"})},
        {"bad signature: nothing paused", {{"verify", 0x37D2}}, true, 0x37D2, head({"clean"}, 2)},
        {"unpack fails", {{"unpack", 0x3781}}, true, 0x3781, head({"clean", "report 3782"}, 3)},
        {"no queue objects", {{"pause", 0x3303}}, true, 0x3303, head({"close", "clean"}, 4)},
        {"refused pause resumes",
         {{"pause", 0x33A6}},
         true,
         0x33A6,
         head({"resume 1", "report 33a6", "clean"}, 4)},
        {"stop during the pause resumes", {{"pause", 0x3785}}, true, 0x3785, head({"resume 1", "clean"}, 4)},
        {"failed install rolls back; the failure stays the result",
         {{"install", 0x378B}},
         true,
         0x378B,
         head({"clean", "report 378b", "log 37a7", "rollback"})},
        {"without a stored package the scanners resume on what is installed",
         {{"install", 0x378B}, {"rollback", 0x3790}},
         true,
         0x378B,
         head({"clean", "report 378b", "log 37a7", "rollback", "log 3790", "resume 0"})},
        {"a failed rollback resumes; a failed resume is reported",
         {{"install", 0x378B}, {"rollback", 0x37D2}, {"resume", 0x378F}},
         true,
         0x378B,
         head({"clean", "report 378b", "log 37a7", "rollback", "log 37d2", "resume 0", "report 378f"})},
        {"late workers count as resumed",
         {{"resume", 0x33A3}},
         true,
         NOERROR,
         head({"program before", "resume 0", "program after", "clean", "record", "rescan"})},
        {"a refused resume rolls back; the failure stays the result",
         {{"resume", 0x33A8}},
         true,
         0x33A8,
         head({"program before", "resume 0", "clean", "report 33a8", "log 37a7", "rollback"})},
        {"a resume that timed out rolls back; without a package it is not tried again",
         {{"resume", 0x378F}, {"rollback", 0x3790}},
         true,
         0x378F,
         head({"program before", "resume 0", "clean", "report 378f", "log 37a7", "rollback", "log 3790"})},
        {"stop during the resume",
         {{"resume", 0x3785}},
         true,
         0x3785,
         head({"program before", "resume 0", "clean"})},
        {"versions not recorded: only logged",
         {{"record", 0x3399}},
         true,
         NOERROR,
         head({"program before", "resume 0", "program after", "clean", "record", "log 3399", "rescan"})},
    };
    for (const Case& rCase : cases) {
        SCOPED_TRACE(rCase.pszName);
        // A fresh double for each case, as calls would otherwise still hold the steps of the case
        // before.
        StepsDouble steps;
        steps.results = rCase.results;
        // The last argument permits a rollback; the tests below pass false to forbid it.
        EXPECT_EQ(rCase.wExpected, AU_RunInstallPass(steps, rCase.bRescan, true));
        // Comparing the whole list also catches a step that is added or moved, not just one that
        // is missing.
        EXPECT_EQ(rCase.calls, steps.calls);
    }
}

TEST(InstallPassTest, StopAfterTheResumeEndsBeforeTheRecords) {
    StepsDouble steps;
    // The stop is set from the beginning, yet verify, unpack, pause and install still run and the
    // scanners are resumed. Both program runs, the version record and the rescan are left out.
    steps.bStopped = true;
    EXPECT_EQ(0x3785, AU_RunInstallPass(steps, true, true));
    EXPECT_EQ((Calls{"log 3791", "verify", "unpack", "pause", "install a.dat/b.dat/", "resume 0", "clean"}),
              steps.calls);
}

// A pass that installs a stored package starts no second rollback.
TEST(InstallPassTest, AStoredPackagePassDoesNotRollBack) {
    StepsDouble steps;
    steps.results["install"] = 0x378B;
    // With rollbacks forbidden, "log 37a7" disappears together with "rollback", and the scanners
    // resume directly after the report.
    EXPECT_EQ(0x378B, AU_RunInstallPass(steps, false, false));
    EXPECT_EQ((Calls{"log 3791", "verify", "unpack", "pause", "install a.dat/b.dat/", "clean", "report 378b",
                     "resume 0"}),
              steps.calls);
    StepsDouble refused;
    refused.results["resume"] = 0x33A8;
    // Here the resume itself was refused. It is not tried a second time, so the list ends with the
    // report.
    EXPECT_EQ(0x33A8, AU_RunInstallPass(refused, false, false));
    EXPECT_EQ((Calls{"log 3791", "verify", "unpack", "pause", "install a.dat/b.dat/", "program before",
                     "resume 0", "clean", "report 33a8"}),
              refused.calls);
}

// A task told to stop after a failed install starts no rollback but still resumes the scanners.
TEST(InstallPassTest, AStopAfterAFailedInstallResumesWithoutARollback) {
    StepsDouble steps;
    steps.results["install"] = 0x378B;
    steps.bStopped = true;
    // Rollbacks are permitted here, so it is the stop alone that prevents one. The result stays
    // 0x378B, the install failure, and does not become the stop code 0x3785.
    EXPECT_EQ(0x378B, AU_RunInstallPass(steps, true, true));
    EXPECT_EQ((Calls{"log 3791", "verify", "unpack", "pause", "install a.dat/b.dat/", "clean", "report 378b",
                     "resume 0"}),
              steps.calls);
}

} // namespace

// The installing part of the anti-spam job with scripted steps: the order of the steps, the
// restore after a failed install, the scanners resumed whatever failed, which failures are alerted,
// and the one message to the configuration manager after the resume.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include "autoupdate/Include/CVH_AU_SpamPass.h"

namespace {

using Calls = std::vector<std::string>;

// Scripts the steps of the anti-spam installation and checks in what order AU_RunSpamPass takes
// them. Each override passes its name to Step, which appends it to calls and answers with the
// status set for that name, so a case chooses the failing step by filling results. The test then
// compares the returned status and the whole call list with the expected ones.
class SpamStepsDouble : public CVH_AU_SpamSteps {
  public:
    std::map<std::string, STATUS> results; // by step name, 0 when not given
    Calls calls;

    STATUS VerifyPackage() override { return Step("verify"); }
    // The list is filled in even when the unpacking is scripted to fail, so a failing case differs
    // from a good one by its status alone.
    STATUS Unpack(CVH_UT_String* pstrFiles) override {
        *pstrFiles = CVH_UT_String("local.cf/");
        return Step("unpack");
    }
    STATUS Pause() override { return Step("pause"); }
    STATUS Install(const CVH_UT_String&) override { return Step("install"); }
    STATUS Restore(const CVH_UT_String&) override { return Step("restore"); }
    STATUS Resume() override { return Step("resume"); }
    void CloseControlQueues() override { Step("close"); }
    void ReportFailure(STATUS wMessage) override { Step("report " + Hex(wMessage)); }
    void CleanPackageDirectory() override { Step("clean"); }
    void SetLogStatus(WORD wMessage) override { Step("log " + Hex(wMessage)); }
    void MarkFailed(STATUS wStatus) override { Step("failed " + Hex(wStatus)); }
    // Not recorded, so the expected lists say nothing about when the status text changes.
    void SetStatusText(WORD) override {}
    void TellManager() override { Step("tell"); }

  private:
    // Lower-case digits without a prefix: 0x37D2 is recorded as "37d2", the form the expected
    // lists use.
    static std::string Hex(STATUS w) {
        char sz[8];
        std::snprintf(sz, sizeof sz, "%x", w);
        return sz;
    }
    // The call is recorded before its result is looked up, so a failing step is listed too. Only
    // the word before the first space is the key: "report 378b" is looked up as "report".
    STATUS Step(const std::string& strName) {
        calls.push_back(strName);
        auto it = results.find(strName.substr(0, strName.find(' ')));
        return it == results.end() ? NOERROR : it->second;
    }
};

TEST(SpamPassTest, StepsAndFailures) {
    // The calls of a run that gets as far as the pause. Cases that end earlier write out their
    // whole list instead.
    const Calls head = {"log 3791", "verify", "unpack", "pause"};
    auto with = [&head](Calls tail) {
        Calls all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // The expected status need not be the scripted one: a resume answering 0x33A3 counts as
    // success, and an install answering 0x33CB returns 0x33CB but is reported as 378b.
    struct Case {
        const char* pszName;
        std::map<std::string, STATUS> results;
        STATUS expected;
        Calls calls;
    } cases[] = {
        {"installed: the manager is told once, after the resume",
         {},
         0,
         with({"install", "clean", "resume", "log 33e4", "tell"})},
        {"a late resume counts",
         {{"resume", 0x33A3}},
         0,
         with({"install", "clean", "resume", "log 33e4", "tell"})},
        {"a bad signature: nothing paused", {{"verify", 0x37D2}}, 0x37D2, {"log 3791", "verify", "clean"}},
        {"unpack fails",
         {{"unpack", 0x3782}},
         0x3782,
         {"log 3791", "verify", "unpack", "clean", "report 3782"}},
        {"a refused pause is resumed and alerted",
         {{"pause", 0x37CD}},
         0x37CD,
         with({"resume", "report 37cd", "clean"})},
        {"a pause ended by the stop", {{"pause", 0x3785}}, 0x3785, with({"close", "clean"})},
        {"a failed install is restored; the failure stays the result",
         {{"install", 0x378B}},
         0x378B,
         with({"install", "clean", "report 378b", "failed 378b", "log 37a7", "restore", "resume", "log 33e4",
               "tell"})},
        {"the restore fails too: still resumed, alerted twice, nobody told",
         {{"install", 0x37CA}, {"restore", 0x378B}},
         0x378B,
         with({"install", "clean", "report 378b", "failed 378b", "log 37a7", "restore", "report 378b",
               "resume"})},
        {"a failed backup changed nothing: alerted and resumed, no restore",
         {{"install", 0x37D9}},
         0x37D9,
         with({"install", "clean", "report 37d9", "resume"})},
        {"no engine directory",
         {{"install", 0x33CB}},
         0x33CB,
         with({"install", "clean", "report 378b", "resume"})},
        {"a failed resume is alerted and nobody told",
         {{"resume", 0x37CE}},
         0x37CE,
         with({"install", "clean", "resume", "report 37ce"})},
        {"a resume ended by the stop is not alerted",
         {{"resume", 0x3785}},
         0x3785,
         with({"install", "clean", "resume"})},
    };
    for (const Case& c : cases) {
        // A new double for each case, so that no calls or results carry over.
        SpamStepsDouble steps;
        steps.results = c.results;
        EXPECT_EQ(AU_RunSpamPass(steps), c.expected) << c.pszName;
        // The whole list is compared, so an extra, missing or misplaced step fails the case.
        EXPECT_EQ(steps.calls, c.calls) << c.pszName;
    }
}

} // namespace

// The switch matrix of a start and the single-instance decision over a fake window system.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include "registry_fixture.h"
#include "alerting/alertconfig/src/single_instance.h"
#include "alerting/alertconfig/src/start_switches.h"

namespace {

using alvtest::Narrow;

// Only the four command-line calls are filled in, with the real functions, so the matrix runs over
// the real parser. A planner that came to need another utility call would need it set here too.
alvcnfg::UtilityCalls CommandLineCalls() {
    alvcnfg::UtilityCalls calls;
    calls.UTIL_CmdLineInit = UTIL_CmdLineInit;
    calls.UTIL_CmdLineTerm = UTIL_CmdLineTerm;
    calls.UTIL_CmdLineFindSwitch = UTIL_CmdLineFindSwitch;
    calls.UTIL_CmdLineGetOptionValue = UTIL_CmdLineGetOptionValue;
    return calls;
}

TEST(StartSwitchesTest, Matrix) {
    // Each row is a command line and the whole plan expected from it. A transfer keeps the target
    // local: "/SERVER SRV2 /REGIN Deploy\Key" plans for WS1, not remote. Flushing counts only
    // beside a transfer, so "/FLUSHSETTINGS" alone leaves flush false and still shows the sheet.
    // "/EDITMESSAGES" gives way to "/REGOUT", while "/EDITMESSAGE" holds beside "/REGIN". A
    // missing value or an open quote refuses the line and leaves the defaults.
    struct Case {
        const char16_t* line;
        bool accepted;
        const char *regIn, *regOut;
        bool inUser, outUser, flush;
        const char* target;
        bool remote, editMessage, editMessages, sheet;
    } cases[] = {
        {u"AlvCnfg", true, "", "", false, false, false, "WS1", false, false, false, true},
        {u"AlvCnfg /SERVER \"SRV2\"", true, "", "", false, false, false, "SRV2", true, false, false, true},
        {u"AlvCnfg /server ws1", true, "", "", false, false, false, "ws1", false, false, false, true},
        {u"AlvCnfg /SERVER SRV2 /REGIN Deploy\\Key", true, "Deploy\\Key", "", false, false, false, "WS1",
         false, false, false, true},
        {u"AlvCnfg /regin Deploy /FLUSHSETTINGS /IUSER", true, "Deploy", "", true, false, true, "WS1", false,
         false, false, false},
        {u"AlvCnfg /REGOUT Out\\Key", true, "", "Out\\Key", false, false, false, "WS1", false, false, false,
         true},
        {u"AlvCnfg /REGOUT Out /FlushSettings /OUSER", true, "", "Out", false, true, true, "WS1", false,
         false, false, false},
        {u"AlvCnfg /FLUSHSETTINGS", true, "", "", false, false, false, "WS1", false, false, false, true},
        {u"AlvCnfg /SERVER \"SRV2\" /EDITMESSAGE", true, "", "", false, false, false, "SRV2", true, true,
         false, false},
        {u"AlvCnfg /REGIN In /EDITMESSAGE", true, "In", "", false, false, false, "WS1", false, true, false,
         false},
        {u"AlvCnfg /EDITMESSAGES", true, "", "", false, false, false, "WS1", false, false, true, false},
        {u"AlvCnfg /REGOUT Out /EDITMESSAGES", true, "", "Out", false, false, false, "WS1", false, false,
         false, true},
        {u"AlvCnfg /REGIN", false, "", "", false, false, false, "WS1", false, false, false, false},
        {u"AlvCnfg /SERVER \"SRV2", false, "", "", false, false, false, "WS1", false, false, false, false},
    };
    alvcnfg::UtilityCalls calls = CommandLineCalls();
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.line));
        // WS1 is the local name. "/server ws1" keeps its spelling in the target but is not remote,
        // so the names are compared without regard to case.
        alvcnfg::StartPlan plan = alvcnfg::PlanStart(calls, c.line, u"WS1");
        EXPECT_EQ(plan.argumentsAccepted, c.accepted);
        EXPECT_EQ(Narrow(plan.regIn), c.regIn);
        EXPECT_EQ(Narrow(plan.regOut), c.regOut);
        EXPECT_EQ(plan.regInUser, c.inUser);
        EXPECT_EQ(plan.regOutUser, c.outUser);
        EXPECT_EQ(plan.flushSettings, c.flush);
        EXPECT_EQ(Narrow(plan.target), c.target);
        EXPECT_EQ(plan.remote, c.remote);
        EXPECT_EQ(plan.editMessage, c.editMessage);
        EXPECT_EQ(plan.editMessages, c.editMessages);
        // The sheet is the outcome left when the line is accepted, nothing is flushed and neither
        // editor is asked for.
        EXPECT_EQ(plan.ShowsSheet(), c.sheet);
    }
}

// Windows of running instances (and others), each answering for its own target.
class FakeWindows : public alvcnfg::InstanceWindows {
  public:
    struct Instance {
        std::u16string className, target;
        bool fronted = false;
    };
    // The window handles are pointers to these elements, so the vector must not grow or shrink
    // while a test uses them.
    std::vector<Instance> instances;
    // Holds the atoms not yet deleted; the test reads it at the end to see that none is left
    // behind.
    std::map<Atom, std::u16string> atoms;
    Atom next = 0xC000;
    int queries = 0;

    Atom AddAtom(const std::u16string& name) override {
        atoms[next] = name;
        // The number only goes up, so a deleted atom's number is not given out again.
        return next++;
    }
    // The count comes first because indexing a missing atom would insert an empty entry, and the
    // final check for leftover atoms would then fail.
    std::u16string AtomName(Atom atom) override { return atoms.count(atom) ? atoms[atom] : std::u16string(); }
    void DeleteAtom(Atom atom) override { atoms.erase(atom); }
    std::vector<Window> TopLevelWindows() override {
        std::vector<Window> windows;
        // The loop takes references, since the address of a copy would be no use as a handle after
        // the loop.
        for (Instance& i : instances)
            windows.push_back(&i);
        return windows;
    }
    std::u16string ClassName(Window window) override { return static_cast<Instance*>(window)->className; }
    // Plays the receiving side of the query: the real answering code runs with this window's
    // target and reads the asked name back from the atom table. Sender and receiver are so tested
    // against each other.
    intptr_t SendQuery(Window window, Atom atom) override {
        ++queries;
        auto* instance = static_cast<Instance*>(window);
        // The receiver's local name is WS1, so a window with an empty target answers for "ws1" as
        // well.
        intptr_t answer = alvcnfg::AnswerInstanceQuery(*this, atom, instance->target, u"WS1");
        instance->fronted = answer == 1;
        return answer;
    }
};

TEST(SingleInstanceTest, OnePerConfiguredComputer) {
    struct Case {
        const char* what;
        std::vector<FakeWindows::Instance> running;
        const char16_t* target;
        bool ends;
        int fronted; // index, -1 none
        // Counts the windows asked, which shows where the walk stops. For "srv2" the window of WS1
        // declines and that of SRV2 accepts, so 2; Notepad is passed over by its class, so that
        // row has 1.
        int queries;
    } cases[] = {
        {"none running", {}, u"SRV2", false, -1, 0},
        {"same computer, other case",
         {{u"TxAlvendConfig", u"WS1"}, {u"txalvendconfig", u"SRV2"}},
         u"srv2",
         true,
         1,
         2},
        {"another computer", {{u"TxAlvendConfig", u"SRV2"}}, u"WS1", false, -1, 1},
        {"empty target stands for the local name", {{u"TxAlvendConfig", u""}}, u"ws1", true, 0, 1},
        {"other classes are not asked",
         {{u"Notepad", u"SRV2"}, {u"TxAlvendConfig", u"SRV2"}},
         u"SRV2",
         true,
         1,
         1},
        {"the first answer ends the walk",
         {{u"TxAlvendConfig", u"SRV2"}, {u"TxAlvendConfig", u"SRV2"}},
         u"SRV2",
         true,
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindows windows;
        // The case is const and the queries change the fronted flags, so the windows work on a
        // copy.
        windows.instances = c.running;
        EXPECT_EQ(alvcnfg::AnotherInstanceServes(windows, c.target), c.ends);
        // With -1 no index matches, so every window must have stayed in the back.
        for (size_t i = 0; i < windows.instances.size(); ++i)
            EXPECT_EQ(windows.instances[i].fronted, static_cast<int>(i) == c.fronted);
        EXPECT_EQ(windows.queries, c.queries);
        EXPECT_TRUE(windows.atoms.empty()); // the atom is deleted again
    }
}

} // namespace

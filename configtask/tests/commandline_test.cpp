// The manager's arguments and the load commands they give; the statistics refresh setting.
#include <gtest/gtest.h>
#include "configtask/Include/CVH_CM_CommandLine.h"
#include "configtask/Include/CVH_CM_ManagerTask.h"

namespace {

using Commands = std::vector<std::string>;

struct Case {
    std::vector<const char*> args; // after the program
    // The value 2 alone takes the on-demand scanner out of the "all" set, while 1 and 3 keep it.
    WORD wProducts;
    // NULL goes to CM_PlanLoads as an empty text with the flag FALSE, so a setting that is absent
    // can be told from one that is there but empty.
    const char* pszServerTasks; // NULL: not set
    Commands expected;
    BOOL bOnAccess;
};

// Only the first argument can be a keyword: "all" and "ini" leave what follows them unread, and
// behind a task name they are passed over like an unknown name. With "talvexupdate ini
// talvexoascan" the server's task list is not used, so its talvexodscan gets no load. Names match
// in any case, with or without the leading n.
TEST(ManagerCommandLine, ArgumentListsGiveTheirLoadCommands) {
    const Commands all = {"load talvexoascan", "load talvexodscan", "load talvexupdate", "load talvexreport"};
    const Case cases[] = {
        {{"all"}, 1, nullptr, all, TRUE},
        {{"ALL", "talvexupdate"}, 3, nullptr, all, TRUE},
        {{"all"}, 2, nullptr, {"load talvexoascan", "load talvexupdate", "load talvexreport"}, TRUE},
        {{"ini"}, 1, "Router,TalvexOAScan, talvexupdate", {"load talvexoascan", "load talvexupdate"}, TRUE},
        {{"ini"}, 1, nullptr, {}, FALSE},
        {{"ini", "talvexreport"}, 1, "router", {}, FALSE},
        {{"TalvexODScan"}, 1, nullptr, {"load talvexodscan"}, FALSE},
        {{"ntalvexreport"}, 1, nullptr, {"load talvexreport"}, FALSE},
        {{"talvexfoo"}, 1, nullptr, {}, FALSE},
        {{"talvexupdate", "all"}, 1, nullptr, {"load talvexupdate"}, FALSE},
        {{"talvexupdate", "ini", "talvexoascan"},
         1,
         "talvexodscan",
         {"load talvexupdate", "load talvexoascan"},
         TRUE},
        {{}, 1, nullptr, {}, FALSE},
    };
    for (const Case& c : cases) {
        // CM_PlanLoads takes a whole argv as main gets it, so the program name fills index 0 and
        // the case's arguments begin at 1.
        std::vector<const char*> argv = {"nTalvexConfig"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string trace;
        for (const char* psz : c.args)
            trace += std::string(psz) + " ";
        SCOPED_TRACE(trace);
        const CM_LoadPlan plan =
            CM_PlanLoads(static_cast<int>(argv.size()), argv.data(), c.wProducts,
                         c.pszServerTasks ? c.pszServerTasks : "", c.pszServerTasks != nullptr);
        EXPECT_EQ(plan.commands, c.expected);
        EXPECT_EQ(plan.bOnAccess, c.bOnAccess);
    }
}

// Beside a manager that was killed the tasks it had loaded still run: they are not loaded again, and
// the on-access flag is left for an on-access task that this manager loads itself.
TEST(ManagerCommandLine, TasksThatRunAlreadyGetNoLoadCommand) {
    const char* argv[] = {"nTalvexConfig", "all"};
    for (const bool bOnAccessRuns : {true, false}) {
        // The callback is asked with the program name, leading n included, while the plan lists
        // the same task in running and in its commands without it.
        const CM_LoadPlan plan = CM_PlanLoads(2, argv, 1, "", FALSE, [&](const std::string& strProgram) {
            return strProgram == "ntalvexupdate" || (bOnAccessRuns && strProgram == "ntalvexoascan");
        });
        const Commands loads = bOnAccessRuns
                                   ? Commands{"load talvexodscan", "load talvexreport"}
                                   : Commands{"load talvexoascan", "load talvexodscan", "load talvexreport"};
        EXPECT_EQ(plan.commands, loads) << bOnAccessRuns;
        EXPECT_EQ(plan.bOnAccess, !bOnAccessRuns);
        const Commands running =
            bOnAccessRuns ? Commands{"talvexoascan", "talvexupdate"} : Commands{"talvexupdate"};
        EXPECT_EQ(plan.running, running);
    }
}

// A setting is used only from 1 to 300, so 300 gives 300000 ms; 0, -5 and 301 fall back to the
// default rather than to the nearest limit.
TEST(ManagerCommandLine, StatisticsRefreshOutsideOneTo300SecondsIsTenSeconds) {
    const struct {
        LONG lSetting;
        DWORD dwMs;
    } cases[] = {{0, 10000}, {-5, 10000}, {301, 10000}, {300, 300000}, {1, 1000}, {45, 45000}};
    for (const auto& c : cases)
        EXPECT_EQ(CM_StatisticsRefreshMs(c.lSetting), c.dwMs) << c.lSetting;
}

} // namespace

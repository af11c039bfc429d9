// The configuration manager's arguments and the load commands they give.
#include "configtask/Include/CVH_CM_CommandLine.h"

#include <algorithm>
#include <cctype>
#include "notesrt/addin.h"
#include "notesrt/names.h"
#include "notesrt/osmem.h"
#include "ConfigMgr/Include/CVH_CM_RunningMark.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/text/CVH_UT_String.h"

namespace {

// The program names of the tasks the command line knows, in the order "all" loads them.
constexpr const char* kTasks[] = {"ntalvexoascan", "ntalvexodscan", "ntalvexupdate", "ntalvexreport"};
// Matched against the strings in kTasks by value, so the spelling here has to stay the same as
// there; otherwise bOnAccess would stay unset.
constexpr const char kOnAccess[] = "ntalvexoascan";
constexpr const char kOnDemand[] = "ntalvexodscan";
// The running mark each of them holds for its life.
constexpr const char* kMarks[] = {CM_MARK_ONACCESS, CM_MARK_ONDEMAND, CM_MARK_UPDATE, CM_MARK_REPORTER};

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII text.
std::string Lower(std::string str) {
    std::transform(str.begin(), str.end(), str.begin(), [](unsigned char c) { return std::tolower(c); });
    return str;
}

// Puts a task in one of two lists: running when taskRuns says it is up, otherwise commands. Both
// keep the name without its leading "n", so "ntalvexupdate" gives "load talvexupdate". An empty
// taskRuns counts as nothing running.
void Add(CM_LoadPlan* pPlan, const std::string& strProgram, const CM_TaskRuns& taskRuns) {
    if (taskRuns && taskRuns(strProgram)) {
        pPlan->running.push_back(strProgram.substr(1));
        return;
    }
    // Reached only when a load is planned, so the flag stays unset for an on-access task that is
    // already running.
    if (strProgram == kOnAccess)
        pPlan->bOnAccess = TRUE;
    pPlan->commands.push_back("load " + strProgram.substr(1));
}

} // namespace

// Builds the plan without sending anything; argv[0] is skipped. "all" and "ini" work only as the
// first argument and end the loop, so whatever follows them is ignored.
CM_LoadPlan CM_PlanLoads(int argc, const char* const* argv, WORD wProducts, const std::string& strServerTasks,
                         BOOL bServerTasksSet, const CM_TaskRuns& taskRuns) {
    CM_LoadPlan plan;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = Lower(argv[i] != nullptr ? argv[i] : "");
        if (i == 1 && strArg == "all") {
            for (const char* pszTask : kTasks)
                if (std::string(pszTask) != kOnDemand || (wProducts & VH_PRODUCT_ANTIVIRUS) != 0)
                    Add(&plan, pszTask, taskRuns);
            break;
        }
        if (i == 1 && strArg == "ini") {
            if (bServerTasksSet) {
                const std::string strTasks = Lower(strServerTasks);
                // The search skips the leading "n", so an entry is found with or without it. The
                // loads follow the order of kTasks, not that of the setting.
                for (const char* pszTask : kTasks)
                    if (strTasks.find(pszTask + 1) != std::string::npos)
                        Add(&plan, pszTask, taskRuns);
            }
            break;
        }
        // Both spellings are accepted: "talvexreport" becomes "ntalvexreport", and "NTALVEXREPORT"
        // is already lowercased. A null or empty argument becomes "n", which matches no task and
        // is dropped like other unknown names.
        const std::string strName = !strArg.empty() && strArg[0] == 'n' ? strArg : "n" + strArg;
        for (const char* pszTask : kTasks)
            if (strName == pszTask)
                Add(&plan, strName, taskRuns);
    }
    return plan;
}

BOOL CM_TaskHoldsItsMark(const std::string& strProgram) {
    // The index pairs a task with its mark, so kTasks and kMarks must keep the same order and
    // length.
    for (size_t i = 0; i < std::size(kTasks); ++i)
        if (strProgram == kTasks[i])
            return !CVH_CM_RunningMark::IsOwnerGone(kMarks[i]);
    return FALSE;
}

CM_LoadPlan CM_ProcessCommandLine(int argc, const char* const* argv) {
    CVH_UT_String strServerTasks;
    const BOOL bSet = CVH_UT_Session::GetEnvironmentString(CVH_UT_String("ServerTasks"), &strServerTasks);
    // A std::string must not be built from a null pointer, hence the second test.
    const std::string strTasks =
        bSet && strServerTasks.GetNative() != nullptr ? strServerTasks.GetNative() : "";
    return CM_PlanLoads(argc, argv, GetInstalledProducts(), strTasks, bSet, CM_TaskHoldsItsMark);
}

void CM_SendLoads(const CM_LoadPlan& plan) {
    char szServer[MAXUSERNAME + 1] = {};
    SECKFMGetUserName(szServer);
    std::string strServer = szServer;
    std::transform(strServer.begin(), strServer.end(), strServer.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    for (const std::string& strCommand : plan.commands) {
        MEMHANDLE hResponse = NULLHANDLE;
        // The results are not looked at: a task that does not exist is the server's to report.
        NSFRemoteConsole(strServer.c_str(), strCommand.c_str(), &hResponse);
        // The response buffer belongs to the caller, so it is freed after each command.
        if (hResponse != NULLHANDLE)
            OSMemFree(hResponse);
    }
}

BOOL CM_LastManagerDiedServing() {
    CVH_CM_SlotFile file;
    if (file.Open() != NOERROR || file.GetView() == nullptr)
        return FALSE;
    const ConfigSlotFileHeader& header = file.GetView()->header;
    // A header still marked ready or stopping while the manager's mark has no owner means the
    // manager ended without clearing it. A file that cannot be opened gives FALSE above.
    return (header.bReady != 0 || header.bStopping != 0) && CVH_CM_RunningMark::IsOwnerGone(CM_MARK_MANAGER);
}

// The configuration manager's arguments: which of the other tasks it loads, as console commands.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "notesrt/global.h"

struct CM_LoadPlan {
    std::vector<std::string> commands; // "load <task>", in the order they go out
    BOOL bOnAccess = FALSE;            // the on-access task is among them
    std::vector<std::string> running;  // tasks asked for that run already: not loaded again
};

// Whether a task, by its program name in lower case, runs already.
using CM_TaskRuns = std::function<BOOL(const std::string& strProgram)>;

// argv[0] is the program; wProducts the bits of TALVEX_INSTALLED_PRODUCTS; strServerTasks notes.ini
// ServerTasks (bServerTasksSet FALSE when it is not set).  A task that taskRuns (when given) finds
// running gets no load command: beside a manager that was killed it still serves, and a second
// start would only be refused.
CM_LoadPlan CM_PlanLoads(int argc, const char* const* argv, WORD wProducts, const std::string& strServerTasks,
                         BOOL bServerTasksSet, const CM_TaskRuns& taskRuns = {});

// Whether a live process holds the task's running mark.
BOOL CM_TaskHoldsItsMark(const std::string& strProgram);

// The plan of the arguments, for this instance's settings and running tasks.
CM_LoadPlan CM_ProcessCommandLine(int argc, const char* const* argv);

// Sends the plan's commands to the server of the ID in use through the remote console.
void CM_SendLoads(const CM_LoadPlan& plan);

// Whether the last manager died serving: its ready byte is still up and nobody holds its mark.  A
// task loaded then would meet that manager's entries and ready byte before this one takes them over.
BOOL CM_LastManagerDiedServing();

// The configuration manager's arguments: which of the other tasks it loads, as console commands.
#pragma once
#include <string>
#include <vector>
#include "notesrt/global.h"

struct CM_LoadPlan {
    std::vector<std::string> commands; // "load <task>", in the order they go out
    BOOL bOnAccess = FALSE;            // the on-access task is among them
};

// argv[0] is the program; wProducts the bits of TALVEX_INSTALLED_PRODUCTS; strServerTasks notes.ini
// ServerTasks (bServerTasksSet FALSE when it is not set).
CM_LoadPlan CM_PlanLoads(int argc, const char* const* argv, WORD wProducts, const std::string& strServerTasks,
                         BOOL bServerTasksSet);

// Sends the commands to the server of the ID in use through the remote console.
void CM_ProcessCommandLine(int argc, const char* const* argv, BOOL* pbOnAccess);

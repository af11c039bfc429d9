// Which processes the hook serves, and the notes.ini lists it reads names from.
#pragma once
#include <string>
#include <string_view>
#include "notesrt/global.h"

// The program's name as the hook compares it: the file name without directory (either separator)
// and without its last extension, in upper case.
std::string EMProgramName(std::string_view path);

// TRUE when one entry of a list separated by blanks or commas equals the name without regard to case.
BOOL ListContains(std::string_view list, std::string_view name);

// The suite's own tasks, the router and the client are never served, the server always; then the
// programs notes.ini TALVEX_APPLNS_EXCLUDE lists are not.
BOOL IsExcludedProcess(const std::string& processName);

// Whether the on-access scanner is expected from the ServerTasks list: the configuration manager and
// the on-access task named, or the manager with its first argument "all" (it then loads every task).
BOOL IsOnAccessExpected(std::string_view serverTasks);

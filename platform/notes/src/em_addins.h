// The hook libraries that notes.ini EXTMGR_ADDINS names, loaded into this process for its session.
#pragma once
#include <string>
#include <string_view>

namespace notesrt::em {

// Loads each entry from the program directory and calls its MainEntryPoint; a library that cannot be
// loaded gets a console line and is skipped.
void LoadAddins();
// Calls TerminateUsage of each library (last loaded first), drops its registrations and unloads it.
void UnloadAddins();

// TALVEX_PROGRAM_DIR, else the directory of the running executable.
std::string ProgramDirectory();
// Letters, digits, "_", "-" and "." but no "..": never a path.
bool IsValidAddinName(std::string_view name);

} // namespace notesrt::em

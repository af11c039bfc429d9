// This process's runtime started on the instance of a data directory: a partition of a partitioned
// installation, or the data directory the installation names.
#pragma once
#include "notesrt/global.h"

#include <string>

// NotesInitExtended under `program` with "=<directory>/notes.ini" as the instance.  Without a
// notes.ini there, `fallBackToDefault` starts the runtime's default instance instead; otherwise that
// notes.ini is named all the same and its start fails.
STATUS StartRuntimeOnDataDirectory(const std::string& directory, const char* program, bool fallBackToDefault);

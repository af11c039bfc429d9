// Where the installed anti-virus engine library lies: the directory of notes.ini
// TALVEX_VHX_ENGINE_PATH and the engine's file name, as the engine binding is handed it.
#pragma once
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

// FALSE (the output emptied) when TALVEX_VHX_ENGINE_PATH is not set or empty.  The path ends in the
// engine's file name after exactly one separator and is written with backslashes.
BOOL GetEngineLibraryPath(CVH_UT_String* pstrPath);

// The runtime's newer entry points, found by name in the loaded "nnotes" as on a release that has
// them: the sessions fall back to the plain calls where one is missing.
#pragma once
#include "CVH_UT_ScanWorker.h"

// The extended note open only beside NAMELocateItem2 (the release that brings both); the extract
// with callback whenever it is there.  A missing one stays null.  Never fails.
void BindNotesEntryPoints(SCANWORKER_CONTEXT* pContext);

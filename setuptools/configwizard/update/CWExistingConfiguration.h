// The on-access configuration for all servers that the installer or an earlier wizard run made.
#pragma once
#include "notesrt/nsfdata.h"

#include <string>

enum CWExistingKind { CW_EXISTING_NONE = 0, CW_EXISTING_INSTALLER = 1, CW_EXISTING_WIZARD = 2 };

// Looks in "(OnAccess)" of the open database: the wizard's configurations first, else the
// installer's; *pNoteId gets the first of them marked for all servers (0 when none is) and *pName its
// name.  Returns the kind found.
int CW_FindExistingOnAccessConfiguration(DBHANDLE hDb, NOTEID* pNoteId, std::string* pName);

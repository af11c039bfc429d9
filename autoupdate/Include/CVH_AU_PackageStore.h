// The stored packages of the update database: the newest placeholder document of a kind and
// platform, or the one of the version installed now, which is how a failed install rolls back.
#pragma once
#include "notesrt/nsfdb.h"
#include "base/text/CVH_UT_String.h"

inline constexpr WORD AU_SEARCH_NEWEST = 1;
inline constexpr WORD AU_SEARCH_CURRENT = 2;

// Mode 1 the newest document (the later one among equal versions), mode 2 the latest one of the
// current version.  Signature packages (kind 1) of platform 1 must say "1"; those of another
// platform any other platform; engine packages exactly the platform.  0 with the note id (and the
// version when asked), or VHERR_AU_NO_STORED_PACKAGE.
STATUS AU_FindStoredPackage(DBHANDLE hDb, WORD wMode, WORD wKind, WORD wPlatform,
                            const CVH_UT_String& strCurrentVersion, NOTEID* pNoteID,
                            CVH_UT_String* pstrVersion);

// The records of the configuration index: include entries of on-access configurations by directory
// and by database file, the errors found in include and exclude lists, the context of a view walk,
// and the key under which an entry is indexed.
#pragma once
#include <compare>
#include "notesrt/global.h"
#include "ConfigMgr/Include/CVH_CM_IncExcLists.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_LocConfig;
class CVH_CM_LocalCache;
class CVH_UT_Db;

// Document kinds: the configuration database an entry comes from.
inline constexpr WORD CM_KIND_ANTIVIRUS = 1;
inline constexpr WORD CM_KIND_ANTISPAM = 2;

// Note ids are unique only within one database, so an entry is known by its note id and kind.
struct CVH_CM_ConfigKey {
    NOTEID NoteID = 0;
    WORD wKind = 0;
    auto operator<=>(const CVH_CM_ConfigKey&) const = default;
};

// An include entry naming a directory.  The path is in the normal form ("[NOTESDATA]" and a
// lower-case path with "/" between its parts).
struct CVH_CM_IncludeDir {
    CVH_UT_String strPath;
    DWORD dwSubdirectories = 0; // the entry ended in "/+"
    CVH_CM_LocConfig* pConfig = nullptr;
    DWORD dwAllServers = 0; // a "!" entry
};

// An include entry naming one database file.
struct CVH_CM_IncludeFile {
    CVH_UT_String strPath;
    CVH_UT_String strFileName; // lower case
    CVH_CM_LocConfig* pConfig = nullptr;
    DWORD dwAllServers = 0;
};

// Error kind of an include entry that an earlier on-access entry already covers.
inline constexpr WORD CM_INCEXC_ALREADY_COVERED = 5;

struct CVH_CM_WalkContext {
    CVH_CM_LocalCache* pCache = nullptr;
    CVH_UT_Db* pDb = nullptr;
};

// File placeholder documents: a package kept in the update database as the attachment of a document
// that names its platform, version and kind, with its signature file as the second attachment.
#pragma once
#include "notesrt/nsfdb.h"
#include "notesrt/nsfsearch.h"
#include "base/text/CVH_UT_String.h"

inline constexpr const char AU_PLACEHOLDER_FORM[] = "(FilePlaceholder)";

// The search action that collects the note ids of the matches into the table (a DHANDLE*).
STATUS AU_CollectMatch(void* pTable, SEARCH_MATCH* pMatch, ITEM_TABLE* pItems);
// The four characters before the last "." when they are digits, else empty.
CVH_UT_String AU_VersionFromFileName(const CVH_UT_String& strName);
// The selection of the documents of one platform, version and kind letter; every value is quoted.
CVH_UT_String AU_PlaceholderFormula(const CVH_UT_String& strPlatform, const CVH_UT_String& strVersion,
                                    const CVH_UT_String& strKind);
// Deletes the matching documents: 0, or the status of the compilation or the search.
STATUS AU_DeletePlaceholders(DBHANDLE hDb, const CVH_UT_String& strPlatform, const CVH_UT_String& strVersion,
                             const CVH_UT_String& strKind);
// Stores the package (kind 1 signature, else engine) from the directory (ending in "/") under the
// version (empty: from the file name), replacing the documents of the same three values.  The
// signature file "<name>.sig" beside it is attached as well.  0 or VHERR_AU_PLACEHOLDER_NOT_STORED.
STATUS AU_StorePlaceholder(DBHANDLE hDb, WORD wKind, WORD wPlatform, const CVH_UT_String& strDirectory,
                           const CVH_UT_String& strName, const CVH_UT_String& strVersion);
// The standard file name of a stored package ("dat-4310.zip", "eaix4321.tar", ...).
CVH_UT_String AU_StandardPackageName(WORD wKind, WORD wPlatform, const CVH_UT_String& strVersion);
// Extracts the document's package and its signature into the directory under the standard name
// and that name with ".sig"; files of those names are replaced.  0 with the name given back, or
// VHERR_AU_PLACEHOLDER_NOT_EXTRACTED with the name empty.
STATUS AU_ExtractPlaceholder(DBHANDLE hDb, NOTEID NoteID, WORD wKind, WORD wPlatform,
                             const CVH_UT_String& strDirectory, CVH_UT_String* pstrName);

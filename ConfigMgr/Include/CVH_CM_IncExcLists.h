// The include and exclude lists of on-access and on-demand documents as the manager and the
// on-demand scanner both read them: the entries that apply to this server (its names and the
// directory's server groups) with their places in the document's item, and the error items
// (IncludeErrorFromCM, ExcludeErrorFromCM) that make the document show what was refused.
#pragma once
#include <vector>
#include "notesrt/global.h"
#include "CVH_CM_ServerIdentity.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_Item;
class CVH_UT_Note;

// An entry that applies to this server.
struct CM_KEPT_ENTRY {
    CVH_UT_String strPath; // the server part and "!" gone, the data directory as "[NOTESDATA]"
    WORD wPosition;        // among the item's values, from 0
    DWORD dwAllServers;    // 1 for a "!" entry
};

// A refused entry of a list.
struct CVH_CM_IncExcError {
    DWORD dwList = 0;   // 1 an include entry, 0 an exclude entry
    WORD wPosition = 0; // among the kept entries of its list
    WORD wKind = 0;
};

class CVH_CM_IncExcFilter {
  public:
    // The server the entries are read for and the data directory (lower case, "/", no trailing one).
    void Set(const CVH_CM_ServerIdentity& server, const CVH_UT_String& strDataDirLower) {
        m_Server = server;
        m_strDataDirLower = strDataDirLower;
    }
    // This server (the name of the ID in use) and the runtime's data directory.
    STATUS Load();
    // The entries for this server, in order: their paths ("!" and the server name gone, the data
    // directory as "[NOTESDATA]"), each one's place in the item, and whether it was a "!" entry.
    STATUS Filter(const CVH_UT_Item& item, std::vector<CVH_UT_String>* pKept, std::vector<WORD>* pPositions,
                  std::vector<DWORD>* pAllServers) const;
    // The same entries, each with its place and kind.
    STATUS Filter(const CVH_UT_Item& item, std::vector<CM_KEPT_ENTRY>* pKept) const;
    const CVH_CM_ServerIdentity& GetServer() const { return m_Server; }

    // The session's data directory in the form Set takes.
    static CVH_UT_String DataDirectoryLower();

  private:
    STATUS GroupHoldsServer(const CVH_UT_String& strGroup, BOOL* pbHolds) const;

    CVH_CM_ServerIdentity m_Server;
    CVH_UT_String m_strDataDirLower;
};

// Makes the document's error items match the errors: "<place in the item, from 1>#<kind>", sorted,
// one item per list, removed when its list has none; the note is saved only when an item changed.
// The texts are returned for the console lines.
STATUS CVH_CM_WriteListErrors(CVH_UT_Note* pNote, const CVH_CM_IncExcError* pErrors, WORD wCount,
                              const std::vector<WORD>& includePositions,
                              const std::vector<WORD>& excludePositions,
                              std::vector<CVH_UT_String>* pIncludes, std::vector<CVH_UT_String>* pExcludes);

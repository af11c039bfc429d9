// The include and exclude entries of a scan configuration document that apply to this server: an
// all-servers entry ("!path"), or one whose server part names this server or a server group of the
// directory that holds it.  The manager's index and the on-demand scanner's on-access rescan take the
// same entries through it.
#pragma once
#include <vector>
#include "notesrt/global.h"
#include "CVH_CM_ServerIdentity.h"
#include "CVH_UT_String.h"

struct CM_KEPT_ENTRY {
    CVH_UT_String strPath; // the server part and "!" gone, the data directory as "[NOTESDATA]"
    WORD wPosition;        // among the item's values, from 0
    DWORD dwAllServers;    // 1 for a "!" entry
};

class CVH_CM_EntryFilter {
  public:
    // The data directory with forward slashes, lower case, no trailing separator.
    CVH_CM_EntryFilter(const CVH_CM_ServerIdentity& rServer, const CVH_UT_String& strDataDirLower);

    // Appends the values that apply in order; a failing group lookup, member read or abbreviation
    // ends the walk with its status, the entries kept so far appended.
    STATUS Filter(CVH_UT_String* const* ppValues, WORD wCount, std::vector<CM_KEPT_ENTRY>* pKept) const;
    // Whether a group of the directory holds this server, by common name.
    STATUS GroupHoldsServer(const CVH_UT_String& strGroup, BOOL* pbHolds) const;

    // The data directory in the form the constructor takes.
    static CVH_UT_String DataDirectoryLower();

  private:
    const CVH_CM_ServerIdentity& m_rServer;
    CVH_UT_String m_strDataDirLower;
};

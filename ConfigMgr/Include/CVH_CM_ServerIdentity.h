// This server's names, and the one test of whether a name written in a configuration document, a
// rule document, an include entry or a group denotes this server.
#pragma once
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_ServerIdentity {
  public:
    // From the name of the ID in use.
    STATUS Load();
    // From a given name (canonical, abbreviated or flat).
    STATUS Set(const CVH_UT_String& strName);

    // TRUE when, without regard to case, the name or its abbreviation equals this server's
    // canonical, abbreviated or common name.  A failing abbreviation is the result.
    STATUS Denotes(const CVH_UT_String& strName, BOOL* pbDenotes) const;

    // All lower case.
    const CVH_UT_String& Canonical() const { return m_strCanonical; }
    const CVH_UT_String& Abbreviated() const { return m_strAbbreviated; }
    const CVH_UT_String& Common() const { return m_strCommon; }

  private:
    BOOL IsOwnName(const CVH_UT_String& strLower) const;

    CVH_UT_String m_strCanonical;
    CVH_UT_String m_strAbbreviated;
    CVH_UT_String m_strCommon;
};

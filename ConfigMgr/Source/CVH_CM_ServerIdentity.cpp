// This server's names and the server test shared by every item that names a server.
#include "ConfigMgr/Include/CVH_CM_ServerIdentity.h"

#include "base/diag/CVH_UT_Session.h"

namespace {

CVH_UT_String Lower(CVH_UT_String str) {
    str.MakeLower();
    return str;
}

} // namespace

// On failure the names already held are left as they were, because Set is reached only with a user
// name in hand.
STATUS CVH_CM_ServerIdentity::Load() {
    CVH_UT_String strName;
    if (STATUS status = CVH_UT_Session::GetUsername(&strName); status != NOERROR)
        return status;
    return Set(strName);
}

// Both conversions finish before a member changes, so a failure keeps the earlier names. All three
// forms are stored in lower case, as IsOwnName compares exactly.
STATUS CVH_CM_ServerIdentity::Set(const CVH_UT_String& strName) {
    CVH_UT_String strCanonical, strAbbreviated;
    if (STATUS status = CVH_UT_Session::CanonicaliseName(strName, &strCanonical); status != NOERROR)
        return status;
    if (STATUS status = CVH_UT_Session::AbbreviateName(strCanonical, &strAbbreviated); status != NOERROR)
        return status;
    m_strCanonical = Lower(strCanonical);
    m_strAbbreviated = Lower(strAbbreviated);
    const int nSlash = m_strAbbreviated.Find(CVH_UT_String("/"));
    // The common name is the part before the first slash: "mail1/sales" gives "mail1", and "mail1"
    // alone gives itself.
    m_strCommon = nSlash >= 0 ? m_strAbbreviated.Left(static_cast<UINT>(nSlash)) : m_strAbbreviated;
    return NOERROR;
}

// The caller passes lower case. An empty name is refused first, as it would otherwise equal a
// member that is empty.
BOOL CVH_CM_ServerIdentity::IsOwnName(const CVH_UT_String& strLower) const {
    return !strLower.IsEmpty() &&
           (strLower == m_strCanonical || strLower == m_strAbbreviated || strLower == m_strCommon);
}

STATUS CVH_CM_ServerIdentity::Denotes(const CVH_UT_String& strName, BOOL* pbDenotes) const {
    *pbDenotes = FALSE;
    CVH_UT_String strTrimmed(strName);
    strTrimmed.Trim();
    if (strTrimmed.IsEmpty())
        return NOERROR;
    // Trying the text as given settles a match in any letter case without a conversion that could
    // fail.
    if (IsOwnName(Lower(strTrimmed))) {
        *pbDenotes = TRUE;
        return NOERROR;
    }
    CVH_UT_String strAbbreviated;
    if (STATUS status = CVH_UT_Session::AbbreviateName(strTrimmed, &strAbbreviated); status != NOERROR)
        return status;
    *pbDenotes = IsOwnName(Lower(strAbbreviated));
    return NOERROR;
}

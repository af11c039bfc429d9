// The entries of a scan configuration that apply to this server, with the directory's groups.
#include "CVH_CM_EntryFilter.h"

#include <cstring>
#include <string_view>
#include "notesrt/lookup.h"
#include "notesrt/osmem.h"
#include "CVH_UT_NotesText.h"
#include "CVH_UT_Session.h"
#include "vhDebug.h"

namespace {

// Picks from a list of "server!path" entries those meant for this server and rewrites paths under
// the data directory to start with a placeholder. Filter splits each entry, asks the server
// identity whether the server part denotes this server, and only then tries it as a group through
// GroupHoldsServer. Kept entries carry their index in the source list, so a result can be traced
// back to its line.
const CVH_UT_String kPlaceholder("[NOTESDATA]");
constexpr WORD kMemberBuffer = 512;

// A start at or past the end gives an empty string, as for the entry "!" with nothing behind it.
CVH_UT_String Tail(const CVH_UT_String& str, UINT uStart) {
    return uStart < str.GetLength() ? str.Mid(uStart) : CVH_UT_String();
}

// The comparison is exact, so callers must bring both texts to the same case. The length test
// comes first because the view reads that many characters of str.
BOOL StartsWith(const CVH_UT_String& str, const CVH_UT_String& strPrefix) {
    return str.GetLength() >= strPrefix.GetLength() &&
           std::u16string_view(str.GetWide(), strPrefix.GetLength()) ==
               std::u16string_view(strPrefix.GetWide(), strPrefix.GetLength());
}

} // namespace

// strDataDirLower must have the form DataDirectoryLower gives, as Filter compares it with
// lower-case paths that use forward slashes.
CVH_CM_EntryFilter::CVH_CM_EntryFilter(const CVH_CM_ServerIdentity& rServer,
                                       const CVH_UT_String& strDataDirLower)
    : m_rServer(rServer), m_strDataDirLower(strDataDirLower) {}

CVH_UT_String CVH_CM_EntryFilter::DataDirectoryLower() {
    CVH_UT_String strDir = CVH_UT_Session::GetNotesDataDirectory();
    strDir.ToForwardSlashes();
    // Filter looks for the slash right after the directory, so none may remain at its end. A lone
    // "/" is kept.
    while (strDir.GetLength() > 1 && strDir.GetAt(strDir.GetLength() - 1) == u'/')
        strDir = strDir.Left(strDir.GetLength() - 1);
    strDir.MakeLower();
    return strDir;
}

STATUS CVH_CM_EntryFilter::GroupHoldsServer(const CVH_UT_String& strGroup, BOOL* pbHolds) const {
    *pbHolds = FALSE;
    vhTrace(CVH_NS_SCANSESSION, DBG_INFO, "%s", "Looking for Groups View using R5 name (Groups|Groups)");
    CVH_UT_String strName(strGroup);
    MEMHANDLE hBuffer = NULLHANDLE;
    STATUS status = NAMELookup(nullptr, 0, 1, "($VIMGroups)", 1, strName.GetLMBCS(), 1, "Members", &hBuffer);
    // NOERROR without a buffer means that nothing was found, which the caller sees as a group
    // without this server.
    if (status != NOERROR || hBuffer == NULLHANDLE)
        return status;
    void* pLookup = OSLockObject(hBuffer);
    WORD wMatches = 0;
    void* pName = NAMELocateNextName(pLookup, nullptr, &wMatches);
    void* pMatch = pName != nullptr && wMatches > 0 ? NAMELocateNextMatch(pLookup, pName, nullptr) : nullptr;
    // Stops at the first member that denotes this server. Members are not looked up as groups
    // themselves.
    for (WORD wMember = 0; pMatch != nullptr && !*pbHolds; ++wMember) {
        char szMember[kMemberBuffer];
        status = NAMEGetTextItem(pMatch, 0, wMember, szMember, sizeof szMember);
        if (status == ERR_NO_MORE_MEMBERS) {
            status = NOERROR;
            break;
        }
        if (status != NOERROR)
            break;
        if ((status = m_rServer.Denotes(vhStringFromLMBCS(szMember, DWORD(std::strlen(szMember))), pbHolds)))
            break;
    }
    // Errors inside the loop leave by break, not return, so that the buffer is unlocked and freed
    // on those paths too.
    OSUnlockObject(hBuffer);
    OSMemFree(hBuffer);
    return status;
}

STATUS CVH_CM_EntryFilter::Filter(CVH_UT_String* const* ppValues, WORD wCount,
                                  std::vector<CM_KEPT_ENTRY>* pKept) const {
    for (WORD i = 0; i < wCount; ++i) {
        CVH_UT_String strValue(*ppValues[i]);
        strValue.ToForwardSlashes();
        if (strValue.IsEmpty())
            continue;
        CVH_UT_String strServer, strPath;
        const BOOL bAll = strValue.GetAt(0) == u'!';
        if (bAll) {
            strPath = Tail(strValue, 1);
        } else {
            // "Srv1!mail/a.nsf" gives server "Srv1" and path "mail/a.nsf"; without a "!" the whole
            // text serves as both.
            const int nBang = strValue.Find(CVH_UT_String("!"));
            strServer = nBang < 0 ? strValue : strValue.Left(static_cast<UINT>(nBang));
            strPath = nBang < 0 ? strValue : Tail(strValue, static_cast<UINT>(nBang) + 1);
        }
        CVH_UT_String strLower(strPath);
        strLower.MakeLower();
        // With "d:/notes/data" (13 characters), "D:/Notes/Data/a.nsf" becomes "[NOTESDATA]/a.nsf",
        // but "d:/notes/database/a.nsf" has a "b" at index 13 and stays as it is.
        const UINT uData = m_strDataDirLower.GetLength();
        if (uData > 0 && StartsWith(strLower, m_strDataDirLower) &&
            (strLower.GetLength() == uData || strLower.GetAt(uData) == u'/'))
            strPath = kPlaceholder + Tail(strPath, uData);
        BOOL bTaken = bAll;
        STATUS status = NOERROR;
        if (!bTaken && (status = m_rServer.Denotes(strServer, &bTaken)) == NOERROR && !bTaken)
            status = GroupHoldsServer(strServer, &bTaken);
        // A failed lookup ends the run, and entries kept before it remain in pKept.
        if (status != NOERROR)
            return status;
        if (bTaken)
            pKept->push_back(CM_KEPT_ENTRY{strPath, i, bAll ? DWORD(1) : DWORD(0)});
    }
    return NOERROR;
}

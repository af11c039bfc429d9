/*
 * Prepares include and exclude lists for this server and writes the errors found in them back to
 * the note. CVH_CM_IncExcFilter needs Load first, which supplies the server identity and data
 * directory that Filter works with. Filter returns the kept paths along with their positions in
 * the source item. CVH_CM_WriteListErrors later uses those positions to turn an error in a kept
 * list into the entry number of the original list, and saves the note only if its error items
 * changed.
 */
#include "ConfigMgr/Include/CVH_CM_IncExcLists.h"
#include <algorithm>
#include <cstring>
#include <string_view>
#include "notesrt/lookup.h"
#include "notesrt/osmem.h"
#include "base/store/CVH_UT_Item.h"
#include "base/store/CVH_UT_Note.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

namespace {

const CVH_UT_String kPlaceholder("[NOTESDATA]");
constexpr WORD kMemberBuffer = 512;

CVH_UT_String Tail(const CVH_UT_String& str, UINT uStart) {
    return uStart < str.GetLength() ? str.Mid(uStart) : CVH_UT_String();
}

BOOL StartsWith(const CVH_UT_String& str, const CVH_UT_String& strPrefix) {
    return str.GetLength() >= strPrefix.GetLength() &&
           std::u16string_view(str.GetWide(), strPrefix.GetLength()) ==
               std::u16string_view(strPrefix.GetWide(), strPrefix.GetLength());
}

// Takes its argument by value, so the caller's string keeps its backslashes.
CVH_UT_String Forward(CVH_UT_String str) {
    str.ToForwardSlashes();
    return str;
}

// The pointers refer to the elements of texts, so the vector must not grow or go away while they
// are in use.
std::vector<CVH_UT_String*> Pointers(std::vector<CVH_UT_String>& texts) {
    std::vector<CVH_UT_String*> pointers;
    for (CVH_UT_String& text : texts)
        pointers.push_back(&text);
    return pointers;
}

// Orders by character code, not by number: "10#1" comes before "2#1". It only has to give the same
// order each time.
BOOL TextLess(const CVH_UT_String& a, const CVH_UT_String& b) {
    return std::u16string_view(a.GetWide(), a.GetLength()) < std::u16string_view(b.GetWide(), b.GetLength());
}

// Brings one error item in line with texts. *pbWritten is set when the note was changed and is
// never reset here, so one flag can serve several calls.
STATUS WriteErrorItem(CVH_UT_Note* pNote, const char* pszItem, std::vector<CVH_UT_String>& texts,
                      BOOL* pbWritten) {
    const CVH_UT_String strName(pszItem);
    CVH_UT_Item item;
    STATUS status = pNote->GetItem(strName, item, VH_ITEMS_TEXT);
    // A missing item is a normal case; other failures end the call.
    if (status != NOERROR && status != VHERR_ITEM_NOT_FOUND)
        return status;
    const BOOL bPresent = status == NOERROR;
    if (bPresent) {
        CVH_UT_String** ppValues = nullptr;
        const WORD wCount = item.GetTextArray(&ppValues);
        // Starting from the sizes keeps texts[i] in range: with 3 stored values and 2 texts, bSame
        // is false at once and the loop only frees the strings.
        BOOL bSame = wCount == texts.size();
        for (WORD i = 0; i < wCount; ++i) {
            bSame = bSame && *ppValues[i] == texts[i];
            delete ppValues[i];
        }
        delete[] ppValues;
        // Equal content leaves the note untouched, which spares the caller an update.
        if (bSame)
            return NOERROR;
        // The old item must go before the new one is appended, since a note can hold several items
        // of the same name.
        if ((status = pNote->DeleteItem(strName)) != NOERROR)
            return status;
        *pbWritten = TRUE;
    }
    if (texts.empty())
        return NOERROR; // a list found correct keeps no error item
    std::vector<CVH_UT_String*> values = Pointers(texts);
    auto* pItem = new CVH_UT_Item(pNote->GetNoteHandle(), strName, values.data(),
                                  static_cast<WORD>(values.size()), ITEM_SUMMARY);
    // The note takes over pItem only if the append succeeds.
    if ((status = pNote->AppendItem(pItem)) != NOERROR) {
        delete pItem;
        return status;
    }
    *pbWritten = TRUE;
    return NOERROR;
}

} // namespace

CVH_UT_String CVH_CM_IncExcFilter::DataDirectoryLower() {
    CVH_UT_String strDir = Forward(CVH_UT_Session::GetNotesDataDirectory());
    while (strDir.GetLength() > 1 && strDir.GetAt(strDir.GetLength() - 1) == u'/')
        strDir = strDir.Left(strDir.GetLength() - 1);
    strDir.MakeLower();
    return strDir;
}

// Joins the three parallel vectors of the other overload into records. The entries kept before a
// failure are handed over too, so the status must be checked.
STATUS CVH_CM_IncExcFilter::Filter(const CVH_UT_Item& item, std::vector<CM_KEPT_ENTRY>* pKept) const {
    std::vector<CVH_UT_String> kept;
    std::vector<WORD> positions;
    std::vector<DWORD> allServers;
    const STATUS status = Filter(item, &kept, &positions, &allServers);
    for (size_t i = 0; i < kept.size(); ++i)
        pKept->push_back({kept[i], positions[i], allServers[i]});
    return status;
}

// If the identity does not load, the data directory is left as it was.
STATUS CVH_CM_IncExcFilter::Load() {
    if (STATUS status = m_Server.Load(); status != NOERROR)
        return status;
    m_strDataDirLower = DataDirectoryLower();
    return NOERROR;
}

// Tells whether a directory group lists this server among its members. *pbHolds is FALSE on return
// unless a member matched.
STATUS CVH_CM_IncExcFilter::GroupHoldsServer(const CVH_UT_String& strGroup, BOOL* pbHolds) const {
    *pbHolds = FALSE;
    vhTrace(CVH_NS_SCANSESSION, DBG_INFO, "%s", "Looking for Groups View using R5 name (Groups|Groups)");
    CVH_UT_String strName(strGroup);
    MEMHANDLE hBuffer = NULLHANDLE;
    STATUS status = NAMELookup(nullptr, 0, 1, "($VIMGroups)", 1, strName.GetLMBCS(), 1, "Members", &hBuffer);
    if (status != NOERROR || hBuffer == NULLHANDLE)
        return status;
    void* pLookup = OSLockObject(hBuffer);
    WORD wMatches = 0;
    void* pName = NAMELocateNextName(pLookup, nullptr, &wMatches);
    // Only the first match of the name is read.
    void* pMatch = pName != nullptr && wMatches > 0 ? NAMELocateNextMatch(pLookup, pName, nullptr) : nullptr;
    for (WORD wMember = 0; pMatch != nullptr && !*pbHolds; ++wMember) {
        char szMember[kMemberBuffer];
        status = NAMEGetTextItem(pMatch, 0, wMember, szMember, sizeof szMember);
        // Running out of members is the normal end of the list, so it is turned back into NOERROR.
        if (status == ERR_NO_MORE_MEMBERS) {
            status = NOERROR;
            break;
        }
        if (status != NOERROR)
            break;
        if ((status = m_Server.Denotes(vhStringFromLMBCS(szMember, DWORD(std::strlen(szMember))), pbHolds)))
            break;
    }
    // Each way out of the loop passes here, so the lookup buffer is released after an error as
    // well.
    OSUnlockObject(hBuffer);
    OSMemFree(hBuffer);
    return status;
}

// Appends to the vectors in step: element n of pKept came from source entry pPositions[n].
// pAllServers may be null if the caller does not need to know which entries began with "!".
STATUS CVH_CM_IncExcFilter::Filter(const CVH_UT_Item& item, std::vector<CVH_UT_String>* pKept,
                                   std::vector<WORD>* pPositions, std::vector<DWORD>* pAllServers) const {
    CVH_UT_String** ppValues = nullptr;
    const WORD wCount = item.GetTextArray(&ppValues);
    STATUS status = NOERROR;
    for (WORD i = 0; i < wCount && status == NOERROR; ++i) {
        // An empty entry is skipped but still counts, so for the values "", "!a.nsf" the kept path
        // "a.nsf" has position 1.
        const CVH_UT_String strValue = Forward(*ppValues[i]);
        if (strValue.IsEmpty())
            continue;
        CVH_UT_String strServer, strPath;
        const BOOL bAll = strValue.GetAt(0) == u'!';
        if (bAll) {
            strPath = Tail(strValue, 1);
        } else {
            // An entry without "!" is its own server name, so it is kept only if that text denotes
            // this server or a group holding it.
            const int nBang = strValue.Find(CVH_UT_String("!"));
            strServer = nBang < 0 ? strValue : strValue.Left(static_cast<UINT>(nBang));
            strPath = nBang < 0 ? strValue : Tail(strValue, static_cast<UINT>(nBang) + 1);
        }
        CVH_UT_String strLower(strPath);
        strLower.MakeLower();
        const UINT uData = m_strDataDirLower.GetLength();
        // The character after the directory must be a slash or the end, or a sibling whose name
        // merely starts the same would match. The placeholder replaces the directory but keeps the
        // case of the remaining path.
        if (uData > 0 && StartsWith(strLower, m_strDataDirLower) &&
            (strLower.GetLength() == uData || strLower.GetAt(uData) == u'/'))
            strPath = kPlaceholder + Tail(strPath, uData);
        BOOL bTaken = bAll;
        // The directory is asked only if the direct comparison succeeded and found no match.
        if (!bTaken && (status = m_Server.Denotes(strServer, &bTaken)) == NOERROR && !bTaken)
            status = GroupHoldsServer(strServer, &bTaken);
        // After an error, continue leads to the loop condition, which ends the loop on status; a
        // return here would skip freeing the texts below.
        if (status != NOERROR || !bTaken)
            continue;
        pKept->push_back(strPath);
        pPositions->push_back(i);
        if (pAllServers != nullptr)
            pAllServers->push_back(bAll ? 1 : 0);
    }
    // GetTextArray hands over the strings and the array, so both are freed here.
    for (WORD i = 0; i < wCount; ++i)
        delete ppValues[i];
    delete[] ppValues;
    return status;
}

// Turns errors on the filtered lists into texts of the form "entry#kind" and stores them in two
// items of the note. The position vectors must be those Filter gave for the same lists; both
// output vectors are emptied first.
STATUS CVH_CM_WriteListErrors(CVH_UT_Note* pNote, const CVH_CM_IncExcError* pErrors, WORD wCount,
                              const std::vector<WORD>& includePositions,
                              const std::vector<WORD>& excludePositions,
                              std::vector<CVH_UT_String>* pIncludes, std::vector<CVH_UT_String>* pExcludes) {
    std::vector<CVH_UT_String>& includes = *pIncludes;
    std::vector<CVH_UT_String>& excludes = *pExcludes;
    includes.clear();
    excludes.clear();
    for (WORD i = 0; i < wCount; ++i) {
        const CVH_CM_IncExcError& error = pErrors[i];
        const std::vector<WORD>& positions = error.dwList ? includePositions : excludePositions;
        // An error that points past the kept entries has no source entry to name and is dropped.
        if (error.wPosition >= positions.size())
            continue;
        CVH_UT_String strText;
        // Entry numbers start at 1: with includePositions {0, 2}, an include error at position 1
        // of kind 4 gives "3#4".
        strText.Format(32, u"%hu#%hu", static_cast<unsigned short>(positions[error.wPosition] + 1),
                       static_cast<unsigned short>(error.wKind));
        (error.dwList ? includes : excludes).push_back(strText);
    }
    // Sorting makes the result independent of the order of pErrors, so the same errors compare
    // equal to the stored item and cause no new write.
    std::sort(includes.begin(), includes.end(), TextLess);
    std::sort(excludes.begin(), excludes.end(), TextLess);

    BOOL bWritten = FALSE;
    if (STATUS status = WriteErrorItem(pNote, "IncludeErrorFromCM", includes, &bWritten))
        return status;
    if (STATUS status = WriteErrorItem(pNote, "ExcludeErrorFromCM", excludes, &bWritten))
        return status;
    // One update covers both items. If the second write fails, the function returns before this
    // point and does not update the note.
    if (bWritten) {
        if (STATUS status = pNote->Update(0))
            return status;
    }
    return NOERROR;
}

// Include and exclude entries: the ones that apply to this server (its names and the directory's
// server groups), their normal form, and the record that picks the configuration of a database path.
#include <cstring>
#include "configtask/Index/Include/CVH_CM_LocalCache.h"
#include "notesrt/lookup.h"
#include "notesrt/osmem.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Item.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/diag/CVH_UT_TraceScope.h"

namespace {

// The spelling matters: NormalForm leaves it in capitals and GetConfigByDbPath puts the same text
// before the path it looks up, so the two compare equal.
const CVH_UT_String kPlaceholder("[NOTESDATA]");

// The text from uStart on; empty when it starts at or past the end.
CVH_UT_String Tail(const CVH_UT_String& str, UINT uStart) {
    return uStart < str.GetLength() ? str.Mid(uStart) : CVH_UT_String();
}

BOOL StartsWith(const CVH_UT_String& str, const CVH_UT_String& strPrefix) {
    // The length test has to come first; without it the view over a shorter str would read past
    // its end.
    return str.GetLength() >= strPrefix.GetLength() &&
           std::u16string_view(str.GetWide(), strPrefix.GetLength()) ==
               std::u16string_view(strPrefix.GetWide(), strPrefix.GetLength());
}

CVH_UT_String Forward(CVH_UT_String str) {
    str.ToForwardSlashes();
    return str;
}

} // namespace

// Text up to the end of the placeholder keeps its case and the rest is lowered:
// "[NOTESDATA]\Mail\A.nsf" becomes "[NOTESDATA]/mail/a.nsf". Without a placeholder the whole path
// is lowered.
CVH_UT_String CVH_CM_LocalCache::NormalForm(const CVH_UT_String& strPath) {
    CVH_UT_String strForm = Forward(strPath);
    const int nAt = strForm.Find(kPlaceholder);
    if (nAt < 0) {
        strForm.MakeLower();
        return strForm;
    }
    const UINT uKeep = static_cast<UINT>(nAt) + kPlaceholder.GetLength();
    CVH_UT_String strRest = Tail(strForm, uKeep);
    strRest.MakeLower();
    return strForm.Left(uKeep) + strRest;
}

STATUS CVH_CM_LocalCache::BuildFilteredList(const CVH_UT_Item& item, std::vector<CVH_UT_String>* pKept,
                                            std::vector<WORD>* pPositions, std::vector<DWORD>* pAllServers) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::BuildFilteredList");
    CVH_CM_IncExcFilter filter;
    filter.Set(m_Server, m_strDataDirLower);
    return filter.Filter(item, pKept, pPositions, pAllServers);
}

STATUS CVH_CM_LocalCache::FilterIncExc(const CVH_UT_Item& item, CVH_CM_LocConfig* pConfig,
                                       std::vector<CVH_UT_String>* pKept, std::vector<WORD>* pPositions,
                                       std::vector<DWORD>* pAllServers) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::FilterIncExc");
    try {
        if (STATUS status = BuildFilteredList(item, pKept, pPositions, pAllServers))
            return status;
        // When no entry applies to this server, the configuration gets no item at all rather than
        // an empty list.
        if (pKept->empty())
            return NOERROR;
        const CVH_UT_String strField = item.GetFieldName();
        // Skipping three characters removes a prefix such as "OA_" or "OD_", so GetConfigByDbPath
        // can ask for one name whatever the document kind. Any other field is stored as
        // "DatabaseNames".
        const BOOL bExclude = strField.GetLength() > 3 && Tail(strField, 3) == "DatabaseNamesToExclude";
        std::vector<CVH_UT_String*> values;
        for (CVH_UT_String& text : *pKept)
            values.push_back(&text);
        auto pItem = std::make_unique<CVH_CM_Item>(
            CVH_UT_String(bExclude ? "DatabaseNamesToExclude" : "DatabaseNames"), CM_ITEM_TEXTLIST,
            values.data(), static_cast<WORD>(values.size()));
        STATUS status = pConfig->AppendItem(pItem.get());
        if (status == NOERROR)
            pItem.release();
        return status;
    } catch (const CVH_UT_Exception& e) {
        return e.GetStatus();
    } catch (const std::bad_alloc&) {
        return ERR_MEMORY;
    }
}

// "Mail/+" gives path "mail" with subdirectories, "Mail/A.nsf" gives path "mail" and file "a.nsf",
// and "Mail" gives path "mail" alone. A file is recognised by a dot in fourth place from the end.
void CVH_CM_LocalCache::ParseIncExcEntry(const CVH_UT_String& strEntry, CVH_UT_String* pstrPath,
                                         CVH_UT_String* pstrFileName, DWORD* pdwSubdirectories) {
    const CVH_UT_String strText = Forward(strEntry);
    const UINT uLength = strText.GetLength();
    pstrFileName->Empty();
    *pdwSubdirectories = 0;
    if (uLength >= 2 && strText.GetAt(uLength - 1) == u'+' && strText.GetAt(uLength - 2) == u'/') {
        *pstrPath = strText.Left(uLength - 2);
        *pdwSubdirectories = 1;
    } else if (uLength >= 4 && strText.GetAt(uLength - 4) == u'.') {
        const int nSlash = strText.ReverseFind(CVH_UT_String("/"));
        *pstrPath = nSlash < 0 ? strText : strText.Left(static_cast<UINT>(nSlash));
        *pstrFileName = nSlash < 0 ? strText : Tail(strText, static_cast<UINT>(nSlash) + 1);
        pstrFileName->MakeLower();
    } else {
        *pstrPath = strText;
    }
    // "[NOTESDATA]/mail/" names the directory "[NOTESDATA]/mail".
    while (pstrPath->GetLength() > 1 && pstrPath->GetAt(pstrPath->GetLength() - 1) == u'/')
        *pstrPath = pstrPath->Left(pstrPath->GetLength() - 1);
    if (!pstrPath->IsEmpty())
        *pstrPath = NormalForm(*pstrPath);
}

// strDbPath must already be in normal form with the placeholder in front, as GetConfigByDbPath
// passes it; the item's values are normalised here on each call.
BOOL CVH_CM_LocalCache::IsPathExcluded(const CVH_UT_String& strDbPath, const CVH_UT_String& /*strDirectory*/,
                                       CVH_CM_Item* pExcludeItem) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::IsPathExcluded");
    if (pExcludeItem == nullptr || pExcludeItem->GetType() != CM_ITEM_TEXTLIST)
        return FALSE;
    for (WORD i = 0; i < pExcludeItem->GetCount(); ++i) {
        const CVH_UT_String strValue = NormalForm(*pExcludeItem->GetTextValue(i));
        const UINT uLength = strValue.GetLength();
        if (uLength == 0)
            continue;
        if (strValue == strDbPath)
            return TRUE;
        if (strValue.GetAt(uLength - 1) == u'+') {
            // The slash before the plus stays in the prefix: "[NOTESDATA]/mail/+" covers
            // "[NOTESDATA]/mail/sub/a.nsf" but not "[NOTESDATA]/mail2/a.nsf".
            if (uLength < strDbPath.GetLength() && StartsWith(strDbPath, strValue.Left(uLength - 1)))
                return TRUE;
            continue;
        }
        // Without a plus, a directory covers only the databases directly in it: "[NOTESDATA]/mail"
        // excludes "[NOTESDATA]/mail/a.nsf" but not "[NOTESDATA]/mail/sub/a.nsf".
        const int nSlash = strDbPath.ReverseFind(CVH_UT_String("/"));
        if (nSlash > 0 && strDbPath.Left(static_cast<UINT>(nSlash)) == strValue)
            return TRUE;
    }
    return FALSE;
}

// A file record wins over directory records, which are tried from the database's own directory
// upwards. The caller's string is itself changed to forward slashes and lower case.
MEMHANDLE CVH_CM_LocalCache::GetConfigByDbPath(CVH_UT_String* pstrPath) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::GetConfigByDbPath");
    if (pstrPath == nullptr || pstrPath->IsEmpty())
        return NULLHANDLE; // would be taken for the data directory itself
    pstrPath->ToForwardSlashes();
    pstrPath->MakeLower();
    const CVH_UT_String strFull = kPlaceholder + "/" + *pstrPath;
    // The prefix guarantees a slash, so nSlash cannot be negative; "a.nsf" gives directory
    // "[NOTESDATA]" and name "a.nsf".
    const int nSlash = strFull.ReverseFind(CVH_UT_String("/"));
    const CVH_UT_String strDirectory = strFull.Left(static_cast<UINT>(nSlash));
    const CVH_UT_String strName = Tail(strFull, static_cast<UINT>(nSlash) + 1);

    CVH_CM_LocConfig* pConfig = nullptr;
    for (auto it = m_Files.begin(); it != m_Files.end() && pConfig == nullptr; ++it) {
        if ((*it)->strPath == strDirectory && (*it)->strFileName == strName) {
            pConfig = (*it)->pConfig;
            // Moving the hit to the front shortens the next search for it. The iterator stays
            // valid, and the loop ends because pConfig is set.
            m_Files.splice(m_Files.begin(), m_Files, it);
        }
    }
    CVH_UT_String strLevel = strDirectory;
    // For "mail/sub/a.nsf" the levels are "[NOTESDATA]/mail/sub", "[NOTESDATA]/mail" and
    // "[NOTESDATA]". Above level 0 a record counts only if it includes subdirectories.
    for (DWORD dwLevel = 0; pConfig == nullptr; ++dwLevel) {
        for (auto it = m_Dirs.begin(); it != m_Dirs.end(); ++it) {
            const CVH_CM_IncludeDir& dir = **it;
            if (dir.strPath != strLevel)
                continue;
            CVH_CM_Item* pExclude = nullptr;
            // An exclusion rules out this record alone; others on the same level or further up can
            // still supply the configuration.
            if (dir.pConfig->GetItem(CVH_UT_String("DatabaseNamesToExclude"), &pExclude) == NOERROR &&
                IsPathExcluded(strFull, strLevel, pExclude))
                continue;
            if (dwLevel == 0 || dir.dwSubdirectories) {
                pConfig = dir.pConfig;
                m_Dirs.splice(m_Dirs.begin(), m_Dirs, it);
                break;
            }
        }
        const int nUp = strLevel.ReverseFind(CVH_UT_String("/"));
        if (pConfig != nullptr || nUp < 0)
            break;
        strLevel = strLevel.Left(static_cast<UINT>(nUp));
    }
    if (pConfig == nullptr)
        return NULLHANDLE;
    if (pConfig->GetBlockHandle() != NULLHANDLE)
        return HandOutServed(pConfig); // keeps its place in the served list
    // The key finds the map's entry, and the address comparison makes sure it is the very one the
    // record points to before ServeUnserved gets the iterator.
    auto it = m_Unserved.find(CVH_CM_ConfigKey{pConfig->GetNoteID(), pConfig->GetKind()});
    return it != m_Unserved.end() && it->second.get() == pConfig ? ServeUnserved(it) : NULLHANDLE;
}

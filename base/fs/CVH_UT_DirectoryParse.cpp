// The walker's lists: the first list marked in the tree in path order, the second checked against
// it, every unusable entry reported as a row of the caller's error table.
#include "CVH_UT_DirectoryParse.h"

#include <algorithm>
#include <new>
#include <utility>
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Session.h"
#include "notesrt/addin.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

// Lists may hold null pointers; such an entry is treated as an empty text.
CVH_UT_String Text(const CVH_UT_String* pstr) {
    return pstr ? *pstr : CVH_UT_String();
}

// The null check is needed because a std::string cannot be built from a null pointer.
std::string Lmbcs(CVH_UT_String str) {
    const char* psz = str.GetLMBCS();
    return psz ? psz : "";
}

BOOL EndsWithLinkExtension(const CVH_UT_String& strPath) {
    // Looks at the name only; BuildLists asks after it has found that the entry exists and is not
    // a directory.
    CVH_UT_String strStripped = CVH_UT_Directory::StripTrailingSeparators(strPath);
    if (strStripped.GetLength() < 4)
        return FALSE;
    CVH_UT_String strEnd = strStripped.Right(4);
    strEnd.MakeUpper();
    return strEnd == ".DIR";
}

// Writes rows at the caller's count and raises it.
class ErrorRows {
  public:
    // Keeps the caller's pointers and does not reset the count, so rows are appended to what is
    // already there and the caller must set the count beforehand.
    ErrorRows(INCEXC_ERROR* pTable, WORD* pwCount) : m_pTable(pTable), m_pwCount(pwCount) {}
    // FALSE means the row did not fit; the count is then unchanged and the earlier rows stay
    // valid.
    BOOL Add(DWORD dwList, WORD wEntry, WORD wCode) {
        // SetTableEntry takes the code before the entry, the reverse of this method. Both are
        // WORDs, so the compiler would not notice a swap.
        if (!CVH_UT_DirectoryParse::SetTableEntry(m_pTable, *m_pwCount, dwList, wCode, wEntry))
            return FALSE;
        ++*m_pwCount;
        return TRUE;
    }

  private:
    INCEXC_ERROR* m_pTable;
    WORD* m_pwCount;
};

// One entry of the first list in marking order. The text stays as configured, because the last
// pass of BuildLists compares it with the second list.
struct WorkEntry {
    CVH_UT_String strText; // the entry's own text
    WORD wPosition;        // of the first entry that resolves to the same path
};

} // namespace

CVH_UT_DirectoryParse::CVH_UT_DirectoryParse(CVH_UT_MsgString* pMessages)
    : m_wEntryCount(0), m_pMessages(pMessages), m_pTree(new (std::nothrow) CVH_UT_DirTree) {
    // Without memory for the tree the object still exists: BuildLists then returns
    // VHERR_MISSING_ARGUMENT, ResolvePath skips the coverage check and ExcludeProductDatabases
    // does nothing.
    if (!m_pTree && m_pMessages != nullptr)
        LogLine(CVH_UT_String("Vorholt Domino: ") + m_pMessages->GetMessage(VHERR_QUEUE_ALLOC));
}

CVH_UT_DirectoryParse::~CVH_UT_DirectoryParse() {
    FreeEntries();
}

BOOL CVH_UT_DirectoryParse::SetTableEntry(INCEXC_ERROR* pTable, WORD wRow, DWORD dwList, WORD wCode,
                                          WORD wEntry) {
    // Valid rows run from 0 to INCEXC_MAX_ROWS - 1.
    if (pTable == nullptr || wRow >= INCEXC_MAX_ROWS)
        return FALSE;
    pTable[wRow] = INCEXC_ERROR{dwList, wEntry, wCode};
    return TRUE;
}

// Converts both sides to forward slashes on copies, so "a\b" matches "a/b" and the list itself is
// not changed.
BOOL CVH_UT_DirectoryParse::IsInList(const std::vector<CVH_UT_String*>& list, const CVH_UT_String& strPath,
                                     BOOL bCaseSensitive) {
    CVH_UT_String strWanted(strPath);
    strWanted.ToForwardSlashes();
    for (const CVH_UT_String* pEntry : list) {
        CVH_UT_String strEntry = Text(pEntry);
        strEntry.ToForwardSlashes();
        if (strEntry.Equals(strWanted, bCaseSensitive))
            return TRUE;
    }
    return FALSE;
}

// Returns the new count, which is one more than the index: the first entry gives 1 and is fetched
// with GetEntry(0). 0xFFFF stands for a full list and for no memory alike, and the count is then
// unchanged.
WORD CVH_UT_DirectoryParse::AddEntry(WORD wFirst, WORD wSecond) {
    if (m_wEntryCount >= DIRPARSE_MAX_ENTRIES)
        return 0xFFFF;
    m_Entries[m_wEntryCount].reset(new (std::nothrow) DIRPARSE_ENTRY{wFirst, wSecond});
    if (!m_Entries[m_wEntryCount])
        return 0xFFFF;
    return ++m_wEntryCount;
}

// The entry still belongs to this object, and the pointer is valid only until FreeEntries.
DIRPARSE_ENTRY* CVH_UT_DirectoryParse::GetEntry(WORD wIndex) {
    return wIndex < m_wEntryCount ? m_Entries[wIndex].get() : nullptr;
}

void CVH_UT_DirectoryParse::FreeEntries() {
    for (auto& entry : m_Entries)
        entry.reset();
    m_wEntryCount = 0;
}

// Works in three passes: marks the first list in the tree, checks the second list against those
// marks, then compares the raw texts of both. A full table ends the call at once with
// VHERR_INCEXC_TABLE_FULL; rows and marks made so far remain.
STATUS CVH_UT_DirectoryParse::BuildLists(const std::vector<CVH_UT_String*>& first,
                                         const std::vector<CVH_UT_String*>& second,
                                         INCEXC_ERROR table[INCEXC_MAX_ROWS], WORD* pwRowCount) {
    if (m_pTree == nullptr || table == nullptr || pwRowCount == nullptr)
        return VHERR_MISSING_ARGUMENT;
    ErrorRows rows(table, pwRowCount);

    // Sorted by the path each entry stands for, so that a directory comes before what lies below it.
    std::vector<std::pair<std::string, WORD>> keys;
    for (size_t i = 0; i < first.size(); ++i) {
        CVH_UT_String strCopy = Text(first[i]);
        FormatDirectoryString(&strCopy, TRUE);
        CVH_UT_String strResolved;
        // Only a path that exists after following links replaces the key; otherwise the entry is
        // sorted by its normalised text.
        if (ResolvePath(strCopy, &strResolved, FALSE) == RESOLVE_EXISTS)
            strCopy = strResolved;
        keys.emplace_back(Lmbcs(strCopy), static_cast<WORD>(i));
    }
    // Sorts a copy, because the lookup below needs the keys in list order to find the first entry
    // with a given path.
    std::vector<std::pair<std::string, WORD>> sorted = keys;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<WorkEntry> work;
    for (const auto& key : sorted) {
        // Entries with the same key all take the text and position of the first one. For "D:\b",
        // "D:\a", "D:\b", none of them linked elsewhere, the order is a, b, b and the positions
        // are 1, 0, 0.
        for (const auto& candidate : keys) {
            if (candidate.first == key.first) {
                work.push_back(WorkEntry{Text(first[candidate.second]), candidate.second});
                break;
            }
        }
    }

    for (const WorkEntry& entry : work) {
        CVH_UT_String strPath = entry.strText;
        BOOL bHadPlus = FormatDirectoryString(&strPath, TRUE);
        CVH_UT_String strMarked;
        DWORD dwKind = DIRTREE_KIND_DIRECTORY;
        BOOL bFollowable = FALSE; // a directory, or reached through a link
        struct stat st;
        // An entry that exists as written is a directory, a link file or a database; any other
        // file gets a "not found" row.
        if (Stat(strPath, &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                strMarked = strPath;
                bFollowable = TRUE;
            } else if (EndsWithLinkExtension(strPath)) {
                // A link file without a usable target is skipped without a row in the table.
                if (ReadLinkFile(strPath, &strMarked) != 0)
                    continue;
                bFollowable = TRUE;
            } else if (IsNotesDatabase(strPath)) {
                strMarked = strPath;
                dwKind = DIRTREE_KIND_DATABASE;
            } else {
                if (!rows.Add(INCEXC_LIST_FIRST, entry.wPosition, INCEXC_PATH_NOT_FOUND))
                    return VHERR_INCEXC_TABLE_FULL;
                continue;
            }
        } else {
            // Nothing exists under the written path, but a link file may replace one of its
            // components.
            int iResult = ResolvePath(strPath, &strMarked, FALSE);
            if (iResult == RESOLVE_BAD_LINK)
                continue;
            if (iResult != RESOLVE_EXISTS) {
                if (!rows.Add(INCEXC_LIST_FIRST, entry.wPosition, INCEXC_PATH_NOT_FOUND))
                    return VHERR_INCEXC_TABLE_FULL;
                continue;
            }
            // The kind comes from the name of the resolved path, so a link to a directory with a
            // database below it gives a database.
            dwKind = IsNotesDatabase(strMarked) ? DIRTREE_KIND_DATABASE : DIRTREE_KIND_DIRECTORY;
            bFollowable = TRUE;
        }

        m_pTree->SetSubdirectories(bHadPlus ? 1 : 0);
        m_pTree->MarkPath(strMarked, dwKind);
        // Read right after the mark it belongs to, since ScanForLinks below makes further marks in
        // the same tree.
        DWORD dwResult = m_pTree->GetResult();
        if (dwResult == DIRTREE_RESULT_DIR_MARKED) {
            if (!rows.Add(INCEXC_LIST_FIRST, entry.wPosition, INCEXC_DIRECTORY_MARKED))
                return VHERR_INCEXC_TABLE_FULL;
        } else if (dwResult == DIRTREE_RESULT_INCLUDED || dwResult == DIRTREE_RESULT_BELOW_DATABASE) {
            if (!rows.Add(INCEXC_LIST_FIRST, entry.wPosition, INCEXC_ALREADY_INCLUDED))
                return VHERR_INCEXC_TABLE_FULL;
        } else if (bFollowable && bHadPlus) {
            // Reached only by an entry with a plus that the tree did not report as already marked
            // or included. Its whole directory tree is searched and unusable link files are
            // logged.
            ScanForLinks(strMarked.GetNative(), TRUE, TRUE, nullptr);
        }
    }

    // Runs after all entries of the first list are marked, as it asks the tree what they cover.
    for (size_t i = 0; i < second.size(); ++i) {
        WORD wPosition = static_cast<WORD>(i);
        CVH_UT_String strPath = Text(second[i]);
        BOOL bHadPlus = FormatDirectoryString(&strPath, TRUE);
        struct stat st;
        if (Stat(strPath, &st) == 0) {
            if (!m_pTree->IsCovered(strPath,
                                    S_ISDIR(st.st_mode) ? DIRTREE_KIND_DIRECTORY : DIRTREE_KIND_DATABASE)) {
                if (!rows.Add(INCEXC_LIST_SECOND, wPosition, INCEXC_NOT_INCLUDED))
                    return VHERR_INCEXC_TABLE_FULL;
            } else {
                // A covered entry has its own link files followed as well; the plus decides
                // whether subdirectories are searched, and unusable links are not logged.
                ScanForLinks(strPath.GetNative(), bHadPlus, FALSE, nullptr);
            }
            continue;
        }
        int iResult = ResolvePath(strPath, nullptr, TRUE);
        // A path that resolves and is covered gives 0 and so no row; a bad link is left out of the
        // table in the same way.
        WORD wCode = iResult == RESOLVE_NOT_COVERED ? INCEXC_NOT_INCLUDED
                     : iResult == RESOLVE_MISSING   ? INCEXC_PATH_NOT_FOUND
                                                    : 0;
        if (wCode != 0 && !rows.Add(INCEXC_LIST_SECOND, wPosition, wCode))
            return VHERR_INCEXC_TABLE_FULL;
    }

    // Compares the texts as configured, before any normalising: "[NOTESDATA]\mail" does not match
    // the same directory written out in full. Such a row comes in addition to one from the pass
    // above.
    for (size_t i = 0; i < second.size(); ++i) {
        CVH_UT_String strSecond = Text(second[i]);
        for (const WorkEntry& entry : work) {
            if (strSecond == entry.strText &&
                !rows.Add(INCEXC_LIST_SECOND, static_cast<WORD>(i), INCEXC_SAME_AS_FIRST))
                return VHERR_INCEXC_TABLE_FULL;
        }
    }
    return NOERROR;
}

void CVH_UT_DirectoryParse::ExcludeProductDatabases() {
    if (m_pTree == nullptr)
        return;
    // Filled once and kept for the life of the program, so the names returned by TxSettingName
    // have to stay valid that long.
    static const char* const kVariables[] = {
        TxSettingName(TxSetting::VHX_CONFIGDB),     TxSettingName(TxSetting::VHX_LOGDB),
        TxSettingName(TxSetting::VHX_QUARANTINEDB), TxSettingName(TxSetting::VHX_UPDATEDB),
        TxSettingName(TxSetting::VHX_HELPDB),       TxSettingName(TxSetting::ZBX_CONFIGDB),
        TxSettingName(TxSetting::ZBX_REPOSITORY),
    };
    CVH_UT_String strDirectory;
    try {
        // Without a configured directory nothing is marked. The test also ensures that GetAt(0)
        // below has a character to read.
        if (!CVH_UT_Settings::Text(TxSetting::DBDIRECTORY, &strDirectory) || strDirectory.IsEmpty())
            return;
        strDirectory.ToForwardSlashes();
        // A directory below the data directory is written relative to it.
        BOOL bAbsolute =
            strDirectory.GetAt(0) == u'/' || (strDirectory.GetLength() >= 2 && strDirectory.GetAt(1) == u':');
        // With the data directory C:\notes\data, a setting of "av" becomes "C:/notes/data/av", and
        // the step below adds the closing slash.
        if (!bAbsolute) {
            CVH_UT_String strData = CVH_UT_Session::GetNotesDataDirectory();
            strData.ToForwardSlashes();
            strDirectory =
                (strData.GetLength() > 0 && strData.GetAt(strData.GetLength() - 1) == u'/' ? strData
                                                                                           : strData + "/") +
                strDirectory;
        }
        if (strDirectory.GetAt(strDirectory.GetLength() - 1) != u'/')
            strDirectory += CVH_UT_String("/");
        for (const char* pszVariable : kVariables) {
            CVH_UT_String strFile;
            // A variable that is not set is skipped, and the remaining databases are still marked.
            if (!CVH_UT_Session::GetEnvironmentString(CVH_UT_String(pszVariable), &strFile) ||
                strFile.IsEmpty())
                continue;
            // Marked by name without asking whether the file exists.
            m_pTree->MarkPath(strDirectory + strFile, DIRTREE_KIND_DATABASE);
        }
    } catch (...) {
        // A notes.ini that cannot be read leaves the product databases unmarked.
    }
}

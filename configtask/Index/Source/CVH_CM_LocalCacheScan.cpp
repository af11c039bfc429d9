// Adding on-access and on-demand documents: their include and exclude lists filtered for this server
// and checked, the include records of the on-access documents with their precedence and conflicts,
// and the errors written back into the document.
#include <algorithm>
#include "configtask/Index/Include/CVH_CM_LocalCache.h"
#include "base/fs/CVH_UT_DirectoryParse.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/store/CVH_UT_Item.h"
#include "base/store/CVH_UT_Note.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

namespace {

// The pointers lead into the caller's vector, so they hold only while that vector lives and isn't
// resized.
std::vector<CVH_UT_String*> Pointers(std::vector<CVH_UT_String>& texts) {
    std::vector<CVH_UT_String*> pointers;
    for (CVH_UT_String& text : texts)
        pointers.push_back(&text);
    return pointers;
}

} // namespace

// Works in a fixed order: read the lists, filter them for this server, check them, index the
// entry, make the records, and write the errors back last. *pdwSchedule starts at 1 and drops to 0
// when no include entry is kept or a mail document is another server's; after a failure it may
// still be 1, so the status has to be tested first.
STATUS CVH_CM_LocalCache::AddScanConfig(NOTEID NoteID, CVH_UT_Note* pNote, const CVH_UT_String* pstrForm,
                                        DWORD* pdwSchedule) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::AddScanConfig");
    *pdwSchedule = 1;
    // Any form other than "OASConfig" is handled as an on-demand document.
    const BOOL bOnAccess = *pstrForm == "OASConfig";
    const char* pszInclude = bOnAccess ? "OA_DatabaseNames" : "OD_DatabaseNames";
    const char* pszExclude = bOnAccess ? "OA_DatabaseNamesToExclude" : "OD_DatabaseNamesToExclude";
    try {
        ConfigPtr pEntry;
        if (STATUS status = MakeEntry(pNote, CM_KIND_ANTIVIRUS, m_dwOutbreakFlag, &pEntry); status != NOERROR)
            return status;
        CVH_UT_Item include;
        if (bOnAccess) {
            CVH_UT_String strFlag;
            ReadText(pNote, "OA_DefaultDocFlag", &strFlag);
            if (strFlag == "2") { // the document for a server's mail
                if (STATUS status = pNote->GetItem(CVH_UT_String(pszInclude), include, VH_ITEMS_ANY)) {
                    ReportMissingItem(pszInclude);
                    return status;
                }
                // For this kind of document the include item is tested as a server name, not as a
                // list of paths. The entry is indexed whether or not the name is ours, but
                // m_MailNoteID changes only if it is. No include records are made and no error
                // items written.
                BOOL bOurs = FALSE;
                if (STATUS status = m_Server.Denotes(include.GetText(VH_ITEM_ALL_ENTRIES), &bOurs))
                    return status;
                if (bOurs)
                    m_MailNoteID = NoteID;
                else
                    *pdwSchedule = 0;
                PutUnserved(std::move(pEntry));
                return NOERROR;
            }
        }
        if (STATUS status = pNote->GetItem(CVH_UT_String(pszInclude), include, VH_ITEMS_ANY);
            status != NOERROR) {
            ReportMissingItem(pszInclude);
            return status;
        }
        // kept, includePositions and allServers run in parallel. The positions lead from an index
        // in the filtered list back to the entry's number in the document, which is what the error
        // items show. allServers is filled for on-access documents only, since no others get
        // records.
        std::vector<CVH_UT_String> kept, excluded;
        std::vector<WORD> includePositions, excludePositions;
        std::vector<DWORD> allServers;
        if (STATUS status = FilterIncExc(include, pEntry.get(), &kept, &includePositions,
                                         bOnAccess ? &allServers : nullptr))
            return status;
        CVH_UT_Item exclude;
        // The exclude list is optional: if the item can't be read, excluded stays empty and the
        // work goes on, whereas a missing include list ends it.
        if (pNote->GetItem(CVH_UT_String(pszExclude), exclude, VH_ITEMS_ANY) == NOERROR) {
            if (STATUS status = FilterIncExc(exclude, pEntry.get(), &excluded, &excludePositions, nullptr))
                return status;
        }

        CVH_UT_DirectoryParse parse(m_pMessages);
        INCEXC_ERROR table[INCEXC_MAX_ROWS] = {};
        WORD wRows = 0;
        // On failure the entry has not been indexed yet, so it is destroyed with pEntry and the
        // index is unchanged.
        if (STATUS status = parse.BuildLists(Pointers(kept), Pointers(excluded), table, &wRows)) {
            ConsoleLine(FormatMessage(VHMSG_CM_INDEX_FAILED,
                                      CVH_UT_String(bOnAccess ? "OA_DOC_INC_EXC" : "OD_DOC_INC_EXC")));
            return status;
        }
        CVH_CM_IncExcError errors[CM_MAX_INCEXC_ERRORS];
        // dwList becomes 1 for the include list and 0 for the exclude list. wEntry still counts
        // within the filtered list here.
        for (WORD i = 0; i < wRows; ++i)
            errors[i] = CVH_CM_IncExcError{table[i].dwList == INCEXC_LIST_FIRST ? 1u : 0u, table[i].wEntry,
                                           table[i].wCode};

        // The plain pointer is taken before the move because the include records need it
        // afterwards. The entry object stays where it is when its owning pointer moves between the
        // unserved map and the served list.
        CVH_CM_LocConfig* pConfig = pEntry.get();
        // A document already indexed under this key (a rebuild adding one without records again)
        // keeps its entry; the new one makes no records and writes nothing.
        if (!PutUnserved(std::move(pEntry)))
            return NOERROR;
        // A refused exclude entry (a database not created yet, one outside the includes) is
        // written back but keeps the includes' records: it must not take every other database out.
        const BOOL bIncludeErrors = std::any_of(
            errors, errors + wRows, [](const CVH_CM_IncExcError& error) { return error.dwList != 0; });
        if (kept.empty())
            *pdwSchedule = 0;
        else if (bOnAccess && !bIncludeErrors)
            MakeIncludeRecords(pConfig, kept, allServers, errors, &wRows);
        // Comes last because MakeIncludeRecords may have added conflicts to errors and raised
        // wRows. It also runs with no errors at all, so that error items left from an earlier pass
        // can go.
        return PopulateErrorFields(pNote, errors, wRows, includePositions, excludePositions);
    } catch (const CVH_UT_Exception& e) {
        return e.GetStatus();
    }
}

// Turns each kept entry into a file or directory record and appends conflicts to the caller's
// error table. Earlier records win, so the order in which documents are added decides which
// configuration holds a path.
void CVH_CM_LocalCache::MakeIncludeRecords(CVH_CM_LocConfig* pConfig, const std::vector<CVH_UT_String>& kept,
                                           const std::vector<DWORD>& allServers, CVH_CM_IncExcError* pErrors,
                                           WORD* pwErrors) {
    for (size_t i = 0; i < kept.size(); ++i) {
        CVH_UT_String strPath, strName;
        DWORD dwSubdirectories = 0, dwKeep = 0;
        ParseIncExcEntry(kept[i], &strPath, &strName, &dwSubdirectories);
        const DWORD dwAll = i < allServers.size() ? allServers[i] : 0;
        const BOOL bFile = !strName.IsEmpty();
        const BOOL bConflict = bFile ? CheckIncludeFile(strPath, strName, dwAll, &dwKeep)
                                     : CheckIncludeDir(strPath, dwAll, &dwKeep);
        // An all-servers entry that gives way to this server's own is dropped silently; it is not
        // an error.
        if (!dwKeep)
            continue;
        if (bConflict) {
            // A full table only loses the error row; the conflicting entry is still not taken.
            if (*pwErrors < CM_MAX_INCEXC_ERRORS)
                pErrors[(*pwErrors)++] =
                    CVH_CM_IncExcError{1, static_cast<WORD>(i), CM_INCEXC_ALREADY_COVERED};
            // A file conflict ends the document's remaining entries, while a directory conflict
            // skips just the one entry.
            if (bFile)
                break;
            continue;
        }
        if (bFile)
            m_Files.push_back(
                std::make_unique<CVH_CM_IncludeFile>(CVH_CM_IncludeFile{strPath, strName, pConfig, dwAll}));
        else
            m_Dirs.push_back(std::make_unique<CVH_CM_IncludeDir>(
                CVH_CM_IncludeDir{strPath, dwSubdirectories, pConfig, dwAll}));
    }
}

void CVH_CM_LocalCache::PurgeAllServerDirs() {
    m_Dirs.remove_if([](const auto& pDir) { return pDir->dwAllServers != 0; });
}

void CVH_CM_LocalCache::PurgeAllServerFiles() {
    m_Files.remove_if([](const auto& pFile) { return pFile->dwAllServers != 0; });
}

// Returns TRUE for a conflict; *pdwKeep set to 0 means the entry is to be dropped without one. An
// entry for this server first purges the all-servers records of both lists, so it can conflict
// only with another of this server's. Only the path is compared, so "[NOTESDATA]/mail" conflicts
// with an earlier "[NOTESDATA]/mail/+".
BOOL CVH_CM_LocalCache::CheckIncludeDir(const CVH_UT_String& strPath, DWORD dwAllServers, DWORD* pdwKeep) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::CheckIncludeDir");
    if (!dwAllServers) {
        PurgeAllServerDirs();
        PurgeAllServerFiles();
    }
    *pdwKeep = 1;
    for (const auto& pDir : m_Dirs) {
        if (dwAllServers && !pDir->dwAllServers) {
            *pdwKeep = 0;
            return FALSE;
        }
        if (pDir->strPath == strPath)
            return TRUE;
    }
    return FALSE;
}

// Follows the rules of CheckIncludeDir, but looks in m_Files and needs both path and file name to
// match. An all-servers file entry thus gives way to this server's file records, not to its
// directory records.
BOOL CVH_CM_LocalCache::CheckIncludeFile(const CVH_UT_String& strPath, const CVH_UT_String& strName,
                                         DWORD dwAllServers, DWORD* pdwKeep) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::CheckIncludeFile");
    if (!dwAllServers) {
        PurgeAllServerDirs();
        PurgeAllServerFiles();
    }
    *pdwKeep = 1;
    for (const auto& pFile : m_Files) {
        if (dwAllServers && !pFile->dwAllServers) {
            *pdwKeep = 0;
            return FALSE;
        }
        if (pFile->strPath == strPath && pFile->strFileName == strName)
            return TRUE;
    }
    return FALSE;
}

STATUS CVH_CM_LocalCache::PopulateErrorFields(CVH_UT_Note* pNote, const CVH_CM_IncExcError* pErrors,
                                              WORD wCount, const std::vector<WORD>& includePositions,
                                              const std::vector<WORD>& excludePositions) {
    CVH_UT_TraceScope trace(CVH_CM_LOCALCACHE, "CVH_CM_LocalCache::PopulateErrorFields");
    std::vector<CVH_UT_String> includes, excludes;
    // Called even when wCount is 0, since error items may have to be removed. The two vectors come
    // back with what was refused, and if both are empty the console stays quiet.
    if (STATUS status = CVH_CM_WriteListErrors(pNote, pErrors, wCount, includePositions, excludePositions,
                                               &includes, &excludes))
        return status;
    if (includes.empty() && excludes.empty())
        return NOERROR;
    CVH_UT_String strName;
    STATUS status = ReadText(pNote, "ConfigName", &strName);
    // A document without a ConfigName is still reported, with an empty name; any other read error
    // is returned.
    if (status != NOERROR && status != VHERR_ITEM_NOT_FOUND)
        return status;
    ConsoleLine(FormatMessage(VHMSG_CM_LIST_ERRORS, strName));
    if (!includes.empty())
        ConsoleLine(FormatMessage(VHMSG_CM_INCLUDE_ERRORS, static_cast<DWORD>(includes.size())));
    if (!excludes.empty())
        ConsoleLine(FormatMessage(VHMSG_CM_EXCLUDE_ERRORS, static_cast<DWORD>(excludes.size())));
    ConsoleLine(CVH_UT_String());
    return NOERROR;
}

// Unpacking every file of an archive into the archive's own directory, without its directories.
#include "CVH_UT_ArchiveLib.h"

#include <cstring>

#include "base/diag/vhDebug.h"
#include "winrt/fileapi.h"
#include "codes/VH_Codes.h"

// Walks an archive and writes its files under their bare names beside the archive. Once the
// archive is open, a zip goes to ExtractZipMembers, while other types are taken entry by entry
// through ExtractEntry, which gets the name from FlatName and makes room with ClearTarget. Each
// file written adds its name to the caller's list, so after a failure the list still names what
// was unpacked. The libraries have to be loaded first, and both routes close the context.
STATUS CVH_UT_ArchiveLib::ExtractAll(const CVH_UT_String& strArchive, CVH_UT_String* pstrFiles) {
    if (pstrFiles == nullptr || !IsLoaded())
        return VHMSG_AU_ARCHIVE_UNREADABLE;
    CVH_UT_String strTargetDirectory(strArchive);
    strTargetDirectory.ToForwardSlashes();
    int nSlash = strTargetDirectory.ReverseFind("/");
    if (nSlash < 0)
        strTargetDirectory.Empty();
    else
        strTargetDirectory = strTargetDirectory.Left(static_cast<UINT>(nSlash) + 1);
    strTargetDirectory.ToBackslashes();
    pstrFiles->Empty();

    CVH_UT_String strNativeArchive(strArchive);
    const char* pszArchive = strNativeArchive.GetNative();
    if (m_pfnTxArcGetTypeInfo(pszArchive) != TXARC_TYPE_READABLE)
        return VHMSG_AU_ARCHIVE_UNREADABLE;
    TXARC_CONTEXT context;
    TXARC_ENTRY entry;
    std::memset(&context, 0, sizeof context);
    std::memset(&entry, 0, sizeof entry);
    if (m_pfnTxArcOpenArch(&context, &entry, pszArchive) == 0)
        return VHMSG_AU_ARCHIVE_UNREADABLE;

    if (IsZip(pszArchive)) {
        const STATUS status =
            ExtractZipMembers(&context, &entry, strNativeArchive, strTargetDirectory, pstrFiles);
        m_pfnTxArcCloseArch(&context);
        return status;
    }
    int nResult = m_pfnTxArcFindFirst(&context, &entry);
    // Starts as TRUE so that an archive without entries succeeds with an empty list.
    BOOL bExtracted = TRUE;
    while (nResult == TXARC_FOUND) {
        bExtracted = ExtractEntry(&context, &entry, strTargetDirectory, pstrFiles);
        if (!bExtracted)
            break;
        nResult = m_pfnTxArcFindNext(&context, &entry);
    }
    // After a refused entry nResult is still TXARC_FOUND, so nothing is traced twice: FlatName or
    // ExtractEntry has already reported it.
    if (nResult != TXARC_FOUND && nResult != TXARC_END)
        TraceWalkEnd(pszArchive, entry, nResult);
    m_pfnTxArcCloseArch(&context);
    return bExtracted && nResult == TXARC_END ? NOERROR : VHMSG_AU_ARCHIVE_UNREADABLE;
}

void CVH_UT_ArchiveLib::TraceWalkEnd(const char* pszArchive, const TXARC_ENTRY& entry, int nResult) {
    vhTrace(VHXUPDATE, DBG_ERROR,
            "CVH_UT_ArchiveLib::ExtractAll: %s: entry %u \"%s\" refused or unreadable (%d)", pszArchive,
            static_cast<unsigned>(entry.dwIndex), entry.pszName ? entry.pszName : "", nResult);
}

// "sub\x\a.dat" gives "a.dat". TRUE with an empty name means there is nothing to write, and
// callers skip the entry; FALSE ends the walk.
BOOL CVH_UT_ArchiveLib::FlatName(const TXARC_ENTRY& entry, CVH_UT_String* pstrFile) {
    CVH_UT_String strName(entry.pszName != nullptr ? entry.pszName : "");
    strName.ToForwardSlashes();
    pstrFile->Empty();
    if (strName.IsEmpty() || strName.GetAt(strName.GetLength() - 1) == L'/')
        return TRUE; // a directory: its files come flat
    int nSlash = strName.ReverseFind("/");
    *pstrFile = nSlash < 0 ? strName : strName.Mid(static_cast<UINT>(nSlash) + 1);
    // Whatever the archive library lets through, a file never lands outside the directory.
    if (*pstrFile == "." || *pstrFile == "..") {
        vhTrace(VHXUPDATE, DBG_ERROR, "CVH_UT_ArchiveLib::ExtractAll: entry \"%s\" refused", entry.pszName);
        return FALSE;
    }
    return TRUE;
}

// Returns no result: if the old file cannot be removed, it is left to the following write to fail.
void CVH_UT_ArchiveLib::ClearTarget(const CVH_UT_String& strTarget) {
    // A read-only file of that name is replaced too.  The attribute is cleared only when the delete
    // was refused, as a link (which the delete removes at once) would pass it on to its target.
    if (!DeleteFileW(strTarget) && GetLastError() == ERROR_ACCESS_DENIED) {
        SetFileAttributesW(strTarget, FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(strTarget);
    }
}

// Files from different directories can share a bare name: with x/a.dat and y/a.dat the later one
// replaces the earlier, and "a.dat/" is listed twice.
BOOL CVH_UT_ArchiveLib::ExtractEntry(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry,
                                     const CVH_UT_String& strTargetDirectory, CVH_UT_String* pstrFiles) {
    CVH_UT_String strFile;
    if (!FlatName(*pEntry, &strFile))
        return FALSE;
    if (strFile.IsEmpty())
        return TRUE;
    CVH_UT_String strTarget = strTargetDirectory + strFile;
    ClearTarget(strTarget);
    if (m_pfnTxArcExtract(pContext, pEntry, strTarget.GetNative()) == 0) {
        vhTrace(VHXUPDATE, DBG_ERROR, "CVH_UT_ArchiveLib::ExtractAll: cannot unpack \"%s\" to %s",
                pEntry->pszName, strTarget.GetNative());
        return FALSE;
    }
    // Clears attributes such as read-only that the unpacked file may have been given.
    SetFileAttributesW(strTarget, FILE_ATTRIBUTE_NORMAL);
    *pstrFiles += strFile + "/";
    return TRUE;
}

// The binding of the archive libraries of the auto-update task: txarchiv with txutil32 (and the
// file library Txkrnl32 they need) to unpack update packages, and the zip writer zipwright to
// write "dat-" signature packages.  All are loaded from notes.ini TALVEX_COMMON_PATH.
#pragma once
#include "notesrt/global.h"
#include "winrt/libloader.h"
#include "txarchiv.h"
#include "base/text/CVH_UT_String.h"

// zipwright: writes a new zip archive holding the files (native paths); 1 when written, else 0.
typedef int (*PFN_CREATEZIP)(const char* pszZipPath, int nFiles, const char** ppszFiles);

class CVH_UT_ArchiveLib {
  public:
    CVH_UT_ArchiveLib();
    ~CVH_UT_ArchiveLib();
    CVH_UT_ArchiveLib(const CVH_UT_ArchiveLib&) = delete;
    CVH_UT_ArchiveLib& operator=(const CVH_UT_ArchiveLib&) = delete;

    // 0, VHERR_NO_COMMON_PATH, VHMSG_AU_ARCHIVE_LIBRARIES or VHMSG_AU_ZIP_WRITER_LIBRARY; a
    // failed load leaves no library loaded.
    STATUS Load();
    // Frees txarchiv, txutil32, Txkrnl32 and zipwright, in this order.
    void Unload();

    // Unpacks every file of the archive into the archive's own directory, without the archive's
    // directories (sub/a.dat becomes a.dat), replacing files of the same name; the names unpacked go
    // into *pstrFiles, each followed by "/".  0 or VHMSG_AU_ARCHIVE_UNREADABLE (the files unpacked
    // before the failure stay).
    STATUS ExtractAll(const CVH_UT_String& strArchive, CVH_UT_String* pstrFiles);
    // Writes strDirectory + "dat-" + strVersion + ".zip" from the files of the list (each name
    // followed by "/", in strDirectory, which ends in a backslash); the package name goes into
    // *pstrPackageName.  0 or VHMSG_AU_PACKAGE_NOT_WRITTEN.
    STATUS CreateDatPackage(const CVH_UT_String& strDirectory, const CVH_UT_String& strVersion,
                            const CVH_UT_String& strFileList, CVH_UT_String* pstrPackageName);

  private:
    STATUS LoadArchiveLibraries(const CVH_UT_String& strDirectory);
    BOOL ResolveArchiveEntryPoints();
    void FreeArchiveLibraries();
    BOOL IsLoaded() const;
    BOOL ExtractEntry(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry, const CVH_UT_String& strTargetDirectory,
                      CVH_UT_String* pstrFiles);
    // A zip's members, unpacked on several threads with the result of one walk.
    STATUS ExtractZipMembers(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry, const CVH_UT_String& strArchive,
                             const CVH_UT_String& strTargetDirectory, CVH_UT_String* pstrFiles);
    static BOOL IsZip(const char* pszArchive);
    // The entry's name without its directories, empty for a directory; FALSE for one refused.
    static BOOL FlatName(const TXARC_ENTRY& entry, CVH_UT_String* pstrFile);
    static void ClearTarget(const CVH_UT_String& strTarget);
    static void TraceWalkEnd(const char* pszArchive, const TXARC_ENTRY& entry, int nResult);

    HMODULE m_hZipWright;
    PFN_CREATEZIP m_pfnCreateZIP;
    HMODULE m_hTxKrnl32;
    HMODULE m_hTxUtil32;
    HMODULE m_hTxArchiv;
    PFN_TXARCSETWORKSPACE m_pfnTxArcSetWorkSpace;
    PFN_TXARCGETTYPEINFO m_pfnTxArcGetTypeInfo;
    PFN_TXARCOPENARCH m_pfnTxArcOpenArch;
    PFN_TXARCCLOSEARCH m_pfnTxArcCloseArch;
    PFN_TXARCREPLACE m_pfnTxArcReplace;
    PFN_TXARCDELETE m_pfnTxArcDelete;
    PFN_TXARCEXTRACT2FILE m_pfnTxArcExtract2File;
    PFN_TXARCEXTRACT m_pfnTxArcExtract;
    PFN_TXARCFINDFIRST m_pfnTxArcFindFirst;
    PFN_TXARCFINDNEXT m_pfnTxArcFindNext;
};

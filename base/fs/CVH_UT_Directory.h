// File-system helpers of the groupware side: configured paths with "[NOTESDATA]" and "+", Notes
// database names, directory link files (".dir"), a small text reader and one file search at a time.
#pragma once
#include <sys/stat.h>
#include "base/diag/CVH_UT_Status.h"
#include "base/text/CVH_UT_String.h"
#include "winrt/fileapi.h"

#define VH_NOTESDATA_PLACEHOLDER "[NOTESDATA]"
#define VH_LINKFILE_EXTENSION ".dir"

// The caller's buffer of ReadLinkRecord.
struct LINKFILE_RECORD {
    char szFilePath[256];   // in: the link file, native code page, terminated
    char szFirstLine[256];  // out: its first line
    char szOtherLines[512]; // out: the further lines joined by ", "
    BYTE bFirstLineIsPath;  // set to 1 when the first line names an existing path; else left alone
};

class CVH_UT_Directory {
  public:
    CVH_UT_Directory();
    ~CVH_UT_Directory();
    CVH_UT_Directory(const CVH_UT_Directory&) = delete;
    CVH_UT_Directory& operator=(const CVH_UT_Directory&) = delete;

    static void GetCurrentDirectory(CVH_UT_String* pstrDirectory);
    static BOOL SetCurrentDirectory(CVH_UT_String strPath);
    // 0, or -1 with errno set.  Paths take either separator and match names without regard to
    // case; the record carries only the entry's kind and whether it may be written.
    static int Stat(CVH_UT_String strPath, struct stat* pStat);
    // Any existing entry, a file too.
    static BOOL DirectoryExists(CVH_UT_String strPath);
    // FALSE only when the path is known to be absent.
    static BOOL PathExists(CVH_UT_String strPath);
    static CVH_UT_String GetNotesDataDirectory();
    // Normalises a configured path in place (backslashes); TRUE when it ended with "+".
    static BOOL FormatDirectoryString(CVH_UT_String* pstrPath, BOOL bDropPlus);
    static BOOL IsNotesDatabase(CVH_UT_String strPath);
    static CVH_UT_String StripTrailingSeparators(CVH_UT_String strPath);
    static CVH_UT_String SplitPath(CVH_UT_String strPath, CVH_UT_String* pstrFileName);
    static BOOL DeleteFiles(CVH_UT_String* pstrDirectory, CVH_UT_String* pstrPattern, BOOL bRecurse);

    // The one file of this object (the run-time library's low-level calls).
    BOOL Open(CVH_UT_String& strName, int iFlags);
    int Read(void* pBuffer, unsigned uCount);
    long Seek(long lOffset, int iOrigin);
    BOOL Close();

    BOOL ReadLines(CVH_UT_String strFile, CVH_UT_String* pstrFirstLine, CVH_UT_String* pstrOtherLines);
    // TRUE when the directory of the path is missing and a link file names its replacement.
    BOOL ResolveLink(CVH_UT_String strPath, CVH_UT_String* pstrResolved);
    BOOL ReadLinkRecord(LINKFILE_RECORD* pRecord);

  private:
    int m_iFile;
};

class CVH_UT_FileFind {
  public:
    CVH_UT_FileFind();
    virtual ~CVH_UT_FileFind();
    CVH_UT_FileFind(const CVH_UT_FileFind&) = delete;
    CVH_UT_FileFind& operator=(const CVH_UT_FileFind&) = delete;

    // 0, VHERR_MISSING_ARGUMENT, VHERR_QUEUE_ALLOC (no memory), VHERR_FIND_NOT_IMPLEMENTED or
    // VHERR_FIND_FAILED ("no match" included).
    STATUS FindFirst(const CVH_UT_String& strPattern);
    BOOL FindNext();
    void GetFileName(CVH_UT_String* pstrName) const;
    void GetShortName(CVH_UT_String* pstrName) const;
    DWORD GetAttributes() const;
    BOOL IsDirectory() const;
    BOOL IsDotDirectory() const;
    // The size, saturated at 0xFFFFFFFF for files of 4 GiB and more.
    DWORD GetSize() const;
    void Close();

  private:
    void Reset();

    BOOL m_bSearchOpen;
    HANDLE m_hSearch;
    WIN32_FIND_DATAW* m_pFindData;
};

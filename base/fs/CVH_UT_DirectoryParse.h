// The data-directory walker: turns a configured list of databases and directories ("[NOTESDATA]",
// "+", directory link files) into places of an include/exclude tree and checks a second list.
#pragma once
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>
#include "CVH_UT_DirTree.h"
#include "CVH_UT_Directory.h"

class CVH_UT_MsgString;

#define INCEXC_MAX_ROWS 100
#define INCEXC_LIST_FIRST 1
#define INCEXC_LIST_SECOND 0

// Codes of the error table.
#define INCEXC_PATH_NOT_FOUND 1   // missing, not even through links; or neither database nor link
#define INCEXC_ALREADY_INCLUDED 2 // below a directory with its subdirectories, or below a database
#define INCEXC_NOT_INCLUDED 3     // a second-list place outside the first list's set
#define INCEXC_SAME_AS_FIRST 4    // a second-list entry written exactly like a first-list entry
#define INCEXC_DIRECTORY_MARKED 6 // a database whose own directory is already in the set

// Results of ResolvePath.
#define RESOLVE_COVERED 1
#define RESOLVE_NOT_COVERED 2
#define RESOLVE_MISSING 3
#define RESOLVE_BAD_LINK 4
#define RESOLVE_EXISTS 5

#define DIRPARSE_MAX_ENTRIES 50

struct INCEXC_ERROR {
    DWORD dwList; // INCEXC_LIST_FIRST or INCEXC_LIST_SECOND
    WORD wEntry;  // position of the entry in its list
    WORD wCode;
};

struct DIRPARSE_ENTRY {
    WORD wFirst;
    WORD wSecond;
};

class CVH_UT_DirectoryParse : public CVH_UT_Directory {
  public:
    // pMessages is not owned and may be null (then no console line is written).
    explicit CVH_UT_DirectoryParse(CVH_UT_MsgString* pMessages);
    virtual ~CVH_UT_DirectoryParse();

    // NOERROR, or VHERR_INCEXC_TABLE_FULL when a row had to be written into a full table.
    STATUS BuildLists(const std::vector<CVH_UT_String*>& first, const std::vector<CVH_UT_String*>& second,
                      INCEXC_ERROR table[INCEXC_MAX_ROWS], WORD* pwRowCount);
    // RESOLVE_* ; *pstrResolved (backslashes) holds the path followed through links.
    int ResolvePath(CVH_UT_String strPath, CVH_UT_String* pstrResolved, BOOL bCheckCoverage);
    // Marks the target of every usable link file in the directory (and below it with bRecurse).
    // Each directory is searched once, by its real path, so directories that lead back up end.
    STATUS ScanForLinks(const char* pszDirectory, BOOL bRecurse, BOOL bReport, DWORD* pdwSearched);
    // 0 when *pstrTarget holds a usable target directory (backslashes), 1 otherwise.
    int ReadLinkFile(CVH_UT_String strLinkFile, CVH_UT_String* pstrTarget);
    void ExcludeProductDatabases();

    static BOOL SetTableEntry(INCEXC_ERROR* pTable, WORD wRow, DWORD dwList, WORD wCode, WORD wEntry);
    static BOOL IsInList(const std::vector<CVH_UT_String*>& list, const CVH_UT_String& strPath,
                         BOOL bCaseSensitive);

    WORD AddEntry(WORD wFirst, WORD wSecond);
    DIRPARSE_ENTRY* GetEntry(WORD wIndex);
    void FreeEntries();

    // Null when it could not be created.
    CVH_UT_DirTree* GetTree() { return m_pTree.get(); }

  private:
    void ScanDirectory(const CVH_UT_String& strDirectory, BOOL bRecurse, BOOL bReport,
                       std::unordered_set<std::string>& visited);
    void LogLine(const CVH_UT_String& strLine);

    std::unique_ptr<DIRPARSE_ENTRY> m_Entries[DIRPARSE_MAX_ENTRIES];
    WORD m_wEntryCount;
    CVH_UT_MsgString* m_pMessages;
    std::unique_ptr<CVH_UT_DirTree> m_pTree;
};

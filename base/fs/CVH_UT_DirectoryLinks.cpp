// How the walker follows directory link files: reading one, resolving a path through them, and
// marking the targets of the link files found in a directory tree.
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include "CVH_UT_DirectoryParse.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Session.h"
#include "notesrt/addin.h"
#include "winrt/io.h"
#include "codes/VH_Codes.h"

namespace {

// Knows forward slashes only, so callers convert the text first.
BOOL EndsWithSlash(const CVH_UT_String& str) {
    return !str.IsEmpty() && str.GetAt(str.GetLength() - 1) == u'/';
}

BOOL IsDriveLetter(WCHAR ch) {
    return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z');
}

BOOL IsDirectoryPath(const CVH_UT_String& strPath) {
    struct stat st;
    // The && keeps st from being read unless Stat has filled it.
    return CVH_UT_Directory::Stat(strPath, &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory's real path (links and case resolved), or its text when it cannot be opened.
std::string RealPathKey(const CVH_UT_String& strDirectory) {
    // An open descriptor is used because /proc/self/fd shows where it really leads; two spellings
    // of one directory then give the same key.
    int fd = _wopen(strDirectory.GetWide(), _O_RDONLY | _O_BINARY);
    if (fd >= 0) {
        char szLink[64];
        std::snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", fd);
        char szReal[4096];
        // readlink does not terminate its result, so one byte is held back for the zero stored
        // below.
        ssize_t n = readlink(szLink, szReal, sizeof szReal - 1);
        // Closed before the result is examined, so the descriptor is released on both outcomes.
        _close(fd);
        if (n > 0) {
            szReal[n] = 0;
            return szReal;
        }
    }
    // With this fallback two spellings of the same directory count as different ones.
    CVH_UT_String strText(strDirectory);
    strText.ToForwardSlashes();
    const char* pszText = strText.GetNative();
    return pszText ? pszText : "";
}

// The two "%s" of a message text filled in as plain text: a text from the file is never a format.
CVH_UT_String FillTwo(const CVH_UT_String& strFormat, const CVH_UT_String& strFirst,
                      const CVH_UT_String& strSecond) {
    CVH_UT_String strOut;
    const WCHAR* p = strFormat.GetWide();
    UINT uLength = strFormat.GetLength();
    int iFilled = 0;
    UINT uStart = 0;
    // Looks at pairs of characters, so the bound is u + 1, which also keeps a text of length 0 or
    // 1 out of the loop. Inserted texts are not scanned again: "%s: bad %s" with "T" and "a%s.dir"
    // gives "T: bad a%s.dir". A third "%s" stays as plain text.
    for (UINT u = 0; u + 1 < uLength; ++u) {
        if (p[u] == u'%' && p[u + 1] == u's' && iFilled < 2) {
            if (u > uStart)
                strOut += strFormat.Mid(uStart, u - uStart);
            strOut += iFilled == 0 ? strFirst : strSecond;
            ++iFilled;
            uStart = u + 2;
            // Together with the loop's own step this passes over both characters of the
            // placeholder.
            ++u;
        }
    }
    if (uStart < uLength)
        strOut += strFormat.Mid(uStart);
    return strOut;
}

} // namespace

// The line is handed over as an argument of "%s", so percent signs in a path are printed as they
// are. An empty line, or one that cannot be converted, is not logged.
void CVH_UT_DirectoryParse::LogLine(const CVH_UT_String& strLine) {
    CVH_UT_String strCopy(strLine);
    const char* pszText = strCopy.GetLMBCS();
    if (pszText != nullptr && *pszText != 0)
        AddInLogMessageText("%s", NOERROR, pszText);
}

// Returns 0 only when the link file names an existing directory, otherwise 1. The target is handed
// out before that last check, so a caller may receive a path together with the result 1 and must
// test the result.
int CVH_UT_DirectoryParse::ReadLinkFile(CVH_UT_String strLinkFile, CVH_UT_String* pstrTarget) {
    CVH_UT_String strTarget;
    if (!ReadLines(strLinkFile, &strTarget, nullptr)) {
        if (m_pMessages != nullptr)
            LogLine(CVH_UT_String("Vorholt Domino: ") + m_pMessages->GetMessage(VHMSG_LINKFILE_UNREADABLE) +
                    " - " + strLinkFile);
        return 1;
    }
    strTarget.ToForwardSlashes();
    UINT uLength = strTarget.GetLength();
    // "C:/" has to keep its slash, because "C:" alone means the current directory of that drive.
    // For the same reason a bare "C:" gets a slash below.
    BOOL bDriveRoot = uLength == 3 && IsDriveLetter(strTarget.GetAt(0)) && strTarget.GetAt(1) == u':';
    if (EndsWithSlash(strTarget)) {
        // A lone "/" is kept as the root; other targets lose one trailing slash.
        if (!bDriveRoot)
            strTarget = uLength == 1 ? strTarget : strTarget.Left(uLength - 1);
    } else if (uLength == 2 && IsDriveLetter(strTarget.GetAt(0)) && strTarget.GetAt(1) == u':') {
        strTarget += CVH_UT_String("/");
    }
    // An empty first line names nothing and makes the link unusable.
    if (strTarget.IsEmpty())
        return 1;
    strTarget.ToBackslashes();
    if (pstrTarget != nullptr)
        *pstrTarget = strTarget;
    return IsDirectoryPath(strTarget) ? 0 : 1;
}

// Below the data directory each component may be replaced by a link. With data directory
// C:/notes/data and a mail.dir there naming D:\boxes, "C:/notes/data/mail/a.nsf" first becomes
// D:\boxes, then a.nsf.dir is looked for in D:/boxes, and without it the result is D:\boxes\a.nsf.
int CVH_UT_DirectoryParse::ResolvePath(CVH_UT_String strPath, CVH_UT_String* pstrResolved,
                                       BOOL bCheckCoverage) {
    CVH_UT_String strData = CVH_UT_Session::GetNotesDataDirectory();
    strData.ToForwardSlashes();
    strPath.ToForwardSlashes();
    const CVH_UT_String strLinkExtension(VH_LINKFILE_EXTENSION);
    const UINT uDataLength = strData.GetLength();

    // The data directory counts only as whole components: /data is not the start of /database.
    BOOL bBelowData =
        uDataLength > 0 && strPath.GetLength() >= uDataLength && strPath.Left(uDataLength) == strData &&
        (strPath.GetLength() == uDataLength || EndsWithSlash(strData) || strPath.GetAt(uDataLength) == u'/');
    // 0 stands for "no verdict yet" and keeps the steps below going, so the codes for a bad link
    // and a missing path must not be 0.
    int iResult = 0;
    CVH_UT_String strTarget;
    if (bBelowData) {
        strTarget = strData;
        const WCHAR* p = strPath.GetWide();
        // Starts at the separator behind the data directory; the resulting empty component is
        // skipped, as are those between doubled separators.
        UINT u = uDataLength;
        while (iResult == 0 && u < strPath.GetLength()) {
            UINT uEnd = u;
            while (uEnd < strPath.GetLength() && p[uEnd] != u'/' && p[uEnd] != u'\\')
                ++uEnd;
            if (uEnd > u) {
                CVH_UT_String strComponent = strPath.Mid(u, uEnd - u);
                // A link target comes back with backslashes, while EndsWithSlash looks for a
                // forward one.
                strTarget.ToForwardSlashes();
                CVH_UT_String strJoined = EndsWithSlash(strTarget) ? strTarget : strTarget + "/";
                CVH_UT_String strLink = strJoined + strComponent + strLinkExtension;
                struct stat st;
                // The link file is tried first, so it wins over a real entry of the same name.
                // Later components are looked up below its target, which lets links follow one
                // another.
                if (Stat(strLink, &st) == 0) {
                    CVH_UT_String strLinkTarget;
                    if (ReadLinkFile(strLink, &strLinkTarget) != 0)
                        iResult = RESOLVE_BAD_LINK;
                    else
                        strTarget = strLinkTarget;
                } else {
                    strTarget = (EndsWithSlash(strTarget) ? strTarget : strTarget + "/") + strComponent;
                }
            }
            u = uEnd + 1;
        }
    } else {
        // Outside the data directory only a link file for the whole path is tried, not one for
        // each component, and none at all when the path ends in a slash.
        strTarget = strPath;
        if (!EndsWithSlash(strTarget)) {
            CVH_UT_String strLink = strTarget + strLinkExtension;
            struct stat st;
            if (Stat(strLink, &st) == 0) {
                CVH_UT_String strLinkTarget;
                if (ReadLinkFile(strLink, &strLinkTarget) != 0)
                    iResult = RESOLVE_BAD_LINK;
                else
                    strTarget = strLinkTarget;
            }
        }
    }

    struct stat st;
    // Also fills st, whose mode selects the kind for the coverage check below.
    if (iResult == 0 && Stat(strTarget, &st) != 0)
        iResult = RESOLVE_MISSING;
    if (iResult == 0) {
        if (!bCheckCoverage || m_pTree == nullptr)
            iResult = RESOLVE_EXISTS;
        else
            iResult = m_pTree->IsCovered(strTarget,
                                         S_ISDIR(st.st_mode) ? DIRTREE_KIND_DIRECTORY : DIRTREE_KIND_DATABASE)
                          ? RESOLVE_COVERED
                          : RESOLVE_NOT_COVERED;
    }
    // Filled in on failure too. After a bad link it holds the path only as far as it could be
    // followed, without the remaining components.
    if (pstrResolved != nullptr) {
        strTarget.ToBackslashes();
        *pstrResolved = strTarget;
    }
    return iResult;
}

STATUS CVH_UT_DirectoryParse::ScanForLinks(const char* pszDirectory, BOOL bRecurse, BOOL bReport,
                                           DWORD* pdwSearched) {
    // No directory means nothing to do, not an error; *pdwSearched is then left alone.
    if (pszDirectory == nullptr || *pszDirectory == 0)
        return NOERROR;
    // Lives for one call, so a later call scans the same directories again.
    std::unordered_set<std::string> visited;
    ScanDirectory(StripTrailingSeparators(CVH_UT_String(pszDirectory)), bRecurse, bReport, visited);
    if (pdwSearched != nullptr)
        *pdwSearched = 1;
    return NOERROR;
}

void CVH_UT_DirectoryParse::ScanDirectory(const CVH_UT_String& strDirectory, BOOL bRecurse, BOOL bReport,
                                          std::unordered_set<std::string>& visited) {
    // Entered before the search starts, so a directory reached again through a file-system link
    // ends the recursion instead of looping.
    if (!visited.insert(RealPathKey(strDirectory)).second)
        return;
    std::unique_ptr<CVH_UT_FileFind> finder(new (std::nothrow) CVH_UT_FileFind);
    // A directory that cannot be searched is passed over silently, just like an empty one.
    if (!finder || finder->FindFirst(strDirectory + "\\*.*") != NOERROR)
        return;
    do {
        CVH_UT_String strName;
        finder->GetFileName(&strName);
        if (strName.IsEmpty())
            continue;
        CVH_UT_String strEntry = strDirectory + "\\" + strName;
        if (!finder->IsDirectory()) {
            // A name shorter than the extension cannot match and is not passed to Right(4).
            CVH_UT_String strEnd = strName.GetLength() >= 4 ? strName.Right(4) : CVH_UT_String();
            strEnd.MakeLower();
            if (strEnd != VH_LINKFILE_EXTENSION)
                continue;
            CVH_UT_String strTarget;
            if (ReadLinkFile(strEntry, &strTarget) == 0) {
                if (m_pTree != nullptr) {
                    // The setting lives in the tree and is not passed to MarkPath, so it is made
                    // anew before the mark; BuildLists does the same for its entries.
                    m_pTree->SetSubdirectories(bRecurse ? 1 : 0);
                    // Only marks the target; the directory behind the link is not scanned from
                    // here.
                    m_pTree->MarkPath(strTarget, DIRTREE_KIND_DIRECTORY);
                }
            } else if (bReport && m_pMessages != nullptr) {
                LogLine(FillTwo(m_pMessages->GetMessage(VHMSG_LINKFILE_UNUSABLE),
                                m_pMessages->GetMessage(VHMSG_TASK_PREFIX), strEntry));
            }
        } else if (bRecurse && !finder->IsDotDirectory()) {
            // The shared visited set is what limits the recursion across all levels. The dot
            // entries are left out because they lead back to this directory and its parent.
            ScanDirectory(strEntry, bRecurse, bReport, visited);
        }
    } while (finder->FindNext());
}

// The static path helpers of CVH_UT_Directory: current directory, existence, the data directory and
// the normalising of configured paths.
#include "CVH_UT_Directory.h"

#include <cerrno>
#include <cstring>
#include "base/diag/CVH_UT_Session.h"
#include "notesrt/osenv.h"
#include "base/diag/vhDebug.h"
#include "winrt/winerror.h"

namespace {

// Takes its argument by value, so the in-place conversion works on a copy and the call can stand
// inside a larger expression.
CVH_UT_String Forward(CVH_UT_String str) {
    str.ToForwardSlashes();
    return str;
}

// An empty prefix counts as no match. The length test comes before Left(n), so that Left is never
// asked for more characters than the string holds.
BOOL StartsWith(const CVH_UT_String& str, const CVH_UT_String& prefix) {
    UINT n = prefix.GetLength();
    return n > 0 && str.GetLength() >= n && str.Left(n) == prefix;
}

// The text from position uStart to the end; empty when nothing is left.
CVH_UT_String Rest(const CVH_UT_String& str, UINT uStart) {
    // The guard covers a placeholder that is the whole entry: "[NOTESDATA]" has 11 characters, so
    // uStart equals the length and there is nothing for Mid to return.
    return uStart >= str.GetLength() ? CVH_UT_String() : str.Mid(uStart);
}

} // namespace

CVH_UT_Directory::CVH_UT_Directory() : m_iFile(-1) {
    vhTrace(CVH_UT_DIRECTORY, DBG_CTOR, "%s", "CVH_UT_Directory");
}

CVH_UT_Directory::~CVH_UT_Directory() {
    vhTrace(CVH_UT_DIRECTORY, DBG_DTOR, "%s", "CVH_UT_Directory");
    // Releases a descriptor the object's user left open. With no open file Close() just returns
    // FALSE, so the result is ignored.
    Close();
}

void CVH_UT_Directory::GetCurrentDirectory(CVH_UT_String* pstrDirectory) {
    vhTrace(CVH_UT_DIRECTORY, DBG_IN, "%s", "CVH_UT_Directory::GetCurrentDirectory");
    if (pstrDirectory == nullptr) {
        vhTrace(CVH_UT_DIRECTORY, DBG_ERROR, "%s",
                "CVH_UT_Directory::GetCurrentDirectory() pstrDirectory is NULL");
    } else if (WCHAR* pBuffer = pstrDirectory->GetBuffer(MAXPATH); pBuffer == nullptr) {
        vhTrace(CVH_UT_DIRECTORY, DBG_ERROR, "%s", "CVH_UT_Directory::GetCurrentDirectory() pBuffer is NULL");
    } else {
        // A directory too long for the buffer leaves it empty rather than cut.
        DWORD dwLength = GetCurrentDirectoryW(MAXPATH, pBuffer);
        // The system call returns 0 on failure and the needed size, terminator included, when the
        // buffer is too small; in neither case can the buffer's text be used.
        if (dwLength == 0 || dwLength >= MAXPATH)
            pBuffer[0] = 0;
        // Has to follow on both outcomes, since GetBuffer handed out the string's own storage.
        pstrDirectory->ReleaseBuffer();
    }
    vhTrace(CVH_UT_DIRECTORY, DBG_OUT, "%s", "CVH_UT_Directory::GetCurrentDirectory");
}

BOOL CVH_UT_Directory::SetCurrentDirectory(CVH_UT_String strPath) {
    vhTrace(CVH_UT_DIRECTORY, DBG_IN, "%s", "CVH_UT_Directory::SetCurrentDirectory");
    // The empty test comes first, so an empty path gives FALSE without a system call.
    BOOL bChanged = !strPath.IsEmpty() && SetCurrentDirectoryW(strPath.GetWide());
    vhTrace(CVH_UT_DIRECTORY, DBG_INFO,
            bChanged ? "CVH_UT_Directory::SetCurrentDirectory() Current directory changed to %s"
                     : "CVH_UT_Directory::SetCurrentDirectory() Unable to change current directory to %s",
            strPath.GetNative());
    vhTrace(CVH_UT_DIRECTORY, DBG_OUT, "%s", "CVH_UT_Directory::SetCurrentDirectory");
    return bChanged;
}

// Builds the record from the Windows attributes. Every failing return sets errno, and PathExists
// depends on that to tell an absent path from one that merely could not be examined.
int CVH_UT_Directory::Stat(CVH_UT_String strPath, struct stat* pStat) {
    if (pStat == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Zeroed before the remaining checks, so fields that are not filled in below, such as size and
    // times, read as 0, and so does the whole record after a later failure.
    std::memset(pStat, 0, sizeof *pStat);
    if (strPath.IsEmpty()) {
        errno = ENOENT;
        return -1;
    }
    DWORD dwAttributes = GetFileAttributesW(strPath.GetWide());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
        // The choice of errno decides what PathExists answers. Only the three codes mapped to
        // ENOENT prove absence; access denied becomes EACCES and an unlisted code EIO, and both of
        // those count as existing there.
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            errno = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
            errno = EACCES;
            break;
        case ERROR_FILENAME_EXCED_RANGE:
            errno = ENAMETOOLONG;
            break;
        default:
            errno = EIO;
            break;
        }
        return -1;
    }
    // Read permission is always granted and write permission follows the read-only attribute: a
    // writable directory gets 0755, a writable file 0644, a read-only file 0444.
    mode_t mode = (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    if (!(dwAttributes & FILE_ATTRIBUTE_READONLY))
        mode |= 0200;
    pStat->st_mode = mode;
    pStat->st_nlink = 1;
    return 0;
}

BOOL CVH_UT_Directory::DirectoryExists(CVH_UT_String strPath) {
    vhTrace(CVH_UT_DIRECTORY, DBG_IN, "%s", "CVH_UT_Directory::DirectoryExists");
    struct stat st;
    // Any failure of Stat gives FALSE, so a path that is denied to us is missing here while
    // PathExists reports it as existing.
    BOOL bExists = Stat(strPath, &st) == 0;
    vhTrace(CVH_UT_DIRECTORY, DBG_INFO,
            bExists ? "CVH_UT_Directory::DirectoryExists() - Directory %s exists"
                    : "CVH_UT_Directory::DirectoryExists() - Directory %s does not exists",
            strPath.GetNative());
    return bExists;
}

BOOL CVH_UT_Directory::PathExists(CVH_UT_String strPath) {
    struct stat st;
    // errno is read only after Stat has failed and therefore set it, so a stale value from an
    // earlier call cannot decide the answer. An empty path yields ENOENT and thus FALSE.
    return Stat(strPath, &st) == 0 || errno != ENOENT;
}

CVH_UT_String CVH_UT_Directory::GetNotesDataDirectory() {
    vhTrace(CVH_UT_DIRECTORY, DBG_IN, "%s", "CVH_UT_Directory::GetNotesDataDirectory");
    char szBuffer[MAXPATH] = {};
    OSGetDataDirectory(szBuffer);
    // Guarantees a terminator inside the buffer, which the trace and the strlen below rely on.
    szBuffer[MAXPATH - 1] = 0;
    vhTrace(CVH_UT_DIRECTORY, DBG_INFO,
            "CVH_UT_Directory::GetNotesDataDirectroy() pBuffer (Notes data directory) = %s", szBuffer);
    CVH_UT_String strDirectory;
    // The bytes go in through the LMBCS buffer so that the string takes them as LMBCS and not as
    // native text. If no buffer can be had, the result is an empty string.
    if (char* pLmbcs = strDirectory.GetLMBCSBuffer(MAXPATH); pLmbcs != nullptr) {
        // strlen is at most MAXPATH - 1, so text and terminator fit the MAXPATH bytes asked for.
        std::memcpy(pLmbcs, szBuffer, std::strlen(szBuffer) + 1);
        strDirectory.ReleaseLMBCSBuffer();
    }
    vhTrace(CVH_UT_DIRECTORY, DBG_OUT, "%s", "CVH_UT_Directory::GetNotesDataDirectory");
    return strDirectory;
}

// Expands the placeholder, then takes off the plus, then the trailing separators. With the data
// directory C:\notes\data, "[NOTESDATA]/mail/+" becomes "C:/notes/data/mail/+", then
// "C:/notes/data/mail/", and ends as "C:\notes\data\mail" with TRUE returned. A null pointer gives
// FALSE, the same as a path without a plus.
BOOL CVH_UT_Directory::FormatDirectoryString(CVH_UT_String* pstrPath, BOOL bDropPlus) {
    vhTrace(CVH_UT_DIRECTORY, DBG_IN, "%s", "CVH_UT_Directory::FormatDirectoryString");
    if (pstrPath == nullptr)
        return FALSE;
    CVH_UT_String& strPath = *pstrPath;
    strPath.ToForwardSlashes();

    const CVH_UT_String strPlaceholder(VH_NOTESDATA_PLACEHOLDER);
    if (StartsWith(strPath, strPlaceholder)) {
        CVH_UT_String strRest = Rest(strPath, strPlaceholder.GetLength());
        // No separator is put between the two: the entry's own text decides.
        strPath = Forward(CVH_UT_Session::GetNotesDataDirectory()) + strRest;
    }

    BOOL bHadPlus = FALSE;
    if (!strPath.IsEmpty() && strPath.GetAt(strPath.GetLength() - 1) == u'+') {
        bHadPlus = TRUE;
        if (bDropPlus)
            strPath = strPath.GetLength() == 1 ? CVH_UT_String() : strPath.Left(strPath.GetLength() - 1);
    }
    // Must come after the plus is dropped: a separator in front of the plus only becomes a
    // trailing one then. When the plus is kept, that separator stays too.
    strPath = StripTrailingSeparators(strPath);
    strPath.ToBackslashes();
    return bHadPlus;
}

// Judges by the name alone and never looks at the disk. Trailing separators go first, so
// "mail.nsf\" still counts, and the ending is compared in upper case on a copy.
BOOL CVH_UT_Directory::IsNotesDatabase(CVH_UT_String strPath) {
    CVH_UT_String strStripped = StripTrailingSeparators(strPath);
    if (strStripped.GetLength() < 3)
        return FALSE;
    CVH_UT_String strEnd = strStripped.Right(3);
    strEnd.MakeUpper();
    return strEnd == "NSF" || strEnd == "NTF" || strEnd == "NS4";
}

// Returns backslashes whichever separator came in. Only the end is shortened: "a//b///" gives
// "a\\b", with the inner double separator kept.
CVH_UT_String CVH_UT_Directory::StripTrailingSeparators(CVH_UT_String strPath) {
    if (strPath.IsEmpty())
        return strPath;
    strPath.ToForwardSlashes();
    UINT uLength = strPath.GetLength();
    // A path of separators only keeps one: it names the root.
    while (uLength > 1 && strPath.GetAt(uLength - 1) == u'/')
        --uLength;
    if (uLength < strPath.GetLength())
        strPath = strPath.Left(uLength);
    strPath.ToBackslashes();
    return strPath;
}

// Cuts at the last separator: in "C:/data/mail.nsf" it is at index 7, giving "C:\data" and
// "mail.nsf". Without a separator the directory is empty and the name is the whole text;
// "/mail.nsf" gives the root as its directory; a path ending in a separator gives an empty name.
// The name may be declined by passing null.
CVH_UT_String CVH_UT_Directory::SplitPath(CVH_UT_String strPath, CVH_UT_String* pstrFileName) {
    strPath.ToForwardSlashes();
    int iSlash = strPath.ReverseFind(CVH_UT_String("/"));
    CVH_UT_String strName = iSlash < 0 ? strPath : Rest(strPath, static_cast<UINT>(iSlash) + 1);
    CVH_UT_String strDirectory =
        iSlash <= 0 ? CVH_UT_String(iSlash == 0 ? "/" : "") : strPath.Left(static_cast<UINT>(iSlash));
    if (pstrFileName != nullptr) {
        strName.ToBackslashes();
        *pstrFileName = strName;
    }
    return StripTrailingSeparators(strDirectory);
}

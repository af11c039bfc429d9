// The file side of CVH_UT_Directory: its one open file, the first-block text reader, directory link
// files and the pattern delete.
#include <cstring>
#include <memory>
#include <new>
#include "CVH_UT_Directory.h"
#include "winrt/io.h"

namespace {

// Bytes of `n` that end on a whole UTF-8 character: a block cut inside one would not convert at all.
size_t WholeCharacters(const char* p, size_t n) {
    // Steps back from the end over continuation bytes to the last lead byte and checks that its
    // character is complete. For "ab" followed by E2 82, n is 4, the lead byte sits at index 2 and
    // needs 3 bytes but has 2, so the result is 2.
    size_t start = n;
    for (size_t back = 0; back < 4 && start > 0; ++back) {
        unsigned char c = static_cast<unsigned char>(p[start - 1]);
        if ((c & 0xC0) != 0x80) {
            size_t need = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
            return n - (start - 1) >= need ? n : start - 1;
        }
        --start;
    }
    // No lead byte among the last four bytes means the text is not well-formed UTF-8, so the
    // length is left as it was. An empty text also ends here with 0.
    return n;
}

// Cuts a long text to fit and always terminates it, so size must be at least 1. For a 256-byte
// field a 300-byte text is cut to 255 bytes, or to fewer if byte 255 falls inside a character.
void CopyNative(CVH_UT_String& str, char* pszOut, size_t size) {
    const char* pszText = str.GetNative();
    if (pszText == nullptr)
        pszText = "";
    size_t n = std::strlen(pszText);
    if (n >= size)
        n = size - 1;
    // Never end inside a character.
    n = WholeCharacters(pszText, n);
    std::memcpy(pszOut, pszText, n);
    pszOut[n] = 0;
}

} // namespace

BOOL CVH_UT_Directory::Open(CVH_UT_String& strName, int iFlags) {
    // One object holds one file. A second Open is refused, because overwriting m_iFile would lose
    // the descriptor already held.
    if (m_iFile != -1 || strName.IsEmpty())
        return FALSE;
    m_iFile = _wsopen(strName.GetWide(), iFlags, _SH_DENYNO);
    return m_iFile != -1;
}

int CVH_UT_Directory::Read(void* pBuffer, unsigned uCount) {
    // Without an open file this reads as end of file.
    return m_iFile == -1 ? 0 : _read(m_iFile, pBuffer, uCount);
}

long CVH_UT_Directory::Seek(long lOffset, int iOrigin) {
    return m_iFile == -1 ? 0 : _lseek(m_iFile, lOffset, iOrigin);
}

BOOL CVH_UT_Directory::Close() {
    if (m_iFile == -1 || _close(m_iFile) != 0)
        return FALSE;
    // Back to the "no file" value, without which the next Open would be refused.
    m_iFile = -1;
    return TRUE;
}

BOOL CVH_UT_Directory::ReadLines(CVH_UT_String strFile, CVH_UT_String* pstrFirstLine,
                                 CVH_UT_String* pstrOtherLines) {
    // Borrows the object's one file, so it fails while another file is open; each later return
    // closes it again.
    if (!Open(strFile, _O_RDONLY))
        return FALSE;
    // Room for 260 characters at the widest native encoding, plus a terminator. Text beyond this
    // first block is not looked at.
    const size_t n = 260 * CVH_String::NativeMaxCharBytes();
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[n + 1]);
    int iRead = buffer ? Read(buffer.get(), static_cast<unsigned>(n)) : 0;
    // A read error, an empty file and a failed allocation all end here; the file has to be closed
    // first or the object could not open another.
    if (iRead <= 0 || static_cast<size_t>(iRead) > n) {
        Close();
        return FALSE;
    }
    buffer[WholeCharacters(buffer.get(), static_cast<size_t>(iRead))] = 0;
    CVH_UT_String strText(buffer.get());

    const CVH_UT_String strLineFeed("\n");
    int iFirstEnd = strText.Find(strLineFeed);
    if (pstrFirstLine != nullptr) {
        *pstrFirstLine = iFirstEnd < 0    ? strText
                         : iFirstEnd == 0 ? CVH_UT_String()
                                          : strText.Left(static_cast<UINT>(iFirstEnd));
        pstrFirstLine->Trim();
    }
    // Without a line feed there are no further lines, and the caller's string is left untouched.
    if (pstrOtherLines != nullptr && iFirstEnd >= 0) {
        pstrOtherLines->Empty();
        UINT uStart = static_cast<UINT>(iFirstEnd) + 1;
        BOOL bFirst = TRUE;
        const WCHAR* pText = strText.GetWide();
        // A line is added once its line feed is reached. "a\nb\n\nd\n" gives "b, , d": an empty
        // line adds no text but keeps its place between the commas.
        for (UINT u = uStart; u < strText.GetLength(); ++u) {
            if (pText[u] != u'\n')
                continue;
            if (!bFirst)
                *pstrOtherLines += CVH_UT_String(", ");
            if (u > uStart)
                *pstrOtherLines += strText.Mid(uStart, u - uStart);
            bFirst = FALSE;
            uStart = u + 1;
        }
    }
    Close();
    return TRUE;
}

// For a database the link file stands in for its directory: with "C:\mail\a.nsf" and no C:\mail,
// the file C:\mail.dir is read, and a first line of "D:\boxes" gives "D:\boxes\a.nsf". Needs the
// object's file to be closed, since ReadLines opens it.
BOOL CVH_UT_Directory::ResolveLink(CVH_UT_String strPath, CVH_UT_String* pstrResolved) {
    CVH_UT_String strFileName;
    BOOL bDatabase = IsNotesDatabase(strPath);
    CVH_UT_String strDirectory =
        bDatabase ? SplitPath(strPath, &strFileName) : StripTrailingSeparators(strPath);
    if (DirectoryExists(strDirectory))
        return FALSE;
    CVH_UT_String strTarget;
    if (!ReadLines(strDirectory + VH_LINKFILE_EXTENSION, &strTarget, nullptr))
        return FALSE;
    if (pstrResolved != nullptr) {
        if (bDatabase)
            strTarget = strTarget + "/" + strFileName;
        *pstrResolved = StripTrailingSeparators(strTarget);
    }
    return TRUE;
}

BOOL CVH_UT_Directory::ReadLinkRecord(LINKFILE_RECORD* pRecord) {
    if (pRecord == nullptr)
        return FALSE;
    // The path field is filled by the caller, so a terminator is forced before it is read as a
    // string.
    pRecord->szFilePath[sizeof pRecord->szFilePath - 1] = 0;
    if (pRecord->szFilePath[0] == 0)
        return FALSE;
    CVH_UT_String strFirst;
    CVH_UT_String strOthers;
    // An empty first line counts as failure, and the output fields are then not written.
    if (!ReadLines(CVH_UT_String(pRecord->szFilePath), &strFirst, &strOthers) || strFirst.IsEmpty())
        return FALSE;
    CopyNative(strFirst, pRecord->szFirstLine, sizeof pRecord->szFirstLine);
    CopyNative(strOthers, pRecord->szOtherLines, sizeof pRecord->szOtherLines);
    // Tests the full line, not the copy in the record, which may have been shortened.
    if (DirectoryExists(strFirst))
        pRecord->bFirstLineIsPath = 1;
    return TRUE;
}

// FALSE means a missing argument or no memory for the search at this level. A search that finds
// nothing gives TRUE, and files that cannot be deleted are passed over.
BOOL CVH_UT_Directory::DeleteFiles(CVH_UT_String* pstrDirectory, CVH_UT_String* pstrPattern, BOOL bRecurse) {
    if (pstrDirectory == nullptr || pstrPattern == nullptr || pstrDirectory->IsEmpty() ||
        pstrPattern->IsEmpty())
        return FALSE;
    CVH_UT_String strBase = StripTrailingSeparators(*pstrDirectory);
    std::unique_ptr<CVH_UT_FileFind> finder(new (std::nothrow) CVH_UT_FileFind);
    if (!finder)
        return FALSE;
    if (finder->FindFirst(strBase + "\\" + *pstrPattern) != NOERROR)
        return TRUE;
    do {
        CVH_UT_String strName;
        finder->GetFileName(&strName);
        // In a do-while loop this continue goes to the FindNext condition, so the search still
        // advances.
        if (strName.IsEmpty())
            continue;
        CVH_UT_String strEntry = strBase + "\\" + strName;
        if (!finder->IsDirectory()) {
            DeleteFileW(strEntry.GetWide());
        } else if (bRecurse && !finder->IsDotDirectory()) {
            // The same pattern selects files and subdirectories, so "*.tmp" only descends into
            // directories whose names match it. RemoveDirectoryW fails on a directory that is not
            // empty, so one still holding other files stays.
            if (DeleteFiles(&strEntry, pstrPattern, TRUE))
                RemoveDirectoryW(strEntry.GetWide());
        }
    } while (finder->FindNext());
    return TRUE;
}

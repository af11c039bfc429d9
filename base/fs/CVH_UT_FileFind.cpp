// One file search at a time over the Windows-side search calls.
#include <cstring>
#include <new>
#include "CVH_UT_Directory.h"
#include "codes/VH_Codes.h"

// Runs one wildcard search through FindFirstFileW and FindNextFileW and answers questions about
// the entry it stands on. The object owns the search handle and a heap-allocated find-data block,
// which FindFirst creates and later searches reuse. FindFirst must succeed before FindNext can
// move on; the getters read the block and give empty or zero results while there is none. When the
// entries run out the handle is closed, but the block stays until Close.
CVH_UT_FileFind::CVH_UT_FileFind()
    : m_bSearchOpen(FALSE), m_hSearch(INVALID_HANDLE_VALUE), m_pFindData(nullptr) {}

CVH_UT_FileFind::~CVH_UT_FileFind() {
    Close();
}

// Forgets the block without freeing it, so Close deletes it first; the other order would leak it.
void CVH_UT_FileFind::Reset() {
    m_pFindData = nullptr;
    m_bSearchOpen = FALSE;
}

STATUS CVH_UT_FileFind::FindFirst(const CVH_UT_String& strPattern) {
    if (strPattern.IsEmpty())
        return VHERR_MISSING_ARGUMENT;
    // A search still open would leak its handle.
    if (m_bSearchOpen) {
        FindClose(m_hSearch);
        m_bSearchOpen = FALSE;
        m_hSearch = INVALID_HANDLE_VALUE;
    }
    if (m_pFindData == nullptr) {
        m_pFindData = new (std::nothrow) WIN32_FIND_DATAW;
        if (m_pFindData == nullptr)
            return VHERR_QUEUE_ALLOC;
    }
    std::memset(m_pFindData, 0, sizeof *m_pFindData);
    m_hSearch = FindFirstFileW(strPattern.GetWide(), m_pFindData);
    if (m_hSearch == INVALID_HANDLE_VALUE) {
        // Nothing found: the find data must not describe an entry.
        std::memset(m_pFindData, 0, sizeof *m_pFindData);
        // The last error is still the one FindFirstFileW set, since clearing memory does not touch
        // it.
        return GetLastError() == ERROR_CALL_NOT_IMPLEMENTED ? VHERR_FIND_NOT_IMPLEMENTED : VHERR_FIND_FAILED;
    }
    m_bSearchOpen = TRUE;
    return NOERROR;
}

BOOL CVH_UT_FileFind::FindNext() {
    if (m_hSearch == INVALID_HANDLE_VALUE || !m_bSearchOpen || m_pFindData == nullptr)
        return FALSE;
    if (FindNextFileW(m_hSearch, m_pFindData))
        return TRUE;
    FindClose(m_hSearch);
    m_hSearch = INVALID_HANDLE_VALUE;
    m_bSearchOpen = FALSE;
    return FALSE;
}

void CVH_UT_FileFind::GetFileName(CVH_UT_String* pstrName) const {
    if (pstrName == nullptr)
        return;
    if (m_pFindData == nullptr) {
        pstrName->Empty();
        return;
    }
    // One character longer than the source array, so a name that fills the array still ends in a
    // zero.
    WCHAR szName[MAX_PATH + 1] = {};
    std::memcpy(szName, m_pFindData->cFileName, sizeof m_pFindData->cFileName);
    *pstrName = szName;
}

void CVH_UT_FileFind::GetShortName(CVH_UT_String* pstrName) const {
    if (pstrName == nullptr)
        return;
    if (m_pFindData == nullptr) {
        pstrName->Empty();
        return;
    }
    WCHAR szName[15] = {};
    std::memcpy(szName, m_pFindData->cAlternateFileName, sizeof m_pFindData->cAlternateFileName);
    *pstrName = szName;
}

DWORD CVH_UT_FileFind::GetAttributes() const {
    return m_pFindData == nullptr ? 0 : m_pFindData->dwFileAttributes;
}

BOOL CVH_UT_FileFind::IsDirectory() const {
    return m_pFindData != nullptr && (m_pFindData->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

BOOL CVH_UT_FileFind::IsDotDirectory() const {
    if (!IsDirectory())
        return FALSE;
    const WCHAR* pName = m_pFindData->cFileName;
    return (pName[0] == u'.' && pName[1] == 0) || (pName[0] == u'.' && pName[1] == u'.' && pName[2] == 0);
}

DWORD CVH_UT_FileFind::GetSize() const {
    if (m_pFindData == nullptr)
        return 0;
    // A size that needs the high part is reported as 0xFFFFFFFF. At 5 GiB the high part is 1, and
    // the low part alone would read as 1 GiB.
    return m_pFindData->nFileSizeHigh != 0 ? 0xFFFFFFFFu : m_pFindData->nFileSizeLow;
}

void CVH_UT_FileFind::Close() {
    if (m_bSearchOpen)
        FindClose(m_hSearch);
    m_hSearch = INVALID_HANDLE_VALUE;
    delete m_pFindData;
    Reset();
}

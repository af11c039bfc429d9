// The memo's text lists.
#include "CVH_UT_TextList.h"
#include "CVH_UT_NotesMemory.h"

#include "notesrt/mail.h"
#include "notesrt/osmem.h"
#include "notesrt/nstatus.h"
#include "CVH_UT_NotesText.h"

// Keeps a text list in a runtime memory block that is made on the first Create or Add and then
// reached through its handle. Between calls the block stays unlocked, and GetEntry locks it just
// for the read. The handle, size and count belong together: they change after a runtime call has
// succeeded, or are cleared together by Release, which hands the block over, and by Free, which
// gives it back.
STATUS CVH_UT_TextList::Create() {
    if (m_hList != NULLHANDLE)
        return NOERROR;
    MEMHANDLE hList = NULLHANDLE;
    void* pList = nullptr;
    WORD wSize = 0;
    STATUS status = ListAllocate(0, 0, TRUE, &hList, &pList, &wSize);
    if (status != NOERROR)
        return status;
    OSUnlock(hList);
    m_hList = hList;
    m_wSize = wSize;
    m_wCount = 0;
    return NOERROR;
}

STATUS CVH_UT_TextList::Add(const CVH_UT_String& strText) {
    STATUS status = Create();
    if (status != NOERROR)
        return status;
    CVH_UT_LMBCSText text(strText);
    WORD wSize = m_wSize;
    // m_wCount as the position appends: the first entry goes to 0, the next to 1. The size goes
    // through a local, so a failed call leaves the members as they were.
    status = ListAddEntry(m_hList, TRUE, &wSize, m_wCount, text.c_str(), text.length());
    if (status != NOERROR)
        return status;
    m_wSize = wSize;
    ++m_wCount;
    return NOERROR;
}

STATUS CVH_UT_TextList::GetEntry(WORD wEntry, CVH_UT_String* pstrText) const {
    // Valid indexes run from 0 to m_wCount - 1.
    if (m_hList == NULLHANDLE || wEntry >= m_wCount)
        return ERR_BAD_PARAM;
    CVH_UT_MemLock<const void> lock(m_hList);
    if (lock.Get() == nullptr)
        return ERR_BAD_PARAM;
    char* pText = nullptr;
    WORD wLength = 0;
    STATUS status = ListGetText(lock.Get(), TRUE, wEntry, &pText, &wLength);
    if (status == NOERROR)
        *pstrText = vhStringFromLMBCS(pText, wLength);
    return status;
}

BOOL CVH_UT_TextList::Contains(const CVH_UT_String& strText) const {
    for (WORD i = 0; i < m_wCount; ++i) {
        CVH_UT_String strEntry;
        if (GetEntry(i, &strEntry) == NOERROR && strEntry.Equals(strText, FALSE))
            return TRUE;
    }
    return FALSE;
}

MEMHANDLE CVH_UT_TextList::Release() {
    MEMHANDLE hList = m_hList;
    m_hList = NULLHANDLE;
    m_wSize = 0;
    m_wCount = 0;
    return hList;
}

void CVH_UT_TextList::Free() {
    if (m_hList != NULLHANDLE)
        OSMemFree(m_hList);
    // Clearing the handle keeps the destructor from freeing the same block again after an explicit
    // Free.
    Release();
}

// A Notes text list (with its type word) in runtime memory: made empty on first use, LMBCS entries,
// freed on destruction unless handed over to a note.
#pragma once
#include "notesrt/global.h"
#include "CVH_UT_String.h"

class CVH_UT_TextList {
  public:
    CVH_UT_TextList() = default;
    ~CVH_UT_TextList() { Free(); }
    CVH_UT_TextList(const CVH_UT_TextList&) = delete;
    CVH_UT_TextList& operator=(const CVH_UT_TextList&) = delete;

    // Allocates the empty list unless it exists.
    STATUS Create();
    // Appends one entry (creating the list first).
    STATUS Add(const CVH_UT_String& strText);
    // Whether an entry equals the text without regard to case.
    BOOL Contains(const CVH_UT_String& strText) const;
    STATUS GetEntry(WORD wEntry, CVH_UT_String* pstrText) const;

    BOOL IsAllocated() const { return m_hList != NULLHANDLE; }
    MEMHANDLE GetHandle() const { return m_hList; }
    WORD GetSize() const { return m_wSize; }
    WORD GetCount() const { return m_wCount; }
    // Gives the block to whoever takes it over (a note) and forgets it.
    MEMHANDLE Release();
    void Free();

  private:
    MEMHANDLE m_hList = NULLHANDLE;
    WORD m_wSize = 0;
    WORD m_wCount = 0;
};

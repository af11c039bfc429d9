// Most-recently-used cache of message texts by number, stored in the native code page.
#pragma once
#include <memory>
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_CacheEntry {
  public:
    CVH_UT_CacheEntry(DWORD dwKey, BYTE byLength, std::unique_ptr<CVH_UT_String> pText);
    virtual ~CVH_UT_CacheEntry();
    CVH_UT_CacheEntry(const CVH_UT_CacheEntry&) = delete;
    CVH_UT_CacheEntry& operator=(const CVH_UT_CacheEntry&) = delete;

    DWORD m_dwKey;
    BYTE m_byLength; // bytes of the stored native text
    std::unique_ptr<CVH_UT_String> m_pText;
    CVH_UT_CacheEntry* m_pNext = nullptr;     // towards the tail
    CVH_UT_CacheEntry* m_pPrevious = nullptr; // towards the head
};

class CVH_UT_Cache {
  public:
    explicit CVH_UT_Cache(DWORD dwMaximum);
    // Remove all cached strings.
    virtual ~CVH_UT_Cache();
    CVH_UT_Cache(const CVH_UT_Cache&) = delete;
    CVH_UT_Cache& operator=(const CVH_UT_Cache&) = delete;

    // The stored text in pOut and its byte length, or -1 with pOut emptied; a hit moves to the front.
    int Lookup(DWORD dwKey, CVH_UT_String* pOut);
    // Stores the first byLength bytes of the text's native form.  An empty text adds nothing; a key
    // already present is only moved to the front unless bSkipLookup is set.
    void Add(DWORD dwKey, CVH_UT_String text, BYTE byLength, BOOL bSkipLookup);
    BOOL Contains(DWORD dwKey) const;
    // Drops the least recently used entry.
    void RemoveLast();
    DWORD GetCount() const { return m_dwCount; }

  private:
    void Unlink(CVH_UT_CacheEntry* pEntry);
    void PushFront(CVH_UT_CacheEntry* pEntry);

    DWORD m_dwCount = 0;
    DWORD m_dwMaximum;
    CVH_UT_CacheEntry* m_pHead = nullptr;
    CVH_UT_CacheEntry* m_pTail = nullptr;
};

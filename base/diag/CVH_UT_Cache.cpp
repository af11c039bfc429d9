// Most-recently-used cache of message texts: a doubly linked list, most recently used at the head.
#include "CVH_UT_Cache.h"
#include <cstring>
#include <new>
#include "vhDebug.h"

namespace {

constexpr UINT kTextChars = 256;

// Bytes of a native text to keep when cutting it to at most `limit` bytes: never half a character.
size_t CutLength(const char* pszText, size_t limit) {
    size_t length = std::strlen(pszText);
    if (length <= limit)
        return length;
    size_t cut = limit;
    // Step back over continuation bytes to the start of the character that does not fit.
    while (cut > 0 && (static_cast<unsigned char>(pszText[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

// Fills the string from native bytes through its native buffer, as a file read would.
void SetNative(CVH_UT_String& rText, const char* pszBytes, size_t length) {
    char* pBuffer = rText.GetNativeBuffer(kTextChars);
    if (pBuffer == nullptr)
        return;
    std::memcpy(pBuffer, pszBytes, length);
    pBuffer[length] = 0;
    rText.ReleaseNativeBuffer();
}

} // namespace

CVH_UT_CacheEntry::CVH_UT_CacheEntry(DWORD dwKey, BYTE byLength, std::unique_ptr<CVH_UT_String> pText)
    : m_dwKey(dwKey), m_byLength(byLength), m_pText(std::move(pText)) {}

CVH_UT_CacheEntry::~CVH_UT_CacheEntry() = default;

CVH_UT_Cache::CVH_UT_Cache(DWORD dwMaximum) : m_dwMaximum(dwMaximum) {}

CVH_UT_Cache::~CVH_UT_Cache() {
    vhTrace(CVH_UT_CACHE, DBG_INFO, "Remove all cached strings");
    while (m_pTail != nullptr)
        RemoveLast();
}

void CVH_UT_Cache::Unlink(CVH_UT_CacheEntry* pEntry) {
    if (pEntry->m_pPrevious != nullptr)
        pEntry->m_pPrevious->m_pNext = pEntry->m_pNext;
    else
        m_pHead = pEntry->m_pNext;
    if (pEntry->m_pNext != nullptr)
        pEntry->m_pNext->m_pPrevious = pEntry->m_pPrevious;
    else
        m_pTail = pEntry->m_pPrevious;
    pEntry->m_pNext = nullptr;
    pEntry->m_pPrevious = nullptr;
}

void CVH_UT_Cache::PushFront(CVH_UT_CacheEntry* pEntry) {
    pEntry->m_pPrevious = nullptr;
    pEntry->m_pNext = m_pHead;
    if (m_pHead != nullptr)
        m_pHead->m_pPrevious = pEntry;
    m_pHead = pEntry;
    if (m_pTail == nullptr)
        m_pTail = pEntry;
}

int CVH_UT_Cache::Lookup(DWORD dwKey, CVH_UT_String* pOut) {
    CVH_UT_CacheEntry* pEntry = m_pHead;
    while (pEntry != nullptr && pEntry->m_dwKey != dwKey)
        pEntry = pEntry->m_pNext;
    if (pEntry == nullptr) {
        if (pOut != nullptr)
            SetNative(*pOut, "", 0);
        return -1;
    }
    if (pOut != nullptr) {
        const char* pszStored = pEntry->m_pText->GetNative();
        SetNative(*pOut, pszStored, CutLength(pszStored, pEntry->m_byLength));
    }
    if (pEntry != m_pHead) {
        Unlink(pEntry);
        PushFront(pEntry);
    }
    return pEntry->m_byLength;
}

void CVH_UT_Cache::Add(DWORD dwKey, CVH_UT_String text, BYTE byLength, BOOL bSkipLookup) {
    if (text.GetLength() == 0 || m_dwMaximum == 0)
        return;
    if (!bSkipLookup) {
        CVH_UT_String scratch;
        if (Lookup(dwKey, &scratch) >= 0)
            return;
    }
    if (m_dwCount >= m_dwMaximum)
        RemoveLast();

    const char* pszNative = text.GetNative();
    size_t length = CutLength(pszNative != nullptr ? pszNative : "", byLength);
    CVH_UT_CacheEntry* pEntry = nullptr;
    for (;;) {
        try {
            auto pText = std::make_unique<CVH_UT_String>(0, 256);
            SetNative(*pText, pszNative, length);
            pEntry = new CVH_UT_CacheEntry(dwKey, static_cast<BYTE>(length), std::move(pText));
            break;
        } catch (const std::bad_alloc&) {
            // Older texts make room; when none are left the text is not cached.
            if (m_pTail == nullptr) {
                vhTrace(CVH_UT_CACHE, DBG_ERROR, "Unable to allocate memory");
                return;
            }
            RemoveLast();
        }
    }
    PushFront(pEntry);
    ++m_dwCount;
}

BOOL CVH_UT_Cache::Contains(DWORD dwKey) const {
    for (const CVH_UT_CacheEntry* pEntry = m_pHead; pEntry != nullptr; pEntry = pEntry->m_pNext)
        if (pEntry->m_dwKey == dwKey)
            return TRUE;
    return FALSE;
}

void CVH_UT_Cache::RemoveLast() {
    CVH_UT_CacheEntry* pEntry = m_pTail;
    if (pEntry == nullptr)
        return;
    Unlink(pEntry);
    delete pEntry;
    --m_dwCount;
}

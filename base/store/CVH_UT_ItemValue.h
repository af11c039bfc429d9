// The value of an item locked for one read: its payload after the type word, bounded by the length.
#pragma once
#include <cstring>
#include "notesrt/nsfdata.h"

class CVH_UT_ItemValue {
  public:
    CVH_UT_ItemValue(BLOCKID bidValue, DWORD dwValueLength) : m_bid(bidValue) {
        if (!ISNULLBLOCKID(bidValue))
            m_pValue = OSLockBlock(const BYTE, bidValue);
        if (m_pValue != nullptr && dwValueLength >= sizeof(WORD)) {
            m_pPayload = m_pValue + sizeof(WORD);
            m_dwPayloadLength = dwValueLength - sizeof(WORD);
        }
    }
    ~CVH_UT_ItemValue() {
        if (m_pValue != nullptr)
            OSUnlockBlock(m_bid);
    }
    CVH_UT_ItemValue(const CVH_UT_ItemValue&) = delete;
    CVH_UT_ItemValue& operator=(const CVH_UT_ItemValue&) = delete;

    BOOL IsValid() const { return m_pPayload != nullptr; }
    // The whole value, type word first.
    const BYTE* Value() const { return m_pValue; }
    const BYTE* Payload() const { return m_pPayload; }
    DWORD PayloadLength() const { return m_dwPayloadLength; }

    // A WORD of the payload at the offset; 0 when the payload is shorter.
    WORD Word(DWORD dwOffset) const;
    // The payload at the offset when dwSize bytes are there; NULL otherwise.
    const BYTE* At(DWORD dwOffset, DWORD dwSize) const {
        if (m_pPayload == nullptr || dwOffset > m_dwPayloadLength || dwSize > m_dwPayloadLength - dwOffset)
            return nullptr;
        return m_pPayload + dwOffset;
    }

    // Entries of the list layouts; FALSE when the entry lies outside the payload.
    template <typename T> BOOL Record(DWORD dwOffset, T* pOut) const {
        const BYTE* p = At(dwOffset, sizeof(T));
        if (p == nullptr)
            return FALSE;
        std::memcpy(pOut, p, sizeof(T));
        return TRUE;
    }
    // Entry wIndex of a text list: its LMBCS bytes and their length.
    BOOL TextListEntry(WORD wIndex, const char** ppText, WORD* pwLength) const;

  private:
    BLOCKID m_bid;
    const BYTE* m_pValue = nullptr;
    const BYTE* m_pPayload = nullptr;
    DWORD m_dwPayloadLength = 0;
};

inline WORD CVH_UT_ItemValue::Word(DWORD dwOffset) const {
    const BYTE* p = At(dwOffset, sizeof(WORD));
    return p != nullptr ? static_cast<WORD>(p[0] | (p[1] << 8)) : 0;
}

inline BOOL CVH_UT_ItemValue::TextListEntry(WORD wIndex, const char** ppText, WORD* pwLength) const {
    const WORD wCount = Word(0);
    if (wIndex >= wCount || At(0, sizeof(WORD) * (1 + DWORD(wCount))) == nullptr)
        return FALSE;
    DWORD dwOffset = sizeof(WORD) * (1 + DWORD(wCount));
    for (WORD i = 0; i < wIndex; ++i)
        dwOffset += Word(sizeof(WORD) * (1 + DWORD(i)));
    const WORD wLength = Word(sizeof(WORD) * (1 + DWORD(wIndex)));
    const BYTE* p = At(dwOffset, wLength);
    if (p == nullptr)
        return FALSE;
    *ppText = reinterpret_cast<const char*>(p);
    *pwLength = wLength;
    return TRUE;
}

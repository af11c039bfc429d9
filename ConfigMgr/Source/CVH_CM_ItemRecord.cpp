// The item record: how one configuration item travels inside a configuration block.
#include <cstring>
#include <new>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Block.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "base/diag/CVH_UT_TraceScope.h"

namespace {

// Packs one item into a byte record and reads it back. A record is a counted name, a tail with
// type and value count, then the values: counted texts, or raw values of a fixed size. It carries
// no total length, so its end is found only by parsing it. LoadFromNSM therefore returns the
// position after the record, which lets a reader walk records laid end to end, or null when one
// runs past the limit.
template <typename T> void Put(std::vector<BYTE>& out, const T& value) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

// The count is in characters, not bytes, and no terminator is written: "ab" becomes 4 + 2 * 2 = 8
// bytes.
void PutChars(std::vector<BYTE>& out, const CVH_String& str) {
    Put(out, DWORD(str.GetLength()));
    const BYTE* p = reinterpret_cast<const BYTE*>(str.GetWide());
    out.insert(out.end(), p, p + size_t(str.GetLength()) * sizeof(WCHAR));
}

// Reads a counted UTF-16 text; NULL when it runs past pEnd.
const BYTE* GetChars(const BYTE* p, const BYTE* pEnd, CVH_UT_String& rOut) {
    DWORD dwLength = 0;
    if (pEnd - p < static_cast<ptrdiff_t>(sizeof dwLength))
        return nullptr;
    // Copied instead of read through a cast, since a text before it can leave the count at an
    // unaligned address.
    std::memcpy(&dwLength, p, sizeof dwLength);
    p += sizeof dwLength;
    // Compared in 64 bits: a count of 0x80000000 doubled would wrap to 0 in 32 bits and pass.
    if (static_cast<uint64_t>(pEnd - p) < uint64_t(dwLength) * sizeof(WCHAR))
        return nullptr;
    rOut.Empty();
    if (dwLength > 0) {
        WCHAR* pwsz = rOut.GetBuffer(dwLength);
        std::memcpy(pwsz, p, size_t(dwLength) * sizeof(WCHAR));
        pwsz[dwLength] = 0;
        rOut.ReleaseBuffer();
    }
    return p + size_t(dwLength) * sizeof(WCHAR);
}

} // namespace

// The caller owns *ppRecord and frees it with delete[]. Running out of memory shows as a null
// record and a length of 0; no exception for it leaves the method.
DWORD CVH_CM_Item::SaveToNSM(BYTE** ppRecord) const {
    CVH_UT_TraceScope trace(CVH_CM_ITEM, "CVH_CM_Item::SaveToNSM");
    *ppRecord = nullptr;
    try {
        std::vector<BYTE> record;
        PutChars(record, m_strName);
        Put(record, CM_ITEM_RECORD_TAIL{m_wType, m_wListCount});
        if (m_pValues != nullptr) {
            if (m_wType == CM_ITEM_TEXT || m_wType == CM_ITEM_TEXTLIST) {
                auto* ppStrings = static_cast<CVH_UT_String* const*>(m_pValues);
                for (WORD i = 0; i < m_wListCount; ++i)
                    PutChars(record, *ppStrings[i]);
            } else if (DWORD dwSize = ValueSize(m_wType); dwSize > 0) {
                const BYTE* p = static_cast<const BYTE*>(m_pValues);
                record.insert(record.end(), p, p + size_t(m_wListCount) * dwSize);
            }
        }
        BYTE* pRecord = new BYTE[record.size()];
        std::memcpy(pRecord, record.data(), record.size());
        *ppRecord = pRecord;
        return static_cast<DWORD>(record.size());
    } catch (const std::bad_alloc&) {
        vhTrace(CVH_CM_ITEM, DBG_ERROR, "CVH_CM_Item::SaveToNSM: out of memory (0x%X)", ERR_MEMORY);
        return 0;
    }
}

const BYTE* CVH_CM_Item::LoadFromNSM(const BYTE* pRecord, const BYTE* pEnd) {
    CVH_UT_TraceScope trace(CVH_CM_ITEM, "CVH_CM_Item::LoadFromNSM");
    // Former values go before the type is overwritten below, because Erase needs the old type to
    // free them.
    Erase();
    const BYTE* p = GetChars(pRecord, pEnd, m_strName);
    if (p == nullptr || pEnd - p < static_cast<ptrdiff_t>(sizeof(CM_ITEM_RECORD_TAIL)))
        return nullptr;
    CM_ITEM_RECORD_TAIL tail;
    std::memcpy(&tail, p, sizeof tail);
    p += sizeof tail;
    m_wType = tail.wType;

    const BOOL bText = tail.wType == CM_ITEM_TEXT || tail.wType == CM_ITEM_TEXTLIST;
    const DWORD dwSize = ValueSize(tail.wType);
    if (!bText && dwSize == 0)
        return p; // an unknown type carries no values
    // Fixed-size values are checked in one go; texts have no known total, so GetChars checks each
    // of them as it is read.
    if (!bText && static_cast<uint64_t>(pEnd - p) < uint64_t(tail.wCount) * dwSize)
        return nullptr;
    if (!AllocValues(tail.wType, tail.wCount)) {
        vhTrace(CVH_CM_ITEM, DBG_ERROR, "CVH_CM_Item::LoadFromNSM: out of memory (0x%X)", ERR_MEMORY);
        m_wType = tail.wType;
        // Skip the values so that the next record is still found.
        if (!bText)
            return p + size_t(tail.wCount) * dwSize;
        // Texts differ in length, so each must be parsed to get past it; a malformed one ends the
        // loop with null.
        CVH_UT_String strSkip;
        for (WORD i = 0; i < tail.wCount && p != nullptr; ++i)
            p = GetChars(p, pEnd, strSkip);
        return p;
    }
    m_wType = tail.wType;
    if (bText) {
        for (WORD i = 0; i < tail.wCount; ++i) {
            p = GetChars(p, pEnd, *GetTextValue(i));
            if (p == nullptr) {
                // A half-read list is not kept: the item ends without values, though its name and
                // type are already the record's.
                Erase();
                return nullptr;
            }
        }
        return p;
    }
    if (tail.wCount > 0)
        std::memcpy(m_pValues, p, size_t(tail.wCount) * dwSize);
    // Three numbers, for example, move the position on by 3 * 8 = 24 bytes.
    return p + size_t(tail.wCount) * dwSize;
}

// Skip past the end stops at the end with S_FALSE, as Next does when fewer texts remain.
#include "LpEnumLink.h"

extern "C" {
const IID IID_IEnumLink = {0x26899483, 0x86AD, 0x11D3, {0x99, 0x3D, 0x00, 0x00, 0xE8, 0xD8, 0x6C, 0x37}};
const CLSID CLSID_EnumLink = {0x26899484, 0x86AD, 0x11D3, {0x99, 0x3D, 0x00, 0x00, 0xE8, 0xD8, 0x6C, 0x37}};
}

// Each BSTR handed out is newly allocated and the caller's to free. With three texts and at_ at 2,
// a call for five gives one text and S_FALSE; fetched may be null.
HRESULT LpEnumLink::Next(ULONG count, BSTR* texts, ULONG* fetched) {
    if (!texts && count)
        return E_POINTER;
    ULONG given = 0;
    while (given < count && at_ < texts_.size()) {
        const std::u16string& text = texts_[at_++];
        texts[given++] = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    if (fetched)
        *fetched = given;
    return given == count ? S_OK : S_FALSE;
}

HRESULT LpEnumLink::Reset() {
    at_ = 0;
    return S_OK;
}

HRESULT LpEnumLink::Skip(ULONG count) {
    // at_ never passes the size, so this cannot wrap, and comparing count with what is left avoids
    // an overflow in at_ + count.
    size_t left = texts_.size() - at_;
    if (count > left) {
        at_ = texts_.size();
        return S_FALSE;
    }
    at_ += count;
    return S_OK;
}

HRESULT LpEnumLink::Clone(IEnumLink** copy) {
    if (!copy)
        return E_POINTER;
    *copy = new LpEnumLink(texts_);
    return S_OK;
}

// The value's string stays the object's; callers copy out of it.
#include "LpImplementorBase.h"

// Hands an implementor's text and value to its callers. GetNewText allocates a new BSTR on each
// call, while GetVariant copies just the VARIANT structure, so the string pointer in it is good
// until the next SetValue or the object's end.
HRESULT LpImplementorBase::GetNewText(BSTR* newLinkName) {
    if (!newLinkName)
        return E_POINTER;
    *newLinkName = SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size()));
    return S_OK;
}

HRESULT LpImplementorBase::GetVariant(VARIANT* value) {
    if (!value)
        return E_POINTER;
    *value = value_;
    return S_OK;
}

std::u16string LpImplementorBase::Value() const {
    return HaveValue() && value_.bstrVal ? std::u16string(value_.bstrVal, SysStringLen(value_.bstrVal))
                                         : std::u16string();
}

void LpImplementorBase::SetValue(const std::u16string& text) {
    // Frees the previous string, which would leak once bstrVal is overwritten.
    VariantClear(&value_);
    value_.vt = VT_BSTR;
    value_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

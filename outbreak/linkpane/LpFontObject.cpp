// The font object copies whole LOGFONTW records in and out; it never holds a font handle.
#include "LpFontObject.h"
#include "LpPersist.h"

#include <algorithm>
#include <cstring>

extern "C" {
const IID IID_IEWzFont = {0x6189D303, 0x82C8, 0x11D3, {0x99, 0x37, 0x00, 0x00, 0xE8, 0xD8, 0x6C, 0x37}};
const CLSID CLSID_EWzFont = {0x6189D304, 0x82C8, 0x11D3, {0x99, 0x37, 0x00, 0x00, 0xE8, 0xD8, 0x6C, 0x37}};
}

LpFontObject::LpFontObject() : font_(LpDefaultLogFont()) {}

// Zero tells automation clients that there is no type information, in line with GetTypeInfo
// returning E_NOTIMPL.
HRESULT LpFontObject::GetTypeInfoCount(UINT* count) {
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT LpFontObject::get_FontFaceName(BSTR* face) {
    if (!face)
        return E_POINTER;
    *face = SysAllocString(font_.lfFaceName);
    return S_OK;
}

HRESULT LpFontObject::put_FontFaceName(BSTR face) {
    // A null BSTR counts as an empty string, so it sets an empty face name.
    LpSetFaceName(font_, face ? std::u16string(face, SysStringLen(face)) : std::u16string());
    return S_OK;
}

// Weights from FW_BOLD (700) up read as 1: 900 gives 1, 600 gives 0.
HRESULT LpFontObject::get_Bold(LONG* bold) {
    if (!bold)
        return E_POINTER;
    *bold = font_.lfWeight >= FW_BOLD ? 1 : 0;
    return S_OK;
}

HRESULT LpFontObject::put_Bold(LONG bold) {
    // The flag keeps no exact weight: a font of 900 reads as 1, and putting that 1 back stores
    // 700.
    font_.lfWeight = bold ? FW_BOLD : 300;
    return S_OK;
}

HRESULT LpFontObject::GetByte(BYTE field, LONG* value) {
    if (!value)
        return E_POINTER;
    *value = field;
    return S_OK;
}

HRESULT LpFontObject::PutByte(BYTE& field, LONG value) {
    // Just the low byte is kept, so 256 is stored as 0 and -1 reads back as 255.
    field = static_cast<BYTE>(value);
    return S_OK;
}

// This is lfHeight as it stands, sign included, without conversion between points and pixels.
HRESULT LpFontObject::get_PointSize(LONG* value) {
    if (!value)
        return E_POINTER;
    *value = font_.lfHeight;
    return S_OK;
}

HRESULT LpFontObject::put_PointSize(LONG value) {
    font_.lfHeight = value;
    return S_OK;
}

HRESULT LpFontObject::putFontDirect(UINT size, BYTE* logFont) {
    if (!logFont)
        return E_POINTER;
    // A short record replaces the leading fields and leaves the rest as they were: 20 bytes change
    // the height through the weight but not the face name.
    std::memcpy(&font_, logFont, std::min<size_t>(size, sizeof font_));
    // A record cut short must still end its face name.
    font_.lfFaceName[LF_FACESIZE - 1] = 0;
    return S_OK;
}

HRESULT LpFontObject::getFontDirect(UINT size, BYTE* logFont) {
    if (!logFont)
        return E_POINTER;
    // A smaller buffer gets the leading bytes, a larger one keeps its tail untouched.
    std::memcpy(logFont, &font_, std::min<size_t>(size, sizeof font_));
    return S_OK;
}

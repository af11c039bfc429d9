// EWzFont: a logical font handed between the control, its page and its hosts.
#pragma once
#include "LpComObject.h"
#include "LpInterfaces.h"
#include "winrt/wingdi.h"

#include <atomic>

// Wraps one LOGFONTW in a reference-counted object that can be reached field by field or as a
// whole record. The property calls, putFontDirect, getFontDirect and Font() all work on the same
// font_, so a change through one shows at once through the others. The IDispatch part offers no
// names or members to late-bound callers, who must use the IEWzFont methods directly.
class LpFontObject : public LpComObject<IEWzFont, IID_IDispatch, IID_IEWzFont> {
  public:
    LpFontObject();
    explicit LpFontObject(const LOGFONTW& font) : font_(font) {}
    const LOGFONTW& Font() const { return font_; }

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // The result array is left unwritten, so callers must look at the return code first.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }

    HRESULT get_FontFaceName(BSTR* face) override;
    HRESULT put_FontFaceName(BSTR face) override;
    HRESULT get_Bold(LONG* bold) override;
    HRESULT put_Bold(LONG bold) override;
    HRESULT get_Italic(LONG* value) override { return GetByte(font_.lfItalic, value); }
    HRESULT put_Italic(LONG value) override { return PutByte(font_.lfItalic, value); }
    HRESULT get_Strikethrough(LONG* value) override { return GetByte(font_.lfStrikeOut, value); }
    HRESULT put_Strikethrough(LONG value) override { return PutByte(font_.lfStrikeOut, value); }
    HRESULT get_Underline(LONG* value) override { return GetByte(font_.lfUnderline, value); }
    HRESULT put_Underline(LONG value) override { return PutByte(font_.lfUnderline, value); }
    HRESULT get_PointSize(LONG* value) override;
    HRESULT put_PointSize(LONG value) override;
    HRESULT putFontDirect(UINT size, BYTE* logFont) override;
    HRESULT getFontDirect(UINT size, BYTE* logFont) override;

  private:
    // Private, so outside code can neither delete the object nor put it on the stack.
    ~LpFontObject() override = default;
    static HRESULT GetByte(BYTE field, LONG* value);
    // Takes the field by reference, so that one helper serves italic, strikethrough and underline.
    static HRESULT PutByte(BYTE& field, LONG value);

    LOGFONTW font_;
};

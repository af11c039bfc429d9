// The link control library's own interfaces and class ids.
#pragma once
#include "LpImplementor.h"
#include "winrt/oaidl.h"
#include "winrt/ocidl.h"

extern "C" {
extern const IID IID_IEWzFont;
extern const IID IID_IEnumLink;
extern const CLSID CLSID_EWzFont;
extern const CLSID CLSID_EnumLink;
}

// The order of the methods is the vtable layout, so adding, removing or moving one breaks callers
// that were built against the old order.
struct IEWzFont : IDispatch {
    virtual HRESULT get_FontFaceName(BSTR* face) = 0;
    virtual HRESULT put_FontFaceName(BSTR face) = 0;
    virtual HRESULT get_Bold(LONG* bold) = 0;
    virtual HRESULT put_Bold(LONG bold) = 0;
    virtual HRESULT get_Italic(LONG* value) = 0;
    virtual HRESULT put_Italic(LONG value) = 0;
    virtual HRESULT get_Strikethrough(LONG* value) = 0;
    virtual HRESULT put_Strikethrough(LONG value) = 0;
    virtual HRESULT get_Underline(LONG* value) = 0;
    virtual HRESULT put_Underline(LONG value) = 0;
    // LpFontObject passes lfHeight through here unconverted, so negative values are possible.
    virtual HRESULT get_PointSize(LONG* value) = 0;
    virtual HRESULT put_PointSize(LONG value) = 0;
    // size counts bytes, and logFont points to a LOGFONTW or the leading part of one.
    virtual HRESULT putFontDirect(UINT size, BYTE* logFont) = 0;
    virtual HRESULT getFontDirect(UINT size, BYTE* logFont) = 0;

  protected:
    // Protected and not virtual: deleting through the interface does not compile, and no
    // destructor slots enter the vtable.
    ~IEWzFont() = default;
};

struct IEnumLink : IUnknown {
    // texts must have room for count entries, and the caller frees each string received. S_FALSE
    // means that fewer than count were left.
    virtual HRESULT Next(ULONG count, BSTR* texts, ULONG* fetched) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Clone(IEnumLink** copy) = 0;

  protected:
    ~IEnumLink() = default;
};

typedef DWORD OLE_COLOR;

extern "C" {
extern const IID IID_IEWzLinkPane;
extern const CLSID CLSID_EWzLinkPane;
extern const CLSID CLSID_EWzPropPage;
}

// As with the other interfaces here, the declaration order is the binary contract between host and
// control.
struct IEWzLinkPane : IDispatch {
    virtual HRESULT get_ControlText(BSTR* text) = 0;
    virtual HRESULT put_ControlText(BSTR text) = 0;
    virtual HRESULT get_Font(IEWzFont** font) = 0;
    virtual HRESULT put_Font(IEWzFont* font) = 0;
    virtual HRESULT get_numDemarcators(LONG* count) = 0;
    virtual HRESULT GetDemarcatorPair(LONG index, BSTR* start, BSTR* end) = 0;
    virtual HRESULT insertDemarcatorPair(BSTR start, BSTR end) = 0;
    virtual HRESULT get_LinkColor(OLE_COLOR* color) = 0;
    virtual HRESULT put_LinkColor(OLE_COLOR color) = 0;
    virtual HRESULT clearDemarcatorList() = 0;
    // The control's model keys its implementors by the start demarcator folded to lower case, so
    // starts that differ in case alone share one entry.
    virtual HRESULT registerImplementor(BSTR start, IImplementor* implementor) = 0;
    virtual HRESULT enumerateLinks(IEnumLink** links) = 0;
    virtual HRESULT clearClassIDList() = 0;
    virtual HRESULT insertImplementorClassID(BSTR classId) = 0;
    virtual HRESULT get_numImplementorClassIDs(LONG* count) = 0;
    virtual HRESULT getImplementorClassID(LONG index, BSTR* classId) = 0;
    virtual HRESULT get_CreateImplementorsOnStartup(LONG* value) = 0;
    virtual HRESULT put_CreateImplementorsOnStartup(LONG value) = 0;
    // This is the number an implementor puts into rc of ProcessMessage when the user confirmed, so
    // both sides must agree on it.
    virtual HRESULT get_ImplValueOk(LONG* value) = 0;
    virtual HRESULT put_ImplValueOk(LONG value) = 0;
    virtual HRESULT get_ImplValueCancel(LONG* value) = 0;
    virtual HRESULT put_ImplValueCancel(LONG value) = 0;
    virtual HRESULT get_ControlData(VARIANT* data) = 0;
    // The model takes this as the host's table just when its type is VT_BYREF | VT_VARIANT. What
    // travels is the table's address, so the table must outlive its use by the control.
    virtual HRESULT put_ControlData(VARIANT data) = 0;

  protected:
    ~IEWzLinkPane() = default;
};

// The control's dual interface: the vtable members do the work, Invoke maps each DISPID onto them
// with the arguments converted as automation passes them (last argument first).
#include "LpLinkPane.h"
#include "outbreak/linkpane/LpEnumLink.h"
#include "outbreak/linkpane/LpFontObject.h"
#include "LpLinkWindow.h"
#include "winrt/commdlg.h"

#include <QApplication>
#include <QMessageBox>
#include <cstring>

extern "C" {
// Clients reach the dual interface by this value: QueryInterface compares against it and refuses
// an IID it does not know, so the value has to stay as it is.
const IID IID_IEWzLinkPane = {0x9EB60703, 0x8068, 0x11D3, {0x99, 0x34, 0x00, 0x00, 0xE8, 0xD8, 0x6C, 0x37}};
// GetClassID reports this ID to whoever saves the control, and DllGetClassObject picks the
// control's factory by it, so both ends must use the same constant.
const CLSID CLSID_EWzLinkPane = {
    0x9EB60704, 0x8068, 0x11D3, {0x99, 0x34, 0x00, 0x00, 0xE8, 0xD8, 0x6C, 0x37}};
// GetPages hands this ID to the container, which can then ask DllGetClassObject for the page's
// factory.
const CLSID CLSID_EWzPropPage = {
    0x9D934DE3, 0x82C2, 0x11D3, {0x8C, 0xA3, 0x08, 0x00, 0x30, 0x00, 0x02, 0xC1}};
}

namespace {

// The result is a new BSTR that the receiver must free. The length is passed explicitly, so an
// embedded zero character does not cut the text, and an empty string gives an empty BSTR, not a
// null one.
BSTR Copy(const std::u16string& text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}
// Keeps null apart from empty on the way out. The cast selects the overload above; without it the
// function would call itself for ever.
BSTR Copy(const LpText& text) {
    return text.null ? nullptr : Copy(static_cast<const std::u16string&>(text));
}
// Takes the length from the BSTR itself, not from a terminator. A null BSTR becomes a default
// LpText; an empty one becomes a text of length zero.
LpText FromBstr(BSTR text) {
    return text ? LpText(std::u16string(text, SysStringLen(text))) : LpText();
}

// GetIDsOfNames looks names up here, and Call switches on the same numbers. An entry and its case
// label must change together.
const struct {
    const char16_t* name;
    DISPID id;
} kNames[] = {{u"ControlText", 1},
              {u"Font", 2},
              {u"numDemarcators", 3},
              {u"GetDemarcatorPair", 4},
              {u"insertDemarcatorPair", 5},
              {u"LinkColor", 6},
              {u"clearDemarcatorList", 7},
              {u"registerImplementor", 8},
              {u"enumerateLinks", 9},
              {u"clearClassIDList", 10},
              {u"insertImplementorClassID", 11},
              {u"numImplementorClassIDs", 12},
              {u"getImplementorClassID", 13},
              {u"CreateImplementorsOnStartup", 14},
              {u"ImplValueOk", 15},
              {u"ImplValueCancel", 16},
              {u"ControlData", 17}};

// Compares without regard to case, folding the letters A to Z only; other characters must match
// exactly. Thus "font" finds "Font".
bool SameName(const char16_t* a, const OLECHAR* b) {
    for (; *a && *b; ++a, ++b) {
        char16_t x = *a >= u'A' && *a <= u'Z' ? char16_t(*a + 32) : *a;
        char16_t y = *b >= u'A' && *b <= u'Z' ? char16_t(*b + 32) : *b;
        if (x != y)
            return false;
    }
    // The loop stops at the end of the shorter string, so this is true only when both ended
    // together: "Font" against "FontX" compares 0 with 'X' and fails.
    return *a == *b;
}

// The argument at position i of the call, counted from the first.
VARIANT* Arg(DISPPARAMS* p, UINT i) {
    // Automation stores the arguments backwards. With three arguments, i = 0 reads rgvarg[2] and i
    // = 2 reads rgvarg[0]. A missing argument gives null, which ToLong and ToBstr turn into
    // DISP_E_BADPARAMCOUNT.
    return p && i < p->cArgs ? &p->rgvarg[p->cArgs - 1 - i] : nullptr;
}

// Accepts whatever automation can convert to a 32-bit integer, so the string "12" yields 12. On
// failure the output keeps its old value.
HRESULT ToLong(VARIANT* v, LONG* out) {
    if (!v)
        return DISP_E_BADPARAMCOUNT;
    VARIANT t;
    VariantInit(&t);
    // Converting into a temporary leaves the caller's argument untouched. A VT_I4 result owns no
    // memory, so the temporary needs no clearing.
    HRESULT hr = VariantChangeType(&t, v, 0, VT_I4);
    if (SUCCEEDED(hr))
        *out = t.lVal;
    return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

// Strict where ToLong is lenient: only a real BSTR passes, and a number is not turned into text.
HRESULT ToBstr(VARIANT* v, BSTR* out) {
    if (!v)
        return DISP_E_BADPARAMCOUNT;
    // The pointer is borrowed from the argument, not copied. It must not be freed here or kept
    // after the call.
    if (v->vt == VT_BSTR) {
        *out = v->bstrVal;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

} // namespace

// Blocks until the user closes the box, while events go on being handled. With no owner set, the
// box has no parent window.
void LpWidgetNotice::Message(const std::u16string& text, const std::u16string& caption) {
    QMessageBox::information(owner, QString::fromStdU16String(caption), QString::fromStdU16String(text));
}

void LpWidgetNotice::Beep() {
    MessageBeep(0);
}

LpLinkPane::LpLinkPane() : model_(notice_, source_) {}

LpLinkPane::~LpLinkPane() = default;

// The cast holds because CreateWidget stores nothing but an LpLinkWindow in window_. The result is
// null while there is no window, so callers test it first.
LpLinkWindow* LpLinkPane::Window() const {
    return static_cast<LpLinkWindow*>(window_.Get());
}

// Each COM base has its own vtable pointer, so the cast to the right base decides which address
// the client gets. Returning a plain "this" for every IID would make calls land in the wrong
// table.
HRESULT LpLinkPane::QueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    // IUnknown is answered through one fixed base, since COM clients compare that pointer to tell
    // whether two interfaces belong to the same object.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IEWzLinkPane)
        *object = static_cast<IEWzLinkPane*>(this);
    else if (iid == IID_IPersistStreamInit || iid == IID_IPersist)
        *object = static_cast<IPersistStreamInit*>(this);
    else if (iid == IID_ISpecifyPropertyPages)
        *object = static_cast<ISpecifyPropertyPages*>(this);
    else if (iid == IID_ITalvexWidgetHost)
        *object = static_cast<ITalvexWidgetHost*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The reference taken here belongs to the caller, who gives it back with Release.
    AddRef();
    return S_OK;
}

ULONG LpLinkPane::Release() {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    ULONG left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT LpLinkPane::Get(LONG field, LONG* value) {
    if (!value)
        return E_POINTER;
    *value = field;
    return S_OK;
}

// Meant for settings that do not affect the drawing: it marks the object dirty but does not lay
// the window out, unlike SettingsChanged.
HRESULT LpLinkPane::Put(LONG& field, LONG value) {
    field = value;
    persist_.dirty = true;
    return S_OK;
}

HRESULT LpLinkPane::get_ControlText(BSTR* text) {
    if (!text)
        return E_POINTER;
    *text = Copy(model_.Text());
    return S_OK;
}

HRESULT LpLinkPane::put_ControlText(BSTR text) {
    // The length check has to come before the move below, and a refused text leaves the model, the
    // dirty flag and the window as they were.
    LpText value = FromBstr(text);
    // The control holds at most 1023 characters; a longer text is refused, not cut.
    if (value.size() > kLpMaxText)
        return E_INVALIDARG;
    model_.SetText(std::move(value));
    SettingsChanged();
    return S_OK;
}

HRESULT LpLinkPane::get_Font(IEWzFont** font) {
    if (!font)
        return E_POINTER;
    *font = new LpFontObject(model_.settings.font);
    return S_OK;
}

HRESULT LpLinkPane::put_Font(IEWzFont* font) {
    if (!font)
        return E_POINTER;
    // The font is written straight into the model's settings, with the structure's size given as
    // the room available.
    HRESULT hr = font->getFontDirect(sizeof(LOGFONTW), reinterpret_cast<BYTE*>(&model_.settings.font));
    SettingsChanged();
    return hr;
}

// Common end of the setters that change what is drawn. Without a window only the dirty flag is
// set; a window made later reads the model itself.
void LpLinkPane::SettingsChanged() {
    persist_.dirty = true;
    // The window shows the new font, colour and links at once, as after a new text.
    if (Window())
        Window()->TextChanged();
}

HRESULT LpLinkPane::get_numDemarcators(LONG* count) {
    return Get(static_cast<LONG>(model_.Pairs().size()), count);
}

HRESULT LpLinkPane::GetDemarcatorPair(LONG index, BSTR* start, BSTR* end) {
    if (!start || !end)
        return E_POINTER;
    // The sign is tested before the cast to an unsigned type. With two pairs, 0 and 1 are valid,
    // while -1 and 2 return E_FAIL and leave both outputs unwritten.
    if (index < 0 || static_cast<size_t>(index) >= model_.Pairs().size())
        return E_FAIL;
    const LpPair& pair = model_.Pairs()[static_cast<size_t>(index)];
    *start = Copy(pair.start);
    *end = Copy(pair.end);
    return S_OK;
}

// Appends without looking for duplicates or empty strings, so the new pair gets the highest index.
HRESULT LpLinkPane::insertDemarcatorPair(BSTR start, BSTR end) {
    model_.Pairs().push_back({FromBstr(start), FromBstr(end)});
    SettingsChanged();
    return S_OK;
}

HRESULT LpLinkPane::get_LinkColor(OLE_COLOR* color) {
    if (!color)
        return E_POINTER;
    *color = model_.settings.linkColor;
    return S_OK;
}

HRESULT LpLinkPane::put_LinkColor(OLE_COLOR color) {
    model_.settings.linkColor = color;
    SettingsChanged();
    return S_OK;
}

HRESULT LpLinkPane::clearDemarcatorList() {
    model_.Pairs().clear();
    SettingsChanged();
    return S_OK;
}

// Neither marks the object dirty nor refreshes the window, unlike the setters for stored settings.
HRESULT LpLinkPane::registerImplementor(BSTR start, IImplementor* implementor) {
    model_.RegisterImplementor(FromBstr(start), implementor);
    return S_OK;
}

// The enumerator is built from the link texts as the model gives them at this call.
HRESULT LpLinkPane::enumerateLinks(IEnumLink** links) {
    if (!links)
        return E_POINTER;
    *links = new LpEnumLink(model_.LinkTexts());
    return S_OK;
}

HRESULT LpLinkPane::clearClassIDList() {
    // The class IDs go without SettingsChanged: the change is marked for saving, but the window is
    // not laid out again.
    model_.ClassIds().clear();
    persist_.dirty = true;
    return S_OK;
}

HRESULT LpLinkPane::insertImplementorClassID(BSTR classId) {
    model_.ClassIds().push_back(FromBstr(classId));
    persist_.dirty = true;
    return S_OK;
}

HRESULT LpLinkPane::get_numImplementorClassIDs(LONG* count) {
    return Get(static_cast<LONG>(model_.ClassIds().size()), count);
}

HRESULT LpLinkPane::getImplementorClassID(LONG index, BSTR* classId) {
    if (!classId)
        return E_POINTER;
    // Same bounds rule as GetDemarcatorPair: counted from zero, and E_FAIL without touching the
    // output when outside the list.
    if (index < 0 || static_cast<size_t>(index) >= model_.ClassIds().size())
        return E_FAIL;
    *classId = Copy(model_.ClassIds()[static_cast<size_t>(index)]);
    return S_OK;
}

HRESULT LpLinkPane::get_ControlData(VARIANT* data) {
    if (!data)
        return E_POINTER;
    *data = model_.controlData;
    return S_OK;
}

HRESULT LpLinkPane::put_ControlData(VARIANT data) {
    model_.controlData = data;
    return S_OK;
}

HRESULT LpLinkPane::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_EWzLinkPane;
    return S_OK;
}

// Finds the size by really saving the current settings to a memory stream and asking for its
// length, so it follows LpSaveSettings without a second calculation.
HRESULT LpLinkPane::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size)
        return E_POINTER;
    IStream* stream = nullptr;
    // TRUE makes the stream free its memory at the final Release below.
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(hr))
        return hr;
    hr = LpSaveSettings(stream, model_.settings);
    // Zeroed first, so a failed save reports size 0 together with its error and still reaches the
    // Release.
    STATSTG stat{};
    if (SUCCEEDED(hr))
        hr = stream->Stat(&stat, STATFLAG_NONAME);
    size->QuadPart = stat.cbSize.QuadPart;
    stream->Release();
    return hr;
}

HRESULT LpLinkPane::GetPages(CAUUID* pages) {
    if (!pages)
        return E_POINTER;
    pages->cElems = 1;
    // The array passes to the caller, who frees it with CoTaskMemFree; that is why it must come
    // from the COM allocator.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        // The count goes back to zero so that nobody walks a null array.
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->pElems[0] = CLSID_EWzPropPage;
    return S_OK;
}

HRESULT LpLinkPane::CreateWidget(QWidget* parent, QWidget** widget) {
    if (!widget)
        return E_POINTER;
    // One control has one window at a time; a second request is refused while the first is still
    // held.
    if (window_.Get())
        return E_UNEXPECTED;
    // The order matters: window_ and the notice owner are set before implementors are created, so
    // a message raised during their creation already has a parent.
    auto* window = new LpLinkWindow(model_, parent);
    window_.Set(window);
    notice_.owner = window;
    *widget = window;
    // Any value other than zero switches this on.
    if (model_.settings.createOnStartup)
        model_.CreateImplementors();
    return S_OK;
}

// Zero tells automation clients that there is no type information here, in line with GetTypeInfo
// returning E_NOTIMPL.
HRESULT LpLinkPane::GetTypeInfoCount(UINT* count) {
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

// Only the first name can be a member; the rest would be argument names, which are not supported.
// Asking for "Font" and "x" fills the IDs with 2 and DISPID_UNKNOWN and returns
// DISP_E_UNKNOWNNAME.
HRESULT LpLinkPane::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!names || !ids)
        return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        for (const auto& n : kNames)
            if (i == 0 && SameName(n.name, names[i]))
                ids[i] = n.id;
        if (ids[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT LpLinkPane::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO*, UINT*) {
    // Stands in for the result when the caller wants none, so Call can write through its pointer
    // without testing it. A text fetched by DISPID 1 that nobody asked for is freed by the
    // VariantClear below.
    VARIANT ignored;
    VariantInit(&ignored);
    HRESULT hr = Call(id, flags, params, result ? result : &ignored);
    VariantClear(&ignored);
    return hr;
}

// Unpacks the arguments, calls the matching vtable member and packs its answer into r. For a
// property put the new value is the only argument, so Arg(p, 0) finds it.
HRESULT LpLinkPane::Call(DISPID id, WORD flags, DISPPARAMS* p, VARIANT* r) {
    bool get = flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD);
    bool put = flags & DISPATCH_PROPERTYPUT;
    LONG n = 0;
    BSTR a = nullptr, b = nullptr;
    HRESULT hr = S_OK;
    // Tags the result as a long, then lets the getter write directly into the variant.
    auto longResult = [&](HRESULT (LpLinkPane::*getter)(LONG*)) {
        r->vt = VT_I4;
        return (this->*getter)(&r->lVal);
    };
    // Chooses between setter and getter for a read-write long. A value that cannot be converted
    // returns its error before the setter runs.
    auto longProperty = [&](HRESULT (LpLinkPane::*getter)(LONG*), HRESULT (LpLinkPane::*setter)(LONG)) {
        if (put)
            return FAILED(hr = ToLong(Arg(p, 0), &n)) ? hr : (this->*setter)(n);
        return longResult(getter);
    };
    switch (id) {
    case 1:
        if (put)
            return FAILED(hr = ToBstr(Arg(p, 0), &a)) ? hr : put_ControlText(a);
        r->vt = VT_BSTR;
        return get_ControlText(&r->bstrVal);
    case 2: {
        if (put) {
            VARIANT* v = Arg(p, 0);
            // The argument may come as IDispatch or plain IUnknown. Both can be read through
            // punkVal, as IDispatch derives from IUnknown, and the query then decides whether it
            // is a font.
            IEWzFont* font = nullptr;
            if (!v || (v->vt != VT_DISPATCH && v->vt != VT_UNKNOWN) || !v->punkVal ||
                FAILED(v->punkVal->QueryInterface(IID_IEWzFont, reinterpret_cast<void**>(&font))))
                return DISP_E_TYPEMISMATCH;
            hr = put_Font(font);
            // Gives back the reference that QueryInterface took, whether or not put_Font
            // succeeded.
            font->Release();
            return hr;
        }
        IEWzFont* font = nullptr;
        hr = get_Font(&font);
        r->vt = VT_DISPATCH;
        r->punkVal = font;
        return hr;
    }
    case 3:
        return longResult(&LpLinkPane::get_numDemarcators);
    case 4: {
        VARIANT* s = Arg(p, 1);
        VARIANT* e = Arg(p, 2);
        if (FAILED(hr = ToLong(Arg(p, 0), &n)))
            return hr;
        // Both outputs must be passed by reference as BSTR variables; a by-value string would
        // leave no place to return the text.
        if (!s || !e || s->vt != (VT_BYREF | VT_BSTR) || e->vt != (VT_BYREF | VT_BSTR))
            return DISP_E_TYPEMISMATCH;
        return GetDemarcatorPair(n, static_cast<BSTR*>(s->byref), static_cast<BSTR*>(e->byref));
    }
    case 5:
        // The conversions run in order and stop at the first failure, so nothing is inserted
        // unless both are strings.
        if (FAILED(hr = ToBstr(Arg(p, 0), &a)) || FAILED(hr = ToBstr(Arg(p, 1), &b)))
            return hr;
        return insertDemarcatorPair(a, b);
    case 6:
        // Colours travel as signed longs with the same bits: 0x80000005 arrives and leaves as
        // -2147483643.
        if (put)
            return FAILED(hr = ToLong(Arg(p, 0), &n)) ? hr : put_LinkColor(static_cast<OLE_COLOR>(n));
        r->vt = VT_I4;
        return get_LinkColor(reinterpret_cast<OLE_COLOR*>(&r->lVal));
    case 7:
        return clearDemarcatorList();
    case 8: {
        VARIANT* v = Arg(p, 1);
        // Stays null when the argument is missing, has the wrong type or lacks IImplementor, so
        // the single test below covers all three.
        IImplementor* implementor = nullptr;
        if (FAILED(hr = ToBstr(Arg(p, 0), &a)))
            return hr;
        if (v && (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal)
            v->punkVal->QueryInterface(IID_IImplementor, reinterpret_cast<void**>(&implementor));
        if (!implementor)
            return DISP_E_TYPEMISMATCH;
        hr = registerImplementor(a, implementor);
        // Drops only the reference taken by the query above; the caller's own remains.
        implementor->Release();
        return hr;
    }
    case 9: {
        IEnumLink* links = nullptr;
        hr = enumerateLinks(&links);
        r->vt = VT_UNKNOWN;
        r->punkVal = links;
        return hr;
    }
    case 10:
        return clearClassIDList();
    case 11:
        return FAILED(hr = ToBstr(Arg(p, 0), &a)) ? hr : insertImplementorClassID(a);
    case 12:
        return longResult(&LpLinkPane::get_numImplementorClassIDs);
    case 13:
        if (FAILED(hr = ToLong(Arg(p, 0), &n)))
            return hr;
        r->vt = VT_BSTR;
        return getImplementorClassID(n, &r->bstrVal);
    case 14:
        return longProperty(&LpLinkPane::get_CreateImplementorsOnStartup,
                            &LpLinkPane::put_CreateImplementorsOnStartup);
    case 15:
        return longProperty(&LpLinkPane::get_ImplValueOk, &LpLinkPane::put_ImplValueOk);
    case 16:
        return longProperty(&LpLinkPane::get_ImplValueCancel, &LpLinkPane::put_ImplValueCancel);
    case 17:
        if (put) {
            VARIANT* v = Arg(p, 0);
            return v ? put_ControlData(*v) : DISP_E_BADPARAMCOUNT;
        }
        return get_ControlData(r);
    }
    (void)get;
    // Reached by an ID without a case above, whatever the flags say.
    return DISP_E_MEMBERNOTFOUND;
}

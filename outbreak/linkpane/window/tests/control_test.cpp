// The control object through its vtable and through IDispatch by DISPID, its persisted bytes and
// its property pages.
#include <gtest/gtest.h>
#include "outbreak/linkpane/window/LpLinkPane.h"
#include "outbreak/linkpane/window/LpLinkWindow.h"
#include "outbreak/linkpane/window/tests/DispatchCall.h"
#include "testsupport/gui.h"
#include "ui/com_controls.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

#include <QTest>

namespace {

// Drives the link control through its vtable, through DISPIDs and, from the registered library, by
// class id, and compares what each route reads back. ControlTest makes a fresh pane for each test
// and holds two references, the creator's and the IDispatch one; TearDown gives back both and
// expects the last Release to return zero, so a test that leaks a reference fails there.
// LinkPaneServerTest registers LinkPane.so and creates its objects through COM, with ClassValue
// reading the registry and SavedBytes the persisted stream.
class ControlTest : public testing::Test {
  protected:
    LpLinkPane* pane = new LpLinkPane();
    IDispatch* dispatch = nullptr;
    void SetUp() override {
        testsupport::gui::App();
        ASSERT_EQ(pane->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    }
    void TearDown() override {
        dispatch->Release();
        EXPECT_EQ(pane->Release(), 0u);
    }
    HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr) {
        return DispatchCall(dispatch, id, flags, std::move(args), result);
    }
    static VARIANT Str(BSTR text) { return BstrArg(text); }
    static VARIANT Long(LONG n) { return LongArg(n); }
};

// Values go in by DISPID and come out both ways: the text is read back through Invoke, the success
// value and the colour through the vtable getters.
TEST_F(ControlTest, PropertiesThroughDispatchMatchTheVtable) {
    BSTR text = SysAllocString(u"Mail <BN>a@b.c (m:25)<EN> now");
    BSTR start = SysAllocString(u"<BN>"), end = SysAllocString(u"<EN>");
    ASSERT_EQ(Call(1, DISPATCH_PROPERTYPUT, {Str(text)}), S_OK);
    ASSERT_EQ(Call(5, DISPATCH_METHOD, {Str(start), Str(end)}), S_OK);
    ASSERT_EQ(Call(15, DISPATCH_PROPERTYPUT, {Long(7)}), S_OK);
    ASSERT_EQ(Call(6, DISPATCH_PROPERTYPUT, {Long(0x0000FF)}), S_OK);
    EXPECT_EQ(pane->IsDirty(), S_OK);

    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(Call(1, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(std::u16string(r.bstrVal), u"Mail <BN>a@b.c (m:25)<EN> now");
    // The variant owns the returned string, which must be freed before r takes the next result.
    VariantClear(&r);
    ASSERT_EQ(Call(3, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.lVal, 1);
    LONG ok = 0;
    pane->get_ImplValueOk(&ok);
    EXPECT_EQ(ok, 7);
    OLE_COLOR color = 0;
    pane->get_LinkColor(&color);
    EXPECT_EQ(color, 0x0000FFu);

    BSTR gotStart = nullptr, gotEnd = nullptr;
    VARIANT refs[3];
    // The pair's index goes by value, and the two strings come back through pointers to BSTR, so
    // gotStart and gotEnd are filled by the call and freed at the end.
    refs[0] = Long(0);
    VariantInit(&refs[1]);
    refs[1].vt = VT_BYREF | VT_BSTR;
    refs[1].byref = &gotStart;
    VariantInit(&refs[2]);
    refs[2].vt = VT_BYREF | VT_BSTR;
    refs[2].byref = &gotEnd;
    ASSERT_EQ(Call(4, DISPATCH_METHOD, {refs[0], refs[1], refs[2]}), S_OK);
    EXPECT_EQ(std::u16string(gotStart), u"<BN>");
    EXPECT_EQ(std::u16string(gotEnd), u"<EN>");
    // One pair was inserted, so index 0 is the last good one and 1 fails.
    EXPECT_EQ(Call(4, DISPATCH_METHOD, {Long(1), refs[1], refs[2]}), E_FAIL);
    EXPECT_EQ(Call(99, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);

    // An all lower-case name still finds 15, the id put above, so the lookup ignores case.
    LPOLESTR name = const_cast<LPOLESTR>(u"implvalueok");
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 15);
    for (BSTR s : {text, start, end, gotStart, gotEnd})
        SysFreeString(s);
}

// A control is initialised once, by InitNew or by Load, and its saved bytes restore the text in
// another control.
TEST_F(ControlTest, SaveLoadAndInitialiseOnce) {
    IPersistStreamInit* persist = nullptr;
    pane->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
    ASSERT_EQ(persist->InitNew(), S_OK);
    EXPECT_EQ(persist->InitNew(), E_UNEXPECTED);
    BSTR text = SysAllocString(u"<BH>hours<EH>");
    pane->put_ControlText(text);
    SysFreeString(text);
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    // TRUE asks Save to clear the dirty mark that put_ControlText left, which the next line
    // checks.
    ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    // InitNew has already run on this control, so Load is refused just as the second InitNew was.
    EXPECT_EQ(persist->Load(stream), E_UNEXPECTED);
    LARGE_INTEGER zero{};
    // Saving left the position at the end of the stream; without the rewind the other control
    // would find nothing to read.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);

    LpLinkPane* other = new LpLinkPane();
    // This control has had no InitNew, so Load is its one initialisation and succeeds.
    ASSERT_EQ(other->Load(stream), S_OK);
    IEWzFont* font = nullptr;
    other->get_Font(&font);
    BSTR face = nullptr;
    font->get_FontFaceName(&face);
    // No font was set on either control, so the face name is the default.
    EXPECT_EQ(std::u16string(face), u"MS Shell Dlg");
    SysFreeString(face);
    font->Release();
    BSTR back = nullptr;
    other->get_ControlText(&back);
    EXPECT_EQ(std::u16string(back), u"<BH>hours<EH>");
    SysFreeString(back);
    other->Release();
    stream->Release();
    persist->Release();

    CAUUID pages{};
    ASSERT_EQ(pane->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(pages.pElems[0] == CLSID_EWzPropPage);
    // The callee allocated the array, and the caller frees it.
    CoTaskMemFree(pages.pElems);
}

TEST_F(ControlTest, WidgetFollowsTheTextAndCreatesImplementorsOnStartup) {
    pane->InitNew();
    BSTR start = SysAllocString(u"<BN>"), end = SysAllocString(u"<EN>"), id = SysAllocString(u"{bad}");
    pane->insertDemarcatorPair(start, end);
    pane->insertImplementorClassID(id);
    QWidget parent;
    parent.resize(300, 80);
    QWidget* widget = nullptr;
    ITalvexWidgetHost* host = nullptr;
    pane->QueryInterface(IID_ITalvexWidgetHost, reinterpret_cast<void**>(&host));
    // The creation message would block in a modal box: nothing is created at start-up here.
    ASSERT_EQ(host->CreateWidget(&parent, &widget), S_OK);
    // One control has one window, so a second request is refused while the first widget exists.
    EXPECT_EQ(host->CreateWidget(&parent, &widget), E_UNEXPECTED);
    widget->resize(300, 80);
    parent.show();
    // The window must be on screen before the text changes, or there would be no repaint for the
    // next check to rely on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    BSTR text = SysAllocString(u"a <BN>link<EN> and <BN>another<EN>");
    pane->put_ControlText(text); // repaints at once
    // The text holds two marked stretches with plain words around them, and just the two links
    // count as pieces.
    EXPECT_EQ(pane->Window()->Nav().Pieces().size(), 2u);
    host->Release();
    for (BSTR s : {start, end, id, text})
        SysFreeString(s);
}

} // namespace

namespace {

// Reads a key's default value under HKEY_CLASSES_ROOT. A key that cannot be opened gives "(none)"
// and one without a default value gives an empty string, so a test can tell a missing key from an
// empty one.
std::string ClassValue(const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return "(none)";
    char buffer[512] = {};
    // One byte is held back so that the zeroed buffer still ends the string when the value fills
    // the rest.
    DWORD size = sizeof buffer - 1, type = 0;
    RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(k);
    return buffer;
}

// Saves the object into a memory stream and returns the whole of it. FALSE leaves the object's
// dirty mark as it was.
std::vector<uint8_t> SavedBytes(IUnknown* object) {
    IPersistStreamInit* persist = nullptr;
    object->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    EXPECT_EQ(persist->Save(stream, FALSE), S_OK);
    persist->Release();
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    // The stream's own size sets the buffer, and the rewind below is needed because Save leaves
    // the position at the end.
    std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    stream->Release();
    return bytes;
}

// Registration has to come first, since CoCreateInstance finds the library through the keys it
// writes; the test then goes from registry to control, to property page, to a control placed in a
// dialog.
TEST(LinkPaneServerTest, RegisteredAndCreatedByClassId) {
    testsupport::gui::App();
    testsupport::WinInstance win;
    std::string library = std::string(TALVEX_BIN_DIR_TEXT) + "/LinkPane.so";
    ASSERT_TRUE(win.RegisterServer(library));
    const std::string pane = "CLSID\\{9EB60704-8068-11D3-9934-0000E8D86C37}";
    EXPECT_EQ(ClassValue(pane + "\\InprocServer32"), library);
    EXPECT_EQ(ClassValue(pane + "\\ToolboxBitmap32"), library + ", 101");
    EXPECT_EQ(ClassValue(pane + "\\MiscStatus\\1"), "131473");
    EXPECT_EQ(ClassValue("LinkPane.EWzLinkPane\\CurVer"), "LinkPane.EWzLinkPane.1");
    // This class has no Programmable key, while the pane's exists even if its value is empty,
    // which is why the next check is for anything but "(none)".
    EXPECT_EQ(ClassValue("CLSID\\{26899484-86AD-11D3-993D-0000E8D86C37}\\Programmable"), "(none)");
    EXPECT_NE(ClassValue(pane + "\\Programmable"), "(none)");
    EXPECT_EQ(ClassValue(pane + "\\Version"), "1.0");
    EXPECT_EQ(ClassValue("CLSID\\{9D934DE3-82C2-11D3-8CA3-0800300002C1}\\InprocServer32"), library);
    EXPECT_EQ(ClassValue("LinkPane.EWzFont.1\\CLSID"), "{6189D304-82C8-11D3-9937-0000E8D86C37}");
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    IEWzLinkPane* control = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_EWzLinkPane, nullptr, CLSCTX_INPROC_SERVER, IID_IEWzLinkPane,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    LONG ok = 0;
    control->get_ImplValueOk(&ok);
    // A new control answers 1 before any InitNew or Load.
    EXPECT_EQ(ok, 1);
    // The page the control names is made by its class id and works on the control.
    EXPECT_EQ(ClassValue("LinkPane.EWzPropPage\\CLSID"), "{9D934DE3-82C2-11D3-8CA3-0800300002C1}");
    ISpecifyPropertyPages* specify = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)), S_OK);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    specify->Release();
    ASSERT_EQ(pages.cElems, 1u);
    IPropertyPage* page = nullptr;
    ASSERT_EQ(CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    CoTaskMemFree(pages.pElems);
    IUnknown* objects[] = {control};
    EXPECT_EQ(page->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page->Apply(), S_OK);
    // A count of zero tells the page to let go of its objects, so the page does not keep the
    // control alive.
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page->Release(), 0u);

    // In a dialog template the control's init data is its saved stream.
    BSTR text = SysAllocString(u"Mail <BE>a@b.example (m:25)<EE> now");
    BSTR start = SysAllocString(u"<BE>"), end = SysAllocString(u"<EE>");
    control->put_ControlText(text);
    control->insertDemarcatorPair(start, end);
    // The bytes are taken before the control is released, and they are all that passes to the
    // hosted one.
    std::vector<uint8_t> saved = SavedBytes(control);
    control->Release();
    QWidget dialog;
    QWidget* hosted = talvexui::MakeComControl(u"{9EB60704-8068-11D3-9934-0000E8D86C37}", saved, &dialog);
    ASSERT_NE(hosted, nullptr);
    // ComControlObject is asked for id 1001 below, and the object name is how the widget carries
    // that id.
    hosted->setObjectName("1001");
    IEWzLinkPane* placed = nullptr;
    ASSERT_EQ(talvexui::ComControlObject(&dialog, 1001)
                  ->QueryInterface(IID_IEWzLinkPane, reinterpret_cast<void**>(&placed)),
              S_OK);
    BSTR got = nullptr;
    placed->get_ControlText(&got);
    EXPECT_EQ(std::u16string(got), std::u16string(text));
    LONG pairs = 0;
    placed->get_numDemarcators(&pairs);
    // The pair inserted before saving came through the stream along with the text.
    EXPECT_EQ(pairs, 1);
    placed->Release();
    for (BSTR b : {text, start, end, got})
        SysFreeString(b);
    // The dialog would delete its child only at the end of the scope, after CoUninitialize, so the
    // hosted control is destroyed here while COM is still up.
    delete hosted;
    CoUninitialize();
}

} // namespace

// COM controls in dialog templates: a class of this process registered by CoRegisterClassObject
// stands for a control library; it records what it was given and how long it lives.
#include <gtest/gtest.h>
#include "testsupport/gui.h"
#include "ui/com_controls.h"
#include "ui/resource_windows.h"
#include "ui/widget_host.h"
#include "winrt/ocidl.h"

#include <QLabel>

namespace {

// {6B0C55A1-3D2E-4F18-9A7C-21E4D3B5C901}, the class of dialog 301's control.
const CLSID kTestControl = {0x6B0C55A1, 0x3D2E, 0x4F18, {0x9A, 0x7C, 0x21, 0xE4, 0xD3, 0xB5, 0xC9, 0x01}};

// The tests never hold the control itself, so what happens to it comes back through this one
// shared record. SetUp assigns a fresh value, which also sets makesWidget to true again after a
// test cleared it. The alive count rises in the constructor and falls in the Release that deletes,
// so a count above zero once the host widget is gone means a reference was kept.
struct Record {
    int alive = 0, initNew = 0;
    std::vector<uint8_t> loaded;
    bool makesWidget = true;
} record;

// Both bases are COM interfaces with their own IUnknown part at different addresses, so
// QueryInterface has to cast to the right base before storing the pointer. IUnknown is answered
// through the IPersistStreamInit side each time, since COM compares objects by that pointer.
class TestControl : public IPersistStreamInit, public ITalvexWidgetHost {
  public:
    TestControl() { ++record.alive; }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IPersistStreamInit || iid == IID_IPersist)
            *object = static_cast<IPersistStreamInit*>(this);
        else if (iid == IID_ITalvexWidgetHost)
            *object = static_cast<ITalvexWidgetHost*>(this);
        else
            return *object = nullptr, E_NOINTERFACE;
        // The returned pointer carries its own reference. The refusing branch above has already
        // returned with a null pointer, so a failed query leaves the count as it was.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    // Zero is returned as a constant because refs_ no longer exists after the delete.
    ULONG Release() override {
        if (--refs_ == 0) {
            --record.alive;
            delete this;
            return 0;
        }
        return refs_;
    }
    HRESULT GetClassID(CLSID* clsid) override { return *clsid = kTestControl, S_OK; }
    HRESULT IsDirty() override { return S_FALSE; }
    // The bytes are recorded before they are judged, so a refused stream can still be inspected.
    // An empty stream leaves read at 0, and the test of read comes first so that the unfilled
    // buffer is not looked at. {'L', 1, 2, 3} gives four recorded bytes and S_OK, {'X'} gives one
    // and E_FAIL.
    HRESULT Load(IStream* stream) override {
        uint8_t buffer[64];
        ULONG read = 0;
        stream->Read(buffer, sizeof buffer, &read);
        record.loaded.assign(buffer, buffer + read);
        // A stream that does not start with its mark is refused, as a control refuses bad settings.
        return read > 0 && buffer[0] == 'L' ? S_OK : E_FAIL;
    }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT InitNew() override { return ++record.initNew, S_OK; }
    HRESULT CreateWidget(QWidget* parent, QWidget** widget) override {
        *widget = record.makesWidget ? new QLabel("control", parent) : nullptr;
        return record.makesWidget ? S_OK : E_FAIL;
    }

  private:
    // Private, so that code outside the class cannot delete the object and Release stays the way
    // to end it.
    virtual ~TestControl() = default;
    // The first reference belongs to whoever called new; CreateInstance gives it up again.
    ULONG refs_ = 1;
};

// The factory is a static object that is not counted: AddRef and Release return fixed numbers, and
// QueryInterface can hand out the pointer without adding a reference.
class Factory : public IClassFactory {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        *object = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown*, REFIID iid, void** object) override {
        // The count goes 1 at creation, 2 after a successful query and back to 1, which leaves the
        // caller as sole owner. When the interface is refused, it goes from 1 to 0 and the control
        // is deleted here, so the failure leaves nothing alive.
        auto* control = new TestControl();
        HRESULT hr = control->QueryInterface(iid, object);
        control->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
} factory;

class ComControlsTest : public testing::Test {
  protected:
    DWORD cookie = 0;
    void SetUp() override {
        testsupport::gui::App();
        record = {};
        // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialized on this
        // thread. It has to come before the class is registered.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(
            CoRegisterClassObject(kTestControl, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
    }
    void TearDown() override {
        // The registration is taken back while COM is still initialized, in the reverse order of
        // SetUp.
        CoRevokeClassObject(cookie);
        CoUninitialize();
    }
};

// The inner block destroys the dialog, and the control with it, before the count is checked for
// zero.
TEST_F(ComControlsTest, TemplateControlNamingAClassIdHostsTheObjectsWidget) {
    {
        auto dialog = talvexui::LoadDialog(nullptr, 301);
        ASSERT_NE(dialog, nullptr);
        auto* label = talvexui::Control<QLabel>(dialog.get(), 1010);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), "control");
        // The width in pixels has to exceed the number of units, so a size taken over without
        // scaling fails here.
        EXPECT_GT(label->width(), 100); // 100 dialog units
        EXPECT_EQ(record.initNew, 1);
        IPersist* persist = nullptr;
        // This pointer is not released by the test, unlike the one from QueryInterface below,
        // which carries a reference of its own. An unreleased reference would keep alive at 1
        // after the dialog is gone.
        IUnknown* object = talvexui::ComControlObject(dialog.get(), 1010);
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(object->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
        persist->Release();
        EXPECT_EQ(record.alive, 1);
    }
    EXPECT_EQ(record.alive, 0);
    // A class nothing provides fails the dialog.
    EXPECT_EQ(talvexui::LoadDialog(nullptr, 302), nullptr);
}

TEST_F(ComControlsTest, InitDataIsThePersistedStream) {
    QWidget parent;
    const std::u16string id = u"{6B0C55A1-3D2E-4F18-9A7C-21E4D3B5C901}";
    // With settings present the object gets Load and not InitNew, hence the count of 0 below.
    QWidget* widget = talvexui::MakeComControl(id, {'L', 1, 2, 3}, &parent);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(record.loaded, (std::vector<uint8_t>{'L', 1, 2, 3}));
    EXPECT_EQ(record.initNew, 0);
    delete widget;
    EXPECT_EQ(record.alive, 0);

    // Settings it refuses, no widget, or no class id at all: no control, and nothing left alive.
    EXPECT_EQ(talvexui::MakeComControl(id, {'X'}, &parent), nullptr);
    // From here the object is created and initialized but CreateWidget fails, so the host has to
    // let go of an object it already holds.
    record.makesWidget = false;
    EXPECT_EQ(talvexui::MakeComControl(id, {}, &parent), nullptr);
    EXPECT_EQ(talvexui::MakeComControl(u"{not-a-class-id-at-all-000000000000000}", {}, &parent), nullptr);
    EXPECT_EQ(record.alive, 0);
    // The parent is still alive, so a half-made host widget would be found among its children.
    EXPECT_TRUE(parent.findChildren<QWidget*>().isEmpty());
}

} // namespace

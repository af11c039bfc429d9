// EWzLinkPane: the link control as a COM object; its window is a widget made through
// ITalvexWidgetHost, its settings persist through IPersistStreamInit.
#pragma once
#include "outbreak/linkpane/LpControlModel.h"
#include "outbreak/linkpane/LpInterfaces.h"
#include "outbreak/linkpane/LpPersist.h"
#include "ui/widget_host.h"

#include "LpWidgetRef.h"
#include <atomic>

// Presents one control object through several COM interfaces that share a model, a dirty flag and
// one reference count. Scripted calls enter by Invoke, go through Call and end in the same members
// that direct callers use. Those members read or change the model, mark the persistence state and,
// where the drawing is affected, refresh the window. The window exists only after CreateWidget, so
// the settings can be loaded or changed before it.
class LpLinkWindow;

// Message boxes owned by the link window, and the system beep.
class LpWidgetNotice : public LpUserNotice {
  public:
    // Null until CreateWidget sets it; messages before that have no parent.
    QWidget* owner = nullptr;
    void Message(const std::u16string& text, const std::u16string& caption) override;
    void Beep() override;
};

// Every interface base brings its own IUnknown part, but the overrides below serve them all, so
// there is a single count and a single lifetime.
class LpLinkPane : public IEWzLinkPane,
                   public IPersistStreamInit,
                   public ISpecifyPropertyPages,
                   public ITalvexWidgetHost {
  public:
    LpLinkPane();
    LpControlModel& Model() { return model_; }
    LpLinkWindow* Window() const;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    // The count is atomic, so references may be taken and dropped from different threads; this
    // does not protect the model.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;

    // IDispatch by the DISPIDs of IEWzLinkPane.
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;

    HRESULT get_ControlText(BSTR* text) override;
    HRESULT put_ControlText(BSTR text) override;
    HRESULT get_Font(IEWzFont** font) override;
    HRESULT put_Font(IEWzFont* font) override;
    HRESULT get_numDemarcators(LONG* count) override;
    HRESULT GetDemarcatorPair(LONG index, BSTR* start, BSTR* end) override;
    HRESULT insertDemarcatorPair(BSTR start, BSTR end) override;
    HRESULT get_LinkColor(OLE_COLOR* color) override;
    HRESULT put_LinkColor(OLE_COLOR color) override;
    HRESULT clearDemarcatorList() override;
    HRESULT registerImplementor(BSTR start, IImplementor* implementor) override;
    HRESULT enumerateLinks(IEnumLink** links) override;
    HRESULT clearClassIDList() override;
    HRESULT insertImplementorClassID(BSTR classId) override;
    HRESULT get_numImplementorClassIDs(LONG* count) override;
    HRESULT getImplementorClassID(LONG index, BSTR* classId) override;
    // The plain long settings share Get and Put, so a null output pointer gives E_POINTER and
    // every write marks the object dirty.
    HRESULT get_CreateImplementorsOnStartup(LONG* value) override {
        return Get(model_.settings.createOnStartup, value);
    }
    HRESULT put_CreateImplementorsOnStartup(LONG value) override {
        return Put(model_.settings.createOnStartup, value);
    }
    HRESULT get_ImplValueOk(LONG* value) override { return Get(model_.settings.valueOk, value); }
    HRESULT put_ImplValueOk(LONG value) override { return Put(model_.settings.valueOk, value); }
    HRESULT get_ImplValueCancel(LONG* value) override { return Get(model_.settings.valueCancel, value); }
    HRESULT put_ImplValueCancel(LONG value) override { return Put(model_.settings.valueCancel, value); }
    HRESULT get_ControlData(VARIANT* data) override;
    HRESULT put_ControlData(VARIANT data) override;

    HRESULT GetClassID(CLSID* clsid) override;
    // The answer is in the success code: S_FALSE means unchanged, yet SUCCEEDED is true for both,
    // so callers must compare with S_OK.
    HRESULT IsDirty() override { return persist_.dirty ? S_OK : S_FALSE; }
    HRESULT Load(IStream* stream) override { return persist_.Load(stream, model_.settings); }
    HRESULT Save(IStream* stream, BOOL clearDirty) override {
        return persist_.Save(stream, model_.settings, clearDirty);
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;
    HRESULT InitNew() override { return persist_.InitNew(model_.settings); }

    HRESULT GetPages(CAUUID* pages) override;
    HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;

  private:
    // Private, so the object cannot live on the stack or be deleted from outside; Release is what
    // ends it.
    virtual ~LpLinkPane();
    static HRESULT Get(LONG field, LONG* value);
    HRESULT Put(LONG& field, LONG value);
    HRESULT Call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);
    void SettingsChanged();

    // The notice and the source must stay declared before the model: members are built in this
    // order, and the model's constructor receives both.
    LpWidgetNotice notice_;
    LpComImplementorSource source_;
    LpControlModel model_;
    LpPersistState persist_;
    LpWidgetRef window_;
    // Starts at one, so whoever creates the object already holds a reference and must release it.
    std::atomic<ULONG> refs_{1};
};

// EWzPropPage: the link control's property page as a COM object; its window is dialog 106, made
// through ITalvexWidgetHost once the page has its objects.
#pragma once
#include "outbreak/linkpane/LpPageState.h"
#include "ui/widget_host.h"

#include "LpWidgetRef.h"
#include <atomic>

class LpPageWidget;

class LpPropPage : public IPropertyPage, public ITalvexWidgetHost {
  public:
    LpPropPage() = default;
    LpPageState& State() { return state_; }
    LpPageWidget* Widget() const;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;

    HRESULT SetPageSite(IPropertyPageSite* site) override;
    HRESULT GetPageInfo(PROPPAGEINFO* info) override;
    HRESULT SetObjects(ULONG count, IUnknown** objects) override { return state_.SetObjects(count, objects); }
    HRESULT IsPageDirty() override { return state_.Changed() ? S_OK : S_FALSE; }
    HRESULT Apply() override { return state_.Apply(); }
    HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }

    HRESULT CreateWidget(QWidget* parent, QWidget** widget) override;

  private:
    virtual ~LpPropPage();
    LpPageState state_;
    LpWidgetRef widget_;
    std::atomic<ULONG> refs_{1};
};

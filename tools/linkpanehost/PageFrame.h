// The host's frame around a property page: the page's site, with OK, Cancel and Apply; Apply is
// enabled once the page reports a change.
#pragma once
#include "ui/widget_host.h"
#include "winrt/ocidl.h"

#include <QDialog>
#include <QPushButton>

class PageFrame : public QDialog, public IPropertyPageSite {
  public:
    // Takes a reference to page, gives it the objects and makes its window.
    PageFrame(IPropertyPage* page, IUnknown* object, QWidget* parent = nullptr);
    ~PageFrame() override;
    QPushButton* applyButton() const { return apply_; }

    HRESULT QueryInterface(REFIID iid, void** object) override;
    // The frame is owned by Qt; the page's reference to its site does not keep it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnStatusChange(DWORD flags) override;
    HRESULT GetLocaleID(LCID* locale) override;
    HRESULT GetPageContainer(IUnknown** container) override;

    void accept() override;

  private:
    void Apply();
    IPropertyPage* page_;
    QPushButton* apply_;
};

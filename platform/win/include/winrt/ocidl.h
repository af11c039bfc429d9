// The persistence and property-page interfaces of controls.
#pragma once
#include "winrt/oaidl.h"

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

  protected:
    ~IPersist() = default;
};

struct IPersistStreamInit : IPersist {
    // S_OK when there are unsaved changes, S_FALSE otherwise.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
    virtual HRESULT InitNew() = 0;

  protected:
    ~IPersistStreamInit() = default;
};

// Counted array of GUIDs; pElems from CoTaskMemAlloc, freed by the caller.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT GetPages(CAUUID* pages) = 0;

  protected:
    ~ISpecifyPropertyPages() = default;
};

#define PROPPAGESTATUS_DIRTY 0x1
#define PROPPAGESTATUS_VALIDATE 0x2
#define PROPPAGESTATUS_CLEAN 0x4

struct PROPPAGESIZE {
    LONG cx;
    LONG cy;
};

// Strings from CoTaskMemAlloc, freed by the caller; size in pixels.
struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;
    PROPPAGESIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

// The frame that holds a property page.
struct IPropertyPageSite : IUnknown {
    virtual HRESULT OnStatusChange(DWORD flags) = 0;
    virtual HRESULT GetLocaleID(LCID* locale) = 0;
    virtual HRESULT GetPageContainer(IUnknown** container) = 0;

  protected:
    ~IPropertyPageSite() = default;
};

// A page's window is made through ITalvexWidgetHost (platform/ui/widget_host.h) once the page has
// its site and objects; Activate and Deactivate have no native window to take here.
struct IPropertyPage : IUnknown {
    virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
    virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
    virtual HRESULT IsPageDirty() = 0;
    virtual HRESULT Apply() = 0;
    virtual HRESULT Help(LPCOLESTR helpDir) = 0;

  protected:
    ~IPropertyPage() = default;
};

extern "C" {
extern const IID IID_IPropertyPage;
extern const IID IID_IPropertyPageSite;
extern const IID IID_IPersist;
extern const IID IID_IPersistStreamInit;
extern const IID IID_ISpecifyPropertyPages;
}

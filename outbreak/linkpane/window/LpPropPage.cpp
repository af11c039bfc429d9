// The page's size is dialog 106's 219 x 99 dialog units at the 8-point dialog font's base units.
#include "LpPropPage.h"
#include "LpPageWidget.h"

#include <cstring>

namespace {

// Carries the property page's COM side: it hands out interfaces, counts references and makes the
// one widget that edits the page's LpPageState. The count starts at one for the creator, and the
// Release that brings it to zero deletes the object together with a widget still alive. TaskString
// copies the terminator too and returns null when memory runs out; its result belongs to the
// caller, who frees it with CoTaskMemFree.
LPOLESTR TaskString(const char16_t* text) {
    size_t bytes = (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (copy)
        std::memcpy(copy, text, bytes);
    return copy;
}

} // namespace

// Members are destroyed in reverse order, so widget_ deletes the page before state_, which the
// page refers to, goes away.
LpPropPage::~LpPropPage() = default;

LpPageWidget* LpPropPage::Widget() const {
    return static_cast<LpPageWidget*>(widget_.Get());
}

HRESULT LpPropPage::QueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    // Both bases derive from IUnknown, so one of them has to answer for it each time to keep the
    // object's identity pointer the same.
    if (iid == IID_IUnknown || iid == IID_IPropertyPage)
        *object = static_cast<IPropertyPage*>(this);
    else if (iid == IID_ITalvexWidgetHost)
        *object = static_cast<ITalvexWidgetHost*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG LpPropPage::Release() {
    // The count is kept in a local because refs_ is gone after the delete.
    ULONG left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT LpPropPage::SetPageSite(IPropertyPageSite* site) {
    state_.SetSite(site);
    return S_OK;
}

HRESULT LpPropPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info)
        return E_POINTER;
    *info = {};
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = TaskString(u"Html Edit");
    if (!info->pszTitle)
        return E_OUTOFMEMORY;
    // Integer division rounds down: 219 * 6 / 4 gives 328 pixels and 99 * 13 / 8 gives 160.
    info->size = {219 * 6 / 4, 99 * 13 / 8};
    return S_OK;
}

HRESULT LpPropPage::CreateWidget(QWidget* parent, QWidget** widget) {
    if (!widget)
        return E_POINTER;
    // A second widget is refused while the first lives. Once that one is destroyed widget_ is null
    // again and a new one may be made.
    if (widget_.Get())
        return E_UNEXPECTED;
    auto* page = new LpPageWidget(state_, parent);
    widget_.Set(page);
    *widget = page;
    return S_OK;
}

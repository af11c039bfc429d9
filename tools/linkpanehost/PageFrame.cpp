// A failed Apply keeps the frame open, so that nothing the user set is lost unseen.
#include "PageFrame.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QVBoxLayout>

// Shows one property page in a dialog and acts as the site the page reports to. The page gets its
// site and object first and is then asked for its widget. Its change reports enable the Apply
// button, and both Apply and OK hand the settings over through the page's own Apply. On
// destruction the page is parted from object and site before its reference is dropped.
PageFrame::PageFrame(IPropertyPage* page, IUnknown* object, QWidget* parent) : QDialog(parent), page_(page) {
    page_->AddRef();
    PROPPAGEINFO info{};
    if (SUCCEEDED(page_->GetPageInfo(&info)) && info.pszTitle) {
        setWindowTitle(QString::fromUtf16(info.pszTitle) + " Properties");
        // The page allocated the title for its caller, who has to free it.
        CoTaskMemFree(info.pszTitle);
    }
    page_->SetPageSite(this);
    page_->SetObjects(1, &object);
    auto* layout = new QVBoxLayout(this);
    ITalvexWidgetHost* host = nullptr;
    QWidget* widget = nullptr;
    if (SUCCEEDED(page_->QueryInterface(IID_ITalvexWidgetHost, reinterpret_cast<void**>(&host)))) {
        host->CreateWidget(this, &widget);
        host->Release();
    }
    // Stays null when the page offers no widget interface or makes no widget; the frame then shows
    // just its buttons.
    if (widget)
        layout->addWidget(widget);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    apply_ = buttons->addButton(QDialogButtonBox::Apply);
    apply_->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(apply_, &QPushButton::clicked, this, &PageFrame::Apply);
    layout->addWidget(buttons);
}

PageFrame::~PageFrame() {
    // Others may still hold the page, and its reference to this site keeps nothing alive, so it
    // must let go of the site before the frame is gone.
    page_->SetObjects(0, nullptr);
    page_->SetPageSite(nullptr);
    page_->Release();
}

HRESULT PageFrame::QueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object =
        iid == IID_IUnknown || iid == IID_IPropertyPageSite ? static_cast<IPropertyPageSite*>(this) : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
}

HRESULT PageFrame::OnStatusChange(DWORD flags) {
    // Reports only ever enable the button; Apply is what turns it off again.
    if (flags & PROPPAGESTATUS_DIRTY)
        apply_->setEnabled(true);
    return S_OK;
}

HRESULT PageFrame::GetLocaleID(LCID* locale) {
    if (!locale)
        return E_POINTER;
    *locale = 1033;
    return S_OK;
}

HRESULT PageFrame::GetPageContainer(IUnknown** container) {
    if (container)
        *container = nullptr;
    return E_NOTIMPL;
}

void PageFrame::Apply() {
    HRESULT hr = page_->Apply();
    if (FAILED(hr)) {
        QMessageBox::warning(this, windowTitle(),
                             QString("The settings could not be applied (0x%1).")
                                 .arg(static_cast<unsigned>(hr), 8, 16, QChar('0')));
        return;
    }
    // The page has the last word: the button stays enabled if it still calls itself changed.
    apply_->setEnabled(page_->IsPageDirty() == S_OK);
}

void PageFrame::accept() {
    // A clean page answers S_FALSE, which is also a success code, hence the comparison with S_OK.
    if (page_->IsPageDirty() == S_OK) {
        Apply();
        // Apply returns no result, so a page that is still changed is the sign that the dialog
        // must stay open.
        if (page_->IsPageDirty() == S_OK)
            return;
    }
    QDialog::accept();
}

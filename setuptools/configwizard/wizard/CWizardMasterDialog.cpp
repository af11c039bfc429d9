// The wizard's dialog: template, buttons, page placement and the header band.
#include "wizard/CWizardMasterDialog.h"
#include <algorithm>
#include "ui/resource_windows.h"
#include "winrt/winuser.h"
#include <QCloseEvent>
#include <QPainter>
#include <QPushButton>

namespace configwizard {

// Shows the wizard's pages one at a time inside a dialog built from a template. The controller
// holds the pages and calls back through the surface methods here to create, show and destroy
// their windows, set the buttons and end the dialog. The template is built on the first show and
// before the first page appears, because page positions come from its placeholder controls.
CWizardMasterDialog::CWizardMasterDialog(unsigned templateId, HMODULE module, WizardVariant variant,
                                         QWidget* parent)
    : QDialog(parent), templateId_(templateId), module_(module), variant_(variant), controller_(*this) {}

bool CWizardMasterDialog::OnInitDialog() {
    // On failure initialised_ stays false, so the next show tries to build the template again.
    if (!talvexui::BuildDialog(module_, templateId_, this)) {
        return false;
    }
    // The band, the text rectangles and the placeholders only give places; Finish is never shown.
    for (unsigned id : {kHeaderBand, kTitleRect, kStepRect, kSubtitleRect, kHeaderPlaceholder,
                        kFullPlaceholder, kFinishButton}) {
        if (QWidget* w = talvexui::Control<QWidget>(this, static_cast<int>(id))) {
            w->hide();
        }
    }
    const std::pair<unsigned, void (CWizardMasterDialog::*)()> buttons[] = {
        {kBackButton, &CWizardMasterDialog::OnBack},
        {kNextButton, &CWizardMasterDialog::OnNext},
        {kFinishButton, &CWizardMasterDialog::OnFinish},
        {kCancelButton, &CWizardMasterDialog::OnCancel}};
    for (const auto& [id, handler] : buttons) {
        if (auto* b = talvexui::Control<QPushButton>(this, static_cast<int>(id))) {
            // The call through the member pointer is still virtual, so a derived dialog's OnBack
            // or OnNext runs.
            connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
        }
    }
    // Set before the first page is shown: if that fails, a later show does not build the controls
    // a second time.
    initialised_ = true;
    return ShowFirstPage();
}

void CWizardMasterDialog::showEvent(QShowEvent* event) {
    if (!initialised_) {
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

int CWizardMasterDialog::ShowMessage(unsigned textId, unsigned captionId, unsigned style) {
    const QString text = talvexui::LoadText(module_, textId);
    const QString caption = talvexui::LoadText(module_, captionId);
    // The pointers lead into text and caption, so both strings must live until the message box
    // returns.
    return MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.utf16()),
                       reinterpret_cast<LPCWSTR>(caption.utf16()), style);
}

CWizardPage*
CWizardMasterDialog::NeighbourPage(CWizardPage* from, int step,
                                   const std::function<bool(const CWizardPage*)>& included) const {
    const auto& pages = controller_.Pages();
    auto it = std::find(pages.begin(), pages.end(), static_cast<WizardPageState*>(from));
    if (it == pages.end()) {
        return nullptr;
    }
    // The index is signed so that stepping back from the first page gives -1 and ends the loop.
    // step must not be 0, or a page that is not admitted would be tested for ever.
    for (long i = (it - pages.begin()) + step; i >= 0 && i < static_cast<long>(pages.size()); i += step) {
        auto* page = Page(pages[static_cast<size_t>(i)]);
        if (included(page)) {
            return page;
        }
    }
    return nullptr;
}

QRect CWizardMasterDialog::ControlRect(unsigned id) const {
    const QWidget* w =
        talvexui::Control<QWidget>(const_cast<CWizardMasterDialog*>(this), static_cast<int>(id));
    return w == nullptr ? QRect() : w->geometry();
}

bool CWizardMasterDialog::HasControl(unsigned id) const {
    return talvexui::Control<QWidget>(const_cast<CWizardMasterDialog*>(this), static_cast<int>(id)) !=
           nullptr;
}

void CWizardMasterDialog::done(int result) {
    QDialog::done(result);
    // The pages go last, so slots called directly by the finished signal of QDialog::done still
    // find them.
    DestroyPages();
}

void CWizardMasterDialog::closeEvent(QCloseEvent* event) {
    // While EndWizard runs, a close is let through; at other times it is refused and handled as
    // Cancel, which decides whether the wizard ends.
    if (ending_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    OnCancel();
}

bool CWizardMasterDialog::CreatePageWindow(WizardPageState& page) {
    return Page(&page)->CreateWindow(this);
}

void CWizardMasterDialog::DestroyPageWindow(WizardPageState& page) {
    Page(&page)->DestroyWindow();
}

void CWizardMasterDialog::ShowPageWindow(WizardPageState& page, bool shown) {
    CWizardPage* p = Page(&page);
    if (!shown) {
        p->hide();
        return;
    }
    // A hidden placeholder still has its geometry. Only its corner is used, so the page keeps its
    // own size.
    p->move(ControlRect(page.PlaceholderId()).topLeft());
    p->setEnabled(true);
    p->show();
    p->update();
    if (variant_ == WizardVariant::ExportImport) {
        if (QWidget* line = talvexui::Control<QWidget>(this, kHeaderLine)) {
            line->setVisible(page.Kind() == PageKind::Header);
        }
    }
}

void CWizardMasterDialog::InvalidateHeader(WizardPageState&) {
    // Only schedules a repaint; paintEvent draws the active page's header later.
    update(ControlRect(kHeaderBand));
}

void CWizardMasterDialog::SetButtons(const WizardButtons& b) {
    if (auto* back = talvexui::Control<QPushButton>(this, kBackButton)) {
        back->setEnabled(b.backShown);
        back->setVisible(b.backShown);
    }
    if (auto* next = talvexui::Control<QPushButton>(this, kNextButton)) {
        next->setEnabled(b.nextShown);
        next->setVisible(b.nextShown);
    }
    if (auto* finish = talvexui::Control<QPushButton>(this, kFinishButton)) {
        // Visibility is left alone, so the button stays hidden as OnInitDialog left it.
        finish->setEnabled(b.finishEnabled);
    }
    if (auto* cancel = talvexui::Control<QPushButton>(this, kCancelButton)) {
        cancel->setVisible(b.cancelShown);
    }
}

void CWizardMasterDialog::EndWizard(int result) {
    // Raised around done so that closeEvent does not turn this ending into a new Cancel.
    ending_ = true;
    done(result);
    ending_ = false;
}

void CWizardMasterDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    CWizardPage* page = GetActivePage();
    if (page == nullptr || page->Kind() != PageKind::Header) {
        return;
    }
    QPainter painter(this);
    painter.fillRect(ControlRect(kHeaderBand), Qt::white);
    page->PaintHeader(painter);
}

} // namespace configwizard

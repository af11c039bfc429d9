/*
 * Runs a dialog of tabbed pages that are initialised only when they first become active. Tab
 * clicks, the keyboard shortcuts, SetActivePage and Run change pages through TabChosen, which asks
 * the old page for leave, moves the tabs and the stack together and then prepares the new page. OK
 * is Apply followed by closing, and Cancel resets. Pages that were not initialised are passed over
 * by leaving, applying and resetting alike, so their hooks can count on OnInitDialog having run.
 */
#include "ui/property_sheet.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/resource_windows.h"
#include "ui/sheet_tabs.h"

namespace talvexui {

PropertyPage::PropertyPage(HMODULE module, unsigned templateId, const QString& title)
    : m_templateId(templateId), m_title(title) {
    m_made = BuildDialog(module, templateId, this);
    // Read only after the template is built into this widget, since the caption it falls back on
    // comes from there.
    if (m_title.isEmpty())
        m_title = windowTitle();
}

void PropertyPage::Changed() {
    // The sheet is unknown until AddPage, so changes reported while the page is being constructed
    // are ignored.
    if (m_sheet != nullptr)
        m_sheet->PageChanged();
}

void PropertyPage::Initialise() {
    if (m_initialised)
        return;
    // Set before the hook runs, so an activation from inside OnInitDialog cannot initialise the
    // page a second time.
    m_initialised = true;
    OnInitDialog();
}

PropertySheet::PropertySheet(const QString& caption, QWidget* owner, Buttons buttons)
    : QDialog(owner), m_tabs(new SheetTabs(this)), m_stack(new QStackedWidget(this)) {
    setWindowTitle(caption);
    auto* box = new QDialogButtonBox(this);
    m_ok = box->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName("1");
    m_ok->setDefault(true);
    m_cancel = box->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    m_cancel->setObjectName("2");
    if (buttons == Buttons::OkCancelApply) {
        m_apply = box->addButton(tr("&Apply"), QDialogButtonBox::ApplyRole);
        m_apply->setObjectName("12321");
        m_apply->setEnabled(false);
        connect(m_apply, &QPushButton::clicked, this, [this] { Apply(); });
    }
    // The buttons do the sheet's work; the box's own accept/reject would bypass the pages.
    connect(m_ok, &QPushButton::clicked, this, &PropertySheet::Ok);
    connect(m_cancel, &QPushButton::clicked, this, &PropertySheet::reject);
    m_tabs->OnChosen([this](int index) { TabChosen(index); });
    // Ctrl+Tab and Ctrl+Shift+Tab step through the pages, as on the system's sheet.
    auto step = [this](int by) {
        if (PageCount() > 1)
            TabChosen((m_current + by + PageCount()) % PageCount());
    };
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this), &QShortcut::activated, this,
            [step] { step(1); });
    // Qt reports Shift+Tab as Key_Backtab, so a sequence with Key_Tab would not match it.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this), &QShortcut::activated,
            this, [step] { step(-1); });
    // The page under its tabs in a frame, as a tab widget shows it.
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* inner = new QVBoxLayout(frame);
    inner->addWidget(m_stack);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    auto* top = new QVBoxLayout;
    top->setSpacing(0);
    top->addWidget(m_tabs);
    top->addWidget(frame);
    layout->addLayout(top);
    layout->addWidget(box);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool PropertySheet::AddPage(PropertyPage* page) {
    if (page == nullptr)
        return false;
    if (!page->Made()) {
        delete page;
        return false;
    }
    page->m_sheet = this;
    m_pages.push_back(page);
    // The page keeps the size its template gives; the stack grows to the largest page, and the
    // tabs wrap at its width.
    m_stack->addWidget(page);
    m_tabs->AddTab(page->Title());
    int width = 0;
    for (PropertyPage* p : m_pages)
        width = std::max(width, p->width());
    // The stack's parent is the frame, whose left margin counts once for each side. A widest page
    // of 300 with margins of 9 gives 300 + 18 + 2 = 320.
    m_tabs->SetRowWidth(width + 2 * m_stack->parentWidget()->layout()->contentsMargins().left() + 2);
    // The first page becomes current without being initialised, which Run does later; in a sheet
    // already running it has to happen here.
    if (m_current < 0) {
        m_current = 0;
        if (m_running)
            TabChosen(0);
    }
    return true;
}

PropertyPage* PropertySheet::Page(int index) const {
    return index >= 0 && index < PageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

PropertyPage* PropertySheet::ActivePage() const {
    return Page(m_current);
}

bool PropertySheet::SetActivePage(int index) {
    if (Page(index) == nullptr)
        return false;
    // Before Run the current page may not be initialised yet, and then it still has to go through
    // TabChosen.
    if (index == m_current && Page(index)->Initialised())
        return true;
    TabChosen(index);
    // TabChosen reports no refusal, so the current index shows whether the switch took place.
    return m_current == index;
}

bool PropertySheet::SetActivePage(const PropertyPage* page) {
    for (int i = 0; i < PageCount(); ++i)
        if (m_pages[static_cast<size_t>(i)] == page)
            return SetActivePage(i);
    return false;
}

bool PropertySheet::ApplyEnabled() const {
    return m_apply != nullptr && m_apply->isEnabled();
}

void PropertySheet::TabChosen(int index) {
    PropertyPage* next = Page(index);
    if (next == nullptr)
        return;
    PropertyPage* current = ActivePage();
    // Asked before anything is switched, so a refusal leaves the current page and index as they
    // are. Choosing the active page again does not ask it.
    if (current != nullptr && current != next && current->Initialised() && !current->OnKillActive())
        return;
    // Set before the hooks run, so ActivePage already gives the new page inside them.
    m_current = index;
    m_tabs->SetCurrent(index);
    m_stack->setCurrentIndex(index);
    next->Initialise();
    next->OnSetActive();
}

int PropertySheet::Run() {
    m_running = true;
    // A page made active before Run is already initialised and is not activated twice.
    if (PropertyPage* first = ActivePage(); first != nullptr && !first->Initialised())
        TabChosen(m_current);
    int result = exec();
    m_running = false;
    return result;
}

bool PropertySheet::Apply() {
    PropertyPage* current = ActivePage();
    if (current != nullptr && current->Initialised() && !current->OnKillActive())
        return false;
    // Pages apply in tab order. When one refuses, those before it have already applied and are not
    // undone, and the Apply button keeps its state.
    for (PropertyPage* page : m_pages) {
        if (!page->Initialised())
            continue;
        if (!page->OnApply()) {
            // Goes through TabChosen, so the active page is asked once more whether it may be
            // left.
            SetActivePage(page);
            return false;
        }
    }
    if (m_apply != nullptr)
        m_apply->setEnabled(false);
    return true;
}

void PropertySheet::Ok() {
    if (Apply())
        accept();
}

void PropertySheet::reject() {
    // Pages are reset even after an earlier Apply, so OnReset cannot assume that nothing was
    // applied.
    for (PropertyPage* page : m_pages)
        if (page->Initialised())
            page->OnReset();
    QDialog::reject();
}

void PropertySheet::PageChanged() {
    // A sheet made with OkCancel has no Apply button, and changes then have no effect here.
    if (m_apply != nullptr)
        m_apply->setEnabled(true);
}

} // namespace talvexui

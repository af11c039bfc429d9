#include "ui/property_sheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/resource_windows.h"

namespace talvexui {

PropertyPage::PropertyPage(HMODULE module, unsigned templateId, const QString& title)
    : m_templateId(templateId), m_title(title) {
    m_made = BuildDialog(module, templateId, this);
    if (m_title.isEmpty())
        m_title = windowTitle();
}

void PropertyPage::Changed() {
    if (m_sheet != nullptr)
        m_sheet->PageChanged();
}

void PropertyPage::Initialise() {
    if (m_initialised)
        return;
    m_initialised = true;
    OnInitDialog();
}

PropertySheet::PropertySheet(const QString& caption, QWidget* owner, Buttons buttons)
    : QDialog(owner), m_tabs(new QTabWidget(this)) {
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
    connect(m_tabs, &QTabWidget::currentChanged, this, &PropertySheet::TabChosen);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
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
    // The page keeps the size its template gives; the tab widget grows to the largest page.
    page->setMinimumSize(page->size());
    m_switching = true;
    m_tabs->addTab(page, page->Title());
    m_switching = false;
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
    if (index == m_current && Page(index)->Initialised())
        return true;
    m_tabs->setCurrentIndex(index);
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
    if (m_switching)
        return;
    PropertyPage* next = Page(index);
    if (next == nullptr)
        return;
    PropertyPage* current = ActivePage();
    if (current != nullptr && current != next && current->Initialised() && !current->OnKillActive()) {
        m_switching = true;
        m_tabs->setCurrentIndex(m_current);
        m_switching = false;
        return;
    }
    m_current = index;
    next->Initialise();
    next->OnSetActive();
}

int PropertySheet::Run() {
    m_running = true;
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
    for (PropertyPage* page : m_pages) {
        if (!page->Initialised())
            continue;
        if (!page->OnApply()) {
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
    for (PropertyPage* page : m_pages)
        if (page->Initialised())
            page->OnReset();
    QDialog::reject();
}

void PropertySheet::PageChanged() {
    if (m_apply != nullptr)
        m_apply->setEnabled(true);
}

} // namespace talvexui

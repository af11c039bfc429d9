/*
 * Lets the user choose and order a rule's actions, working on a copy until the step is left. The
 * list rows and m_actions run in parallel, row i showing m_actions[i], so each change has to be
 * made to both. Entering the step fills them from the rule; the buttons all go through Command,
 * which adds by way of the picker, removes or swaps. Going on or back writes the copy to the rule
 * through Store.
 */
#include "outbreak/rulewizard/windows/RwActionPage.h"
#include <QLabel>
#include <QPushButton>
#include "outbreak/rules/ObRecordText.h"
#include "outbreak/rulewizard/RwActionChecks.h"
#include "outbreak/rulewizard/windows/RwActionPicker.h"
#include "outbreak/rulewizard/windows/RwColumns.h"
#include "ui/resource_windows.h"
#include "winrt/winuser.h"

namespace rulewiz {
namespace {

// These are control ids of the page's buttons, and Command tells the buttons apart by them; the
// constants below are text ids for messages.
enum : int { kAdd = 1037, kMoveUp = 1038, kRemove = 1039, kMoveDown = 1040 };
constexpr unsigned kNoActions = 148, kNoSelection = 154, kFirstAlready = 177, kNoTrigger = 312;

QString Q(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

} // namespace

RwActionPage::RwActionPage(RwSheet& sheet) : RwPage(sheet, 133) {
    m_list = talvexui::Control<QTreeWidget>(this, 1049);
    m_report = talvexui::Control<QCheckBox>(this, 1061);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int id : {kAdd, kRemove, kMoveUp, kMoveDown})
        if (auto* b = talvexui::Control<QPushButton>(this, id))
            connect(b, &QPushButton::clicked, this, [this, id] { Command(id); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { Selected(); });
}

void RwActionPage::Enable(int id, bool on) {
    if (QWidget* w = talvexui::Control<QWidget>(this, id))
        w->setEnabled(on);
}

// Whether delays apply is worked out from the rule on every entry, since earlier steps can change
// its trigger. It has to be known before the columns are set and before Insert runs, because both
// add the delay column by it.
void RwActionPage::initializePage() {
    RwTexts& t = m_sheet.Catalog().Texts();
    const obrules::RuleItem& rule = m_sheet.Rule();
    m_delaysApply = DelaysApply(rule, m_sheet.Catalog().Tokens());
    if (auto* note = talvexui::Control<QLabel>(this, 1032))
        note->setText(Q(t.Text(m_delaysApply ? 215 : 216)));
    QStringList headers{Q(t.Text(208)), Q(t.Text(201))};
    if (m_delaysApply)
        headers << Q(t.Text(202));
    m_list->clear();
    m_list->setColumnCount(static_cast<int>(headers.size()));
    SetColumns(m_list, headers, t.Text(317), {35, 270, 100});
    m_report->setChecked(rule.generateReport != 0);
    m_actions.clear();
    // Actions the rule already has go in unchecked, so opening the step raises no duplicate or
    // warning messages.
    for (size_t i = 0; i < rule.Actions().Count(); ++i)
        Insert(i, rule.Actions().At(i), false);
    for (int id : {kMoveUp, kMoveDown, kRemove})
        Enable(id, false);
}

// The position may be at most m_actions.size(). Rows behind it are not renumbered, which is enough
// because both callers append. A refusal returns false before the list or the vector is touched.
bool RwActionPage::Insert(size_t p, const obrules::ActionItem& action, bool checked) {
    RwTexts& t = m_sheet.Catalog().Texts();
    if (checked) {
        std::vector<std::u16string> shown;
        for (const obrules::ActionItem& a : m_actions)
            shown.push_back(ActionDisplayText(a));
        if (!MayAddAction(t, shown, action))
            return false;
    }
    QStringList columns{QString::number(p), Q(ActionDisplayText(action))};
    if (m_delaysApply)
        columns << QString("%1 %2 %3 %4")
                       .arg(action.delayHours)
                       .arg(Q(t.Text(199)))
                       .arg(action.delayMinutes)
                       .arg(Q(t.Text(200)));
    m_list->insertTopLevelItem(static_cast<int>(p), new QTreeWidgetItem(columns));
    m_actions.insert(m_actions.begin() + static_cast<long>(p), action);
    FitColumns(m_list);
    return true;
}

void RwActionPage::Renumber() {
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        m_list->topLevelItem(i)->setText(0, QString::number(i));
}

// Qt can keep a current item that is no longer selected, so both are checked; -1 stands for no
// selection.
int RwActionPage::Current() const {
    QTreeWidgetItem* item = m_list->currentItem();
    return item != nullptr && item->isSelected() ? m_list->indexOfTopLevelItem(item) : -1;
}

// With three rows, row 0 can only go down, row 2 only up and row 1 both ways. A single row can
// only be removed.
void RwActionPage::Selected() {
    int i = Current();
    int n = m_list->topLevelItemCount();
    Enable(kMoveUp, i > 0);
    Enable(kMoveDown, i >= 0 && n >= 2 && i + 1 < n);
    Enable(kRemove, i >= 0);
}

void RwActionPage::Command(int id) {
    RwTexts& t = m_sheet.Catalog().Texts();
    int i = Current();
    int n = m_list->topLevelItemCount();
    if (id == kAdd) {
        const obrules::RuleItem& rule = m_sheet.Rule();
        // The picker offers actions by the rule's first trigger, so without one there is nothing
        // to choose from.
        if (rule.Triggers().Count() == 0) {
            t.Message(kNoTrigger, {}, MB_OK | MB_ICONERROR);
            return;
        }
        RwActionPicker picker(m_sheet.Language(), m_sheet.Catalog(), rule.Triggers().At(0), m_delaysApply,
                              this);
        if (picker.exec() == QDialog::Accepted && picker.Chosen())
            Insert(m_actions.size(), *picker.Chosen(), true);
        for (int b : {kMoveUp, kMoveDown, kRemove})
            Enable(b, false);
        return;
    }
    if (i < 0) {
        t.Message(kNoSelection, {}, MB_OK | MB_ICONINFORMATION);
        return;
    }
    size_t at = static_cast<size_t>(i);
    if (id == kRemove) {
        // Taking the item out hands its ownership to this code, so it must be deleted here. Its
        // entry in m_actions goes too, and the numbers close up: removing 1 from 0, 1, 2 leaves 0,
        // 1.
        delete m_list->takeTopLevelItem(i);
        m_actions.erase(m_actions.begin() + i);
        Renumber();
        for (int b : {kMoveUp, kMoveDown, kRemove})
            Enable(b, false);
        return;
    }
    if (n < 2)
        return;
    if (id == kMoveUp && i == 0) {
        t.Message(kFirstAlready, {}, MB_OK | MB_ICONINFORMATION);
        return;
    }
    if ((id == kMoveUp && i > 0) || (id == kMoveDown && i + 1 < n)) {
        size_t to = id == kMoveUp ? at - 1 : at + 1;
        // The list's signals are held back so that Selected does not run while rows and vector
        // disagree. Moving row 2 of A, B, C up takes C out and puts it in at 1, giving A, C, B,
        // and the swap does the same to m_actions.
        QSignalBlocker block(m_list);
        QTreeWidgetItem* item = m_list->takeTopLevelItem(i);
        m_list->insertTopLevelItem(static_cast<int>(to), item);
        std::swap(m_actions[at], m_actions[to]);
        Renumber();
        // Taking the row out lost its selection. It is restored so the same rule can be moved
        // again, and Selected is called by hand because the signal was blocked.
        m_list->setCurrentItem(item);
        item->setSelected(true);
        block.unblock();
        Selected();
        m_list->setFocus();
    }
}

void RwActionPage::Store() {
    obrules::RuleItem& rule = m_sheet.Rule();
    // An empty list leaves the rule's actions as they were, while the report switch is stored in
    // any case.
    if (!m_actions.empty()) {
        rule.Actions().Clear();
        for (const obrules::ActionItem& a : m_actions)
            rule.AddAction(a);
    }
    rule.generateReport = m_report->isChecked() ? 1 : 0;
}

bool RwActionPage::validatePage() {
    // Returning false keeps the wizard on this step, with the rule unchanged.
    if (m_actions.empty()) {
        m_sheet.Catalog().Texts().Message(kNoActions, {}, MB_OK | MB_ICONINFORMATION);
        return false;
    }
    Store();
    return true;
}

void RwActionPage::cleanupPage() {
    // Going back keeps what was chosen here.
    Store();
    m_list->clear();
    m_actions.clear();
}

} // namespace rulewiz

/*
 * Offers the actions that fit a trigger and returns the chosen one with its delay. Row i of the
 * list stands for m_actions[i], which is how accept gets from the selection to the action. The
 * dialog closes with OK only once PickAction has returned a result, and the caller reads that from
 * Chosen after exec.
 */
#include "outbreak/rulewizard/windows/RwActionPicker.h"
#include <climits>
#include "outbreak/rules/ObRecordText.h"
#include "outbreak/rulewizard/RwActionChecks.h"
#include "outbreak/rulewizard/windows/RwColumns.h"
#include "ui/resource_windows.h"

namespace rulewiz {
namespace {

QString Q(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

// A delay that is no whole number of at least 0 counts as beyond every limit.
int DelayValue(const QLineEdit* edit) {
    // " 5 " gives 5, while an empty field, "1.5", "-2" or a number too big for int gives INT_MAX.
    bool ok = false;
    int value = edit->text().trimmed().toInt(&ok);
    return ok && value >= 0 ? value : INT_MAX;
}

} // namespace

RwActionPicker::RwActionPicker(HMODULE language, ObCatalog& catalog, const obrules::TriggerItem& trigger,
                               bool delaysApply, QWidget* parent)
    : QDialog(parent), m_catalog(catalog), m_delaysApply(delaysApply) {
    // Creates the controls, so it has to run before any of them is looked up.
    talvexui::BuildDialog(language, 135, this);
    RwTexts& t = catalog.Texts();
    m_list = talvexui::Control<QTreeWidget>(this, 1051);
    m_hours = talvexui::Control<QLineEdit>(this, 1056);
    m_minutes = talvexui::Control<QLineEdit>(this, 1057);
    m_list->setRootIsDecorated(false);
    SetColumns(m_list, {Q(t.Text(303)), Q(t.Text(197)), Q(t.Text(198))}, t.Text(316), {50, 230, 200});
    m_hours->setText("1");
    m_minutes->setText("0");
    // These are pointers, not copies, so the actions they point to must stay in place while the
    // dialog is open.
    m_actions = FittingActions(catalog, trigger);
    for (const obrules::ActionItem* a : m_actions)
        new QTreeWidgetItem(
            m_list, QStringList{Q(obrules::Decimal(a->severity)), Q(a->actionName), Q(a->pluginName)});
    FitColumns(m_list);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { Selected(); });
    // Called once by hand, so the delay fields start out disabled before any selection signal
    // arrives.
    Selected();
}

void RwActionPicker::Selected() {
    QTreeWidgetItem* item = m_list->currentItem();
    // Where delays do not apply, the fields stay disabled even with an action selected.
    bool on = item != nullptr && item->isSelected() && m_delaysApply;
    for (int id : {1045, 1044, 1056, 1057, 1039, 1042, 1046, 1047})
        if (QWidget* w = talvexui::Control<QWidget>(this, id))
            w->setEnabled(on);
}

void RwActionPicker::accept() {
    QTreeWidgetItem* item = m_list->currentItem();
    int i = item != nullptr && item->isSelected() ? m_list->indexOfTopLevelItem(item) : -1;
    const obrules::ActionItem* selected = i >= 0 ? m_actions.at(static_cast<size_t>(i)) : nullptr;
    // Without a selection PickAction gets a null action. Each attempt replaces the former result,
    // and an empty one leaves the dialog open for another try.
    m_chosen =
        PickAction(m_catalog.Texts(), selected, m_delaysApply, DelayValue(m_hours), DelayValue(m_minutes));
    if (m_chosen)
        QDialog::accept();
}

} // namespace rulewiz

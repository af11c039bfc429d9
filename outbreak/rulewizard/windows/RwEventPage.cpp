/*
 * Lets the user pick the rule's trigger and edit its values within the sentence that describes it.
 * Row i of the list stands for m_triggers[i], copied from all catalogue entries. Choosing a row
 * puts its wizard text into the link pane; on leaving the step, the values are taken back out of
 * that text, checked and stored as the rule's only trigger.
 */
#include "outbreak/rulewizard/windows/RwEventPage.h"
#include <QHeaderView>
#include "outbreak/rulewizard/windows/RwColumns.h"
#include "ui/resource_windows.h"
#include "winrt/winuser.h"

namespace rulewiz {
namespace {

constexpr unsigned kNoTrigger = 212, kBadValue = 132;

QString Q(const std::u16string& s) {
    return QString::fromStdU16String(s);
}

} // namespace

RwEventPage::RwEventPage(RwSheet& sheet) : RwPage(sheet, 131) {
    ObCatalog& catalog = sheet.Catalog();
    RwTexts& t = catalog.Texts();
    m_list = talvexui::Control<QTreeWidget>(this, 1021);
    m_link = std::make_unique<RwLinkPane>(this, 1016, catalog.Tokens());
    m_list->setRootIsDecorated(false);
    SetColumns(m_list, {Q(t.Text(195)), Q(t.Text(196))}, t.Text(318), {270, 140});
    // Triggers of type 0 are not offered. Rows are made from the filtered vector, not from the
    // catalogue, so that their indexes match.
    for (size_t k = 0; k < catalog.EntryCount(); ++k) {
        const ObPluginEntry& entry = catalog.Entry(k);
        for (size_t i = 0; i < entry.Triggers().Count(); ++i)
            if (entry.Triggers().At(i).type != 0)
                m_triggers.push_back(entry.Triggers().At(i));
    }
    for (const obrules::TriggerItem& trigger : m_triggers)
        new QTreeWidgetItem(m_list, QStringList{Q(trigger.triggerName), Q(trigger.pluginName)});
    FitColumns(m_list);
    const obrules::RuleItem& rule = sheet.Rule();
    // When editing, the rule's own trigger is shown with its stored values but no row is selected,
    // and validatePage relies on that to keep this trigger. A new rule starts on the first row
    // with the default values.
    if (sheet.Editing() && rule.Triggers().Count() > 0) {
        const obrules::TriggerItem& own = rule.Triggers().At(0);
        m_link->SetText(catalog.MergeTokens(own.wizardText, own.triggerData));
    } else if (!sheet.Editing() && !m_triggers.empty()) {
        m_list->setCurrentItem(m_list->topLevelItem(0));
        m_link->SetText(catalog.MergeTokens(m_triggers.front().wizardText, u""));
    }
    // Connected last, so that selecting the first row above does not already call Selected.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { Selected(); });
}

RwEventPage::~RwEventPage() = default;

void RwEventPage::Selected() {
    QTreeWidgetItem* item = m_list->currentItem();
    int i = item != nullptr && item->isSelected() ? m_list->indexOfTopLevelItem(item) : -1;
    if (i < 0) {
        m_link->SetText(u"");
        return;
    }
    // Merging with no stored values shows the defaults, so choosing a row discards values edited
    // before.
    m_link->SetText(m_sheet.Catalog().MergeTokens(m_triggers.at(static_cast<size_t>(i)).wizardText, u""));
}

bool RwEventPage::validatePage() {
    ObCatalog& catalog = m_sheet.Catalog();
    obrules::RuleItem& rule = m_sheet.Rule();
    QTreeWidgetItem* item = m_list->currentItem();
    int i = item != nullptr && item->isSelected() ? m_list->indexOfTopLevelItem(item) : -1;
    // A copy, as it may come from the rule whose triggers are cleared below. A selected row wins
    // over the rule's own trigger.
    obrules::TriggerItem trigger;
    if (i >= 0)
        trigger = m_triggers.at(static_cast<size_t>(i));
    else if (m_sheet.Editing() && rule.Triggers().Count() > 0)
        trigger = rule.Triggers().At(0);
    else {
        catalog.Texts().Message(kNoTrigger, {}, MB_OK | MB_ICONINFORMATION);
        return false;
    }
    // Cut to length before the check, so that what is checked is exactly what gets stored. Text
    // without any values, as after a row is deselected, gives empty data and is refused.
    trigger.triggerData = catalog.ExtractTokens(m_link->Text()).substr(0, obrules::kNameCapacity);
    if (trigger.triggerData.empty() || !catalog.Tokens().ValueAcceptable(trigger.triggerData)) {
        catalog.Texts().Message(kBadValue, {}, MB_OK | MB_ICONINFORMATION);
        return false;
    }
    // Reached only when all checks have passed, so a refusal leaves the rule's former trigger in
    // place.
    rule.Triggers().Clear();
    rule.AddTrigger(trigger);
    return true;
}

} // namespace rulewiz

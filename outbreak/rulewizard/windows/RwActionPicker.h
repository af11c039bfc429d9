// The action picker: the catalogue's actions that fit the rule's trigger, and the delay of the
// chosen one.
#pragma once
#include <QDialog>
#include <QLineEdit>
#include <QTreeWidget>
#include <optional>
#include <vector>
#include "outbreak/rulewizard/ObCatalog.h"

namespace rulewiz {

class RwActionPicker : public QDialog {
  public:
    RwActionPicker(HMODULE language, ObCatalog& catalog, const obrules::TriggerItem& trigger,
                   bool delaysApply, QWidget* parent = nullptr);
    void accept() override;

    QTreeWidget* List() const { return m_list; }
    QLineEdit* Hours() const { return m_hours; }
    QLineEdit* Minutes() const { return m_minutes; }
    const std::optional<obrules::ActionItem>& Chosen() const { return m_chosen; }

  private:
    void Selected();

    ObCatalog& m_catalog;
    bool m_delaysApply;
    std::vector<const obrules::ActionItem*> m_actions;
    QTreeWidget* m_list = nullptr;
    QLineEdit *m_hours = nullptr, *m_minutes = nullptr;
    std::optional<obrules::ActionItem> m_chosen;
};

} // namespace rulewiz

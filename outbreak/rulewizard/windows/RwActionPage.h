// The wizard's third step: the rule's actions in the order they run, each with its delay where
// delays apply, and the report switch.
#pragma once
#include <QCheckBox>
#include <QTreeWidget>
#include <vector>
#include "outbreak/rulewizard/windows/RwSheet.h"

namespace rulewiz {

class RwActionPage : public RwPage {
  public:
    explicit RwActionPage(RwSheet& sheet);
    void initializePage() override;
    bool validatePage() override;
    void cleanupPage() override;
    void Command(int id);

    QTreeWidget* List() const { return m_list; }
    QCheckBox* Report() const { return m_report; }
    bool DelaysApplyHere() const { return m_delaysApply; }

  private:
    // The action at position p; `checked` runs the duplicate and warning checks first.
    bool Insert(size_t p, const obrules::ActionItem& action, bool checked);
    void Renumber();
    void Selected();
    int Current() const;
    void Store();
    void Enable(int id, bool on);

    QTreeWidget* m_list = nullptr;
    QCheckBox* m_report = nullptr;
    std::vector<obrules::ActionItem> m_actions;
    bool m_delaysApply = false;
};

} // namespace rulewiz

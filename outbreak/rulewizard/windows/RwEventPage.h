// The wizard's first step: the trigger, chosen from the catalogue's list, with its values edited in
// the link control.
#pragma once
#include <QTreeWidget>
#include <memory>
#include <vector>
#include "outbreak/rulewizard/windows/RwLinkPane.h"
#include "outbreak/rulewizard/windows/RwSheet.h"

namespace rulewiz {

class RwEventPage : public RwPage {
  public:
    explicit RwEventPage(RwSheet& sheet);
    ~RwEventPage() override;
    bool validatePage() override;

    QTreeWidget* List() const { return m_list; }
    RwLinkPane* Link() const { return m_link.get(); }

  private:
    void Selected();

    QTreeWidget* m_list = nullptr;
    std::unique_ptr<RwLinkPane> m_link;
    std::vector<obrules::TriggerItem> m_triggers;
};

} // namespace rulewiz

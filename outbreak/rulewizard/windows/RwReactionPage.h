// The wizard's second step: react at once or ask the operator, and the notifications with their
// link values (an address, office hours) edited in the composed sentence.
#pragma once
#include <QRadioButton>
#include <QTreeWidget>
#include <memory>
#include <vector>
#include "outbreak/rulewizard/windows/RwLinkPane.h"
#include "outbreak/rulewizard/windows/RwSheet.h"

namespace rulewiz {

class RwReactionPage : public RwPage {
  public:
    explicit RwReactionPage(RwSheet& sheet);
    ~RwReactionPage() override;
    bool validatePage() override;
    // The action page follows even while it is out of the sheet; leaving forward puts it back.
    int nextId() const override { return RwSheet::kActionPage; }

    QTreeWidget* List() const { return m_list; }
    RwLinkPane* Link() const { return m_link.get(); }
    QRadioButton* ModeButton(int mode) const { return mode == 0 ? m_react : m_ask; }

  private:
    void Compose();
    void TakeStored();

    QRadioButton *m_react = nullptr, *m_ask = nullptr;
    QTreeWidget* m_list = nullptr;
    std::unique_ptr<RwLinkPane> m_link;
    std::vector<obrules::NotifyItem> m_notes;
    int m_mode = 0;
    bool m_first = true, m_initializing = true;
};

} // namespace rulewiz

// The wizard's last step: the rule's name, a free default one for a new rule, and its summary.
#pragma once
#include <QLineEdit>
#include <QPlainTextEdit>
#include "outbreak/rulewizard/windows/RwSheet.h"

namespace rulewiz {

class RwNamePage : public RwPage {
  public:
    explicit RwNamePage(RwSheet& sheet);
    void initializePage() override;
    bool validatePage() override;

    QLineEdit* Name() const { return m_name; }
    QPlainTextEdit* Summary() const { return m_summary; }

  private:
    QLineEdit* m_name = nullptr;
    QPlainTextEdit* m_summary = nullptr;
};

} // namespace rulewiz

// The link control in a wizard dialog: it takes the place of the template's control, knows the
// wizard's token pairs with their implementor classes and edits its values in a table of its own.
#pragma once
#include <QWidget>
#include <string>
#include "outbreak/linkpane/LpImplementor.h"
#include "outbreak/rulewizard/RwTokens.h"

class LpLinkPane;

namespace rulewiz {

class RwLinkPane {
  public:
    RwLinkPane(QWidget* dialog, int id, const RwTokens& tokens);
    ~RwLinkPane();
    RwLinkPane(const RwLinkPane&) = delete;
    RwLinkPane& operator=(const RwLinkPane&) = delete;

    void SetText(const std::u16string& text);
    std::u16string Text() const;
    QWidget* Widget() const { return m_widget; }
    const ImplementorDataTable& Table() const { return m_table; }

  private:
    LpLinkPane* m_pane;
    QWidget* m_widget = nullptr;
    ImplementorDataTable m_table{};
};

} // namespace rulewiz

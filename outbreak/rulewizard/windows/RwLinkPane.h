// The link control in a wizard dialog: it takes the place of the template's control, knows the
// wizard's token pairs with their implementor classes and edits its values in a table of its own.
#pragma once
#include <QWidget>
#include <string>
#include <vector>
#include "outbreak/linkpane/LpImplementor.h"
#include "outbreak/rulewizard/RwReaction.h"
#include "outbreak/rulewizard/RwTokens.h"

class LpLinkPane;
class LpLinkWindow;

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
    // The window that shows the text and activates its links; null before it is made.
    LpLinkWindow* Window() const;
    const ImplementorDataTable& Table() const { return m_table; }
    // The table's slots as the wizard reads them; a value counts only when it is a text.
    std::vector<LinkSlot> Slots() const;
    // Fills the first free slot and hands the table over again; false when all ten are taken.
    bool AddSlot(const std::u16string& classId, const std::u16string& text);

  private:
    void HandOverTable();

    LpLinkPane* m_pane;
    QWidget* m_widget = nullptr;
    ImplementorDataTable m_table{};
};

} // namespace rulewiz

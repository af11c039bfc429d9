// The summary page and the list pages of the recipients that carry an address.
#pragma once
#include <map>
#include <string>
#include "sheet_context.h"
#include "ui/property_sheet.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace alvcnfg {

class RecipientsPage : public talvexui::PropertyPage {
  public:
    // kind: the Type the page lists; empty for the summary page (template 116), which lists all.
    RecipientsPage(SheetContext& context, unsigned templateId, unsigned title, unsigned description,
                   std::u16string kind);

  protected:
    void OnInitDialog() override;
    void OnSetActive() override { Refresh(); }
    bool OnApply() override;

  private:
    bool Summary() const { return kind_.empty(); }
    void Refresh();
    void RefreshList();
    void RefreshSummary();
    void UpdateButtons();
    Recipient Selected();
    void Add();
    void Remove();
    void Modify();

    SheetContext& context_;
    unsigned title_, description_;
    std::u16string kind_;
    QTreeWidget* list_ = nullptr;
    const std::u16string* selection_ = nullptr; // the remembered recipient's text
    std::map<int, bool> expanded_;
};

} // namespace alvcnfg

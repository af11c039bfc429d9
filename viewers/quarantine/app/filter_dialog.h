// The viewers' filter dialogs: 500 over all columns, 501 on the column of the header menu; the
// items are applied to the list record set when the dialog closes with OK.
#pragma once
#include "viewers/listview/list_recordset.h"
#include "winrt/libloader.h"
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

namespace quardesk {

struct FilterDialogContext {
    HMODULE resources;
    QWidget* parent;
    listview::CDaoRecordsetForLV& set;
    std::vector<std::string> headings;
    int menuColumn;                                 // -1 when no header menu is pending
    std::function<int(QDialog&)> run;               // runs the dialog modally
    std::function<std::string(unsigned)> text;      // the viewer's numbered texts
    std::function<void(const std::string&)> inform; // a message box
};

// True when the dialog closed with OK and its items were applied (the list is due for a reset).
bool RunFilterDialog(const FilterDialogContext& c, bool menuColumnOnly);

} // namespace quardesk

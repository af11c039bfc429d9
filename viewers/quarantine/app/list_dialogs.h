// The viewers' list dialogs: the filter dialogs (500 over all columns, 501 on the column of the
// header menu; the items are applied when the dialog closes with OK), the column chooser (502) and
// the record details (503).
#pragma once
#include "viewers/listview/list_recordset.h"
#include "winrt/libloader.h"
#include <QDialog>
#include <QTableView>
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

// Shows or hides the list's columns as their boxes are checked.
void RunColumnsDialog(HMODULE resources, QTableView* list, const std::function<int(QDialog&)>& run);
// One details dialog per row, from the last up; texts 21000 and 21001 head its two columns.
void RunDetailsDialogs(HMODULE resources, QWidget* parent, listview::CDaoRecordsetForLV& set,
                       std::vector<int> rows, const std::function<int(QDialog&)>& run,
                       const std::function<std::string(unsigned)>& text);

} // namespace quardesk

/*
 * Runs the list's modal dialogs: filters, visible columns and record details. The filter dialog
 * keeps its edits in a FilterEditor, asks RunFilterItem for one condition at a time and writes to
 * the record set only after OK. The column chooser likewise changes the table view only after OK.
 * The details dialogs move the record set to a row and then read its fields. Each dialog is shown
 * through the caller's run function, and the handlers that capture locals by reference depend on
 * that call returning only when the dialog is closed.
 */
#include "viewers/quarantine/app/list_dialogs.h"
#include <QClipboard>
#include <QGuiApplication>
#include "viewers/quarantine/document.h"
#include "ui/resource_windows.h"
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include "viewers/listview/filter_editor.h"
#include "winrt/winuser.h"
#include <optional>
#include <algorithm>

namespace quardesk {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

namespace {

// What the user picked in the item dialog, copied out of its controls so that it outlives the
// dialog.
struct FilterItemChoice {
    std::string column;
    listview::FilterOperator op;
    std::string value;
};

// The Filter Item dialog (501) over the columns; a preset fixes its column.  Null when cancelled, or
// closed without an operator (its OK keeps it open then).
std::optional<FilterItemChoice> RunFilterItem(const FilterDialogContext& c, QWidget* parent,
                                              const std::vector<std::string>& columns,
                                              const std::vector<listview::FilterOperator>& operators,
                                              const listview::FilterEditor::Preset* preset) {
    auto dialog = talvexui::LoadDialog(c.resources, 501, parent);
    if (!dialog) {
        return std::nullopt;
    }
    auto* column = talvexui::Control<QComboBox>(dialog.get(), 2004);
    auto* match = talvexui::Control<QComboBox>(dialog.get(), 2005);
    auto* value = talvexui::Control<QLineEdit>(dialog.get(), 1006);
    if (column == nullptr || match == nullptr || value == nullptr) {
        return std::nullopt;
    }
    // Both lists are sorted; each entry keeps its meaning in its data.
    for (size_t i = 0; i < operators.size(); ++i) {
        // The data is the index into operators, since sorting moves the rows: if operators[2]
        // sorts to the top, row 0 still carries 2.
        match->addItem(Q(operators[i].label), static_cast<int>(i));
    }
    match->model()->sort(0);
    // Filling a combo box makes its first entry current. Clearing that forces a deliberate choice,
    // because OK does nothing while no operator is selected.
    match->setCurrentIndex(-1);
    for (const std::string& name : columns) {
        column->addItem(Q(name));
    }
    column->model()->sort(0);
    column->setCurrentIndex(0);
    if (preset != nullptr) {
        // A preset's column may be absent from the list. It is then added after the sort, so that
        // findText below has an entry to select, and the box is disabled so the column stays
        // fixed.
        if (column->findText(Q(preset->column)) < 0) {
            column->addItem(Q(preset->column));
        }
        column->setCurrentIndex(column->findText(Q(preset->column)));
        column->setEnabled(false);
        for (int i = 0; i < match->count(); ++i) {
            // The row's data leads back to the operator, whose code is compared without regard to
            // case. A preset operator that matches nothing leaves the box without a selection.
            if (QString::fromStdString(operators[match->itemData(i).toInt()].op)
                    .compare(Q(preset->op), Qt::CaseInsensitive) == 0) {
                match->setCurrentIndex(i);
            }
        }
        value->setText(Q(preset->value));
    }
    if (auto* ok = talvexui::Control<QPushButton>(dialog.get(), IDOK)) {
        // Existing connections from OK to the dialog are dropped first; otherwise a click could
        // still close it by that route, past the operator check in the new handler.
        QObject::disconnect(ok, nullptr, dialog.get(), nullptr);
        QObject::connect(ok, &QPushButton::clicked, dialog.get(), [d = dialog.get(), match] {
            if (match->currentIndex() >= 0) {
                d->accept();
            }
        });
    }
    // The index is tested again because run may report Accepted without a click on OK. With no
    // current entry, currentData() would convert to 0 and silently choose operators[0].
    if (c.run(*dialog) != QDialog::Accepted || match->currentIndex() < 0) {
        return std::nullopt;
    }
    return FilterItemChoice{column->currentText().toStdString(), operators[match->currentData().toInt()],
                            value->text().toStdString()};
}

} // namespace

// Both modes open dialog 500; menuColumnOnly only narrows what the editor starts with and how its
// result is applied. The editor works on copies of the filters, so leaving by any way but OK
// applies nothing.
bool RunFilterDialog(const FilterDialogContext& c, bool menuColumnOnly) {
    auto text = c.text;
    const std::string menuHeading = c.menuColumn >= 0 && c.menuColumn < static_cast<int>(c.headings.size())
                                        ? c.headings[c.menuColumn]
                                        : std::string();
    std::vector<std::string> columns;
    std::vector<listview::FilterInfo> filters;
    if (menuColumnOnly) {
        columns = {menuHeading};
        listview::FilterList* list = nullptr;
        // On success list points at the column's filters, and they are copied here. A column
        // without filters starts the editor empty.
        if (c.set.FindColumnFilters(menuHeading, list)) {
            filters = *list;
        }
    } else {
        // The full dialog offers the record set's own fields by name rather than c.headings.
        for (int i = 0; i < c.set.GetFieldCount(); ++i) {
            dao::CDaoFieldInfo info;
            c.set.GetFieldInfo(i, info);
            columns.push_back(info.m_strName);
        }
        for (const auto& [column, list] : c.set.ColumnFilters()) {
            filters.insert(filters.end(), list->begin(), list->end());
        }
    }
    listview::FilterEditor editor(c.set, columns, filters);
    std::string refused;
    // The editor can refuse to start. A non-empty refused is reported with text 40101, an empty
    // one ends the call quietly, and in both cases no dialog is opened.
    if (!editor.Start(&refused)) {
        if (!refused.empty()) {
            c.inform(FormatText(text(40101), refused));
        }
        return false;
    }
    auto dialog = talvexui::LoadDialog(c.resources, 500, c.parent);
    // A dialog that failed to load and one without its list box both leave list null, so the
    // single test below covers the two.
    auto* list = dialog ? talvexui::Control<QListWidget>(dialog.get(), 1008) : nullptr;
    if (list == nullptr) {
        return false;
    }
    const std::vector<listview::FilterOperator> operators = listview::FilterOperators(text(40000), text);
    // The box is rebuilt from the editor after each change. Its row numbers are handed back to the
    // editor by Modify and Remove, so the lines must stay in the order of Texts().
    auto refill = [&] {
        list->clear();
        for (const std::string& line : editor.Texts()) {
            list->addItem(Q(line));
        }
    };
    refill();
    if (auto* add = talvexui::Control<QPushButton>(dialog.get(), 1009)) {
        QObject::connect(add, &QPushButton::clicked, dialog.get(), [&] {
            auto choice = RunFilterItem(c, dialog.get(), editor.Columns(), operators, nullptr);
            // A cancelled item dialog gives no choice and so no message; the message is kept for a
            // choice that the editor turns down.
            if (choice && !editor.Add(choice->column, choice->op, choice->value)) {
                c.inform(FormatText(text(40101), choice->column));
            }
            refill();
        });
    }
    if (auto* modify = talvexui::Control<QPushButton>(dialog.get(), 1011)) {
        QObject::connect(modify, &QPushButton::clicked, dialog.get(), [&] {
            const int row = list->currentRow();
            // Without a preset for the current row there is nothing to edit, and the item dialog
            // is not opened.
            auto preset = editor.ForModify(row);
            if (!preset) {
                return;
            }
            if (auto choice = RunFilterItem(c, dialog.get(), editor.Columns(), operators, &*preset)) {
                // Only the operator and value are passed on; the preset has locked the column.
                editor.Modify(row, choice->op, choice->value);
            }
            refill();
        });
    }
    if (auto* remove = talvexui::Control<QPushButton>(dialog.get(), 1010)) {
        QObject::connect(remove, &QPushButton::clicked, dialog.get(), [&] {
            editor.Remove(list->currentRow());
            refill();
        });
    }
    if (c.run(*dialog) != QDialog::Accepted) {
        return false;
    }
    // Applying returns the clauses that were not accepted, and each is shown with text 40100. The
    // function still returns true then, so the caller resets the list.
    for (const std::string& clause : menuColumnOnly ? editor.ApplyToColumn(menuHeading) : editor.ApplyAll()) {
        c.inform(FormatText(text(40100), clause));
    }
    return true;
}

// Row i of the check list stands for logical column i of the table, both when the boxes are filled
// and when they are read back, so the check list must keep its order.
void RunColumnsDialog(HMODULE resources, QTableView* list, const std::function<int(QDialog&)>& run) {
    auto dialog = talvexui::LoadDialog(resources, 502, list);
    if (!dialog) {
        return;
    }
    auto* checks = talvexui::Control<QListWidget>(dialog.get(), 1008);
    for (int i = 0; i < list->model()->columnCount(); ++i) {
        // Passing checks to the constructor inserts the item into that list widget, which then
        // owns it and deletes it.
        auto* item = new QListWidgetItem(
            list->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(), checks);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(list->isColumnHidden(i) ? Qt::Unchecked : Qt::Checked);
    }
    if (run(*dialog) == QDialog::Accepted) {
        for (int i = 0; i < checks->count(); ++i) {
            list->setColumnHidden(i, checks->item(i)->checkState() != Qt::Checked);
        }
    }
}

void RunDetailsDialogs(HMODULE resources, QWidget* parent, listview::CDaoRecordsetForLV& set,
                       std::vector<int> rows, const std::function<int(QDialog&)>& run,
                       const std::function<std::string(unsigned)>& text) {
    // Sorting through reverse iterators gives descending order: rows 2, 5, 3 are shown as 5, 3, 2.
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows) {
        auto dialog = talvexui::LoadDialog(resources, 503, parent);
        if (!dialog) {
            // A failed load ends the whole run, since the next row would need the same resource.
            return;
        }
        auto* details = talvexui::Control<QTreeWidget>(dialog.get(), 1000);
        details->setHeaderLabels({Q(text(21000)), Q(text(21001))});
        // The record set must stand on the row before GetFieldValue is called, as that call takes
        // only a field index.
        set.SetAbsoluteRow(row);
        std::vector<listview::NamePair> pairs;
        for (int i = 0; i < set.GetFieldCount(); ++i) {
            dao::CDaoFieldInfo info;
            set.GetFieldInfo(i, info);
            listview::CellValue value = listview::FromDaoValue(set.GetFieldValue(i));
            // DisplayValue works on value in place, so it has to come before the conversion to
            // text; the tree and the copied text then show the same strings.
            set.DisplayValue(i, value);
            pairs.push_back({info.m_strName, listview::VariantToText(value)});
            details->addTopLevelItem(new QTreeWidgetItem({Q(pairs.back().name), Q(pairs.back().value)}));
        }
        details->resizeColumnToContents(0);
        // A busy clipboard takes nothing; Qt gives no clipboard at all only without a display server.
        if (auto* copy = talvexui::Control<QPushButton>(dialog.get(), 1001)) {
            // The handler holds its own copy of pairs, so the copied text does not depend on where
            // the record set stands later.
            QObject::connect(copy, &QPushButton::clicked, dialog.get(), [pairs] {
                if (QClipboard* clipboard = QGuiApplication::clipboard())
                    clipboard->setText(Q(listview::DetailsText(pairs)));
            });
        }
        // The result is ignored: closing one dialog by any button leads to the next row's.
        run(*dialog);
    }
}

} // namespace quardesk

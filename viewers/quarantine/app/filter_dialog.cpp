/*
 * Lets the user edit a working copy of the list's filters and puts that copy back into the record
 * set once the dialog is accepted. RunFilterDialog collects the current filters in pending, and
 * the button handlers add to it, erase from it and redraw the list box from it.
 * RemoveColumnFilters and AddFilter are called only after c.run returns Accepted, so a cancelled
 * dialog leaves the set's filters in place. The handlers capture locals by reference, so the
 * dialog has to run modally inside this call.
 */
#include "viewers/quarantine/app/filter_dialog.h"
#include "viewers/quarantine/document.h"
#include "ui/resource_windows.h"
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace quardesk {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

bool RunFilterDialog(const FilterDialogContext& c, bool menuColumnOnly) {
    auto text = c.text;
    auto dialog = talvexui::LoadDialog(c.resources, menuColumnOnly ? 501 : 500, c.parent);
    if (!dialog) {
        return false;
    }
    // Text 40000 holds the operators as one comma-separated string, and the label of operator i is
    // text 40001 + i: three operators take their labels from 40001 to 40003. The label is shown,
    // while the operator itself travels as the entry's data.
    const QStringList ops = Q(text(40000)).split(',');
    auto* operators = talvexui::Control<QComboBox>(dialog.get(), 1001);
    for (int i = 0; i < ops.size(); ++i) {
        operators->addItem(Q(text(40001 + i)), ops[i]);
    }
    auto* columns = talvexui::Control<QComboBox>(dialog.get(), 1000);
    const std::vector<std::string> headings = c.headings;
    // A menuColumn of -1, or one past the last heading, gives an empty heading instead of an index
    // outside the vector.
    const std::string menuHeading = c.menuColumn >= 0 && c.menuColumn < static_cast<int>(headings.size())
                                        ? headings[c.menuColumn]
                                        : std::string();
    if (columns != nullptr) {
        for (const std::string& h : headings) {
            columns->addItem(Q(h));
        }
    }
    auto* value = talvexui::Control<QLineEdit>(dialog.get(), 1002);
    auto* list = talvexui::Control<QListWidget>(dialog.get(), 1005);
    std::vector<listview::FilterInfo> pending;
    for (const auto& [column, filters] : c.set.ColumnFilters()) {
        if (!menuColumnOnly || column == menuHeading) {
            pending.insert(pending.end(), filters->begin(), filters->end());
        }
    }
    auto refill = [&] {
        if (list == nullptr) {
            return;
        }
        list->clear();
        for (const auto& f : pending) {
            list->addItem(Q(c.set.FilterDisplayText(f)));
        }
    };
    auto add = [&] {
        const std::string column = columns != nullptr ? columns->currentText().toStdString() : menuHeading;
        // The column name is turned back into its index in headings. With duplicate headings the
        // last one wins, and a name that matches none leaves field at -1.
        int field = -1;
        for (size_t i = 0; i < headings.size(); ++i) {
            if (headings[i] == column) {
                field = static_cast<int>(i);
            }
        }
        std::string typed = value->text().toStdString();
        c.set.StoreValue(field, typed);
        pending.emplace_back(operators->currentData().toString().toStdString(), typed, column,
                             operators->currentText().toStdString());
        refill();
    };
    refill();
    if (auto* addButton = talvexui::Control<QPushButton>(dialog.get(), 1003)) {
        QObject::connect(addButton, &QPushButton::clicked, dialog.get(), add);
    }
    if (auto* removeButton = talvexui::Control<QPushButton>(dialog.get(), 1004)) {
        QObject::connect(removeButton, &QPushButton::clicked, dialog.get(), [&] {
            const int row = list->currentRow();
            // currentRow() is -1 when no row is current, and erasing at that offset would be
            // undefined. Row n of the list box is pending[n] because refill writes them in the
            // same order.
            if (row >= 0 && row < static_cast<int>(pending.size())) {
                pending.erase(pending.begin() + row);
                refill();
            }
        });
    }
    if (c.run(*dialog) != QDialog::Accepted) {
        return false;
    }
    // The column dialog has no Add: its one value is the filter.
    if (menuColumnOnly && !value->text().isEmpty()) {
        // The value joins the column's existing filters in pending rather than replacing them; an
        // empty value leaves them as they were.
        add();
    }
    if (menuColumnOnly) {
        c.set.RemoveColumnFilters(menuHeading);
    } else {
        // The names are copied out first so that no filters are removed while ColumnFilters() is
        // still being walked.
        std::vector<std::string> names;
        for (const auto& [column, filters] : c.set.ColumnFilters()) {
            names.push_back(column);
        }
        for (const std::string& name : names) {
            c.set.RemoveColumnFilters(name);
        }
    }
    // The old filters are gone by now, so each pending one has to be added again. A refused filter
    // is reported by its clause and the rest still go in; the result stays true because the set
    // has changed either way.
    for (const auto& f : pending) {
        if (!c.set.AddFilter(f)) {
            c.inform(FormatText(text(40100), c.set.FilterClause(f)));
        }
    }
    return true;
}

} // namespace quardesk

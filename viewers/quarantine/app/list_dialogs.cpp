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
#include <algorithm>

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
    const QStringList ops = Q(text(40000)).split(',');
    auto* operators = talvexui::Control<QComboBox>(dialog.get(), 1001);
    for (int i = 0; i < ops.size(); ++i) {
        operators->addItem(Q(text(40001 + i)), ops[i]);
    }
    auto* columns = talvexui::Control<QComboBox>(dialog.get(), 1000);
    const std::vector<std::string> headings = c.headings;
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
        add();
    }
    if (menuColumnOnly) {
        c.set.RemoveColumnFilters(menuHeading);
    } else {
        std::vector<std::string> names;
        for (const auto& [column, filters] : c.set.ColumnFilters()) {
            names.push_back(column);
        }
        for (const std::string& name : names) {
            c.set.RemoveColumnFilters(name);
        }
    }
    for (const auto& f : pending) {
        if (!c.set.AddFilter(f)) {
            c.inform(FormatText(text(40100), c.set.FilterClause(f)));
        }
    }
    return true;
}

void RunColumnsDialog(HMODULE resources, QTableView* list, const std::function<int(QDialog&)>& run) {
    auto dialog = talvexui::LoadDialog(resources, 502, list);
    if (!dialog) {
        return;
    }
    auto* checks = talvexui::Control<QListWidget>(dialog.get(), 1008);
    for (int i = 0; i < list->model()->columnCount(); ++i) {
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
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows) {
        auto dialog = talvexui::LoadDialog(resources, 503, parent);
        if (!dialog) {
            return;
        }
        auto* details = talvexui::Control<QTreeWidget>(dialog.get(), 1000);
        details->setHeaderLabels({Q(text(21000)), Q(text(21001))});
        set.SetAbsoluteRow(row);
        std::vector<listview::NamePair> pairs;
        for (int i = 0; i < set.GetFieldCount(); ++i) {
            dao::CDaoFieldInfo info;
            set.GetFieldInfo(i, info);
            listview::CellValue value = listview::FromDaoValue(set.GetFieldValue(i));
            set.DisplayValue(i, value);
            pairs.push_back({info.m_strName, listview::VariantToText(value)});
            details->addTopLevelItem(new QTreeWidgetItem({Q(pairs.back().name), Q(pairs.back().value)}));
        }
        details->resizeColumnToContents(0);
        // A busy clipboard takes nothing; Qt gives no clipboard at all only without a display server.
        if (auto* copy = talvexui::Control<QPushButton>(dialog.get(), 1001)) {
            QObject::connect(copy, &QPushButton::clicked, dialog.get(), [pairs] {
                if (QClipboard* clipboard = QGuiApplication::clipboard())
                    clipboard->setText(Q(listview::DetailsText(pairs)));
            });
        }
        run(*dialog);
    }
}

} // namespace quardesk

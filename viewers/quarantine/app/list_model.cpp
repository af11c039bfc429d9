// The quarantine list's model.
#include "viewers/quarantine/app/list_model.h"
#include <QPainter>
#include <QPixmap>

namespace quardesk {

// The model keeps a reference to the logic, which must therefore outlive it.
ListModel::ListModel(listview::ListLogic& logic, QObject* parent)
    : QAbstractTableModel(parent), logic_(logic) {}

int ListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat, so a valid parent, meaning a cell, has no children.
    return parent.isValid() ? 0 : rows_;
}

int ListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) {
        return {};
    }
    auto text = logic_.CellText(index.row(), index.column());
    // A cell without text returns an invalid QVariant, which the view draws as an empty cell.
    return text ? QVariant(QString::fromStdString(*text)) : QVariant();
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section >= headings_.size()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return headings_[section];
    }
    if (role == Qt::DecorationRole && FilterMark(section)) {
        // The funnel is drawn at the first request and then shared by all marked headings. Being a
        // local static, it is not created before the application object exists, which QPixmap
        // requires.
        static const QPixmap funnel = [] {
            QPixmap p(12, 12);
            p.fill(Qt::transparent);
            QPainter painter(&p);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(QColor(40, 90, 170));
            painter.setPen(Qt::NoPen);
            painter.drawPolygon(QPolygonF({{0, 1}, {12, 1}, {7.5, 6}, {7.5, 11}, {4.5, 11}, {4.5, 6}}));
            return p;
        }();
        return funnel;
    }
    return {};
}

// Headings and row count change between the begin and end calls, so that views drop their old
// indexes and selection. The logic must already be reset, because both values are read from it
// here.
void ListModel::Rebuild() {
    beginResetModel();
    headings_.clear();
    for (const std::string& heading : logic_.Headings()) {
        headings_.append(QString::fromStdString(heading));
    }
    rows_ = logic_.ItemCount();
    endResetModel();
}

void ListModel::SetFilterMarks(std::vector<bool> marks) {
    marks_ = std::move(marks);
    // With no headings the last section would be -1, which is not a valid range to announce.
    if (!headings_.isEmpty()) {
        emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(headings_.size()) - 1);
    }
}

// Growth is announced as appended rows, which keeps selection and scroll position while counting
// goes on: from 100 to 150 inserts rows 100 to 149. A smaller count resets the model, and an equal
// one does nothing.
void ListModel::CountChanged(int count) {
    if (count > rows_) {
        beginInsertRows({}, rows_, count - 1);
        rows_ = count;
        endInsertRows();
    } else if (count < rows_) {
        beginResetModel();
        rows_ = count;
        endResetModel();
    }
}

} // namespace quardesk

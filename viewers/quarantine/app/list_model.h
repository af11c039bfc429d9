// The list's model: an item count that grows as the rows are counted, and each cell read on demand
// from the record set through the list logic.
#pragma once
#include "viewers/listview/list_logic.h"
#include <QAbstractTableModel>

namespace quardesk {

class ListModel : public QAbstractTableModel {
  public:
    explicit ListModel(listview::ListLogic& logic, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // After a new record set, a sort or a filter: columns and rows anew.
    void Rebuild();
    // The logic's item count changed.
    void CountChanged(int count);
    // The funnel beside the headings of filtered columns.
    void SetFilterMarks(std::vector<bool> marks);
    bool FilterMark(int section) const {
        return section < static_cast<int>(marks_.size()) && marks_[section];
    }

  private:
    listview::ListLogic& logic_;
    QStringList headings_;
    int rows_ = 0;
    std::vector<bool> marks_;
};

} // namespace quardesk

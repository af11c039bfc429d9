// The list's behaviour without a window: counting rows in short slices, the text of each cell read on
// demand, sorting by a column and the header's sort and filter marks.
#pragma once
#include "viewers/listview/list_recordset.h"
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace listview {

// What a viewer's document offers the list: its current record set, or null.
class RecordSetHolder {
  public:
    virtual CDaoRecordsetForLV* GetRecordset() = 0;
    virtual ~RecordSetHolder() = default;
};

// Milliseconds of a 32-bit counter that wraps, as the system's tick count does.
using TickSource = std::function<uint32_t()>;

class ListLogic {
  public:
    // The slice length and the timer that drives CountMore.
    static constexpr uint32_t kSliceMs = 50;
    static constexpr int kCountTimerId = 2;
    static constexpr int kCountPeriodMs = 5000;

    ListLogic(RecordSetHolder* holder, TickSource ticks);
    virtual ~ListLogic() = default;

    // The window's item count follows these calls.
    std::function<void(int)> onItemCount;

    void Reset();
    // One slice of counting; the caller runs it on the count timer.
    virtual void CountMore();
    bool MoreToCount() const { return m_bMoreToCount; }
    int RowsCounted() const { return m_nRowsCounted; }
    int ItemCount() const { return itemCount_; }

    // The cell's text; nothing when the row is past the end or the set was reset.
    std::optional<std::string> CellText(int row, int column);
    // Headings of the record set's fields, in order; empty without an open set.
    std::vector<std::string> Headings();

    // direction 0 ascending, 1 descending, 2 toggle.  False when nothing was sorted (memo column).
    bool SortByColumn(int column, int direction);
    int SortMarkColumn() const { return sortMarkColumn_; }
    int SortMarkDirection() const { return sortMarkDirection_; }
    // One flag per column: the column has at least one filter item.
    std::vector<bool> FilterMarks();

  protected:
    CDaoRecordsetForLV* Recordset() { return holder_ != nullptr ? holder_->GetRecordset() : nullptr; }
    void SetItemCount(int count);

  private:
    RecordSetHolder* holder_;
    TickSource ticks_;
    bool m_bMoreToCount = false;
    int m_nRowsCounted = 0;
    int itemCount_ = 0;
    int sortMarkColumn_ = -1;
    int sortMarkDirection_ = 0;
    bool resetting_ = false;
};

} // namespace listview

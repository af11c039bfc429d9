// Counting, cell texts and sorting of the database list.
#include "viewers/listview/list_logic.h"

namespace listview {

// The holder is kept as a plain pointer and not owned, so it must outlive the list; a null one is
// allowed and reads as no record set.
ListLogic::ListLogic(RecordSetHolder* holder, TickSource ticks) : holder_(holder), ticks_(std::move(ticks)) {}

void ListLogic::SetItemCount(int count) {
    itemCount_ = count;
    if (onItemCount) {
        onItemCount(count);
    }
}

// The item count drops to 0 before the holder is looked at, so the window is emptied even when
// there is nothing to requery. A failing CountMore calls back into Reset, and the resetting_ flag
// makes that inner call stop after clearing the counters.
void ListLogic::Reset() {
    SetItemCount(0);
    if (holder_ == nullptr) {
        return;
    }
    m_bMoreToCount = false;
    CDaoRecordsetForLV* set = holder_->GetRecordset();
    if (set == nullptr) {
        return;
    }
    m_nRowsCounted = 0;
    // An error that persists right after a requery would reset forever: the list stays empty then.
    if (resetting_) {
        return;
    }
    resetting_ = true;
    try {
        set->Requery();
        // BOF and EOF together mean a set without rows; the flag then stays false and no slice is
        // started.
        if (!(set->IsBOF() && set->IsEOF())) {
            m_bMoreToCount = true;
            CountMore();
        }
    } catch (const dao::CDaoException&) {
        m_bMoreToCount = false;
    }
    resetting_ = false;
}

// With a clock that gains 1 ms per reading, a slice ends after 51 rows, the first difference above
// 50. The flag is cleared first and set again only when time runs out, so reaching the end leaves
// it false.
void ListLogic::CountMore() {
    CDaoRecordsetForLV* set = Recordset();
    if (!m_bMoreToCount || set == nullptr || !set->IsOpen()) {
        return;
    }
    m_bMoreToCount = false;
    try {
        // Cell reads move the same cursor between slices, so each slice first returns to the first
        // uncounted row: after 51 rows that is row 51.
        set->SetAbsoluteRow(m_nRowsCounted);
        const uint32_t start = ticks_();
        while (!set->IsEOF()) {
            set->MoveNext();
            ++m_nRowsCounted;
            const uint32_t now = ticks_();
            // A wrapped counter ends the slice too; the difference never overflows near the wrap.
            if (now < start || now - start > kSliceMs) {
                m_bMoreToCount = true;
                break;
            }
        }
        // DAO counts a dynaset's records as they are visited, so this figure grows from slice to
        // slice.
        SetItemCount(static_cast<int>(set->GetRecordCount()));
    } catch (const dao::CDaoException&) {
        Reset();
    }
}

std::optional<std::string> ListLogic::CellText(int row, int column) {
    CDaoRecordsetForLV* set = Recordset();
    if (set == nullptr) {
        Reset();
        return std::nullopt;
    }
    if (!set->IsOpen()) {
        return std::nullopt;
    }
    try {
        set->SetAbsoluteRow(row);
        if (set->IsEOF()) {
            return std::nullopt;
        }
        CellValue value = FromDaoValue(set->GetFieldValue(column));
        // The hook changes the value in place; its result is not needed, since an untouched value
        // is shown as stored.
        set->DisplayValue(column, value);
        return VariantToText(value);
    } catch (const dao::CDaoException&) {
        Reset();
        return std::nullopt;
    }
}

std::vector<std::string> ListLogic::Headings() {
    std::vector<std::string> headings;
    CDaoRecordsetForLV* set = Recordset();
    if (set == nullptr || !set->IsOpen()) {
        return headings;
    }
    // An error halfway keeps the headings read so far.
    try {
        for (int i = 0; i < set->GetFieldCount(); ++i) {
            dao::CDaoFieldInfo info;
            set->GetFieldInfo(i, info);
            headings.push_back(info.m_strName);
        }
    } catch (const dao::CDaoException&) {
    }
    return headings;
}

bool ListLogic::SortByColumn(int column, int direction) {
    CDaoRecordsetForLV* set = Recordset();
    if (set == nullptr || !set->IsOpen()) {
        return false;
    }
    dao::CDaoFieldInfo info;
    set->GetFieldInfo(column, info);
    // The memo check comes before SetSort, so a refusal leaves the sort text and the header mark
    // unchanged.
    if (info.m_nType == dao::dbMemo) {
        return false;
    }
    set->SetSort("[" + info.m_strName + "]", direction);
    sortMarkColumn_ = column;
    // Read back from the set because a direction of 2 has been resolved to 0 or 1 there.
    sortMarkDirection_ = set->SortDirection();
    return true;
}

std::vector<bool> ListLogic::FilterMarks() {
    std::vector<bool> marks;
    CDaoRecordsetForLV* set = Recordset();
    for (const std::string& heading : Headings()) {
        FilterList* list = nullptr;
        // The set needs no null check here: without one Headings is empty and the loop body does
        // not run. A column whose items were all removed still has a list, hence the test for
        // empty.
        marks.push_back(set->FindColumnFilters(heading, list) && !list->empty());
    }
    return marks;
}

} // namespace listview

// QuarDesk's list record set: the stored action codes of the Action column shown as words.
#pragma once
#include "viewers/listview/list_recordset.h"

namespace quardesk {

class CDaoQuarDeskRecordSet : public listview::CDaoRecordsetForLV {
  public:
    using listview::CDaoRecordsetForLV::CDaoRecordsetForLV;

    void SetActionColumn(int column) { m_nActionColumn = column; }
    int ActionColumn() const { return m_nActionColumn; }

    // 0 "Infected", 1 "Blocked"; other codes and other columns stay as they are.
    bool DisplayValue(int field, listview::CellValue& value) override;
    // The words typed in a filter, in any case, back into their codes.
    bool StoreValue(int field, std::string& text) override;

  private:
    int m_nActionColumn = -1;
};

// The Action column of a set: the last field whose name is the language's Action heading; -1 if none.
int FindActionColumn(const dao::CDaoRecordset& set, const std::string& heading);

} // namespace quardesk

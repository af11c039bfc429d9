// LogDesk's list record set: the level codes of its first column shown as words, and back.
#pragma once
#include <array>
#include <string>
#include "viewers/listview/list_recordset.h"

namespace logdesk {

class CDaoLogDeskRecordSet : public listview::CDaoRecordsetForLV {
  public:
    using listview::CDaoRecordsetForLV::CDaoRecordsetForLV;

    // Codes 100..103 of column 0 become "Fail", "Error", "Warn", "Information".
    bool DisplayValue(int field, listview::CellValue& value) override;
    // A level word of column 0, in any case, becomes its code.
    bool StoreValue(int field, std::string& text) override;

  private:
    // The language's level words, read once: exports ask for one per row.
    const std::string& LevelWord(long code);
    std::array<std::string, 4> levelWords_;
    bool levelWordsRead_ = false;
};

// The icon of a level value: 0 error sign (100, 101), 1 warning (102), 2 information (103), -1 none.
int LevelIcon(const listview::CellValue& value);
// The time column: the last field whose source field is ClientDateTime, whatever its heading; 0 if none.
int FindTimeColumn(const dao::CDaoRecordset& set);

} // namespace logdesk

// LogDesk's delete commands: the joined log rows (general record and body) of the filter, or all of
// them; component records are never deleted.
#pragma once
#include "dao/dao.h"
#include "viewers/listview/list_delete.h"
#include "viewers/log/log_recordset.h"
#include <functional>
#include <string>

namespace logdesk {

using LogCommandUi = listview::DeleteUi;

class LogCommands {
  public:
    LogCommands(dao::CDaoDatabase& db, CDaoLogDeskRecordSet& set, LogCommandUi& ui)
        : db_(db), set_(set), ui_(ui) {}

    // True when the statement ran; the caller resets the list either way.
    bool DeleteAll();
    bool DeleteFiltered();

    // "DELETE Exchange_Body.*, Generic.* ..." for a filter (empty: every row) and its column list.
    static std::string DeleteStatement(const std::string& filter, const std::string& columns);

  private:
    dao::CDaoDatabase& db_;
    CDaoLogDeskRecordSet& set_;
    LogCommandUi& ui_;
};

} // namespace logdesk

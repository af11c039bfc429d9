// LogDesk's delete commands: the joined log rows (general record and body) of the filter, or all of
// them; component records are never deleted.
#pragma once
#include "dao/dao.h"
#include "viewers/log/log_recordset.h"
#include <functional>
#include <string>

namespace logdesk {

class LogCommandUi {
  public:
    virtual ~LogCommandUi() = default;
    virtual bool AskYesNo(const std::string& text) = 0;
    virtual void Inform(const std::string& text) = 0;
};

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
    bool DeleteRecords(const std::string& filter, const std::string& columns);

    dao::CDaoDatabase& db_;
    CDaoLogDeskRecordSet& set_;
    LogCommandUi& ui_;
};

} // namespace logdesk

#include "viewers/log/log_commands.h"
#include "viewers/log/log_strings.h"

namespace logdesk {

std::string LogCommands::DeleteStatement(const std::string& filter, const std::string& columns) {
    std::string sql = "DELETE Exchange_Body.*, Generic.* ";
    if (!filter.empty()) {
        sql += columns;
    }
    sql += "FROM Generic INNER JOIN Exchange_Body ON Generic.ID = Exchange_Body.Generic ";
    if (!filter.empty()) {
        sql += "WHERE " + filter + " ";
    }
    return sql + ";";
}

bool LogCommands::DeleteRecords(const std::string& filter, const std::string& columns) {
    try {
        db_.Execute(DeleteStatement(filter, columns), dao::dbFailOnError);
        return true;
    } catch (const dao::CDaoException& e) {
        // Said, not swallowed: the user asked for the rows to go and they are still there.
        ui_.Inform(e.what());
        return false;
    }
}

bool LogCommands::DeleteAll() {
    if (!ui_.AskYesNo(LoadLogString(kIdsAskDeleteAll))) {
        return false;
    }
    return DeleteRecords({}, {});
}

bool LogCommands::DeleteFiltered() {
    if (!set_.IsOpen()) {
        return false;
    }
    // Without a filter the statement would have no WHERE clause to keep the other rows.
    if (set_.m_strFilter.empty()) {
        ui_.Inform(LoadLogString(kIdsNoFilter));
        return false;
    }
    if (!ui_.AskYesNo(LoadLogString(kIdsAskDeleteFiltered))) {
        return false;
    }
    return DeleteRecords(set_.m_strFilter, set_.FilteredSourceColumns());
}

} // namespace logdesk

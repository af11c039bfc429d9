/*
 * Builds the joined delete of log rows and passes it as a callback to the shared list-view
 * helpers, which ask before running it.
 */
#include "viewers/log/log_commands.h"
#include "viewers/log/log_strings.h"

namespace logdesk {

std::string LogCommands::DeleteStatement(const std::string& filter, const std::string& columns) {
    std::string sql = "DELETE Exchange_Body.*, Generic.* ";
    if (!filter.empty()) {
        // The columns bring their own leading comma and trailing space, as in
        // ",Exchange_Body.Level ".
        sql += columns;
    }
    sql += "FROM Generic INNER JOIN Exchange_Body ON Generic.ID = Exchange_Body.Generic ";
    if (!filter.empty()) {
        sql += "WHERE " + filter + " ";
    }
    return sql + ";";
}

bool LogCommands::DeleteAll() {
    return listview::DeleteAllRows(db_, ui_, LoadLogString(kIdsAskDeleteAll), DeleteStatement);
}

bool LogCommands::DeleteFiltered() {
    return listview::DeleteFilteredRows(db_, set_, ui_, LoadLogString(kIdsAskDeleteFiltered),
                                        LoadLogString(kIdsNoFilter), DeleteStatement);
}

} // namespace logdesk

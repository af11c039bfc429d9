#include "viewers/listview/list_delete.h"

namespace listview {

namespace {

bool Run(dao::CDaoDatabase& db, DeleteUi& ui, const std::string& sql) {
    try {
        db.Execute(sql, dao::dbFailOnError);
        return true;
    } catch (const dao::CDaoException& e) {
        // Said, not swallowed: the user asked for the rows to go and they are still there.
        ui.Inform(e.what());
        return false;
    }
}

} // namespace

bool DeleteAllRows(dao::CDaoDatabase& db, DeleteUi& ui, const std::string& question,
                   const DeleteStatement& sql) {
    return ui.AskYesNo(question) && Run(db, ui, sql({}, {}));
}

bool DeleteFilteredRows(dao::CDaoDatabase& db, CDaoRecordsetForLV& set, DeleteUi& ui,
                        const std::string& question, const std::string& noFilter,
                        const DeleteStatement& sql) {
    if (!set.IsOpen()) {
        return false;
    }
    // Without a filter the statement would have no WHERE clause to keep the other rows.
    if (set.m_strFilter.empty()) {
        ui.Inform(noFilter);
        return false;
    }
    return ui.AskYesNo(question) && Run(db, ui, sql(set.m_strFilter, set.FilteredSourceColumns()));
}

} // namespace listview

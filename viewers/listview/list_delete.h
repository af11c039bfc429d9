// The viewers' deletes of whole rows by statement: asked first, the statement run with fail-on-error
// and its error told; a filtered delete without a filter is refused, as its statement would keep
// no row.
#pragma once
#include "dao/dao.h"
#include "viewers/listview/list_recordset.h"
#include <functional>
#include <string>

namespace listview {

class DeleteUi {
  public:
    virtual ~DeleteUi() = default;
    virtual bool AskYesNo(const std::string& text) = 0;
    virtual void Inform(const std::string& text) = 0;
};

// The statement for a filter (empty: every row) and the filtered columns' list.
using DeleteStatement = std::function<std::string(const std::string& filter, const std::string& columns)>;

// True when the statement ran.
bool DeleteAllRows(dao::CDaoDatabase& db, DeleteUi& ui, const std::string& question,
                   const DeleteStatement& sql);
bool DeleteFilteredRows(dao::CDaoDatabase& db, CDaoRecordsetForLV& set, DeleteUi& ui,
                        const std::string& question, const std::string& noFilter, const DeleteStatement& sql);

} // namespace listview

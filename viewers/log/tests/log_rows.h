// Test fixture of LogDesk: log records in [Components], [Generic] and [Exchange_Body] of a log and
// quarantine database.
#pragma once
#include "dao/dao.h"
#include "platform/dao/tests/log_schema.h"
#include <string>
#include <vector>

namespace logtest {

struct LogRow {
    int level;
    std::string component, machine, time, title, description;
};

// Into a new database: each component named once in [Components]; every row one [Generic] and one
// [Exchange_Body] record.
inline void AddLogRows(dao::CDaoDatabase& db, const std::vector<LogRow>& rows) {
    dao::CDaoRecordset components(&db), generic(&db), body(&db);
    components.Open(dao::dbOpenDynaset, "[Components]");
    generic.Open(dao::dbOpenDynaset, "[Generic]");
    body.Open(dao::dbOpenDynaset, "[Exchange_Body]");
    std::vector<std::string> named;
    int genericId = 0;
    for (const LogRow& r : rows) {
        size_t component = 0;
        while (component < named.size() && named[component] != r.component) {
            ++component;
        }
        if (component == named.size()) {
            named.push_back(r.component);
            components.AddNew();
            components.SetFieldValue("ComponentName", dao::Value(r.component));
            components.SetFieldValue("ComponentVersion", dao::Value(std::string("4.7")));
            components.Update();
        }
        double date = 0;
        dao::ParseDateText(r.time, date);
        generic.AddNew();
        generic.SetFieldValue("ClientDateTime", dao::Value(dao::OleDate{date}));
        generic.SetFieldValue("Machine", dao::Value(r.machine));
        generic.SetFieldValue("Component", dao::Value(static_cast<int>(component + 1)));
        generic.SetFieldValue("Type", dao::Value(1));
        generic.Update();
        const int id = ++genericId; // a new database numbers its records from 1
        body.AddNew();
        body.SetFieldValue("Level", dao::Value(r.level));
        body.SetFieldValue("Title", dao::Value(r.title));
        body.SetFieldValue("Description", dao::Value(r.description));
        body.SetFieldValue("Generic", dao::Value(id));
        body.Update();
    }
}

// Three records out of time order: an error with a comma and quotes, an unknown level 104, a warning.
inline std::vector<LogRow> ThreeRows() {
    return {
        {101, "Scanner", "SRV1", "2026-12-02 10:00:00", "Scan \"failed\"", "a, b \"c\""},
        {104, "Outbreak", "SRV2", "2026-12-01 09:00:00", "Odd", "level 104"},
        {102, "Scanner", "SRV1", "2026-12-03 11:30:00", "Warned", "disk low"},
    };
}

} // namespace logtest

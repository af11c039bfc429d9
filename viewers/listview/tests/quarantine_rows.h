// Test fixture of the viewers: a log and quarantine database with rows in [Viruses].
#pragma once
#include "dao/dao.h"
#include "platform/dao/tests/log_schema.h"
#include <string>
#include <vector>

namespace viewertest {

struct VirusRow {
    std::string qnumber, virusName, fileName;
    int action;
    std::string location, sender, owner;
    std::string content;
    std::string stored; // a date text, or empty for Now()
};

inline void AddVirusRows(dao::CDaoDatabase& db, const std::vector<VirusRow>& rows) {
    dao::CDaoRecordset set(&db);
    set.Open(dao::dbOpenDynaset, "[Viruses]");
    for (const VirusRow& r : rows) {
        set.AddNew();
        set.SetFieldValue("QNumber", dao::Value(r.qnumber));
        set.SetFieldValue("VirusName", dao::Value(r.virusName));
        set.SetFieldValue("FileName", dao::Value(r.fileName));
        set.SetFieldValue("Action", dao::Value(r.action));
        set.SetFieldValue("Location", dao::Value(r.location));
        set.SetFieldValue("Sender", dao::Value(r.sender));
        set.SetFieldValue("Owner", dao::Value(r.owner));
        set.SetFieldValue("Virus", dao::Value(dao::Bytes(r.content.begin(), r.content.end())));
        if (!r.stored.empty()) {
            double date = 0;
            dao::ParseDateText(r.stored, date);
            set.SetFieldValue("DateTimeStored", dao::Value(dao::OleDate{date}));
        }
        set.Update();
    }
}

// The first column's texts of a list record set's rows, in order, after a requery.
template <class ListSet>
std::vector<std::string> FirstColumn(ListSet& set) {
    std::vector<std::string> texts;
    set.Requery();
    for (set.SetAbsoluteRow(0); !set.IsEOF(); set.MoveNext()) {
        texts.push_back(set.GetFieldValue(0).AsText());
    }
    return texts;
}

// Three records: a blocked attachment, two infected files.
inline std::vector<VirusRow> ThreeRows() {
    return {
        {"Q1", "Blocked attachment", "..\\mail\\invoice.exe", 1, "mail.box", "Bob Brown", "Alice Adams",
         std::string("MZ\x90\0binary\r\n\xff", 13), "2026-12-01 09:00:00"},
        {"Q2", "EICAR-Test-File", "C:\\temp\\eicar.com", 0, "talvex/quar.nsf", "Carol Clark", "Dan Dale",
         "X5O!P%@AP", "2026-12-03 10:30:00"},
        {"Q3", "EICAR-Test-File", "notes/it's.txt", 0, "mail2.box", "Eve \"E\" Evans", "Alice Adams", "third",
         "2026-12-02 11:00:00"},
    };
}

} // namespace viewertest

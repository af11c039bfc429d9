// Test fixture of the viewers: a log and quarantine database with rows in [Viruses].
#pragma once
#include "dao/dao.h"
#include "platform/dao/tests/log_schema.h"
#include <cstdio>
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

// `count` records in one transaction, numbered "Q0000000" upward, every tenth one blocked, each with
// `contentBytes` of stored file: the large tables of the list's tests and benchmark.
inline void AddNumberedVirusRows(dao::CDaoDatabase& db, int count, size_t contentBytes) {
    db.BeginTrans();
    dao::CDaoRecordset set(&db);
    set.Open(dao::dbOpenDynaset, "[Viruses]");
    const dao::Bytes content(contentBytes, 0x5A);
    for (int i = 0; i < count; ++i) {
        set.AddNew();
        char number[16];
        std::snprintf(number, sizeof number, "Q%07d", i);
        set.SetFieldValue("QNumber", dao::Value(number));
        set.SetFieldValue("VirusName", dao::Value("EICAR-Test-File"));
        set.SetFieldValue("FileName", dao::Value("C:\\mail\\attachment" + std::to_string(i % 97) + ".exe"));
        set.SetFieldValue("Action", dao::Value(i % 10 == 0 ? 1 : 0));
        set.SetFieldValue("Location", dao::Value("mail.box"));
        set.SetFieldValue("Sender", dao::Value("Bob Brown"));
        set.SetFieldValue("Owner", dao::Value("Alice Adams"));
        set.SetFieldValue("Virus", dao::Value(content));
        set.Update();
    }
    db.CommitTrans();
}

// The first column's texts of a list record set's rows, in order, after a requery.
template <class ListSet> std::vector<std::string> FirstColumn(ListSet& set) {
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

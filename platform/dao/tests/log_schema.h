// Test fixture: the log and quarantine database as the schema library makes it (its tables, the 13
// stored queries, the relations and the lookup rows), built through the DAO objects.
#pragma once
#include "dao/dao.h"
#include <string>
#include <vector>

namespace daotest {

// One column of a table, in the order in which the builder copies it to a CDaoFieldInfo. The size
// is given for text columns and is 0 for the other types. The default is the text of an
// expression: Now() is evaluated when a record is added, not when the table is made.
struct Field {
    const char* name;
    short type;
    long size;
    long attributes;
    bool zeroLength;
    const char* defaultValue;
};

// One table with its columns and indexes. The position in each list matters: columns are numbered
// in order, and the first index becomes the primary key.
struct Table {
    const char* name;
    std::vector<Field> fields;
    std::vector<std::pair<const char*, std::vector<const char*>>> indexes; // name, fields; first is primary
    bool uniqueSecond = true;
};

// The tables as data for CreateLogDatabase. The list is built on the first call and kept for the
// whole run, so the returned reference stays valid. Exchange_Body is keyed by its Generic column,
// which holds the ID of the matching Generic row, while its own ID is just a counter. DebugTraceEx
// repeats the Generic columns in its own rows and has no index, so trace records need no join to
// be written.
inline const std::vector<Table>& LogTables() {
    using namespace dao;
    // Short names keep the rows below readable. A marks a counter column, which the engine fills
    // itself, so records are added without a value for it.
    constexpr long V = dbVariableField, F = dbFixedField, A = dbFixedField | dbAutoIncrField;
    static const std::vector<Table> tables = {
        {"Viruses",
         {{"QNumber", dbText, 50, V, true, ""},
          {"Virus", dbLongBinary, 0, 0, false, ""},
          {"VirusName", dbText, 50, V, true, ""},
          {"FileName", dbText, 250, V, true, ""},
          {"Action", dbLong, 0, 0, false, ""},
          {"Location", dbMemo, 0, V, true, ""},
          {"Sender", dbText, 250, V, true, ""},
          {"Owner", dbText, 250, V, true, ""},
          {"ID", dbLong, 0, A, false, ""},
          {"DateTimeStored", dbDate, 0, F, false, "Now()"}},
         {{"PrimaryKey", {"ID"}}}},
        {"Components",
         {{"Component", dbLong, 0, A, false, ""},
          {"ComponentName", dbText, 255, V, true, ""},
          {"ComponentVersion", dbText, 50, V, true, ""}},
         {{"PrimaryKey", {"Component"}}}},
        {"DebugTraceOld",
         {{"ID", dbLong, 0, A, false, ""},
          {"FileName", dbText, 255, V, true, ""},
          {"LineNo", dbLong, 0, 0, false, ""},
          {"Function", dbText, 50, V, true, ""},
          {"TraceText", dbText, 250, V, true, ""},
          {"ThreadID", dbLong, 0, 0, false, ""},
          {"Generic", dbLong, 0, 0, false, ""}},
         {{"PrimaryKey", {"ID"}}, {"Generic", {"Generic"}}}},
        {"DebugTraceEx",
         {{"ID", dbLong, 0, A, false, ""},
          {"FileName", dbText, 255, V, true, ""},
          {"LineNo", dbLong, 0, 0, false, ""},
          {"Function", dbText, 50, V, true, ""},
          {"TraceText", dbText, 250, V, true, ""},
          {"ThreadID", dbLong, 0, 0, false, ""},
          {"Generic", dbLong, 0, 0, false, ""},
          {"ServerDateTime", dbDate, 0, F, false, "Now()"},
          {"ClientDateTime", dbDate, 0, F, false, ""},
          {"Machine", dbText, 50, V, true, ""},
          {"Component", dbLong, 0, 0, false, ""},
          {"Type", dbLong, 0, 0, false, ""},
          {"TransactionID", dbLong, 0, 0, false, ""}},
         {}},
        {"Exchange_Body",
         {{"ID", dbLong, 0, A, false, ""},
          {"Level", dbLong, 0, F, false, ""},
          {"Title", dbText, 130, V, true, ""},
          {"Description", dbMemo, 0, V, true, ""},
          {"Generic", dbLong, 0, 0, false, ""}},
         {{"PrimaryKey", {"Generic"}}}},
        {"Exchange_Severity",
         {{"ID", dbLong, 0, F, false, ""}, {"Severity", dbText, 50, V, false, ""}},
         {{"PrimaryKey", {"ID"}}}},
        {"Generic",
         {{"ID", dbLong, 0, A, false, ""},
          {"ServerDateTime", dbDate, 0, F, false, "Now()"},
          {"ClientDateTime", dbDate, 0, F, false, ""},
          {"Machine", dbText, 50, V, true, ""},
          {"Component", dbLong, 0, 0, false, ""},
          {"Type", dbLong, 0, 0, false, ""},
          {"TransactionID", dbLong, 0, 0, false, ""}},
         {{"PrimaryKey", {"ID"}}}},
        {"RecordType",
         {{"ID", dbLong, 0, F, false, ""}, {"RecordType", dbText, 50, V, false, ""}},
         {{"PrimaryKey", {"ID"}}}},
        {"TransactionID",
         {{"TransactionID", dbLong, 0, A, false, ""},
          {"Server PID", dbLong, 0, F, false, ""},
          {"ServerID", dbLong, 0, F, false, ""}},
         {{"PrimaryKey", {"TransactionID"}}}},
    };
    return tables;
}

// The stored queries as pairs of name and SQL, the names being those the tests open. A bracketed
// name that matches no column, such as [TheQNumber], is a parameter and needs a value before the
// query runs. Table names may differ in case from the definitions above, as debugTraceEx does. The
// order of the selected columns counts, because tests read some columns by index. "ExchangeLog
// Query" selects from both tables of its join without a condition, and exchange records are added
// through it.
inline const std::vector<std::pair<const char*, const char*>>& LogQueries() {
    static const std::vector<std::pair<const char*, const char*>> queries = {
        {"Get Virus Query",
         "SELECT Viruses.QNumber, Viruses.Virus, Viruses.FileName, Viruses.Owner FROM Viruses "
         "WHERE (((Viruses.QNumber)=[TheQNumber]));"},
        {"Viruses display",
         "SELECT Viruses.QNumber, Viruses.VirusName, Viruses.FileName, Viruses.Action, "
         "Viruses.Location, Viruses.Sender, Viruses.Owner, Viruses.DateTimeStored FROM Viruses;"},
        {"Components Query",
         "SELECT Components.Component, Components.ComponentName, Components.ComponentVersion "
         "FROM Components WHERE (((Components.ComponentName)=[Name]) AND "
         "((Components.ComponentVersion)=[Version]));"},
        {"DebugTrace Query",
         "SELECT DISTINCTROW debugTraceEx.ServerDateTime, debugTraceEx.ClientDateTime, debugTraceEx.Machine, "
         "debugTraceEx.Component, debugTraceEx.Type, debugTraceEx.TransactionID, debugTraceEx.FileName, "
         "debugTraceEx.LineNo, debugTraceEx.Function, debugTraceEx.TraceText, debugTraceEx.ThreadID, "
         "debugTraceEx.Generic FROM debugTraceEx;"},
        {"Display debugTrace",
         "SELECT DISTINCTROW debugTraceEx.ServerDateTime, debugTraceEx.ClientDateTime, debugTraceEx.Machine, "
         "Components.ComponentName, Components.ComponentVersion, debugTraceEx.TransactionID, "
         "debugTraceEx.FileName, "
         "debugTraceEx.LineNo, debugTraceEx.Function, debugTraceEx.TraceText, debugTraceEx.ThreadID, "
         "debugTraceEx.Generic FROM debugTraceEx INNER JOIN Components ON debugTraceEx.Component = "
         "Components.Component;"},
        {"Display Exchange Log",
         "SELECT DISTINCTROW Exchange_Body.Level, Components.ComponentName, Generic.Machine, "
         "Generic.ClientDateTime, "
         "Exchange_Body.Title, Exchange_Body.Description FROM Components INNER JOIN (Generic INNER JOIN "
         "Exchange_Body ON Generic.ID = Exchange_Body.Generic) ON Components.Component = Generic.Component;"},
        {"Exchange item query", "SELECT DISTINCTROW Generic.ServerDateTime, Generic.ClientDateTime, "
                                "Generic.Machine, Generic.Component, "
                                "Generic.Type, Generic.TransactionID, Exchange_Body.Level, "
                                "Exchange_Body.Title, Exchange_Body.Description, "
                                "Exchange_Body.Generic FROM Generic INNER JOIN Exchange_Body ON Generic.ID = "
                                "Exchange_Body.Generic WHERE "
                                "(((Generic.Machine)=[MachineName]));"},
        {"Exchange_Body count Query",
         "SELECT DISTINCTROW Count(*) AS [Count Of Exchange_Body] FROM Exchange_Body;"},
        {"GetTransID Query",
         "SELECT TransactionID.TransactionID, TransactionID.[Server PID], TransactionID.ServerID "
         "FROM TransactionID WHERE (((TransactionID.[Server PID])=[theServerPID]) AND "
         "((TransactionID.ServerID)=[theServerID]));"},
        {"ExchangeLog Query", "SELECT DISTINCTROW Generic.ServerDateTime, Generic.ClientDateTime, "
                              "Generic.Machine, Generic.Component, "
                              "Generic.Type, Generic.TransactionID, Exchange_Body.Level, "
                              "Exchange_Body.Title, Exchange_Body.Description, "
                              "Exchange_Body.Generic FROM Generic INNER JOIN Exchange_Body ON Generic.ID = "
                              "Exchange_Body.Generic;"},
        {"delete debug trans",
         "DELETE DISTINCTROW debugTraceEx.*, debugTraceEx.TransactionID FROM debugTraceEx "
         "WHERE (((debugTraceEx.TransactionID)=[theTransaction]));"},
        {"delete old debugs",
         "DELETE DISTINCTROW debugTraceEx.*, debugTraceEx.ServerDateTime FROM debugTraceEx "
         "WHERE (((debugTraceEx.ServerDateTime)<[TheDate]));"},
        {"delete old exchange",
         "DELETE Exchange_Body.*, Generic.*, Generic.ServerDateTime FROM Generic INNER JOIN Exchange_Body ON "
         "Generic.ID = Exchange_Body.Generic WHERE (((Generic.ServerDateTime)<[TheTime]));"},
    };
    return queries;
}

// A link from a column of one table to a column of another. The members stand in reading order,
// table with field and foreign table with foreign field, which is not the order CreateRelation
// takes them in.
struct Relation {
    const char* name;
    const char* table;
    const char* field;
    const char* foreignTable;
    const char* foreignField;
};

// The links between the tables, each read from the table to the foreign table: a Generic row is
// found from Exchange_Body by matching Generic.ID with Exchange_Body.Generic. DebugTraceGeneric
// runs the other way round, from the Generic column of DebugTraceOld to the ID of Generic. The
// tables named here have to exist when the relations are created.
inline const std::vector<Relation>& LogRelations() {
    static const std::vector<Relation> relations = {
        {"ComponentsGeneric", "Components", "Component", "Generic", "Component"},
        {"DebugTraceGeneric", "DebugTraceOld", "Generic", "Generic", "ID"},
        {"Exchange_SeverityExchange_Body", "Exchange_Severity", "ID", "Exchange_Body", "Level"},
        {"GenericExchange_Body", "Generic", "ID", "Exchange_Body", "Generic"},
        {"RecordTypeGeneric", "RecordType", "ID", "Generic", "Type"},
    };
    return relations;
}

// Creates the database file at path with everything above.
inline void CreateLogDatabase(const std::string& path) {
    using namespace dao;
    // This connection belongs to the builder alone. The order of the steps matters: tables come
    // first, since the queries, relations and lookup rows all refer to them.
    CDaoDatabase db;
    // Creates the file with the general sort order and in the format of Jet 3.0.
    db.Create(path, dbLangGeneral, dbVersion30);
    for (const Table& t : LogTables()) {
        CDaoTableDef td(&db);
        // Starts a definition in memory. Columns and indexes are added to it, and the table
        // reaches the database only with Append.
        td.Create(t.name);
        // Positions start at 1 and follow the list, so the first column of Viruses gets 1 and its
        // last, DateTimeStored, gets 10.
        short position = 1;
        for (const Field& f : t.fields) {
            CDaoFieldInfo info;
            info.m_strName = f.name;
            info.m_nType = f.type;
            info.m_lSize = f.size;
            info.m_lAttributes = f.attributes;
            info.m_nOrdinalPosition = position++;
            info.m_bAllowZeroLength = f.zeroLength;
            info.m_strDefaultValue = f.defaultValue;
            td.CreateField(info);
        }
        // Runs after the columns, because an index names columns of the same definition. A table
        // with an empty list, such as DebugTraceEx, gets no index at all.
        for (size_t i = 0; i < t.indexes.size(); ++i) {
            CDaoIndexInfo index;
            index.m_strName = t.indexes[i].first;
            for (const char* field : t.indexes[i].second) {
                // The false makes the column ascending within the index.
                index.m_fields.push_back({field, false});
            }
            // Only the first index is primary and requires a value. For DebugTraceOld that is the
            // one on ID, while its second, on Generic, is unique but neither primary nor required.
            index.m_bPrimary = i == 0;
            index.m_bUnique = true;
            index.m_bRequired = i == 0;
            td.CreateIndex(index);
        }
        // Saves the finished definition. Without it the table would be lost when `td` goes out of
        // scope at the end of this pass.
        td.Append();
    }
    for (const auto& [name, sql] : LogQueries()) {
        CDaoQueryDef qd(&db);
        // The name makes this a query that can be stored, and Append stores it. With an empty name
        // it would be a temporary one.
        qd.Create(name, sql);
        qd.Append();
    }
    for (const Relation& r : LogRelations()) {
        // Both table names come before the attributes and both field names after them. Since the
        // relations are not enforced, the engine accepts rows whose partner is missing, and
        // records can be added in any order.
        db.CreateRelation(r.name, r.table, r.foreignTable, dbRelationDontEnforce, r.field, r.foreignField);
    }
    CDaoRecordset types(&db);
    types.Open(dbOpenDynaset, "[RecordType]");
    // The IDs are set by hand because the ID column of RecordType is a plain number and not a
    // counter. Exchange records refer to them through Generic.Type.
    for (auto [id, text] : {std::pair{1, "Exchange Log"}, std::pair{2, "Debug Log"}}) {
        types.AddNew();
        // Field names are accepted here with brackets, while the tests use them without.
        types.SetFieldValue("[ID]", Value(id));
        types.SetFieldValue("[RecordType]", Value(text));
        types.Update();
    }
    types.Close();
    CDaoRecordset severities(&db);
    severities.Open(dbOpenDynaset, "[Exchange_Severity]");
    // These are the values Exchange_Body.Level refers to, so a record with level 103 is an
    // "Information" entry. As above, the column is no counter and takes the number it is given.
    for (auto [id, text] : {std::pair{100, "Failure"}, std::pair{101, "Error"}, std::pair{102, "Warning"},
                            std::pair{103, "Information"}}) {
        severities.AddNew();
        severities.SetFieldValue("[ID]", Value(id));
        severities.SetFieldValue("[Severity]", Value(text));
        severities.Update();
    }
    // Each recordset is closed before the database it was opened on.
    severities.Close();
    // Releases the file, so that the caller can open it with a connection of its own.
    db.Close();
}

} // namespace daotest

/*
 * Describes the whole database as constant lists, which CreateLogDatabase walks to build it and
 * CheckLogDatabase walks to verify it. A row of kTables ties a table name to its fields and
 * indexes, while queries and relations refer to tables and fields by name. Every list ends with an
 * empty row, whose null name is the only thing that stops the loops. Renaming a table or field
 * therefore means changing the queries, relations and lookup rows that mention it, and a newly
 * listed item makes the check fail for databases created without it.
 */
#include "schema_lists.h"

#include "dao/dao.h"

namespace kvgdb {

namespace {

using dao::dbDate;
using dao::dbLong;
using dao::dbLongBinary;
using dao::dbMemo;
using dao::dbText;
// Attribute values handed to the engine unchanged; rows with a plain 0 set no attribute at all.
constexpr int32_t kFixed = dao::dbFixedField;
constexpr int32_t kVariable = dao::dbVariableField;
// The engine assigns the number when a row is added, so writers leave such a field out and read
// the value back if they need it.
constexpr int32_t kAutoNumber = dao::dbFixedField | dao::dbAutoIncrField;
// The engine records the relation but does not refuse rows without a counterpart. An Exchange_Body
// row whose Level is 3 can be stored although Exchange_Severity holds only 100 to 103.
constexpr int32_t kNotEnforced = dao::dbRelationDontEnforce;

// The stored item itself is the long binary field Virus, beside texts that describe it.
// DateTimeStored fills itself through its default Now() when the writer gives no value.
const FieldDesc kVirusesFields[] = {
    {"QNumber", dbText, 50, kVariable, 1, false, true, 1033, "", "", "", "", "", ""},
    {"Virus", dbLongBinary, 0, 0, 2, false, false, 1033, "", "", "", "", "", ""},
    {"VirusName", dbText, 50, kVariable, 3, false, true, 1033, "", "", "", "", "", ""},
    {"FileName", dbText, 250, kVariable, 4, false, true, 1033, "", "", "", "", "", ""},
    {"Action", dbLong, 0, 0, 5, false, false, 1033, "", "", "", "", "", ""},
    {"Location", dbMemo, 0, kVariable, 6, false, true, 1033, "", "", "", "", "", ""},
    {"Sender", dbText, 250, kVariable, 7, false, true, 1033, "", "", "", "", "", ""},
    {"Owner", dbText, 250, kVariable, 8, false, true, 1033, "", "", "", "", "", ""},
    {"ID", dbLong, 0, kAutoNumber, 9, false, false, 1033, "", "", "", "", "", ""},
    {"DateTimeStored", dbDate, 0, kFixed, 11, false, false, 1033, "", "", "", "", "", "Now()"},
    {},
};
// Only ID is unique. QNumber, by which Get Virus Query searches, has no index, so the database
// itself does not prevent two rows with the same QNumber.
const IndexDesc kVirusesIndexes[] = {
    {"PrimaryKey", {{"ID", false}}, 1, true, true, false, false, true, false, 0},
    {},
};
// Holds one name and version per row; log rows carry only the Component number and get the texts
// back by a join.
const FieldDesc kComponentsFields[] = {
    {"Component", dbLong, 0, kAutoNumber, 1, false, false, 1033, "", "", "", "", "", ""},
    {"ComponentName", dbText, 255, kVariable, 2, false, true, 1033, "", "", "", "", "", ""},
    {"ComponentVersion", dbText, 50, kVariable, 3, false, true, 1033, "", "", "", "", "", ""},
    {},
};
// The key covers the number alone, so keeping a name and version pair from being entered twice is
// left to the writer, who can look it up first with Components Query.
const IndexDesc kComponentsIndexes[] = {
    {"PrimaryKey", {{"Component", false}}, 1, true, true, false, false, true, false, 0},
    {},
};
// Holds only the trace part of a record; time, machine and component are found through Generic,
// which refers to the ID of a row in the Generic table.
const FieldDesc kDebugTraceOldFields[] = {
    {"ID", dbLong, 0, kAutoNumber, 1, false, false, 1033, "", "", "", "", "", ""},
    {"FileName", dbText, 255, kVariable, 2, false, true, 1033, "", "", "", "", "", ""},
    {"LineNo", dbLong, 0, 0, 3, false, false, 1033, "", "", "", "", "", ""},
    {"Function", dbText, 50, kVariable, 4, false, true, 1033, "", "", "", "", "", ""},
    {"TraceText", dbText, 250, kVariable, 5, false, true, 1033, "", "", "", "", "", ""},
    {"ThreadID", dbLong, 0, 0, 6, false, false, 1033, "", "", "", "", "", ""},
    {"Generic", dbLong, 0, 0, 7, false, false, 1033, "", "", "", "", "", ""},
    {},
};
// The second index is unique without being primary: at most one trace row can belong to a Generic
// row. The relation DebugTraceGeneric depends on it, as this table is its primary side.
const IndexDesc kDebugTraceOldIndexes[] = {
    {"PrimaryKey", {{"ID", false}}, 1, true, true, false, false, true, false, 0},
    {"Generic", {{"Generic", false}}, 1, false, true, false, false, false, false, 0},
    {},
};
// Combines the seven fields of DebugTraceOld with the fields of Generic other than its ID, ordinal
// positions included. A trace record thus fits in one row, and the trace queries need no join with
// Generic.
const FieldDesc kDebugTraceExFields[] = {
    {"ID", dbLong, 0, kAutoNumber, 1, false, false, 1033, "", "", "", "", "", ""},
    {"FileName", dbText, 255, kVariable, 2, false, true, 1033, "", "", "", "", "", ""},
    {"LineNo", dbLong, 0, 0, 3, false, false, 1033, "", "", "", "", "", ""},
    {"Function", dbText, 50, kVariable, 4, false, true, 1033, "", "", "", "", "", ""},
    {"TraceText", dbText, 250, kVariable, 5, false, true, 1033, "", "", "", "", "", ""},
    {"ThreadID", dbLong, 0, 0, 6, false, false, 1033, "", "", "", "", "", ""},
    {"Generic", dbLong, 0, 0, 7, false, false, 1033, "", "", "", "", "", ""},
    {"ServerDateTime", dbDate, 0, kFixed, 2, false, false, 1033, "", "", "", "", "", "Now()"},
    {"ClientDateTime", dbDate, 0, kFixed, 3, false, false, 1033, "", "", "", "", "", ""},
    {"Machine", dbText, 50, kVariable, 4, false, true, 1033, "", "", "", "", "", ""},
    {"Component", dbLong, 0, 0, 5, false, false, 1033, "", "", "", "", "", ""},
    {"Type", dbLong, 0, 0, 6, false, false, 1033, "", "", "", "", "", ""},
    {"TransactionID", dbLong, 0, 0, 7, false, false, 1033, "", "", "", "", "", ""},
    {},
};
// A table without indexes still needs the empty row, since the loops read the first name before
// anything else.
const IndexDesc kDebugTraceExIndexes[] = {
    {},
};
// Holds the part of an exchange record that Generic lacks. Title takes at most 130 characters,
// whereas Description is a memo field and has no size here.
const FieldDesc kExchange_BodyFields[] = {
    {"ID", dbLong, 0, kAutoNumber, 1, false, false, 1033, "", "", "", "", "", ""},
    {"Level", dbLong, 0, kFixed, 2, false, false, 1033, "", "", "", "", "", ""},
    {"Title", dbText, 130, kVariable, 3, false, true, 1033, "", "", "", "", "", ""},
    {"Description", dbMemo, 0, kVariable, 4, false, true, 1033, "", "", "", "", "", ""},
    {"Generic", dbLong, 0, 0, 5, false, false, 1033, "", "", "", "", "", ""},
    {},
};
// The key is Generic and not the automatic ID, so one Generic row can have no more than one body.
// That keeps the joins on Generic.ID from returning a record twice.
const IndexDesc kExchange_BodyIndexes[] = {
    {"PrimaryKey", {{"Generic", false}}, 1, true, true, false, false, true, false, 0},
    {},
};
// ID is a plain number, not an automatic one, because WriteLookupRows supplies the values 100 to
// 103 that Level refers to.
const FieldDesc kExchange_SeverityFields[] = {
    {"ID", dbLong, 0, kFixed, 1, false, false, 1033, "", "", "", "", "", ""},
    {"Severity", dbText, 50, kVariable, 2, false, false, 1033, "", "", "", "", "", ""},
    {},
};
const IndexDesc kExchange_SeverityIndexes[] = {
    {"PrimaryKey", {{"ID", false}}, 1, true, true, false, false, true, false, 0},
    {},
};
// The common head of a record. ServerDateTime is filled in by the engine through Now() if left
// out; ClientDateTime has no default and must come from the writer.
const FieldDesc kGenericFields[] = {
    {"ID", dbLong, 0, kAutoNumber, 1, false, false, 1033, "", "", "", "", "", ""},
    {"ServerDateTime", dbDate, 0, kFixed, 2, false, false, 1033, "", "", "", "", "", "Now()"},
    {"ClientDateTime", dbDate, 0, kFixed, 3, false, false, 1033, "", "", "", "", "", ""},
    {"Machine", dbText, 50, kVariable, 4, false, true, 1033, "", "", "", "", "", ""},
    {"Component", dbLong, 0, 0, 5, false, false, 1033, "", "", "", "", "", ""},
    {"Type", dbLong, 0, 0, 6, false, false, 1033, "", "", "", "", "", ""},
    {"TransactionID", dbLong, 0, 0, 7, false, false, 1033, "", "", "", "", "", ""},
    {},
};
// This ID is what Exchange_Body.Generic and DebugTraceOld.Generic point to.
const IndexDesc kGenericIndexes[] = {
    {"PrimaryKey", {{"ID", false}}, 1, true, true, false, false, true, false, 0},
    {},
};
// Like the severities, these ids are written explicitly, 1 for Exchange Log and 2 for Debug Log,
// and Generic.Type refers to them.
const FieldDesc kRecordTypeFields[] = {
    {"ID", dbLong, 0, kFixed, 1, false, false, 1033, "", "", "", "", "", ""},
    {"RecordType", dbText, 50, kVariable, 2, false, false, 1033, "", "", "", "", "", ""},
    {},
};
const IndexDesc kRecordTypeIndexes[] = {
    {"PrimaryKey", {{"ID", false}}, 1, true, true, false, false, true, false, 0},
    {},
};
// Gives each transaction an automatic number beside the two server values by which GetTransID
// Query finds it again. The name Server PID contains a space, so SQL must put it in brackets.
const FieldDesc kTransactionIDFields[] = {
    {"TransactionID", dbLong, 0, kAutoNumber, 1, false, false, 1033, "", "", "", "", "", ""},
    {"Server PID", dbLong, 0, kFixed, 1, false, false, 1033, "", "", "", "", "", ""},
    {"ServerID", dbLong, 0, kFixed, 1, false, false, 1033, "", "", "", "", "", ""},
    {},
};
// Nothing here makes the pair of Server PID and ServerID unique, so the lookup may return more
// than one row.
const IndexDesc kTransactionIDIndexes[] = {
    {"PrimaryKey", {{"TransactionID", false}}, 1, true, true, false, false, true, false, 0},
    {},
};
} // namespace

// Creation follows this order. Each row must pair a table with its own two lists, since nothing
// checks that they belong together.
const TableDesc kTables[] = {
    {"Viruses", kVirusesFields, kVirusesIndexes},
    {"Components", kComponentsFields, kComponentsIndexes},
    {"DebugTraceOld", kDebugTraceOldFields, kDebugTraceOldIndexes},
    {"DebugTraceEx", kDebugTraceExFields, kDebugTraceExIndexes},
    {"Exchange_Body", kExchange_BodyFields, kExchange_BodyIndexes},
    {"Exchange_Severity", kExchange_SeverityFields, kExchange_SeverityIndexes},
    {"Generic", kGenericFields, kGenericIndexes},
    {"RecordType", kRecordTypeFields, kRecordTypeIndexes},
    {"TransactionID", kTransactionIDFields, kTransactionIDIndexes},
    {},
};

// CreateQuery passes only the name and the SQL text to the engine. Bracketed names that match no
// field, such as [TheQNumber] or [TheDate], are parameters the caller must set before running the
// query, so renaming one breaks its callers. The delete queries compare with <, so a row dated
// exactly at the limit stays; delete old exchange goes through an inner join and thus does not
// reach a Generic row that has no body.
const QueryDesc kQueries[] = {
    {"Get Virus Query", 0, false, true,
     "SELECT Viruses.QNumber, Viruses.Virus, Viruses.FileName, Viruses.Owner FROM "
     "Viruses WHERE (((Viruses.QNumber)=[TheQNumber]));",
     "", -1},
    {"Viruses display", 0, false, true,
     "SELECT Viruses.QNumber, Viruses.VirusName, Viruses.FileName, Viruses.Action, "
     "Viruses.Location, Viruses.Sender, Viruses.Owner, Viruses.DateTimeStored FROM "
     "Viruses;",
     "", -1},
    {"Components Query", 0, false, true,
     "SELECT Components.Component, Components.ComponentName, "
     "Components.ComponentVersion FROM Components WHERE "
     "(((Components.ComponentName)=[Name]) AND "
     "((Components.ComponentVersion)=[Version]));",
     "", -1},
    {"DebugTrace Query", 0, false, true,
     "SELECT DISTINCTROW debugTraceEx.ServerDateTime, debugTraceEx.ClientDateTime, "
     "debugTraceEx.Machine, debugTraceEx.Component, debugTraceEx.Type, "
     "debugTraceEx.TransactionID, debugTraceEx.FileName, debugTraceEx.LineNo, "
     "debugTraceEx.Function, debugTraceEx.TraceText, debugTraceEx.ThreadID, "
     "debugTraceEx.Generic FROM debugTraceEx;",
     "", -1},
    {"Display debugTrace", 0, false, true,
     "SELECT DISTINCTROW debugTraceEx.ServerDateTime, debugTraceEx.ClientDateTime, "
     "debugTraceEx.Machine, Components.ComponentName, Components.ComponentVersion, "
     "debugTraceEx.TransactionID, debugTraceEx.FileName, debugTraceEx.LineNo, "
     "debugTraceEx.Function, debugTraceEx.TraceText, debugTraceEx.ThreadID, "
     "debugTraceEx.Generic FROM debugTraceEx INNER JOIN Components ON "
     "debugTraceEx.Component = Components.Component;",
     "", -1},
    {"Display Exchange Log", 0, false, true,
     "SELECT DISTINCTROW Exchange_Body.Level, Components.ComponentName, "
     "Generic.Machine, Generic.ClientDateTime, Exchange_Body.Title, "
     "Exchange_Body.Description FROM Components INNER JOIN (Generic INNER JOIN "
     "Exchange_Body ON Generic.ID = Exchange_Body.Generic) ON Components.Component = "
     "Generic.Component;",
     "", -1},
    {"Exchange item query", 0, false, true,
     "SELECT DISTINCTROW Generic.ServerDateTime, Generic.ClientDateTime, "
     "Generic.Machine, Generic.Component, Generic.Type, Generic.TransactionID, "
     "Exchange_Body.Level, Exchange_Body.Title, Exchange_Body.Description, "
     "Exchange_Body.Generic FROM Generic INNER JOIN Exchange_Body ON Generic.ID = "
     "Exchange_Body.Generic WHERE (((Generic.Machine)=[MachineName]));",
     "", -1},
    {"Exchange_Body count Query", 0, false, true,
     "SELECT DISTINCTROW Count(*) AS [Count Of Exchange_Body] FROM Exchange_Body;", "", -1},
    {"GetTransID Query", 0, false, true,
     "SELECT TransactionID.TransactionID, TransactionID.[Server PID], "
     "TransactionID.ServerID FROM TransactionID WHERE (((TransactionID.[Server "
     "PID])=[theServerPID]) AND ((TransactionID.ServerID)=[theServerID]));",
     "", -1},
    {"ExchangeLog Query", 0, false, true,
     "SELECT DISTINCTROW Generic.ServerDateTime, Generic.ClientDateTime, "
     "Generic.Machine, Generic.Component, Generic.Type, Generic.TransactionID, "
     "Exchange_Body.Level, Exchange_Body.Title, Exchange_Body.Description, "
     "Exchange_Body.Generic FROM Generic INNER JOIN Exchange_Body ON Generic.ID = "
     "Exchange_Body.Generic;",
     "", -1},
    {"delete debug trans", 32, false, false,
     "DELETE DISTINCTROW debugTraceEx.*, debugTraceEx.TransactionID FROM debugTraceEx "
     "WHERE (((debugTraceEx.TransactionID)=[theTransaction]));",
     "", -1},
    {"delete old debugs", 32, false, false,
     "DELETE DISTINCTROW debugTraceEx.*, debugTraceEx.ServerDateTime FROM debugTraceEx "
     "WHERE (((debugTraceEx.ServerDateTime)<[TheDate]));",
     "", -1},
    {"delete old exchange", 32, false, false,
     "DELETE Exchange_Body.*, Generic.*, Generic.ServerDateTime FROM Generic INNER "
     "JOIN Exchange_Body ON Generic.ID = Exchange_Body.Generic WHERE "
     "(((Generic.ServerDateTime)<[TheTime]));",
     "", -1},
    {},
};

// Each row names the primary table, the foreign table and the linked fields in that order: {"ID",
// "Level"} links Exchange_Severity.ID to Exchange_Body.Level. One failing relation makes
// CreateLogDatabase return false, and CheckLogDatabase requires all of them.
const RelationDesc kRelations[] = {
    {"ComponentsGeneric", "Components", "Generic", kNotEnforced, {{"Component", "Component"}}, 1},
    // The trace table that carries the unique index on Generic: the relation can be made, so a new
    // database ends with every relation of this list.
    {"DebugTraceGeneric", "DebugTraceOld", "Generic", kNotEnforced, {{"Generic", "ID"}}, 1},
    {"Exchange_SeverityExchange_Body",
     "Exchange_Severity",
     "Exchange_Body",
     kNotEnforced,
     {{"ID", "Level"}},
     1},
    {"GenericExchange_Body", "Generic", "Exchange_Body", kNotEnforced, {{"ID", "Generic"}}, 1},
    {"RecordTypeGeneric", "RecordType", "Generic", kNotEnforced, {{"ID", "Type"}}, 1},
    {},
};

} // namespace kvgdb

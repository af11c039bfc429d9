/*
 * Builds the log database file and verifies an existing one, both by walking the lists kTables,
 * kQueries and kRelations. The creating engine calls run inside Guarded, which reports a failure
 * and returns false; where that must end the work, GenCheck turns the false into a CheckError that
 * the public functions catch and return as false. Creation goes from folders to file, tables,
 * queries, relations, lookup rows and registry. Relations and rows need their tables first, and
 * the registry comes last so that a creation that was broken off is not made the default.
 */
#include "check_error.h"
#include "database_steps.h"
#include "reports.h"
#include "schema_lists.h"
#include "wide.h"

#include "dao/dao.h"
#include "winrt/fileapi.h"
#include "winrt/registry.h"
#include "winrt/winerror.h"
#include "winrt/winuser.h"

#include <new>

namespace kvgdb {

namespace {

const WCHAR kLogDbKey[] = u"Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB";
const WCHAR kDefaultDatabase[] = u"DefaultDatabase";

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Creates the folder of the file and every missing parent, from the top down.  The first level (a
// drive, or the empty text before a leading separator) is not created.
bool MakeFolders(const std::string& path) {
    // Without a separator the path is a bare file name and there is no folder to make.
    size_t last = path.find_last_of("\\/");
    if (last == std::string::npos) {
        return true;
    }
    bool made = true;
    // For C:\a\b\x.mdb the separators are at 2, 4 and 6: the first is skipped, 4 creates C:\a and
    // 6 creates C:\a\b. The file name after the last separator is never treated as a folder.
    for (size_t i = 0; i <= last; ++i) {
        if (!IsSeparator(path[i]) || i == 0 || path.find_first_of("\\/") == i) {
            continue;
        }
        std::u16string level = WideFromUtf8(path.substr(0, i));
        // Overwritten at each level, so only the deepest folder decides the result. A refusal
        // higher up, such as on a parent the caller may not create in, does no harm if the last
        // folder exists in the end.
        made = CreateDirectoryW(level.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
        if (made) {
            SHChangeNotify(SHCNE_MKDIR, SHCNF_PATHW, level.c_str(), nullptr);
        }
    }
    return made;
}

// Runs one step: an engine failure or lack of memory is reported and gives false.
template <typename Step> bool Guarded(const char* engineText, const char* memoryText, Step step) {
    // Only these two kinds of exception become false; any other one passes through to the caller
    // of the step.
    try {
        step();
        return true;
    } catch (const dao::CDaoException& e) {
        ReportEngineFailure(engineText, e);
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory(memoryText);
    }
    return false;
}

// Copies what the engine needs to create the field; of the descriptor's trailing texts only the
// default value, such as Now(), is passed on.
dao::CDaoFieldInfo FieldInfo(const FieldDesc& f) {
    dao::CDaoFieldInfo info;
    info.m_strName = f.name;
    info.m_nType = f.type;
    info.m_lSize = f.size;
    info.m_lAttributes = f.attributes;
    info.m_nOrdinalPosition = f.ordinalPosition;
    info.m_bRequired = f.required;
    info.m_bAllowZeroLength = f.allowZeroLength;
    info.m_lCollatingOrder = f.collatingOrder;
    info.m_strDefaultValue = f.defaultValue;
    return info;
}

// Only the first fieldCount entries of the descriptor's field array are in use, so the count must
// agree with the entries given.
dao::CDaoIndexInfo IndexInfo(const IndexDesc& x) {
    dao::CDaoIndexInfo info;
    info.m_strName = x.name;
    for (int i = 0; i < x.fieldCount; ++i) {
        info.m_fields.push_back({x.fields[i].name, x.fields[i].descending});
    }
    info.m_bPrimary = x.primary;
    info.m_bUnique = x.unique;
    info.m_bClustered = x.clustered;
    info.m_bIgnoreNulls = x.ignoreNulls;
    info.m_bRequired = x.required;
    info.m_bForeign = x.foreign;
    info.m_lDistinctCount = x.distinctCount;
    return info;
}

// The lookup fails only when the engine says the item is not there.
template <typename Lookup> bool Present(Lookup lookup) {
    try {
        lookup();
    } catch (const dao::CDaoException& e) {
        // Any other engine error, and lack of memory below, counts as present. CreateTable and
        // CreateQuery then refuse to create the item, while CheckLogDatabase accepts it.
        return e.GetErrorCode() != dao::kErrItemNotFound;
    } catch (const std::bad_alloc&) {
    }
    return true;
}

// Assembles the definition in memory and appends it to the database as the last step, so a failing
// field or index returns before the table has been added. Each cause is reported here; the result
// only says whether the table was appended.
bool CreateTable(dao::CDaoDatabase& db, const TableDesc& table) {
    dao::CDaoTableDefInfo existing;
    if (Present([&] { db.GetTableDefInfo(table.name, existing); })) {
        Report("A table by that name already exists.");
        return false;
    }
    dao::CDaoTableDef def(&db);
    if (!Guarded("Couldn't create tabledef--Exception: ",
                 "Failed to create tabledef--Memory exception thrown.", [&] { def.Create(table.name); })) {
        return false;
    }
    // The list ends at the row with a null name. The lookup asks the definition being built, so it
    // catches a name listed twice for this table.
    for (const FieldDesc* f = table.fields; f->name != nullptr; ++f) {
        dao::CDaoFieldInfo info;
        if (Present([&] { def.GetFieldInfo(f->name, info); })) {
            Report("A field by that name already exists.");
            return false;
        }
        if (!Guarded("Couldn't create field--Exception: ", "Failed to create field--Memory exception thrown.",
                     [&] { def.CreateField(FieldInfo(*f)); })) {
            return false;
        }
    }
    // Indexes follow the fields because they refer to them by name.
    for (const IndexDesc* x = table.indexes; x->name != nullptr; ++x) {
        dao::CDaoIndexInfo info;
        if (Present([&] { def.GetIndexInfo(x->name, info); })) {
            Report("A Index by that name already exists.");
            return false;
        }
        if (!Guarded("Couldn't create Index--Exception: ", "Failed to create Index--Memory exception thrown.",
                     [&] { def.CreateIndex(IndexInfo(*x)); })) {
            return false;
        }
    }
    return Guarded(
        "Couldn't append TableDef--Exception: ", "Failed to append tabledef--Memory exception thrown.", [&] {
            // Append is what stores the definition in the database; without it the fields and
            // indexes above would be lost.
            def.Append();
            def.Close();
        });
}

// Runs three guarded stages joined by &&, so the first failure ends the work with its own report
// and a query whose text was refused is not appended.
bool CreateQuery(dao::CDaoDatabase& db, const QueryDesc& query) {
    dao::CDaoQueryDefInfo existing;
    if (Present([&] { db.GetQueryDefInfo(query.name, existing); })) {
        Report("A query by that name already exists.");
        return false;
    }
    dao::CDaoQueryDef def(&db);
    return Guarded("Couldn't create querydef--Exception: ",
                   "Failed to create querydef--Memory exception thrown.", [&] { def.Create(query.name); }) &&
           Guarded("Couldn't modify the query--Exception: ",
                   "Failed to modify the query--Memory exception thrown.",
                   [&] {
                       def.SetSQL(query.sql);
                       def.SetName(query.name);
                   }) &&
           Guarded("Couldn't append QueryDef--Exception: ",
                   "Failed to append querydef--Memory exception thrown.", [&] {
                       def.Append();
                       def.Close();
                   });
}

// Has no guard of its own: an engine error leaves through here and is reported by the Guarded call
// in CreateLogDatabase. Each pair links a field of the table to its counterpart in the foreign
// table.
void CreateRelation(dao::CDaoDatabase& db, const RelationDesc& relation) {
    dao::CDaoRelationInfo info;
    info.m_strName = relation.name;
    info.m_strTable = relation.table;
    info.m_strForeignTable = relation.foreignTable;
    info.m_lAttributes = relation.attributes;
    for (int i = 0; i < relation.fieldCount; ++i) {
        info.m_fields.push_back({relation.fields[i].name, relation.fields[i].foreignName});
    }
    db.CreateRelation(info);
}

// One lookup table's rows, through a record set on the bracketed table name.
void WriteLookupRows(dao::CDaoDatabase& db, const char* table, const char* textField,
                     std::initializer_list<std::pair<int32_t, const char*>> rows) {
    dao::CDaoRecordset set(&db);
    set.Open(dao::dbOpenDynaset, std::string("[") + table + "]");
    // Each row needs its own AddNew and Update; values set after AddNew are stored only by Update.
    // The ids are given explicitly because other tables refer to these numbers.
    for (const auto& [id, text] : rows) {
        set.AddNew();
        set.SetFieldValue("[ID]", dao::Value(id));
        set.SetFieldValue(std::string("[") + textField + "]", dao::Value(text));
        set.Update();
    }
    set.Close();
}

// Asks only for the size of the value. An empty text still takes one WCHAR for its terminator, so
// exactly 2 bytes, or fewer, counts as not set.
bool DefaultIsSet(HKEY key) {
    DWORD type = 0;
    DWORD size = 0;
    return RegQueryValueExW(key, kDefaultDatabase, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
           size > sizeof(WCHAR);
}

// Makes the path the machine-wide default according to the policy. A registry failure is neither
// reported nor returned, so creating the database still counts as a success.
void WriteDefaultDatabase(const std::string& path, DefaultDatabase policy) {
    if (policy == DefaultDatabase::kLeave) {
        return;
    }
    HKEY key = nullptr;
    DWORD disposition = 0;
    WCHAR noClass[] = u"";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLogDbKey, 0, noClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, &disposition) != ERROR_SUCCESS) {
        return;
    }
    // kWhenUnset keeps a value that is already there; kAlways replaces it without looking.
    if (policy == DefaultDatabase::kAlways || !DefaultIsSet(key)) {
        std::u16string wide = WideFromUtf8(path);
        // The size is in bytes and must include the terminator: a path of 8 characters gives (8 +
        // 1) * 2 = 18.
        RegSetValueExW(key, kDefaultDatabase, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                       static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR)));
    }
    RegCloseKey(key);
}

} // namespace

// Returns false at the first failed GenCheck and leaves behind whatever was made until then. A
// true result does not prove that every table and query exists, because their results are not
// tested; callers that need certainty run CheckLogDatabase afterwards.
bool CreateLogDatabase(const std::string& path, DefaultDatabase registry) {
    try {
        // Refused, never cut: a shorter path would name another file.
        GenCheck(WideFromUtf8(path).size() < kMaxPath, BoolCheck);
        GenCheck(MakeFolders(path), BoolCheck);
        dao::CDaoDatabase db;
        GenCheck(Guarded("Couldn't create database--Exception: ",
                         "Failed to create database--Memory exception thrown.",
                         [&] { db.Create(path, dao::dbLangGeneral, dao::dbVersion30); }),
                 BoolCheck);
        // A failed table or query is reported and the rest goes on.
        for (const TableDesc* t = kTables; t->name != nullptr; ++t) {
            CreateTable(db, *t);
        }
        for (const QueryDesc* q = kQueries; q->name != nullptr; ++q) {
            CreateQuery(db, *q);
        }
        // Relations, lookup rows and the closing share one guard, so the first error among them
        // skips the rest and is reported under the relation text, even if a lookup row caused it.
        GenCheck(
            Guarded(
                "Couldn't append relation--Exception: ",
                "Failed to append relation--Memory exception thrown.",
                [&] {
                    for (const RelationDesc* r = kRelations; r->name != nullptr; ++r) {
                        CreateRelation(db, *r);
                    }
                    WriteLookupRows(db, "RecordType", "RecordType", {{1, "Exchange Log"}, {2, "Debug Log"}});
                    WriteLookupRows(
                        db, "Exchange_Severity", "Severity",
                        {{100, "Failure"}, {101, "Error"}, {102, "Warning"}, {103, "Information"}});
                    db.Close();
                }),
            BoolCheck);
        WriteDefaultDatabase(path, registry);
        return true;
    } catch (const CheckError&) {
        return false;
    }
}

// Tests presence by name only: types, sizes, query texts and lookup rows are not compared. It
// stops at the first missing item.
bool CheckLogDatabase(const std::string& path) {
    try {
        dao::CDaoDatabase db;
        try {
            db.Open(path, false, false, "");
        } catch (const dao::CDaoException& e) {
            // A file that does not exist is an ordinary answer to a check, so it gives false
            // without a message box.
            if (e.GetErrorCode() != dao::kErrFileNotFound) {
                ReportEngineFailure("Couldn't open database--Exception: ", e);
            }
            // Thrown inside the inner handler, this leaves the inner try altogether and is caught
            // by the CheckError handler at the end of the function.
            throw CheckError(CheckError::kError);
        } catch (const std::bad_alloc&) {
            ReportOutOfMemory("Failed to open database--Memory exception thrown.");
            throw CheckError(CheckError::kError);
        }
        for (const TableDesc* t = kTables; t->name != nullptr; ++t) {
            dao::CDaoTableDef def(&db);
            GenCheck(Guarded("Couldn't open tabledef--Exception: ",
                             "Failed to open tabledef--Memory exception thrown.", [&] { def.Open(t->name); }),
                     BoolCheck);
            for (const FieldDesc* f = t->fields; f->name != nullptr; ++f) {
                dao::CDaoFieldInfo info;
                GenCheck(Present([&] { def.GetFieldInfo(f->name, info); }), BoolCheck);
            }
            for (const IndexDesc* x = t->indexes; x->name != nullptr; ++x) {
                dao::CDaoIndexInfo info;
                GenCheck(Present([&] { def.GetIndexInfo(x->name, info); }), BoolCheck);
            }
            def.Close();
        }
        for (const QueryDesc* q = kQueries; q->name != nullptr; ++q) {
            dao::CDaoQueryDefInfo info;
            GenCheck(Present([&] { db.GetQueryDefInfo(q->name, info); }), BoolCheck);
        }
        for (const RelationDesc* r = kRelations; r->name != nullptr; ++r) {
            dao::CDaoRelationInfo info;
            bool read = true;
            // Stricter than Present: any engine error while reading a relation counts as missing,
            // not just the code for an absent item.
            try {
                db.GetRelationInfo(r->name, info, dao::AFX_DAO_ALL_INFO);
            } catch (const dao::CDaoException&) {
                read = false;
            }
            GenCheck(read, BoolCheck);
        }
        db.Close();
        return true;
    } catch (const CheckError&) {
        return false;
    } catch (const dao::CDaoException&) {
        return false;
    }
}

} // namespace kvgdb

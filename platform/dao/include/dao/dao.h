// DAO objects over a SQLite file: workspace, database, table and query definitions, relations and
// recordsets, with the names, constants and error numbers of the DAO that the log service and the
// viewers are written against.
#pragma once
#include "dao/errors.h"
#include "dao/value.h"
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dao {

namespace detail {
class Engine;
class Savepoint;
struct Compiled;
class RecordsetImpl;
} // namespace detail

// Field types.
constexpr short dbBoolean = 1, dbByte = 2, dbInteger = 3, dbLong = 4, dbCurrency = 5, dbSingle = 6,
                dbDouble = 7, dbDate = 8, dbBinary = 9, dbText = 10, dbLongBinary = 11, dbMemo = 12,
                dbGUID = 15;
// Field attributes.
constexpr long dbFixedField = 1, dbVariableField = 2, dbAutoIncrField = 0x10;
// Relation attributes.
constexpr long dbRelationUnique = 1, dbRelationDontEnforce = 2;
// Recordset types, options and edit modes.
constexpr int dbOpenTable = 1, dbOpenDynaset = 2, dbOpenSnapshot = 4;
constexpr int dbFailOnError = 128;
constexpr int dbEditNone = 0, dbEditInProgress = 1, dbEditAdd = 2;
// Database versions (the options of Create).
constexpr int dbVersion30 = 32;
inline constexpr const char* dbLangGeneral = ";LANGID=0x0409;CP=1252;COUNTRY=0";
// What the info calls fill.
constexpr unsigned AFX_DAO_PRIMARY_INFO = 1, AFX_DAO_SECONDARY_INFO = 2, AFX_DAO_ALL_INFO = 3;

struct CDaoFieldInfo {
    std::string m_strName;
    short m_nType = dbText;
    long m_lSize = 0;
    long m_lAttributes = 0;
    short m_nOrdinalPosition = 0;
    bool m_bRequired = false;
    bool m_bAllowZeroLength = true;
    long m_lCollatingOrder = 1033;
    std::string m_strForeignName;
    std::string m_strSourceField;
    std::string m_strSourceTable;
    std::string m_strValidationRule;
    std::string m_strValidationText;
    std::string m_strDefaultValue;
};

struct CDaoIndexFieldInfo {
    std::string m_strName;
    bool m_bDescending = false;
};

struct CDaoIndexInfo {
    std::string m_strName;
    std::vector<CDaoIndexFieldInfo> m_fields;
    bool m_bPrimary = false;
    bool m_bUnique = false;
    bool m_bClustered = false;
    bool m_bIgnoreNulls = false;
    bool m_bRequired = false;
    bool m_bForeign = false;
    long m_lDistinctCount = 0;
};

struct CDaoRelationFieldInfo {
    std::string m_strName;
    std::string m_strForeignName;
};

struct CDaoRelationInfo {
    std::string m_strName;
    std::string m_strTable;
    std::string m_strForeignTable;
    long m_lAttributes = 0;
    std::vector<CDaoRelationFieldInfo> m_fields;
};

struct CDaoTableDefInfo {
    std::string m_strName;
    long m_lAttributes = 0;
    long m_lRecordCount = 0;
};

struct CDaoQueryDefInfo {
    std::string m_strName;
    short m_nType = 0; // 0 select, 32 delete, 48 update, 64 append, 80 make-table
    std::string m_strSQL;
    bool m_bUpdatable = false;
    bool m_bReturnsRecords = true;
};

struct CDaoParameterInfo {
    std::string m_strName;
    short m_nType = dbText;
    Value m_varValue;
};

class CDaoWorkspace {
  public:
    CDaoWorkspace() = default;
    virtual ~CDaoWorkspace() = default;

    void Create(const std::string& name, const std::string& userName, const std::string& password);
    void Append();
    void Open(const std::string& name = {});
    void Close();
    bool IsOpen() const { return open_; }
    std::string GetName() const { return name_; }
    std::string GetUserName() const { return user_; }

  private:
    std::string name_ = "#Default Workspace#";
    std::string user_ = "admin";
    bool open_ = false;
};

// A database is full (3036) at 1 GB, as Jet 3.0 files are; the environment variable
// TALVEX_DAO_MAX_BYTES, read when a database is opened, sets another limit (tests make it small).
class CDaoDatabase {
  public:
    explicit CDaoDatabase(CDaoWorkspace* workspace = nullptr) : m_pWorkspace(workspace) {}
    virtual ~CDaoDatabase();
    CDaoDatabase(const CDaoDatabase&) = delete;
    CDaoDatabase& operator=(const CDaoDatabase&) = delete;

    // A new file: 3204 when it exists, 3044 when its folder does not.
    virtual void Create(const std::string& path, const std::string& locale = dbLangGeneral, int options = 0);
    // 3024 no such file, 3044 no such folder, 3343 not a database of ours.
    virtual void Open(const std::string& path, bool exclusive = false, bool readOnly = false,
                      const std::string& connect = {});
    virtual void Close();
    bool IsOpen() const { return engine_ != nullptr; }
    std::string GetName() const;
    std::string GetConnect() const { return {}; }

    // An action query or SELECT ... INTO; a plain SELECT gives 3065.
    void Execute(const std::string& sql, int options = dbFailOnError);
    long GetRecordsAffected() const { return affected_; }

    short GetTableDefCount();
    void GetTableDefInfo(int index, CDaoTableDefInfo& info, unsigned options = AFX_DAO_PRIMARY_INFO);
    void GetTableDefInfo(const std::string& name, CDaoTableDefInfo& info,
                         unsigned options = AFX_DAO_PRIMARY_INFO);
    void DeleteTableDef(const std::string& name);

    short GetQueryDefCount();
    void GetQueryDefInfo(int index, CDaoQueryDefInfo& info, unsigned options = AFX_DAO_PRIMARY_INFO);
    void GetQueryDefInfo(const std::string& name, CDaoQueryDefInfo& info,
                         unsigned options = AFX_DAO_PRIMARY_INFO);
    void DeleteQueryDef(const std::string& name);

    short GetRelationCount();
    void GetRelationInfo(int index, CDaoRelationInfo& info, unsigned options = AFX_DAO_PRIMARY_INFO);
    void GetRelationInfo(const std::string& name, CDaoRelationInfo& info,
                         unsigned options = AFX_DAO_PRIMARY_INFO);
    void CreateRelation(const std::string& name, const std::string& table, const std::string& foreignTable,
                        long attributes, const std::string& field, const std::string& foreignField);
    void CreateRelation(const CDaoRelationInfo& info);
    void DeleteRelation(const std::string& name);

    // Transactions on this database; a nested one rolls back alone.  CommitTrans and Rollback
    // without a transaction give 3034; Close rolls back what is still open.
    void BeginTrans();
    void CommitTrans();
    void Rollback();
    bool InTransaction() const { return !transactions_.empty(); }

    // Keys of rows that must be added once, kept in a hidden table of the file that no table
    // definition lists.  True when the key was new and is noted now (inside the caller's
    // transaction when one is open), false when it was noted before.
    bool NoteRecordKey(const Bytes& key);

    CDaoWorkspace* m_pWorkspace;

  private:
    friend class CDaoTableDef;
    friend class CDaoQueryDef;
    friend class CDaoRecordset;
    // The open engine (3420 "Object invalid" when closed).
    detail::Engine& Engine() const;
    std::shared_ptr<detail::Engine> EngineHandle() const;
    // Runs a compiled action or make-table statement with its parameter values.
    long Run(const detail::Compiled& compiled, const std::map<std::string, Value>& params);

    std::shared_ptr<detail::Engine> engine_;
    std::vector<std::shared_ptr<detail::Savepoint>> transactions_; // innermost last
    long affected_ = 0;
};

class CDaoTableDef {
  public:
    explicit CDaoTableDef(CDaoDatabase* database) : m_pDatabase(database) {}
    virtual ~CDaoTableDef() = default;

    void Create(const std::string& name, long attributes = 0, const std::string& source = {},
                const std::string& connect = {});
    void Open(const std::string& name); // 3265 when there is no such table
    void Append();                      // 3012 when the name is taken
    void Close();
    bool IsOpen() const { return open_; }

    void CreateField(const CDaoFieldInfo& info);
    void CreateField(const std::string& name, short type, long size, long attributes = 0);
    void CreateIndex(const CDaoIndexInfo& info);

    std::string GetName() const { return name_; }
    short GetFieldCount() const { return static_cast<short>(fields_.size()); }
    void GetFieldInfo(int index, CDaoFieldInfo& info, unsigned options = AFX_DAO_PRIMARY_INFO) const;
    void GetFieldInfo(const std::string& name, CDaoFieldInfo& info,
                      unsigned options = AFX_DAO_PRIMARY_INFO) const;
    short GetIndexCount() const { return static_cast<short>(indexes_.size()); }
    void GetIndexInfo(int index, CDaoIndexInfo& info, unsigned options = AFX_DAO_PRIMARY_INFO) const;
    void GetIndexInfo(const std::string& name, CDaoIndexInfo& info,
                      unsigned options = AFX_DAO_PRIMARY_INFO) const;
    long GetRecordCount();

    CDaoDatabase* m_pDatabase;

  private:
    void CheckOpen() const;
    std::string name_;
    long attributes_ = 0;
    std::vector<CDaoFieldInfo> fields_;
    std::vector<CDaoIndexInfo> indexes_;
    bool open_ = false;
    bool appended_ = false;
};

class CDaoQueryDef {
  public:
    explicit CDaoQueryDef(CDaoDatabase* database) : m_pDatabase(database) {}
    virtual ~CDaoQueryDef() = default;

    // An empty name makes a temporary definition that is never stored.
    void Create(const std::string& name = {}, const std::string& sql = {});
    void Open(const std::string& name); // 3265 when there is no such stored query
    void Append();                      // 3012 when the name is taken
    void Close();
    bool IsOpen() const { return open_; }
    bool IsTemporary() const { return name_.empty(); }

    std::string GetName() const { return name_; }
    void SetName(const std::string& name);
    std::string GetSQL() const { return sql_; }
    void SetSQL(const std::string& sql);
    short GetType();

    short GetParameterCount();
    void GetParameterInfo(int index, CDaoParameterInfo& info, unsigned options = AFX_DAO_PRIMARY_INFO);
    // 3265 when the query has no parameter of that name.
    void SetParamValue(const std::string& name, const Value& value);
    void SetParamValue(int index, const Value& value);
    Value GetParamValue(const std::string& name);

    void Execute(int options = dbFailOnError);
    long GetRecordsAffected() const { return affected_; }

    CDaoDatabase* m_pDatabase;

    std::shared_ptr<const detail::Compiled> Compiled();
    const std::map<std::string, Value>& ParamValues() const { return values_; }

  private:
    void CheckOpen() const;
    std::string name_;
    std::string sql_;
    bool open_ = false;
    bool stored_ = false;
    std::map<std::string, Value> values_; // by lower-case name
    long affected_ = 0;
};

class CDaoRecordset;

// One field of a recordset's current row, for long values written and read in pieces.
class CDaoFieldRef {
  public:
    CDaoFieldRef(CDaoRecordset& set, int index) : set_(set), index_(index) {}
    // Appends to the field's value in the edit buffer (AddNew or Edit first, else 3020).
    void AppendChunk(const Bytes& chunk);
    Bytes GetChunk(long offset, long bytes) const;
    long FieldSize() const;

  private:
    CDaoRecordset& set_;
    int index_;
};

class CDaoRecordset {
  public:
    explicit CDaoRecordset(CDaoDatabase* database = nullptr);
    virtual ~CDaoRecordset();
    CDaoRecordset(const CDaoRecordset&) = delete;
    CDaoRecordset& operator=(const CDaoRecordset&) = delete;

    // `sql` is a statement, or the name of a table or stored query, bracketed or not.
    virtual void Open(int openType = dbOpenDynaset, const std::string& sql = {}, int options = 0);
    virtual void Open(CDaoQueryDef* queryDef, int openType = dbOpenDynaset, int options = 0);
    virtual void Open(CDaoTableDef* tableDef, int openType = dbOpenTable, int options = 0);
    virtual void Close();
    bool IsOpen() const;
    virtual void Requery();
    bool CanRestart() const { return IsOpen(); }
    bool CanUpdate() const;
    bool CanAppend() const { return CanUpdate(); }
    int GetType() const;
    std::string GetSQL() const;

    bool IsBOF() const;
    bool IsEOF() const;
    void MoveFirst();
    void MoveNext();
    void MovePrev();
    void MoveLast();
    void Move(long rows);
    // Dynasets and snapshots: the rows visited so far; tables: all rows.
    long GetRecordCount() const;
    long GetAbsolutePosition() const;
    void SetAbsolutePosition(long position);

    void AddNew();
    void Edit();
    void Update();
    void CancelUpdate();
    void Delete();
    int GetEditMode() const;

    short GetFieldCount() const;
    void GetFieldInfo(int index, CDaoFieldInfo& info, unsigned options = AFX_DAO_PRIMARY_INFO) const;
    void GetFieldInfo(const std::string& name, CDaoFieldInfo& info,
                      unsigned options = AFX_DAO_PRIMARY_INFO) const;
    Value GetFieldValue(const std::string& name) const;
    Value GetFieldValue(int index) const;
    void SetFieldValue(const std::string& name, const Value& value);
    void SetFieldValue(int index, const Value& value);
    void SetFieldValueNull(const std::string& name) { SetFieldValue(name, Value()); }
    CDaoFieldRef GetField(const std::string& name);

    // Table recordsets: the index that orders them and that Seek looks up.
    void SetCurrentIndex(const std::string& index);
    std::string GetCurrentIndex() const;
    // op is "=", ">=", ">", "<=" or "<"; FALSE (and no current row) when nothing matches.
    bool Seek(const std::string& op, const std::vector<Value>& keys);

    // Applied at the next Open or Requery, as a WHERE and an ORDER BY over the set's fields.
    std::string m_strFilter;
    std::string m_strSort;
    CDaoDatabase* m_pDatabase;

  private:
    friend class CDaoFieldRef;
    detail::RecordsetImpl& Impl() const;
    std::unique_ptr<detail::RecordsetImpl> impl_;
};

} // namespace dao

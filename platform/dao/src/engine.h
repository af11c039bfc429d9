// One open database file: the SQLite connection, the schema catalog that keeps what SQLite does not
// (DAO field types, sizes, stored queries, relations), error mapping and compiled statements.
#pragma once
#include "dao/value.h"
#include <sqlite3.h>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dao::detail {

struct FieldDef {
    std::string name;
    short type = 10;
    long size = 0;
    long attributes = 0;
    short ordinal = 0;
    bool required = false;
    bool allowZeroLength = true;
    long collatingOrder = 1033;
    std::string defaultValue;
    std::string validationRule;
    std::string validationText;
    bool AutoIncrement() const { return (attributes & 0x10) != 0; }
};

struct IndexDef {
    std::string name;
    std::vector<std::pair<std::string, bool>> fields; // name, descending
    bool primary = false, unique = false, clustered = false, ignoreNulls = false, required = false,
         foreign = false;
};

struct TableDef {
    std::string name;
    long attributes = 0;
    std::vector<FieldDef> fields;
    std::vector<IndexDef> indexes;
    const FieldDef* Field(const std::string& name) const;
    const IndexDef* Index(const std::string& name) const;
    // A field that identifies one row alone: auto-number or sole field of a unique index.
    bool IsKey(const std::string& field) const;
};

struct RelationDef {
    std::string name, table, foreignTable;
    long attributes = 0;
    std::vector<std::pair<std::string, std::string>> fields; // field, foreign field
};

bool EqualsNoCase(const std::string& a, const std::string& b);
std::string Lower(const std::string& s);
std::string QuoteId(const std::string& name);
std::string QuoteText(const std::string& text);

// Throws the DAO error for an SQLite result code and message.
[[noreturn]] void ThrowSqlite(int code, const std::string& message);

class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(int index, const Value& value);
    void BindInt(int index, int64_t value);
    int ParameterCount() const { return sqlite3_bind_parameter_count(stmt_); }
    const char* ParameterName(int index) const { return sqlite3_bind_parameter_name(stmt_, index); }
    bool Step(); // true: a row
    void Reset();
    int Columns() const { return sqlite3_column_count(stmt_); }
    int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::string Text(int column) const;
    // The column read as the DAO type (0: by its storage class).
    Value Read(int column, short daoType) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

struct Compiled;

// A statement of the engine's cache, lent for one use and reset when given back.
class CachedStatement {
  public:
    explicit CachedStatement(std::shared_ptr<Statement> s) : s_(std::move(s)) {}
    ~CachedStatement() { s_->Reset(); }
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    Statement* operator->() const { return s_.get(); }
    Statement& operator*() const { return *s_; }

  private:
    std::shared_ptr<Statement> s_;
};

class Engine {
  public:
    // create: a new file (3204 when it exists); otherwise an existing database (3024, 3044, 3343).
    Engine(const std::string& path, bool create, const std::string& locale, bool readOnly);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    sqlite3* Db() const { return db_; }
    const std::string& Path() const { return path_; }
    void Exec(const std::string& sql);
    // A prepared statement kept by its text; one in use elsewhere is prepared afresh.
    CachedStatement Cached(const std::string& sql);

    // Catalog; schema "main" or an attached one.
    const TableDef* Table(const std::string& name);
    std::optional<std::string> QuerySql(const std::string& name);
    std::vector<std::string> TableNames();
    std::vector<std::pair<std::string, std::string>> Queries();
    std::vector<RelationDef> Relations();
    void CreateTable(const TableDef& def, const std::string& schema = "main");
    void DropTable(const std::string& name);
    void CreateQuery(const std::string& name, const std::string& sql);
    void DeleteQuery(const std::string& name);
    void CreateRelation(const RelationDef& rel);
    void DeleteRelation(const std::string& name);
    // Throws 3012 when a table or query of the name exists.
    void CheckNameFree(const std::string& name);

    // A parsed and translated statement, kept while the catalog stays the same.
    std::shared_ptr<const Compiled> Compile(const std::string& sql);

    // The changes of the last statement.
    long Changes() const { return sqlite3_changes(db_); }

  private:
    void Refresh();
    void Bump();
    void LoadCatalog();

    sqlite3* db_ = nullptr;
    std::string path_;
    int64_t catalogVersion_ = -1;
    std::map<std::string, TableDef> tables_; // by lower-case name
    std::map<std::string, std::pair<std::string, std::string>> queries_;
    std::vector<RelationDef> relations_;
    std::unordered_map<std::string, std::shared_ptr<Statement>> statements_;
    std::unordered_map<std::string, std::shared_ptr<const Compiled>> compiled_;
};

// A write transaction (BEGIN IMMEDIATE, or a SAVEPOINT inside one); rolled back unless committed.
class Savepoint {
  public:
    explicit Savepoint(Engine& engine);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void Commit();

  private:
    Engine& engine_;
    bool outer_;
    bool open_ = true;
};

} // namespace dao::detail

// Workspace and database objects; action queries and SELECT ... INTO [t] IN 'file'.
#include "dao/dao.h"
#include "dao/jetsql.h"
#include "engine.h"
#include "params.h"
#include "translator.h"
#include <cstdlib>
#include <sys/stat.h>

namespace dao {

using detail::EqualsNoCase;
using detail::Lower;
using detail::QuoteId;

namespace detail {

// Implements the workspace and database objects on top of one SQLite engine that the database
// shares with its helpers. Execute compiles its SQL and hands it to Run, which checks the
// parameters and then refuses a plain SELECT, builds a new table, or steps through the action's
// statements. Transactions are a stack of savepoints, innermost last; one that goes away without a
// commit rolls back, so the stack must be emptied before the engine is released. Work of several
// steps takes a savepoint of its own, so an exception halfway leaves nothing behind. Engine() is
// the gate to an open database and throws 3420 when there is none.
void CheckParams(const std::vector<std::string>& names, const std::map<std::string, Value>& values) {
    int missing = 0;
    for (const std::string& n : names) {
        // Values are keyed by lower-case name, so the name is lowered before the lookup. Only the
        // missing ones are counted: three names with one value set give "Expected 2".
        if (values.find(Lower(n)) == values.end()) {
            ++missing;
        }
    }
    if (missing > 0) {
        ThrowDao(kErrTooFewParameters, "Too few parameters. Expected " + std::to_string(missing) + ".");
    }
}

// Fills the ?N placeholders of a statement, where N is the 1-based place of the parameter in
// names: ?2 takes the value of names[1]. One statement of a query may use only some of the
// parameters, so the number in the placeholder decides, not the order of appearance. A name
// without a value is passed over here; Run calls CheckParams first to refuse that case.
void BindParams(Statement& stmt, const std::vector<std::string>& names,
                const std::map<std::string, Value>& values) {
    for (int i = 1; i <= stmt.ParameterCount(); ++i) {
        const char* name = stmt.ParameterName(i);
        // SQLite counts up to the highest placeholder number, so a statement with only ?2 has two
        // parameters, and the first has no name.
        if (name == nullptr || name[0] != '?') {
            continue;
        }
        size_t n = std::strtoul(name + 1, nullptr, 10);
        // Zero must be refused before names[n - 1], because n is unsigned and would wrap.
        if (n >= 1 && n <= names.size()) {
            auto it = values.find(Lower(names[n - 1]));
            if (it != values.end()) {
                stmt.Bind(i, it->second);
            }
        }
    }
}

} // namespace detail

// Sets the names only; the workspace counts as open after Append or Open.
void CDaoWorkspace::Create(const std::string& name, const std::string& userName,
                           const std::string& password) {
    // There is no account database: the one account is admin without a password.
    if (!EqualsNoCase(userName, "admin") || !password.empty()) {
        ThrowDao(3029, "Not a valid account name or password.");
    }
    name_ = name;
    user_ = userName;
}

void CDaoWorkspace::Append() {
    open_ = true;
}

void CDaoWorkspace::Open(const std::string& name) {
    if (!name.empty()) {
        name_ = name;
    }
    open_ = true;
}

void CDaoWorkspace::Close() {
    open_ = false;
}

// In a destructor the virtual call reaches this class's Close, not an override in a derived class,
// whose part is already gone.
CDaoDatabase::~CDaoDatabase() {
    Close();
}

void CDaoDatabase::Create(const std::string& path, const std::string& locale, int) {
    // The old database is closed first, so when the engine cannot be made the object stays closed
    // instead of going back to the earlier file.
    Close();
    engine_ = std::make_shared<detail::Engine>(path, true, locale, false);
}

void CDaoDatabase::Open(const std::string& path, bool exclusive, bool readOnly, const std::string&) {
    Close();
    engine_ = std::make_shared<detail::Engine>(path, false, std::string(), readOnly);
    if (exclusive) {
        engine_->Exec("PRAGMA locking_mode=EXCLUSIVE");
    }
}

void CDaoDatabase::Close() {
    // Savepoints work on the engine, so they end before it is released, innermost first.
    while (!transactions_.empty()) {
        transactions_.pop_back(); // rolls back
    }
    // Drops this object's share only; an engine that someone still holds through EngineHandle
    // lives on.
    engine_.reset();
}

void CDaoDatabase::BeginTrans() {
    transactions_.push_back(std::make_shared<detail::Savepoint>(Engine()));
}

void CDaoDatabase::CommitTrans() {
    if (transactions_.empty()) {
        ThrowDao(kErrNoTransaction, "You tried to commit or rollback without first beginning a transaction.");
    }
    // Taken off the stack before the commit, so that the transaction is no longer listed as open
    // even when Commit throws.
    std::shared_ptr<detail::Savepoint> innermost = std::move(transactions_.back());
    transactions_.pop_back();
    innermost->Commit(); // a failed commit rolls back as the savepoint goes
}

void CDaoDatabase::Rollback() {
    if (transactions_.empty()) {
        ThrowDao(kErrNoTransaction, "You tried to commit or rollback without first beginning a transaction.");
    }
    transactions_.pop_back();
}

// The primary key with INSERT OR IGNORE does the test and the insert in one step: a known key
// changes no row, so Changes() gives 0 and the result is false. The savepoint nests in the
// caller's transaction, so rolling that back forgets the key too and it counts as new again.
bool CDaoDatabase::NoteRecordKey(const Bytes& key) {
    detail::Engine& engine = Engine();
    detail::Savepoint sp(engine);
    engine.Exec("CREATE TABLE IF NOT EXISTS MSysDaoRecordKeys (RecordKey BLOB PRIMARY KEY)");
    detail::CachedStatement insert = engine.Cached("INSERT OR IGNORE INTO MSysDaoRecordKeys VALUES (?1)");
    insert->Bind(1, Value(key));
    insert->Step();
    bool added = engine.Changes() > 0;
    sp.Commit();
    return added;
}

std::string CDaoDatabase::GetName() const {
    return engine_ ? engine_->Path() : std::string();
}

detail::Engine& CDaoDatabase::Engine() const {
    if (!engine_) {
        ThrowDao(3420, "Object invalid or no longer set.");
    }
    return *engine_;
}

std::shared_ptr<detail::Engine> CDaoDatabase::EngineHandle() const {
    // Called for its check alone: a closed database throws 3420 here instead of handing out a null
    // pointer.
    Engine();
    return engine_;
}

void CDaoDatabase::Execute(const std::string& sql, int) {
    // No parameter values are passed, so SQL that compiles with parameters fails with 3061. When
    // Run throws, affected_ keeps the count of the previous statement.
    affected_ = Run(*Engine().Compile(sql), {});
}

namespace {

// Attached for the length of a make-table query into another file.
class Attached {
  public:
    Attached(detail::Engine& engine, const std::string& path) : engine_(engine) {
        struct stat st {};
        // ATTACH would create a missing file, so its existence is checked first.
        if (::stat(path.c_str(), &st) != 0) {
            ThrowDao(kErrFileNotFound, "Could not find file '" + path + "'.");
        }
        detail::Statement a(engine.Db(), "ATTACH DATABASE ?1 AS dao_into");
        a.Bind(1, Value(path));
        a.Step();
        // SQLite attaches a file without reading it, so this query forces the first read. It fails
        // both for a file that is no database and for one without the catalog table. The
        // destructor does not run when a constructor throws, hence the explicit Detach.
        try {
            detail::Statement check(engine.Db(), "SELECT CatalogVersion FROM dao_into.MSysDaoDatabase");
            check.Step();
        } catch (const CDaoException&) {
            Detach();
            ThrowDao(kErrUnrecognisedFormat, "Unrecognized database format '" + path + "'.");
        }
    }
    ~Attached() { Detach(); }

  private:
    void Detach() {
        if (attached_) {
            attached_ = false;
            sqlite3_exec(engine_.Db(), "DETACH DATABASE dao_into", nullptr, nullptr, nullptr);
        }
    }
    detail::Engine& engine_;
    bool attached_ = true;
};

// Creates the target table from the columns of the plan and fills it with a single INSERT ...
// SELECT, returning the number of rows copied.
long MakeTable(detail::Engine& engine, const detail::Compiled& c,
               const std::map<std::string, Value>& params) {
    const detail::SelectPlan& plan = c.plan;
    // Declared before the statements and the savepoint so that it is destroyed after them; SQLite
    // refuses to detach a database that is still in use.
    std::unique_ptr<Attached> attached;
    std::string schema = "main";
    if (plan.intoDatabase) {
        attached = std::make_unique<Attached>(engine, *plan.intoDatabase);
        schema = "dao_into";
    }
    {
        // The inner scope ends this query before the table is created.
        detail::Statement exists(engine.Db(), "SELECT count(*) FROM " + QuoteId(schema) +
                                                  ".MSysDaoTables WHERE Name = ?1");
        exists.Bind(1, Value(plan.intoTable));
        if (exists.Step() && exists.Int(0) > 0) {
            ThrowDao(3010, "Table '" + plan.intoTable + "' already exists.");
        }
    }
    detail::TableDef def;
    def.name = plan.intoTable;
    for (const detail::ColumnInfo& col : plan.columns) {
        detail::FieldDef f = col.field;
        f.name = col.name;
        // Zero is none of the field types, so a column that comes without a type is stored as
        // text.
        if (f.type == 0) {
            f.type = dbText;
        }
        // The copy holds values, not counters, defaults or rules of its source.
        f.attributes &= ~dbAutoIncrField;
        f.defaultValue.clear();
        f.validationRule.clear();
        f.required = false;
        f.allowZeroLength = true;
        def.fields.push_back(std::move(f));
    }
    // Creation and filling share one savepoint: if the INSERT fails, the new table goes as well.
    detail::Savepoint sp(engine);
    engine.CreateTable(def, schema);
    std::string cols;
    for (const detail::FieldDef& f : def.fields) {
        cols += (cols.empty() ? "" : ", ") + QuoteId(f.name);
    }
    // INSERT ... SELECT matches columns by position, so the list must keep the order of
    // plan.columns, from which def.fields was built.
    detail::Statement ins(engine.Db(), "INSERT INTO " + QuoteId(schema) + "." + QuoteId(def.name) + " (" +
                                           cols + ") " + detail::VisibleSql(plan, {}, {}));
    detail::BindParams(ins, c.params, params);
    ins.Step();
    long affected = engine.Changes();
    sp.Commit();
    return affected;
}

} // namespace

// Checks the parameters before anything is changed, then runs all statements of an action inside
// one savepoint, so a failure in a later one undoes the earlier ones.
long CDaoDatabase::Run(const detail::Compiled& c, const std::map<std::string, Value>& params) {
    detail::Engine& engine = Engine();
    detail::CheckParams(c.params, params);
    switch (c.kind) {
    case detail::Compiled::Kind::Select:
        // ThrowDao does not return, so control cannot fall into the next case.
        ThrowDao(kErrCannotExecuteSelect, "Cannot execute a select query.");
    case detail::Compiled::Kind::SelectInto:
        return MakeTable(engine, c, params);
    case detail::Compiled::Kind::Action:
        break;
    }
    detail::Savepoint sp(engine);
    long affected = 0;
    for (size_t i = 0; i < c.action.size(); ++i) {
        detail::CachedStatement s = engine.Cached(c.action[i]);
        detail::BindParams(*s, c.params, params);
        // Stepping goes on until the statement is finished; rows it may yield are dropped.
        while (s->Step()) {
        }
        // An action may compile to several statements, of which one has the count the caller
        // wants. It is read at once, since the next statement would replace it. With
        // affectedStatement at 1, the second statement's count is returned.
        if (static_cast<int>(i) == c.affectedStatement) {
            affected = engine.Changes();
        }
    }
    sp.Commit();
    return affected;
}

short CDaoDatabase::GetTableDefCount() {
    return static_cast<short>(Engine().TableNames().size());
}

void CDaoDatabase::GetTableDefInfo(int index, CDaoTableDefInfo& info, unsigned) {
    std::vector<std::string> names = Engine().TableNames();
    if (index < 0 || index >= static_cast<int>(names.size())) {
        ThrowDao(kErrItemNotFound, "Item not found in this collection.");
    }
    GetTableDefInfo(names[index], info);
}

void CDaoDatabase::GetTableDefInfo(const std::string& name, CDaoTableDefInfo& info, unsigned) {
    const detail::TableDef* t = Engine().Table(name);
    if (t == nullptr) {
        ThrowDao(kErrItemNotFound, "Item not found in this collection.");
    }
    info.m_strName = t->name;
    info.m_lAttributes = t->attributes;
    // The rows are counted afresh on each call, whatever the options ask for, so the cost grows
    // with the table.
    detail::Statement count(Engine().Db(), "SELECT count(*) FROM " + QuoteId(t->name));
    info.m_lRecordCount = count.Step() ? static_cast<long>(count.Int(0)) : 0;
}

void CDaoDatabase::DeleteTableDef(const std::string& name) {
    detail::Savepoint sp(Engine());
    Engine().DropTable(name);
    sp.Commit();
}

short CDaoDatabase::GetQueryDefCount() {
    return static_cast<short>(Engine().Queries().size());
}

namespace {
// Finds the DAO type number by parsing the SQL: SELECT ... INTO gives 80, and what is neither
// SELECT, DELETE nor UPDATE is an INSERT, 64. Text that does not parse gives 0 like a plain
// SELECT, so one bad stored query does not stop a caller from listing the others.
short QueryType(const std::string& sql) {
    try {
        jet::Statement st = jet::ParseStatement(sql);
        if (auto* sel = std::get_if<jet::Select>(&st.body)) {
            return sel->intoTable.empty() ? 0 : 80;
        }
        return std::holds_alternative<jet::Delete>(st.body)   ? 32
               : std::holds_alternative<jet::Update>(st.body) ? 48
                                                              : 64;
    } catch (const CDaoException&) {
        return 0;
    }
}
} // namespace

void CDaoDatabase::GetQueryDefInfo(int index, CDaoQueryDefInfo& info, unsigned) {
    // The list is read anew on each call, so an index holds only as long as no query is added or
    // deleted.
    auto queries = Engine().Queries();
    if (index < 0 || index >= static_cast<int>(queries.size())) {
        ThrowDao(kErrItemNotFound, "Item not found in this collection.");
    }
    info.m_strName = queries[index].first;
    info.m_strSQL = queries[index].second;
    info.m_nType = QueryType(info.m_strSQL);
    info.m_bReturnsRecords = info.m_nType == 0;
}

void CDaoDatabase::GetQueryDefInfo(const std::string& name, CDaoQueryDefInfo& info, unsigned options) {
    auto queries = Engine().Queries();
    for (size_t i = 0; i < queries.size(); ++i) {
        // Names match without regard to case; the found position is handed to the index form,
        // which fills the info.
        if (EqualsNoCase(queries[i].first, name)) {
            GetQueryDefInfo(static_cast<int>(i), info, options);
            return;
        }
    }
    ThrowDao(kErrItemNotFound, "Item not found in this collection.");
}

void CDaoDatabase::DeleteQueryDef(const std::string& name) {
    Engine().DeleteQuery(name);
}

short CDaoDatabase::GetRelationCount() {
    return static_cast<short>(Engine().Relations().size());
}

void CDaoDatabase::GetRelationInfo(int index, CDaoRelationInfo& info, unsigned) {
    std::vector<detail::RelationDef> rels = Engine().Relations();
    if (index < 0 || index >= static_cast<int>(rels.size())) {
        ThrowDao(kErrItemNotFound, "Item not found in this collection.");
    }
    const detail::RelationDef& r = rels[index];
    info.m_strName = r.name;
    info.m_strTable = r.table;
    info.m_strForeignTable = r.foreignTable;
    info.m_lAttributes = r.attributes;
    // Without this, an info reused for several relations would pile up their field pairs.
    info.m_fields.clear();
    for (const auto& [f, ff] : r.fields) {
        info.m_fields.push_back({f, ff});
    }
}

void CDaoDatabase::GetRelationInfo(const std::string& name, CDaoRelationInfo& info, unsigned options) {
    std::vector<detail::RelationDef> rels = Engine().Relations();
    for (size_t i = 0; i < rels.size(); ++i) {
        if (EqualsNoCase(rels[i].name, name)) {
            GetRelationInfo(static_cast<int>(i), info, options);
            return;
        }
    }
    ThrowDao(kErrItemNotFound, "Item not found in this collection.");
}

// Shorthand for a relation over a single pair of fields; the list form does the work.
void CDaoDatabase::CreateRelation(const std::string& name, const std::string& table,
                                  const std::string& foreignTable, long attributes, const std::string& field,
                                  const std::string& foreignField) {
    CDaoRelationInfo info;
    info.m_strName = name;
    info.m_strTable = table;
    info.m_strForeignTable = foreignTable;
    info.m_lAttributes = attributes;
    info.m_fields.push_back({field, foreignField});
    CreateRelation(info);
}

void CDaoDatabase::CreateRelation(const CDaoRelationInfo& info) {
    detail::RelationDef rel;
    rel.name = info.m_strName;
    rel.table = info.m_strTable;
    rel.foreignTable = info.m_strForeignTable;
    rel.attributes = info.m_lAttributes;
    for (const CDaoRelationFieldInfo& f : info.m_fields) {
        // Each pair keeps the field of the table first and that of the foreign table second, the
        // order in which GetRelationInfo reads them back.
        rel.fields.emplace_back(f.m_strName, f.m_strForeignName);
    }
    Engine().CreateRelation(rel);
}

void CDaoDatabase::DeleteRelation(const std::string& name) {
    Engine().DeleteRelation(name);
}

} // namespace dao

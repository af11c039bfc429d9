// The database file: connection settings, the catalog tables and the mapping of SQLite failures onto
// DAO error numbers.
#include "engine.h"
#include "dao/errors.h"
#include "sqlfunctions.h"
#include "translator.h"
#include <sys/stat.h>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace dao::detail {

namespace {

// How long SQLite keeps retrying a lock held by another connection before it returns SQLITE_BUSY,
// which ThrowSqlite turns into error 3260.
constexpr int kBusyTimeoutMs = 15000;
// Jet 3.0 databases end at 1 GB; TALVEX_DAO_MAX_BYTES sets another limit (tests make it small).
constexpr int64_t kDefaultMaxBytes = 1LL << 30;
// Both caches are emptied whole when they reach their limit, not trimmed entry by entry, so no
// record of last use is kept.
constexpr size_t kCompiledKept = 256;
constexpr size_t kStatementsKept = 512;

// Name columns that are keys use NOCASE, so a DELETE or a duplicate check by name in SQL ignores
// case just as the Lower-keyed maps do. CatalogVersion lives in the file so that each connection
// can notice catalog changes made by another one.
const char* const kCatalog[] = {
    "CREATE TABLE MSysDaoDatabase (Version INTEGER, Locale TEXT, Options INTEGER, CatalogVersion INTEGER)",
    "CREATE TABLE MSysDaoTables (Name TEXT COLLATE NOCASE PRIMARY KEY, Attributes INTEGER, Position INTEGER)",
    "CREATE TABLE MSysDaoFields (TableName TEXT COLLATE NOCASE, Name TEXT COLLATE NOCASE, Position INTEGER, "
    "Type INTEGER, Size INTEGER, Attributes INTEGER, Ordinal INTEGER, Required INTEGER, AllowZeroLength "
    "INTEGER, "
    "CollatingOrder INTEGER, DefaultValue TEXT, ValidationRule TEXT, ValidationText TEXT, "
    "PRIMARY KEY (TableName, Name))",
    "CREATE TABLE MSysDaoIndexes (TableName TEXT COLLATE NOCASE, Name TEXT COLLATE NOCASE, Position INTEGER, "
    "Fields TEXT, Flags INTEGER, PRIMARY KEY (TableName, Name))",
    "CREATE TABLE MSysDaoQueries (Name TEXT COLLATE NOCASE PRIMARY KEY, SQL TEXT, Position INTEGER)",
    "CREATE TABLE MSysDaoRelations (Name TEXT COLLATE NOCASE PRIMARY KEY, TableName TEXT, ForeignTable TEXT, "
    "Attributes INTEGER, Fields TEXT, Position INTEGER)",
};

// The storage class must agree with what Statement::Read expects for the same type number. Text
// columns get NOCASE, so comparisons and unique indexes treat "abc" and "ABC" as equal.
std::string Affinity(short type) {
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
        return "INTEGER";
    case 5:
    case 6:
    case 7:
    case 8:
        return "REAL";
    case 9:
    case 11:
        return "BLOB";
    default:
        return "TEXT COLLATE NOCASE";
    }
}

// An empty string gives no parts and a separator at the end adds no empty part, but one in the
// middle does: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find(sep, start);
        if (end == std::string::npos) {
            end = s.size();
        }
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// True for whatever stat can find at the path, directories included.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A bare file name has an empty parent and means the current directory, so it passes. The
// error_code overload makes a failed lookup count as false instead of throwing.
bool ParentExists(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    return parent.empty() || std::filesystem::is_directory(parent, ec);
}

} // namespace

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return Lower(a) == Lower(b);
}

std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        // tolower is undefined for negative values, so bytes above 127 have to pass through
        // unsigned char first. The work is done byte by byte; in the default C locale only A to Z
        // change, which matches SQLite's NOCASE.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier early.
std::string QuoteId(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

// Makes an SQL string literal the same way with single quotes: it's becomes 'it''s'.
std::string QuoteText(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

void ThrowSqlite(int code, const std::string& message) {
    // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, and
    // 2067 & 0xFF is 19, SQLITE_CONSTRAINT. The cases have no break, so each one relies on
    // ThrowDao throwing.
    switch (code & 0xFF) {
    case SQLITE_FULL:
        ThrowDao(kErrDatabaseFull, "The database has reached its maximum size.");
    case SQLITE_IOERR:
        ThrowDao(kErrDiskIo, "Disk or network error.");
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        ThrowDao(kErrUnrecognisedFormat, "Unrecognized database format.");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        ThrowDao(3260, "Couldn't update; currently locked.");
    case SQLITE_READONLY:
        ThrowDao(kErrReadOnly, "Cannot update. Database or object is read-only.");
    case SQLITE_CANTOPEN:
        ThrowDao(kErrInvalidPath, "The path is not a valid path.");
    case SQLITE_NOMEM:
        ThrowDao(7, "Out of memory.");
    case SQLITE_CONSTRAINT:
        if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY) {
            ThrowDao(kErrDuplicateKey,
                     "The changes you requested to the table were not successful because they "
                     "would create duplicate values in the index, primary key, or relationship.");
        }
        if (code == SQLITE_CONSTRAINT_NOTNULL) {
            ThrowDao(kErrRequired,
                     "Field cannot contain a Null value because its Required property is True.");
        }
        // A failed CHECK is told apart only by its constraint name, which SQLite puts in the
        // message. The prefixes here must stay the same as those CreateTable gives its
        // constraints; other checks end up as error 3317.
        if (message.find("dao_size_") != std::string::npos) {
            ThrowDao(kErrFieldTooSmall,
                     "The field is too small to accept the amount of data you attempted to add.");
        }
        if (message.find("dao_zlen_") != std::string::npos) {
            ThrowDao(kErrZeroLength, "Field cannot be a zero-length string.");
        }
        ThrowDao(3317, "One or more values are prohibited by the validation rule: " + message);
    default:
        if (message.find("Data type mismatch") != std::string::npos) {
            ThrowDao(kErrTypeMismatch, message);
        }
        ThrowDao(kErrSyntax, "Reserved error: " + message);
    }
}

// Returns a pointer into the fields vector, good only while this TableDef lives and its fields are
// left alone; nullptr when there is no such field.
const FieldDef* TableDef::Field(const std::string& n) const {
    for (const FieldDef& f : fields) {
        if (EqualsNoCase(f.name, n)) {
            return &f;
        }
    }
    return nullptr;
}

const IndexDef* TableDef::Index(const std::string& n) const {
    for (const IndexDef& i : indexes) {
        if (EqualsNoCase(i.name, n)) {
            return &i;
        }
    }
    return nullptr;
}

// True when the field alone identifies a row. An index over two fields does not count, because
// neither field need be unique by itself.
bool TableDef::IsKey(const std::string& field) const {
    const FieldDef* f = Field(field);
    if (f == nullptr) {
        return false;
    }
    // CreateTable declares a counter as INTEGER PRIMARY KEY, so it is unique even when no index in
    // the definition names it.
    if (f->AutoIncrement()) {
        return true;
    }
    for (const IndexDef& i : indexes) {
        if ((i.primary || i.unique) && i.fields.size() == 1 && EqualsNoCase(i.fields[0].first, field)) {
            return true;
        }
    }
    return false;
}

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the connection and later calls may overwrite it, so it is copied
        // before anything else touches the handle. The destructor does not run for a constructor
        // that throws, hence the cleanup here.
        std::string msg = sqlite3_errmsg(db);
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        ThrowSqlite(sqlite3_extended_errcode(db), msg);
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

// Parameter indexes start at 1. Dates are bound as plain doubles, the form Read turns back into an
// OleDate for type 8.
void Statement::Bind(int index, const Value& v) {
    switch (v.Type()) {
    case ValueType::Null:
        sqlite3_bind_null(stmt_, index);
        break;
    case ValueType::Long:
        sqlite3_bind_int64(stmt_, index, v.AsLong());
        break;
    case ValueType::Double:
    case ValueType::Date:
        sqlite3_bind_double(stmt_, index, v.AsDouble());
        break;
    case ValueType::Text: {
        std::string t = v.AsText();
        // t dies at the end of this case, so SQLITE_TRANSIENT makes SQLite take its own copy. The
        // explicit length keeps any zero bytes inside the text.
        sqlite3_bind_text(stmt_, index, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        break;
    }
    case ValueType::Binary: {
        const Bytes& b = v.AsBytes();
        // An empty vector may have a null data pointer, and SQLite binds a null pointer as NULL.
        // The "" pointer with length 0 keeps an empty value distinct from Null.
        sqlite3_bind_blob(stmt_, index, b.empty() ? "" : static_cast<const void*>(b.data()),
                          static_cast<int>(b.size()), SQLITE_TRANSIENT);
        break;
    }
    }
}

void Statement::BindInt(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
}

// True means a row is ready to read, false means the statement has finished; any other result
// throws.
bool Statement::Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // Message and code are taken before the reset, which may change the connection's error state.
    // The reset ends the failed run so that the statement can be used again.
    std::string msg = sqlite3_errmsg(db_);
    int code = sqlite3_extended_errcode(db_);
    sqlite3_reset(stmt_);
    ThrowSqlite(code, msg);
}

void Statement::Reset() {
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the old bindings. Clearing them makes a parameter that the next user
    // does not bind read as NULL instead of a leftover value.
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::Text(int column) const {
    // The text must be fetched before its byte count, since the fetch may convert the value and
    // change its length. NULL comes back as an empty string; callers that need the difference use
    // Read.
    const unsigned char* t = sqlite3_column_text(stmt_, column);
    return t == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, column));
}

// A known daoType decides the type of the result whatever SQLite stored; any other number falls
// through to the second switch, which goes by the storage class.
Value Statement::Read(int column, short daoType) const {
    // Asked before any value is fetched, because SQLite leaves the column type undefined after a
    // conversion.
    int storage = sqlite3_column_type(stmt_, column);
    if (storage == SQLITE_NULL) {
        return {};
    }
    switch (daoType) {
    case 1:
    case 2:
    case 3:
    case 4:
        return Value(static_cast<int32_t>(sqlite3_column_int64(stmt_, column)));
    case 5:
    case 6:
    case 7:
        return Value(sqlite3_column_double(stmt_, column));
    case 8:
        return Value(OleDate{sqlite3_column_double(stmt_, column)});
    case 9:
    case 11: {
        // For a zero-length blob SQLite returns a null pointer and a size of 0, which makes an
        // empty range and so an empty Bytes value.
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
        return Value(Bytes(p, p + sqlite3_column_bytes(stmt_, column)));
    }
    case 10:
    case 12:
        return Value(Text(column));
    default:
        break;
    }
    switch (storage) {
    case SQLITE_INTEGER: {
        int64_t v = sqlite3_column_int64(stmt_, column);
        // Value holds whole numbers as 32-bit integers, so larger ones become doubles: 3000000000
        // is returned as 3000000000.0.
        if (v >= INT32_MIN && v <= INT32_MAX) {
            return Value(static_cast<int32_t>(v));
        }
        return Value(static_cast<double>(v));
    }
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(stmt_, column));
    case SQLITE_BLOB: {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
        return Value(Bytes(p, p + sqlite3_column_bytes(stmt_, column)));
    }
    default:
        return Value(Text(column));
    }
}

// The path is checked before SQLite opens it, so that a missing folder, a missing file and an
// existing file each get their own DAO error. The connection is then configured, the catalog
// written if the file is new, and the definitions loaded.
Engine::Engine(const std::string& path, bool create, const std::string& locale, bool readOnly) : path_(path) {
    if (create) {
        if (FileExists(path)) {
            ThrowDao(kErrDatabaseExists, "Database already exists.");
        }
        if (!ParentExists(path)) {
            ThrowDao(kErrInvalidPath, "'" + path + "' is not a valid path.");
        }
        // Journals left by a file that was moved away belong to no database; a new file must not
        // take their pages.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            std::error_code ec;
            std::filesystem::remove(path + suffix, ec);
        }
    } else if (!FileExists(path)) {
        if (!ParentExists(path)) {
            ThrowDao(kErrInvalidPath, "'" + path + "' is not a valid path.");
        }
        ThrowDao(kErrFileNotFound, "Could not find file '" + path + "'.");
    }
    // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one
    // Engine at the same time.
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    if (create) {
        flags |= SQLITE_OPEN_CREATE;
    }
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed;
        // closing a null handle does nothing.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        ThrowDao(rc == SQLITE_CANTOPEN ? kErrFileInUse : kErrDiskIo, "Could not open '" + path + "'.");
    }
    try {
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        RegisterFunctions(db_);
        // A read-only connection cannot switch the journal mode. In WAL mode readers go on while
        // one connection writes, and NORMAL leaves the file intact after a power loss, though the
        // last commits may be missing.
        if (!readOnly) {
            Exec("PRAGMA journal_mode=WAL");
            Exec("PRAGMA synchronous=NORMAL");
        }
        int64_t maxBytes = kDefaultMaxBytes;
        // atoll gives 0 for text that is not a number, so such a setting leaves the default in
        // force.
        if (const char* env = std::getenv("TALVEX_DAO_MAX_BYTES"); env != nullptr && std::atoll(env) > 0) {
            maxBytes = std::atoll(env);
        }
        Statement ps(db_, "PRAGMA page_size");
        int64_t page = ps.Step() ? ps.Int(0) : 4096;
        // SQLite counts the limit in pages: 1 GB at 4096 bytes a page is 262144. It is not stored
        // in the file, so every open sets it again. The minimum of 1 matters because a count of 0
        // would leave the limit unchanged.
        Exec("PRAGMA max_page_count=" + std::to_string(std::max<int64_t>(1, maxBytes / page)));
        if (create) {
            // All catalog tables and the single MSysDaoDatabase row appear in one commit, so
            // another connection never sees half a catalog.
            Exec("BEGIN IMMEDIATE");
            for (const char* sql : kCatalog) {
                Exec(sql);
            }
            Statement ins(db_, "INSERT INTO MSysDaoDatabase VALUES (1, ?1, 32, 1)");
            ins.Bind(1, Value(locale));
            ins.Step();
            Exec("COMMIT");
        }
        Refresh();
    } catch (const CDaoException& e) {
        // Existing files were turned away before the try block, so on a failed create the file
        // belongs to this call and is removed. It is closed first, and closed here because ~Engine
        // does not run when the constructor throws.
        bool created = create && e.GetErrorCode() != kErrDatabaseExists;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        if (created) {
            std::filesystem::remove(path);
        }
        // SQLite reads the file only when first used, so a foreign file fails inside the try
        // block. A valid SQLite file without the catalog tables fails with "no such table", which
        // ThrowSqlite reports as kErrSyntax; to the caller both mean the wrong format.
        if (e.GetErrorCode() == kErrSyntax || e.GetErrorCode() == kErrUnrecognisedFormat) {
            ThrowDao(kErrUnrecognisedFormat, "Unrecognized database format '" + path + "'.");
        }
        throw;
    }
}

Engine::~Engine() {
    // The cached statements are finalized before the connection closes. If a borrower still holds
    // one, sqlite3_close_v2 keeps the connection alive until that statement is finalized too.
    statements_.clear();
    compiled_.clear();
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
    }
}

void Engine::Exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // SQLite allocates the error text, so it is copied and then released with sqlite3_free
        // before the throw.
        std::string msg = err != nullptr ? err : "";
        sqlite3_free(err);
        ThrowSqlite(sqlite3_extended_errcode(db_), msg);
    }
}

// Lends a prepared statement for this SQL text, reset and with no bindings. A text that fails to
// prepare throws before anything is cached.
CachedStatement Engine::Cached(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
        // A count of 1 means that only the map holds the statement. If it is lent out, for example
        // to an outer loop running the same SQL, the second borrower gets a separate uncached one,
        // because a reset would restart the first borrower's rows.
        if (it->second.use_count() == 1) {
            it->second->Reset();
            return CachedStatement(it->second);
        }
        return CachedStatement(std::make_shared<Statement>(db_, sql));
    }
    if (statements_.size() >= kStatementsKept) {
        statements_.clear(); // statements lent out stay alive with their borrowers
    }
    auto s = std::make_shared<Statement>(db_, sql);
    statements_.emplace(sql, s);
    return CachedStatement(std::move(s));
}

// Called before each catalog lookup; when nothing has changed it costs a single one-row read. A
// reload replaces the maps, so pointers from an earlier Table call no longer hold.
void Engine::Refresh() {
    int64_t version = 0;
    {
        CachedStatement s = Cached("SELECT CatalogVersion FROM MSysDaoDatabase");
        version = s->Step() ? s->Int(0) : 0;
    }
    // Any difference counts, not just a higher number, since a rollback can bring the version down
    // again. It is noted only after LoadCatalog succeeds, so a failed load is tried again.
    // Compiled statements go because they were built from the old definitions; prepared ones may
    // stay, as SQLite prepares them anew after a schema change.
    if (version != catalogVersion_) {
        LoadCatalog();
        catalogVersion_ = version;
        compiled_.clear();
    }
}

// Leaves catalogVersion_ alone on purpose of the comparison in Refresh: this connection too then
// sees a new number and reloads at its next lookup.
void Engine::Bump() {
    Exec("UPDATE MSysDaoDatabase SET CatalogVersion = CatalogVersion + 1");
}

// Tables are read first because field and index rows are attached to them by lower-cased name;
// rows whose table is unknown are skipped. The maps use the lower-cased name as key while the
// definitions keep the stored spelling.
void Engine::LoadCatalog() {
    tables_.clear();
    queries_.clear();
    relations_.clear();
    {
        Statement t(db_, "SELECT Name, Attributes FROM MSysDaoTables ORDER BY Position");
        while (t.Step()) {
            TableDef def;
            def.name = t.Text(0);
            def.attributes = static_cast<long>(t.Int(1));
            tables_[Lower(def.name)] = std::move(def);
        }
    }
    {
        Statement f(db_,
                    "SELECT TableName, Name, Type, Size, Attributes, Ordinal, Required, AllowZeroLength, "
                    "CollatingOrder, DefaultValue, ValidationRule, ValidationText FROM MSysDaoFields "
                    "ORDER BY TableName, Position");
        while (f.Step()) {
            auto it = tables_.find(Lower(f.Text(0)));
            if (it == tables_.end()) {
                continue;
            }
            FieldDef d;
            d.name = f.Text(1);
            d.type = static_cast<short>(f.Int(2));
            d.size = static_cast<long>(f.Int(3));
            d.attributes = static_cast<long>(f.Int(4));
            d.ordinal = static_cast<short>(f.Int(5));
            d.required = f.Int(6) != 0;
            d.allowZeroLength = f.Int(7) != 0;
            d.collatingOrder = static_cast<long>(f.Int(8));
            d.defaultValue = f.Text(9);
            d.validationRule = f.Text(10);
            d.validationText = f.Text(11);
            it->second.fields.push_back(std::move(d));
        }
    }
    {
        Statement i(db_,
                    "SELECT TableName, Name, Fields, Flags FROM MSysDaoIndexes ORDER BY TableName, Position");
        while (i.Step()) {
            auto it = tables_.find(Lower(i.Text(0)));
            if (it == tables_.end()) {
                continue;
            }
            IndexDef d;
            d.name = i.Text(1);
            // The fields are stored one per line as name, tab and 1 for descending or 0 for
            // ascending: "City\t0\nDate\t1" is City ascending, then Date descending. Without a tab
            // the whole part is the name, in ascending order.
            for (const std::string& part : Split(i.Text(2), '\n')) {
                size_t tab = part.find('\t');
                d.fields.emplace_back(part.substr(0, tab),
                                      tab != std::string::npos && part.substr(tab + 1) == "1");
            }
            int64_t flags = i.Int(3);
            // These bits must match the ones CreateTable writes. A value of 19 is 16 + 2 + 1:
            // required, unique and primary.
            d.primary = flags & 1, d.unique = flags & 2, d.clustered = flags & 4, d.ignoreNulls = flags & 8,
            d.required = flags & 16, d.foreign = flags & 32;
            it->second.indexes.push_back(std::move(d));
        }
    }
    {
        Statement q(db_, "SELECT Name, SQL FROM MSysDaoQueries ORDER BY Position");
        while (q.Step()) {
            queries_[Lower(q.Text(0))] = {q.Text(0), q.Text(1)};
        }
    }
    Statement r(
        db_,
        "SELECT Name, TableName, ForeignTable, Attributes, Fields FROM MSysDaoRelations ORDER BY Position");
    while (r.Step()) {
        RelationDef d;
        d.name = r.Text(0);
        d.table = r.Text(1);
        d.foreignTable = r.Text(2);
        d.attributes = static_cast<long>(r.Int(3));
        for (const std::string& part : Split(r.Text(4), '\n')) {
            size_t tab = part.find('\t');
            d.fields.emplace_back(part.substr(0, tab), tab == std::string::npos ? "" : part.substr(tab + 1));
        }
        relations_.push_back(std::move(d));
    }
}

// The pointer leads into the cached map and lasts only until the next reload, which any later
// lookup may cause. Copy the definition to keep it across another call.
const TableDef* Engine::Table(const std::string& name) {
    Refresh();
    auto it = tables_.find(Lower(name));
    return it == tables_.end() ? nullptr : &it->second;
}

// nullopt means there is no such query, which a stored query with empty text is not.
std::optional<std::string> Engine::QuerySql(const std::string& name) {
    Refresh();
    auto it = queries_.find(Lower(name));
    if (it == queries_.end()) {
        return std::nullopt;
    }
    return it->second.second;
}

std::vector<std::string> Engine::TableNames() {
    Refresh();
    std::vector<std::string> out;
    // Read from the table instead of the map, because the map is keyed by name and does not keep
    // the Position order.
    Statement t(db_, "SELECT Name FROM MSysDaoTables ORDER BY Position");
    while (t.Step()) {
        out.push_back(t.Text(0));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> Engine::Queries() {
    Refresh();
    std::vector<std::pair<std::string, std::string>> out;
    Statement q(db_, "SELECT Name, SQL FROM MSysDaoQueries ORDER BY Position");
    while (q.Step()) {
        out.emplace_back(q.Text(0), q.Text(1));
    }
    return out;
}

std::vector<RelationDef> Engine::Relations() {
    Refresh();
    // Returns a copy, so the caller's list survives a later reload.
    return relations_;
}

// Tables and queries share one set of names, so a query may not take the name of a table.
void Engine::CheckNameFree(const std::string& name) {
    if (Table(name) != nullptr || QuerySql(name)) {
        ThrowDao(kErrObjectExists, "Object '" + name + "' already exists.");
    }
}

// Creates the table and its indexes, then records them in the catalog of the same schema. It opens
// no transaction of its own, so a failure halfway is undone only if the caller holds one.
void Engine::CreateTable(const TableDef& def, const std::string& schema) {
    if (def.fields.empty()) {
        ThrowDao(3264, "No field defined--cannot append TableDef or Index.");
    }
    std::string cols;
    int autoFields = 0;
    // A key allows no Null in its fields.
    auto inKey = [&](const std::string& field) {
        for (const IndexDef& i : def.indexes) {
            for (const auto& [name, desc] : i.fields) {
                if ((i.primary || i.required) && EqualsNoCase(name, field)) {
                    return true;
                }
            }
        }
        return false;
    };
    for (const FieldDef& f : def.fields) {
        std::string col = QuoteId(f.name) + " " + Affinity(f.type);
        if (f.AutoIncrement()) {
            if (f.type != 4 || ++autoFields > 1) {
                ThrowDao(3259, "Invalid field data type: only one Long field of a table can count itself.");
            }
            // The counter is the row's own number, whether the field is the key or not.
            col = QuoteId(f.name) + " INTEGER PRIMARY KEY AUTOINCREMENT";
        }
        std::string id = Lower(f.name);
        // Characters other than letters and digits become underscores in the constraint name:
        // "Unit Price" gives dao_size_unit_price.
        for (char& c : id) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        // A size of 0 sets no limit. length() counts characters, not bytes, and Null passes
        // because a CHECK fails only on a false result; Null is stopped by NOT NULL alone.
        if (f.type == 10 && f.size > 0) {
            col += " CONSTRAINT " + QuoteId("dao_size_" + id) + " CHECK (length(" + QuoteId(f.name) +
                   ") <= " + std::to_string(f.size) + ")";
        }
        if ((f.type == 10 || f.type == 12) && !f.allowZeroLength) {
            col += " CONSTRAINT " + QuoteId("dao_zlen_" + id) + " CHECK (" + QuoteId(f.name) + " <> '')";
        }
        // SQLite lets Nulls into a unique index, so fields of a primary or required index need NOT
        // NULL of their own.
        if ((f.required || inKey(f.name)) && !f.AutoIncrement()) {
            col += " NOT NULL";
        }
        if (!f.defaultValue.empty() && !f.AutoIncrement()) {
            col += " DEFAULT " + CompileDefault(f.defaultValue);
        }
        cols += (cols.empty() ? "" : ", ") + col;
    }
    std::string prefix = QuoteId(schema) + ".";
    Exec("CREATE TABLE " + prefix + QuoteId(def.name) + " (" + cols + ")");
    for (const IndexDef& i : def.indexes) {
        if (i.fields.empty()) {
            ThrowDao(3264, "No field defined--cannot append Index.");
        }
        std::string list;
        for (const auto& [name, desc] : i.fields) {
            if (def.Field(name) == nullptr) {
                ThrowDao(kErrItemNotFound, "Item not found in this collection: index field '" + name + "'.");
            }
            list += (list.empty() ? "" : ", ") + QuoteId(name) + (desc ? " DESC" : "");
        }
        // A one-field index on the counter would repeat the table's own row key, so none is built,
        // yet it is still recorded in the catalog below. The loop above has already checked that
        // the field exists, so the pointer is not null.
        bool onCounter = i.fields.size() == 1 && def.Field(i.fields[0].first)->AutoIncrement();
        if (!onCounter) {
            // A primary index is built as a unique one. SQLite index names are shared by the whole
            // schema, so the table name is part of it: dao_Orders_ByDate. The schema goes on the
            // index name only; SQLite looks for the table in that same schema.
            Exec(std::string("CREATE ") + (i.primary || i.unique ? "UNIQUE " : "") + "INDEX " + prefix +
                 QuoteId("dao_" + def.name + "_" + i.name) + " ON " + QuoteId(def.name) + " (" + list + ")");
        }
    }
    Statement pos(db_, "SELECT count(*) FROM " + prefix + "MSysDaoTables");
    int64_t position = pos.Step() ? pos.Int(0) : 0;
    Statement t(db_, "INSERT INTO " + prefix + "MSysDaoTables VALUES (?1, ?2, ?3)");
    t.Bind(1, Value(def.name));
    t.BindInt(2, def.attributes);
    t.BindInt(3, position);
    t.Step();
    Statement f(db_, "INSERT INTO " + prefix +
                         "MSysDaoFields VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    for (size_t k = 0; k < def.fields.size(); ++k) {
        const FieldDef& d = def.fields[k];
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        f.Reset();
        f.Bind(1, Value(def.name));
        f.Bind(2, Value(d.name));
        f.BindInt(3, static_cast<int64_t>(k));
        f.BindInt(4, d.type);
        f.BindInt(5, d.size);
        f.BindInt(6, d.attributes);
        f.BindInt(7, d.ordinal);
        f.BindInt(8, d.required);
        f.BindInt(9, d.allowZeroLength);
        f.BindInt(10, d.collatingOrder);
        f.Bind(11, Value(d.defaultValue));
        f.Bind(12, Value(d.validationRule));
        f.Bind(13, Value(d.validationText));
        f.Step();
    }
    Statement x(db_, "INSERT INTO " + prefix + "MSysDaoIndexes VALUES (?1, ?2, ?3, ?4, ?5)");
    for (size_t k = 0; k < def.indexes.size(); ++k) {
        const IndexDef& d = def.indexes[k];
        std::string fields;
        for (const auto& [name, desc] : d.fields) {
            fields += (fields.empty() ? "" : "\n") + name + "\t" + (desc ? "1" : "0");
        }
        x.Reset();
        x.Bind(1, Value(def.name));
        x.Bind(2, Value(d.name));
        x.BindInt(3, static_cast<int64_t>(k));
        x.Bind(4, Value(fields));
        x.BindInt(5, (d.primary ? 1 : 0) | (d.unique ? 2 : 0) | (d.clustered ? 4 : 0) |
                         (d.ignoreNulls ? 8 : 0) | (d.required ? 16 : 0) | (d.foreign ? 32 : 0));
        x.Step();
    }
    // Bump names no schema, so the version is raised here with the prefix, in the catalog that
    // received the rows.
    Exec("UPDATE " + prefix + "MSysDaoDatabase SET CatalogVersion = CatalogVersion + 1");
}

void Engine::DropTable(const std::string& name) {
    const TableDef* t = Table(name);
    if (t == nullptr) {
        ThrowDao(kErrItemNotFound, "Item not found in this collection.");
    }
    // The name is copied so that the deletes do not depend on a pointer into the cache. SQLite
    // drops the table's indexes along with it, which leaves only the catalog rows to remove.
    std::string real = t->name;
    Exec("DROP TABLE " + QuoteId(real));
    for (const char* cat :
         {"MSysDaoTables WHERE Name", "MSysDaoFields WHERE TableName", "MSysDaoIndexes WHERE TableName"}) {
        Statement d(db_, std::string("DELETE FROM ") + cat + " = ?1");
        d.Bind(1, Value(real));
        d.Step();
    }
    Bump();
}

// The SQL text is stored as given and not compiled here. The position is the number of queries
// before the insert, so the first one gets 0.
void Engine::CreateQuery(const std::string& name, const std::string& sql) {
    CheckNameFree(name);
    Statement q(db_, "INSERT INTO MSysDaoQueries VALUES (?1, ?2, (SELECT count(*) FROM MSysDaoQueries))");
    q.Bind(1, Value(name));
    q.Bind(2, Value(sql));
    q.Step();
    Bump();
}

void Engine::DeleteQuery(const std::string& name) {
    Statement q(db_, "DELETE FROM MSysDaoQueries WHERE Name = ?1");
    q.Bind(1, Value(name));
    q.Step();
    // A count of zero means that no query had this name. It has to be read before Bump, which runs
    // an UPDATE of its own.
    if (Changes() == 0) {
        ThrowDao(kErrItemNotFound, "Item not found in this collection.");
    }
    Bump();
}

// Checks both tables and each field pair, then writes one catalog row; it adds no constraint to
// the tables themselves. The table names are saved in their stored spelling, not the caller's.
void Engine::CreateRelation(const RelationDef& rel) {
    for (const RelationDef& r : Relations()) {
        if (EqualsNoCase(r.name, rel.name)) {
            ThrowDao(kErrObjectExists, "Object '" + rel.name + "' already exists.");
        }
    }
    // Copies: looking up the second table may reload the catalog under the first.
    std::optional<TableDef> primary, foreign;
    for (auto [name, def] : {std::pair{&rel.table, &primary}, std::pair{&rel.foreignTable, &foreign}}) {
        const TableDef* t = Table(*name);
        if (t == nullptr) {
            ThrowDao(kErrInputNotFound, "The database engine cannot find the input table '" + *name + "'.");
        }
        *def = *t;
    }
    if (rel.fields.empty()) {
        ThrowDao(3366, "Cannot append a relation with no fields defined.");
    }
    std::string fields;
    for (const auto& [f, ff] : rel.fields) {
        if (primary->Field(f) == nullptr || foreign->Field(ff) == nullptr) {
            ThrowDao(kErrItemNotFound, "Item not found in this collection: relation field.");
        }
        // Each line holds the field, a tab and its foreign field, as in "Id\tCustomerId", the form
        // LoadCatalog splits again.
        fields += (fields.empty() ? "" : "\n") + f + "\t" + ff;
    }
    Statement r(
        db_,
        "INSERT INTO MSysDaoRelations VALUES (?1, ?2, ?3, ?4, ?5, (SELECT count(*) FROM MSysDaoRelations))");
    r.Bind(1, Value(rel.name));
    r.Bind(2, Value(primary->name));
    r.Bind(3, Value(foreign->name));
    r.BindInt(4, rel.attributes);
    r.Bind(5, Value(fields));
    r.Step();
    Bump();
}

void Engine::DeleteRelation(const std::string& name) {
    Statement r(db_, "DELETE FROM MSysDaoRelations WHERE Name = ?1");
    r.Bind(1, Value(name));
    r.Step();
    if (Changes() == 0) {
        ThrowDao(kErrItemNotFound, "Item not found in this collection.");
    }
    Bump();
}

// Refresh comes first so that a catalog change empties the cache before the lookup. The result is
// shared, so a caller can go on using it after the cache is cleared; a text that fails to compile
// is not cached.
std::shared_ptr<const Compiled> Engine::Compile(const std::string& sql) {
    Refresh();
    auto it = compiled_.find(sql);
    if (it != compiled_.end()) {
        return it->second;
    }
    auto compiled = std::make_shared<const Compiled>(CompileStatement(*this, sql));
    if (compiled_.size() >= kCompiledKept) {
        compiled_.clear(); // filters typed by users come and go; the service's few texts come back
    }
    compiled_[sql] = compiled;
    return compiled;
}

// Outside a transaction the write lock is taken at the start (waiting on the busy timeout), so that a
// statement that reads before it writes cannot find another connection's commit in between.
Savepoint::Savepoint(Engine& engine) : engine_(engine), outer_(sqlite3_get_autocommit(engine.Db()) != 0) {
    // Autocommit is on only when no transaction is open, so the outermost object starts one and
    // the inner ones nest as savepoints. They all share the name dao and SQLite picks the latest,
    // so they must end in the reverse order of their creation.
    engine_.Exec(outer_ ? "BEGIN IMMEDIATE" : "SAVEPOINT dao");
}

Savepoint::~Savepoint() {
    if (open_) {
        try {
            if (outer_) {
                engine_.Exec("ROLLBACK");
            } else {
                engine_.Exec("ROLLBACK TO dao");
                // ROLLBACK TO undoes the changes but leaves the savepoint open, so it still has to
                // be released. Errors are swallowed because this may run while another exception
                // is in flight, and after some failures SQLite has already rolled back by itself.
                engine_.Exec("RELEASE dao");
            }
        } catch (const CDaoException&) {
        }
    }
}

void Savepoint::Commit() {
    // open_ is cleared only once this succeeds, so if COMMIT throws, the destructor rolls back.
    // Releasing an inner savepoint makes nothing permanent until the outermost one commits.
    engine_.Exec(outer_ ? "COMMIT" : "RELEASE dao");
    open_ = false;
}

} // namespace dao::detail

// Recordsets. A dynaset or table set is a key set: the row numbers of its base tables, taken when it
// is opened, each row read when it becomes current; edits and adds write the base tables (an add
// through a join writes the one side first, then the many side with its key, in one transaction).
// A set that no row of a table stands behind (aggregates, DISTINCT) is a snapshot of values.
#include "dao/dao.h"
#include "engine.h"
#include "params.h"
#include "plutf/utf.h"
#include "translator.h"
#include <algorithm>
#include <set>

namespace dao {

using detail::EqualsNoCase;
using detail::Lower;
using detail::QuoteId;

namespace detail {

// Keeps the state behind a recordset and does its reading and writing. Load compiles the statement
// with filter and sort, then either prepares a lazily read list of row keys or copies all rows as
// values. The public methods move pos over that list, Current reads the row there, and AddNew or
// Edit open a buffer that Update hands to InsertRow or UpdateRow. Nearly every call starts with
// CheckOpen, and a move ends with Moved, which drops the cached row and any pending edit. Fetching
// happens inside const queries such as Bof and Eof, hence the mutable members.
class RecordsetImpl {
  public:
    std::shared_ptr<Engine> engine;
    int type = dbOpenDynaset;
    std::string sql;
    std::string tableName; // table sets
    std::string currentIndex;
    std::map<std::string, Value> params;
    std::shared_ptr<const Compiled> compiled;
    std::vector<std::string> paramNames; // the statement's, then the filter's
    bool open = false;
    bool keyset = false;
    // The key set is read when rows are reached: its first row at once, the rest at the first move
    // past it, so that opening a set over a large table and adding one row to it (what the log
    // service does per record) costs no scan of the table.
    std::string keySql;
    // One entry per row, holding one rowid per base table in the order of the plan's bases;
    // Key(i)[b] is the row of base b.
    mutable std::vector<std::vector<int64_t>> keys;
    mutable std::vector<std::vector<int64_t>> added; // rows added here, after all the others
    // Keys already listed or added here, so that a later batch which meets them again does not
    // list them twice.
    mutable std::set<std::vector<int64_t>> seen;
    mutable bool keysDone = true;
    // Rows read so far from keySql, used as the next OFFSET. It also counts rows that seen
    // rejected, so it can exceed keys.size().
    mutable long keyRows = 0;
    std::vector<std::vector<Value>> rows;
    // Zero-based: -1 stands before the first row and Total() after the last.
    long pos = 0;
    // Set while pos is on a deleted row's place. The key is gone by then, so pos already indexes
    // the following row.
    bool deletedCurrent = false;
    // Highest row number reached, counted from 1; it serves as the record count of sets that are
    // not table sets.
    long visited = 0;
    mutable std::vector<Value> current;
    mutable bool loaded = false;
    std::string fetchSql;
    int editMode = dbEditNone;
    std::vector<Value> buffer;
    // One flag per column of buffer. InsertRow and UpdateRow write flagged columns only.
    std::vector<bool> dirty;

    const SelectPlan& Plan() const { return compiled->plan; }
    void FetchKeys(size_t want) const;
    bool Has(long i) const {
        if (i < 0) {
            return false;
        }
        if (!keyset) {
            return i < static_cast<long>(rows.size());
        }
        FetchKeys(static_cast<size_t>(i) + 1);
        // Added rows follow all the read ones, so their positions are known only once the key set
        // is complete. Until then FetchKeys has supplied enough keys, or has set keysDone.
        return static_cast<size_t>(i) < keys.size() + (keysDone ? added.size() : 0);
    }
    long Total() const {
        if (!keyset) {
            return static_cast<long>(rows.size());
        }
        // Reads the whole remaining key set, so this costs a full run of the query the first time.
        FetchKeys(SIZE_MAX);
        return static_cast<long>(keys.size() + added.size());
    }
    const std::vector<int64_t>& Key(long i) const {
        // The caller must have checked Has(i). With 5 read keys, i = 6 is added[1].
        return static_cast<size_t>(i) < keys.size() ? keys[i] : added[i - keys.size()];
    }
    void EraseKey(long i) {
        if (static_cast<size_t>(i) < keys.size()) {
            keys.erase(keys.begin() + i);
            if (!keysDone) {
                // After the first batch keyRows is 1. Deleting that row makes it 0, so the next
                // read starts at OFFSET 0, where the second row now stands; leaving 1 would skip
                // it.
                --keyRows; // the rows still to read moved up by one
            }
        } else {
            added.erase(added.begin() + (i - static_cast<long>(keys.size())));
        }
    }
    // An empty set is at both ends at once, whatever pos is.
    bool Bof() const { return pos < 0 || !Has(0); }
    bool Eof() const { return pos < 0 ? !Has(0) : !Has(pos); }

    void Load(const std::string& filter, const std::string& sort);
    const std::vector<Value>& Current() const;
    int Column(const std::string& name) const;
    void CheckOpen() const {
        if (!open) {
            ThrowDao(3420, "Object invalid or no longer set.");
        }
    }
    void Moved() {
        loaded = false;
        // Moving away discards an edit or add that was not updated, without an error.
        editMode = dbEditNone;
        if (Has(pos)) {
            // Opening a set with rows gives 1; a jump to position 4 gives 5, and going back does
            // not lower it.
            visited = std::max(visited, pos + 1);
        }
    }
    Value Coerce(int column, const Value& v) const;
    std::vector<int> InsertOrder(const std::vector<int>& wanted) const;
    std::vector<int64_t> InsertRow();
    void UpdateRow();
    void DeleteRow();
};

namespace {

[[noreturn]] void NoCurrent() {
    ThrowDao(kErrNoCurrentRecord, "No current record.");
}

// Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx. The bytes
// C3 A9 count as 1.
size_t CodePoints(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) {
        n += (c & 0xC0) != 0x80;
    }
    return n;
}

} // namespace

// Runs on every open, requery and index change, and always ends on the first row with no edit
// pending. The parameter values in params must be set beforehand.
void RecordsetImpl::Load(const std::string& filter, const std::string& sort) {
    compiled = engine->Compile(sql);
    if (compiled->kind != Compiled::Kind::Select) {
        ThrowDao(3219, "Invalid operation: an action query returns no records.");
    }
    // A copy, because CompileFilterSort may add the filter's own parameters behind the
    // statement's.
    paramNames = compiled->params;
    std::string order = sort;
    // An explicit sort wins over the current index; the index orders table sets only.
    if (order.empty() && !tableName.empty() && !currentIndex.empty()) {
        const TableDef* t = engine->Table(tableName);
        const IndexDef* idx = t != nullptr ? t->Index(currentIndex) : nullptr;
        for (const auto& [field, desc] :
             idx != nullptr ? idx->fields : std::vector<std::pair<std::string, bool>>{}) {
            // An index on Code ascending and Day descending gives "[Code], [Day] DESC".
            order += (order.empty() ? "[" : ", [") + field + (desc ? "] DESC" : "]");
        }
    }
    FilterSort fs = CompileFilterSort(Plan(), filter, order, paramNames);
    CheckParams(paramNames, params);
    // Without rowids for its rows a set cannot be written, so a plan that is not updatable becomes
    // a value copy even when a dynaset was asked for.
    keyset = Plan().updatable && type != dbOpenSnapshot;
    keys.clear();
    added.clear();
    seen.clear();
    keysDone = true;
    rows.clear();
    fetchSql.clear();
    const SelectPlan& plan = Plan();
    if (keyset) {
        std::string cols;
        for (size_t k = 0; k < plan.bases.size(); ++k) {
            cols += (k ? ", q." : "q.") + QuoteId(RowidColumn(k));
        }
        // Selects only the rowids, under filter and order. FetchKeys appends LIMIT and OFFSET to
        // this text.
        keySql = SelectOver(plan, cols, fs.where, fs.orderBy);
        keysDone = false;
        keyRows = 0;
        seen.clear();
        added.clear();
        fetchSql = "SELECT ";
        for (size_t i = 0; i < plan.columns.size(); ++i) {
            fetchSql += (i ? ", q." : "q.") + QuoteId(plan.columns[i].name);
        }
        // Reads one row by its rowids. Filter and sort are left out on purpose: a row edited so
        // that it no longer passes the filter stays readable in the open set.
        fetchSql += " FROM (" + plan.sql + ") AS q WHERE ";
        for (size_t k = 0; k < plan.bases.size(); ++k) {
            // The rowids take the numbers after the named parameters: with 2 parameters and 2
            // bases they are ?3 and ?4, as Current binds them.
            fetchSql += (k ? " AND q." : "q.") + QuoteId(RowidColumn(k)) + " = ?" +
                        std::to_string(paramNames.size() + k + 1);
        }
    } else {
        // A value copy is read completely here, so later changes to the tables do not show until a
        // requery.
        Statement s(engine->Db(), VisibleSql(plan, fs.where, fs.orderBy));
        BindParams(s, paramNames, params);
        while (s.Step()) {
            std::vector<Value> row;
            for (size_t i = 0; i < plan.columns.size(); ++i) {
                row.push_back(s.Read(static_cast<int>(i), plan.columns[i].field.type));
            }
            rows.push_back(std::move(row));
        }
    }
    open = true;
    pos = 0;
    deletedCurrent = false;
    visited = 0;
    // Must come after pos and visited are reset: it tests the first row, which for a key set
    // triggers the first fetch.
    Moved();
}

// Extends keys until it holds want entries or the query is exhausted. It may fetch far more than
// asked, as there are just two batch sizes.
void RecordsetImpl::FetchKeys(size_t want) const {
    while (!keysDone && keys.size() < want) {
        // The first row alone answers BOF and EOF; whoever moves on gets the rest in one read.
        long batch = keyRows == 0 ? 1 : -1;
        Statement s(engine->Db(),
                    keySql + " LIMIT " + std::to_string(batch) + " OFFSET " + std::to_string(keyRows));
        BindParams(s, paramNames, params);
        long got = 0;
        while (s.Step()) {
            ++got;
            std::vector<int64_t> key(Plan().bases.size());
            for (size_t k = 0; k < key.size(); ++k) {
                key[k] = s.Int(static_cast<int>(k));
            }
            // A row that moved between batches, or that was added here, is in the set once.
            if (seen.insert(key).second) {
                keys.push_back(std::move(key));
            }
        }
        // Counts rejected duplicates too, since OFFSET refers to rows of the query and not to
        // entries of keys.
        keyRows += got;
        // An unlimited read is the last one. A first read that finds no row has got 0 < 1 and ends
        // as well, so an empty set is not queried again.
        keysDone = batch < 0 || got < batch;
    }
}

// Gives the row at pos or throws. The reference lasts only until the next fetch or reload, so
// callers that keep the values copy them, as Edit does.
const std::vector<Value>& RecordsetImpl::Current() const {
    CheckOpen();
    // Tested before the position, because pos may already index a valid following row that must
    // not pass for the deleted one.
    if (deletedCurrent) {
        ThrowDao(kErrRecordDeleted, "Record is deleted.");
    }
    if (Bof() || Eof()) {
        NoCurrent();
    }
    if (!keyset) {
        return rows[pos];
    }
    // Further field reads on the same row use the cached values; a move, an update or Move(0)
    // clears loaded and forces a new read.
    if (!loaded) {
        CachedStatement fetch = engine->Cached(fetchSql);
        BindParams(*fetch, paramNames, params);
        const std::vector<int64_t>& key = Key(pos);
        for (size_t k = 0; k < key.size(); ++k) {
            fetch->BindInt(static_cast<int>(paramNames.size() + k + 1), key[k]);
        }
        // The key was taken earlier, so the row may have been deleted since, or may no longer
        // satisfy the query's own conditions.
        if (!fetch->Step()) {
            ThrowDao(kErrRecordDeleted, "Record is deleted.");
        }
        current.clear();
        for (size_t i = 0; i < Plan().columns.size(); ++i) {
            current.push_back(fetch->Read(static_cast<int>(i), Plan().columns[i].field.type));
        }
        loaded = true;
    }
    return current;
}

// Turns a field name into a column index. The first match wins, and output names are tried before
// source names, so an alias hides a source field of the same spelling.
int RecordsetImpl::Column(const std::string& name) const {
    CheckOpen();
    std::string n = name;
    if (n.size() >= 2 && n.front() == '[' && n.back() == ']') {
        n = n.substr(1, n.size() - 2);
    }
    const std::vector<ColumnInfo>& cols = Plan().columns;
    for (size_t i = 0; i < cols.size(); ++i) {
        if (EqualsNoCase(cols[i].name, n)) {
            return static_cast<int>(i);
        }
    }
    // "Table.Field" and a plain field name of a column that its table names.
    for (size_t i = 0; i < cols.size(); ++i) {
        // With source table Orders and field Id, "orders.id" finds the column even when the query
        // shows it under an alias.
        if (EqualsNoCase(cols[i].sourceTable + "." + cols[i].sourceField, n)) {
            return static_cast<int>(i);
        }
    }
    ThrowDao(kErrItemNotFound, "Item not found in this collection: field '" + name + "'.");
}

// Converts a value to the type of its column before it reaches the buffer or a Seek key, so that
// comparisons and storage see one form. Null passes for every type; whether it is allowed is not
// decided here.
Value RecordsetImpl::Coerce(int column, const Value& v) const {
    const FieldDef& f = Plan().columns[column].field;
    if (v.IsNull()) {
        return v;
    }
    switch (f.type) {
    case dbBoolean:
    case dbByte:
    case dbInteger:
    case dbLong:
        return Value(v.AsLong());
    case dbCurrency:
    case dbSingle:
    case dbDouble:
        return Value(v.AsDouble());
    case dbDate:
        // A value that is not a date yet is taken as a number and wrapped as an OLE date.
        return v.Type() == ValueType::Date ? v : Value(OleDate{v.AsDouble()});
    case dbText:
    case dbMemo:
    case dbGUID: {
        std::string text = v.AsText();
        // The limit counts characters, not bytes, and applies to dbText with a declared size; memo
        // and GUID texts have no length check.
        if (f.type == dbText && f.size > 0 && CodePoints(text) > static_cast<size_t>(f.size)) {
            ThrowDao(kErrFieldTooSmall,
                     "The field is too small to accept the amount of data you attempted to add. "
                     "Try inserting or pasting less data.");
        }
        return Value(std::move(text));
    }
    case dbBinary:
    case dbLongBinary:
        if (v.Type() == ValueType::Binary) {
            return v;
        }
        if (v.Type() == ValueType::Text) {
            std::string t = v.AsText();
            // Text for a binary field keeps its bytes unchanged.
            return Value(Bytes(t.begin(), t.end()));
        }
        ThrowDao(kErrTypeMismatch, "Data type mismatch: a binary field takes bytes.");
    default:
        return v;
    }
}

// The tables of an add in the order they are written: the one side of a link before its many side.
std::vector<int> RecordsetImpl::InsertOrder(const std::vector<int>& wanted) const {
    const SelectPlan& plan = Plan();
    auto isKey = [&](int base, const std::string& field) {
        const TableDef* t = engine->Table(plan.bases[base].table);
        return t != nullptr && t->IsKey(field);
    };
    auto isCounter = [&](int base, const std::string& field) {
        const TableDef* t = engine->Table(plan.bases[base].table);
        const FieldDef* f = t != nullptr ? t->Field(field) : nullptr;
        return f != nullptr && f->AutoIncrement();
    };
    // before[x] holds the tables that must be written before x.
    std::map<int, std::set<int>> before;
    for (const JoinLink& l : plan.links) {
        bool ka = isKey(l.a, l.fieldA), kb = isKey(l.b, l.fieldB);
        int one = -1, many = -1;
        if (ka != kb) {
            one = ka ? l.a : l.b;
        } else if (ka && isCounter(l.a, l.fieldA) != isCounter(l.b, l.fieldB)) {
            one = isCounter(l.a, l.fieldA) ? l.a : l.b;
        } else {
            // Neither test decides, so the table named earlier in the query counts as the one
            // side.
            one = std::min(l.a, l.b);
        }
        many = one == l.a ? l.b : l.a;
        before[many].insert(one);
    }
    std::vector<int> order;
    std::vector<int> left = wanted;
    while (!left.empty()) {
        auto ready = std::find_if(left.begin(), left.end(), [&](int t) {
            // Only tables still waiting block; a link to a table that is not written, or already
            // placed, does not.
            for (int dep : before[t]) {
                if (std::find(left.begin(), left.end(), dep) != left.end()) {
                    return false;
                }
            }
            return true;
        });
        if (ready == left.end()) {
            ready = left.begin(); // a cycle of links: FROM order
        }
        order.push_back(*ready);
        left.erase(ready);
    }
    return order;
}

// Writes the dirty buffer columns to their base tables and returns the new row's key, one rowid
// per base. An entry stays -1 when that table was neither written nor found through a link.
std::vector<int64_t> RecordsetImpl::InsertRow() {
    const SelectPlan& plan = Plan();
    const size_t bases = plan.bases.size();
    std::vector<std::map<std::string, std::pair<std::string, Value>>> values(bases);
    std::vector<int> wanted;
    for (size_t i = 0; i < plan.columns.size(); ++i) {
        if (dirty[i]) {
            const ColumnInfo& c = plan.columns[i];
            // Grouped by lower-case field name, so two columns showing the same field give one
            // insert column with the later value. SetFieldValue refuses columns without a base, so
            // c.base is a valid index here.
            values[c.base][Lower(c.sourceField)] = {c.sourceField, buffer[i]};
            if (std::find(wanted.begin(), wanted.end(), c.base) == wanted.end()) {
                wanted.push_back(c.base);
            }
        }
    }
    if (wanted.empty()) {
        // An add with no field set still creates a row, in the first table.
        wanted.push_back(0);
    }
    std::sort(wanted.begin(), wanted.end());
    std::vector<int64_t> key(bases, -1);
    std::vector<bool> written(bases, false);
    Savepoint sp(*engine);
    for (int t : InsertOrder(wanted)) {
        const std::string& table = plan.bases[t].table;
        // The many side takes the key of the one side written before it.
        for (const JoinLink& l : plan.links) {
            // Each link is tried in both directions, so it does not matter which side it names
            // first.
            for (auto [self, selfField, other, otherField] :
                 {std::tuple(l.a, l.fieldA, l.b, l.fieldB), std::tuple(l.b, l.fieldB, l.a, l.fieldA)}) {
                if (self != t || !written[other]) {
                    continue;
                }
                CachedStatement read = engine->Cached("SELECT " + QuoteId(otherField) + " FROM " +
                                                      QuoteId(plan.bases[other].table) + " WHERE rowid = ?1");
                // The value is read back from the table because a counter gets its number during
                // the insert and is not in the buffer.
                read->BindInt(1, key[other]);
                if (read->Step()) {
                    // Replaces a value the caller set for the linking field, so both rows are sure
                    // to join.
                    values[t][Lower(selfField)] = {selfField, read->Read(0, 0)};
                }
            }
        }
        std::string cols, marks;
        int n = 0;
        for (const auto& [lower, fv] : values[t]) {
            cols += (n ? ", " : "") + QuoteId(fv.first);
            marks += (n ? ", ?" : "?") + std::to_string(n + 1);
            ++n;
        }
        // SQL has no insert with an empty column list, so a row without values needs DEFAULT
        // VALUES.
        CachedStatement ins = engine->Cached(n == 0 ? "INSERT INTO " + QuoteId(table) + " DEFAULT VALUES"
                                                    : "INSERT INTO " + QuoteId(table) + " (" + cols +
                                                          ") VALUES (" + marks + ")");
        n = 0;
        for (const auto& [lower, fv] : values[t]) {
            ins->Bind(++n, fv.second);
        }
        ins->Step();
        // Must follow the insert directly: the next insert on this connection replaces the number.
        key[t] = sqlite3_last_insert_rowid(engine->Db());
        written[t] = true;
    }
    // A table that was not written joins the new row through the value the row gave its link.
    for (size_t t = 0; t < bases; ++t) {
        if (written[t]) {
            continue;
        }
        for (const JoinLink& l : plan.links) {
            for (auto [self, selfField, other, otherField] :
                 {std::tuple(l.a, l.fieldA, l.b, l.fieldB), std::tuple(l.b, l.fieldB, l.a, l.fieldA)}) {
                // The first link that finds a row settles the key; later links leave it.
                if (self != static_cast<int>(t) || !written[other] || key[t] != -1) {
                    continue;
                }
                // For an order added with only its customer number set, this finds the customer
                // row that number refers to, so the joined row can be read back. LIMIT 1 takes a
                // single row if several match.
                CachedStatement find =
                    engine->Cached("SELECT s.rowid FROM " + QuoteId(plan.bases[t].table) + " AS s, " +
                                   QuoteId(plan.bases[other].table) + " AS o WHERE o.rowid = ?1 AND s." +
                                   QuoteId(selfField) + " = o." + QuoteId(otherField) + " LIMIT 1");
                find->BindInt(1, key[other]);
                if (find->Step()) {
                    key[t] = find->Int(0);
                }
            }
        }
    }
    // Reached only when all inserts and lookups went through, so the inserts take effect together.
    sp.Commit();
    return key;
}

// Writes the changed columns of the current row with one UPDATE per base table that has any.
// Unchanged columns are not written, so a change made to them elsewhere since Edit is kept.
void RecordsetImpl::UpdateRow() {
    const SelectPlan& plan = Plan();
    Savepoint sp(*engine);
    for (size_t b = 0; b < plan.bases.size(); ++b) {
        std::string sets;
        std::vector<Value> vals;
        for (size_t i = 0; i < plan.columns.size(); ++i) {
            if (dirty[i] && plan.columns[i].base == static_cast<int>(b)) {
                vals.push_back(buffer[i]);
                // Two changed fields give "SET a = ?1, b = ?2 WHERE rowid = ?3"; the rowid takes
                // the number after the values.
                sets += (sets.empty() ? "" : ", ") + QuoteId(plan.columns[i].sourceField) + " = ?" +
                        std::to_string(vals.size());
            }
        }
        if (vals.empty()) {
            continue;
        }
        CachedStatement upd = engine->Cached("UPDATE " + QuoteId(plan.bases[b].table) + " SET " + sets +
                                             " WHERE rowid = ?" + std::to_string(vals.size() + 1));
        for (size_t k = 0; k < vals.size(); ++k) {
            upd->Bind(static_cast<int>(k + 1), vals[k]);
        }
        upd->BindInt(static_cast<int>(vals.size() + 1), Key(pos)[b]);
        upd->Step();
    }
    sp.Commit();
}

void RecordsetImpl::DeleteRow() {
    const SelectPlan& plan = Plan();
    std::vector<int> all(plan.bases.size());
    for (size_t b = 0; b < all.size(); ++b) {
        all[b] = static_cast<int>(b);
    }
    // A row of a join is the row of its many side; the one side stays for its other rows.
    std::vector<int> order = InsertOrder(all);
    // The last table in write order depends on the others, so it is the many side. For a single
    // table it is that table.
    std::set<int> targets = {order.back()};
    Savepoint sp(*engine);
    for (int b : targets) {
        CachedStatement del =
            engine->Cached("DELETE FROM " + QuoteId(plan.bases[b].table) + " WHERE rowid = ?1");
        del->BindInt(1, Key(pos)[b]);
        del->Step();
    }
    sp.Commit();
}

} // namespace detail

CDaoRecordset::CDaoRecordset(CDaoDatabase* database)
    : m_pDatabase(database), impl_(std::make_unique<detail::RecordsetImpl>()) {}

// Defined here, where RecordsetImpl is a complete type, as unique_ptr needs for deleting it.
CDaoRecordset::~CDaoRecordset() = default;

// Hands out a non-const reference from a const method, so callers must keep read-only calls from
// changing the visible state.
detail::RecordsetImpl& CDaoRecordset::Impl() const {
    return *impl_;
}

// Accepts a table name, a query name or SQL text, in that order of preference. Names may be in
// brackets, which are removed for the lookup.
void CDaoRecordset::Open(int openType, const std::string& sql, int) {
    if (m_pDatabase == nullptr) {
        ThrowDao(3420, "Object invalid or no longer set.");
    }
    detail::RecordsetImpl& r = Impl();
    r.engine = m_pDatabase->EngineHandle();
    r.type = openType;
    r.tableName.clear();
    std::string name = sql;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    if (const detail::TableDef* t = r.engine->Table(name)) {
        r.sql = "SELECT * FROM [" + t->name + "]";
        if (openType == dbOpenTable) {
            // A filled tableName marks a table set and is what Seek and SetCurrentIndex test for.
            r.tableName = t->name;
        }
    } else if (openType == dbOpenTable) {
        ThrowDao(3219, "Invalid operation: a table recordset needs a table.");
    } else if (r.engine->QuerySql(name)) {
        r.sql = "SELECT * FROM [" + name + "]";
    } else {
        r.sql = sql;
    }
    // Values from an earlier query definition must not leak in. SQL that needs parameters
    // therefore fails in Load and has to be opened through a CDaoQueryDef.
    r.params.clear();
    r.Load(m_strFilter, m_strSort);
}

void CDaoRecordset::Open(CDaoQueryDef* queryDef, int openType, int) {
    if (openType == dbOpenTable) {
        ThrowDao(3219, "Invalid operation: a table recordset needs a table.");
    }
    m_pDatabase = queryDef->m_pDatabase;
    detail::RecordsetImpl& r = Impl();
    r.engine = m_pDatabase->EngineHandle();
    r.type = openType;
    r.tableName.clear();
    r.sql = queryDef->GetSQL();
    // A copy: values set on the query definition afterwards do not reach this set, not even on
    // Requery.
    r.params = queryDef->ParamValues();
    r.Load(m_strFilter, m_strSort);
}

void CDaoRecordset::Open(CDaoTableDef* tableDef, int openType, int options) {
    m_pDatabase = tableDef->m_pDatabase;
    // The name overload strips the brackets again and does the table lookup.
    Open(openType, "[" + tableDef->GetName() + "]", options);
}

// Drops the rows and any pending edit but keeps the statement text. Requery throws 3420
// afterwards; only another Open brings the set back.
void CDaoRecordset::Close() {
    detail::RecordsetImpl& r = Impl();
    r.open = false;
    r.fetchSql.clear();
    r.keys.clear();
    r.added.clear();
    r.seen.clear();
    r.keysDone = true;
    r.rows.clear();
    r.editMode = dbEditNone;
}

bool CDaoRecordset::IsOpen() const {
    return Impl().open;
}

void CDaoRecordset::Requery() {
    Impl().CheckOpen();
    // Takes the filter and sort members as they are now, so changes to them take effect here. The
    // position returns to the first row.
    Impl().Load(m_strFilter, m_strSort);
}

bool CDaoRecordset::CanUpdate() const {
    return IsOpen() && Impl().keyset;
}

int CDaoRecordset::GetType() const {
    return Impl().type;
}

std::string CDaoRecordset::GetSQL() const {
    return Impl().sql;
}

bool CDaoRecordset::IsBOF() const {
    Impl().CheckOpen();
    return Impl().Bof();
}

bool CDaoRecordset::IsEOF() const {
    Impl().CheckOpen();
    return Impl().Eof();
}

void CDaoRecordset::MoveFirst() {
    detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    if (!r.Has(0)) {
        detail::NoCurrent();
    }
    r.pos = 0;
    r.deletedCurrent = false;
    r.Moved();
}

// Needs the complete key set to know the last row, which also brings the record count of a dynaset
// to its full value.
void CDaoRecordset::MoveLast() {
    detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    if (r.Total() == 0) {
        detail::NoCurrent();
    }
    r.pos = r.Total() - 1;
    r.deletedCurrent = false;
    r.Moved();
}

void CDaoRecordset::MoveNext() {
    detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    // Stepping off the last row is allowed and gives EOF; only a further step throws. Before the
    // first row Eof is false in a filled set, so the step goes from -1 to 0.
    if (r.Eof()) {
        detail::NoCurrent();
    }
    if (r.deletedCurrent) {
        r.deletedCurrent = false; // the next row moved into the deleted one's place
    } else {
        ++r.pos;
    }
    r.Moved();
}

void CDaoRecordset::MovePrev() {
    detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    if (r.Bof()) {
        detail::NoCurrent();
    }
    r.deletedCurrent = false;
    // Right after a delete too: pos holds the following row, so pos - 1 is the one before the
    // deleted row. From 0 the result is -1, which is BOF.
    --r.pos;
    r.Moved();
}

void CDaoRecordset::Move(long rows) {
    detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    if (rows == 0) {
        // Only checks that there is a current row. Dropping the cache makes the next read fetch it
        // anew, and a pending edit survives, unlike with other moves.
        r.Current();
        r.loaded = false;
        return;
    }
    if ((rows > 0 && r.Eof()) || (rows < 0 && r.Bof())) {
        detail::NoCurrent();
    }
    // After deleting row 2 the next row sits at 2. Move(1) counts from 1 and lands on 2, the same
    // row MoveNext would give; backward moves count from pos itself.
    long base = r.deletedCurrent && rows > 0 ? r.pos - 1 : r.pos;
    long target = base + rows;
    // A target outside the set stops just past its edge, at -1 or Total(), and does not throw.
    r.pos = target < 0 ? -1 : r.Has(target) ? target : r.Total();
    r.deletedCurrent = false;
    r.Moved();
}

long CDaoRecordset::GetRecordCount() const {
    const detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    // A table set counts all rows. Other sets count the furthest row reached, so a dynaset of 5
    // rows reports 1 after opening and 5 after MoveLast.
    return r.type == dbOpenTable ? r.Total() : r.visited;
}

long CDaoRecordset::GetAbsolutePosition() const {
    const detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    return r.Bof() || r.Eof() || r.deletedCurrent ? -1 : r.pos;
}

void CDaoRecordset::SetAbsolutePosition(long position) {
    detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    // Zero-based. Negative positions fail too, and a high position reads the remaining keys first.
    if (!r.Has(position)) {
        ThrowDao(3001, "Invalid argument.");
    }
    r.pos = position;
    r.deletedCurrent = false;
    r.Moved();
}

// Starts an empty buffer without moving; the current row need not exist. Fields left unset stay
// out of the INSERT, so the table's own defaults apply to them.
void CDaoRecordset::AddNew() {
    detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    if (!r.keyset) {
        ThrowDao(kErrReadOnly, "Cannot update. Database or object is read-only.");
    }
    r.buffer.assign(r.Plan().columns.size(), Value());
    r.dirty.assign(r.buffer.size(), false);
    r.editMode = dbEditAdd;
}

void CDaoRecordset::Edit() {
    detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    if (!r.keyset) {
        ThrowDao(kErrReadOnly, "Cannot update. Database or object is read-only.");
    }
    // Copies the current row and throws if there is none, before the edit mode changes.
    r.buffer = r.Current();
    r.dirty.assign(r.buffer.size(), false);
    r.editMode = dbEditInProgress;
}

void CDaoRecordset::Update() {
    detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    if (r.editMode == dbEditNone) {
        ThrowDao(kErrUpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
    }
    if (r.editMode == dbEditAdd) {
        // Must be asked before the insert, because the added row would make a set at its end look
        // as if it had a current row.
        bool atEnd = r.Eof();
        std::vector<int64_t> key = r.InsertRow();
        // The rest of the key set may not be read yet and would then return the new row; seen
        // keeps it from being listed twice.
        r.seen.insert(key);
        r.added.push_back(std::move(key));
        // The row before the add stays current; a set at its end stays at its end.
        if (atEnd) {
            // Adding to an empty set takes pos from 0 to 1, so it is still at EOF. With a current
            // row pos does not move.
            r.pos = r.Total();
        }
    } else {
        r.UpdateRow();
    }
    // Reached only if the write did not throw; after a failure the buffer is kept for another
    // Update or a CancelUpdate.
    r.editMode = dbEditNone;
    r.loaded = false;
}

void CDaoRecordset::CancelUpdate() {
    detail::RecordsetImpl& r = Impl();
    if (r.editMode == dbEditNone) {
        ThrowDao(kErrUpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
    }
    r.editMode = dbEditNone;
}

void CDaoRecordset::Delete() {
    detail::RecordsetImpl& r = Impl();
    // Throws first when there is no row or it is already deleted, so those errors come before the
    // read-only one.
    r.Current();
    if (!r.keyset) {
        ThrowDao(kErrReadOnly, "Cannot update. Database or object is read-only.");
    }
    r.DeleteRow();
    // After DeleteRow, which still needs the key at pos. The following key moves into its place,
    // and deletedCurrent tells the moves so.
    r.EraseKey(r.pos);
    r.deletedCurrent = true;
    r.loaded = false;
    r.editMode = dbEditNone;
    // With 3 rows visited and row index 2 deleted, the count falls to 2.
    if (r.visited > r.pos) {
        --r.visited;
    }
}

int CDaoRecordset::GetEditMode() const {
    return Impl().editMode;
}

short CDaoRecordset::GetFieldCount() const {
    Impl().CheckOpen();
    return static_cast<short>(Impl().Plan().columns.size());
}

void CDaoRecordset::GetFieldInfo(int index, CDaoFieldInfo& info, unsigned) const {
    const detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    const auto& cols = r.Plan().columns;
    if (index < 0 || index >= static_cast<int>(cols.size())) {
        ThrowDao(kErrItemNotFound, "Item not found in this collection.");
    }
    const detail::ColumnInfo& c = cols[index];
    info = CDaoFieldInfo();
    info.m_strName = c.name;
    // A column without a declared type, which has type 0, is reported as text.
    info.m_nType = c.field.type == 0 ? dbText : c.field.type;
    static const long kSizes[] = {0, 1, 1, 2, 4, 8, 4, 8, 8, 0, 0, 0, 0, 0, 0, 16};
    // Text reports its declared size, or 255 when none is set. Other types index the table by type
    // number, and numbers past its 16 entries give 0.
    info.m_lSize = info.m_nType == dbText ? (c.field.size > 0 ? c.field.size : 255)
                                          : (info.m_nType < 16 ? kSizes[info.m_nType] : 0);
    info.m_lAttributes = c.field.attributes;
    info.m_nOrdinalPosition = static_cast<short>(index);
    info.m_bRequired = c.field.required;
    info.m_bAllowZeroLength = c.field.allowZeroLength;
    info.m_lCollatingOrder = c.field.collatingOrder;
    info.m_strSourceTable = c.sourceTable;
    info.m_strSourceField = c.sourceField;
    info.m_strDefaultValue = c.field.defaultValue;
    info.m_strValidationRule = c.field.validationRule;
    info.m_strValidationText = c.field.validationText;
}

void CDaoRecordset::GetFieldInfo(const std::string& name, CDaoFieldInfo& info, unsigned options) const {
    GetFieldInfo(Impl().Column(name), info, options);
}

Value CDaoRecordset::GetFieldValue(int index) const {
    const detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    if (index < 0 || index >= static_cast<int>(r.Plan().columns.size())) {
        ThrowDao(kErrItemNotFound, "Item not found in this collection.");
    }
    // During an edit or add the buffer is shown, so a caller reads back its own unsaved values;
    // after AddNew, unset fields read as default Values.
    if (r.editMode != dbEditNone) {
        return r.buffer[index];
    }
    return r.Current()[index];
}

Value CDaoRecordset::GetFieldValue(const std::string& name) const {
    return GetFieldValue(Impl().Column(name));
}

void CDaoRecordset::SetFieldValue(int index, const Value& value) {
    detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    if (index < 0 || index >= static_cast<int>(r.Plan().columns.size())) {
        ThrowDao(kErrItemNotFound, "Item not found in this collection.");
    }
    if (r.editMode == dbEditNone) {
        ThrowDao(kErrUpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
    }
    const detail::ColumnInfo& c = r.Plan().columns[index];
    // Columns without a base table, such as expressions, have nowhere to be written, and counters
    // get their value from the insert.
    if (c.base < 0 || c.field.AutoIncrement()) {
        ThrowDao(3164, "Field '" + c.name + "' can't be updated.");
    }
    // Coerce may throw; buffer and dirty flag are then both unchanged.
    r.buffer[index] = r.Coerce(index, value);
    r.dirty[index] = true;
}

void CDaoRecordset::SetFieldValue(const std::string& name, const Value& value) {
    SetFieldValue(Impl().Column(name), value);
}

CDaoFieldRef CDaoRecordset::GetField(const std::string& name) {
    return CDaoFieldRef(*this, Impl().Column(name));
}

void CDaoRecordset::SetCurrentIndex(const std::string& index) {
    detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    if (r.tableName.empty()) {
        ThrowDao(kErrNotSupported, "Operation is not supported for this type of object.");
    }
    const detail::TableDef* t = r.engine->Table(r.tableName);
    if (t == nullptr || t->Index(index) == nullptr) {
        ThrowDao(kErrItemNotFound, "Item not found in this collection: index '" + index + "'.");
    }
    // Takes the spelling from the index definition, not the caller's.
    r.currentIndex = t->Index(index)->name;
    // Reloads the rows in index order, which returns to the first row and drops a pending edit.
    r.Load(m_strFilter, m_strSort);
}

std::string CDaoRecordset::GetCurrentIndex() const {
    return Impl().currentIndex;
}

// Finds a row by the leading fields of the current index and makes it current. It queries the
// table for rowids in index order, then looks for each one in the key set, reading all keys to do
// so.
bool CDaoRecordset::Seek(const std::string& op, const std::vector<Value>& keys) {
    detail::RecordsetImpl& r = Impl();
    r.CheckOpen();
    if (r.tableName.empty()) {
        ThrowDao(kErrNotSupported, "Operation is not supported for this type of object.");
    }
    if (r.currentIndex.empty()) {
        ThrowDao(kErrNoCurrentIndex, "Operation invalid without a current index.");
    }
    const detail::TableDef* t = r.engine->Table(r.tableName);
    const detail::IndexDef* idx = t->Index(r.currentIndex);
    // Fewer values than index fields are allowed and compare on the first fields only.
    if (keys.empty() || keys.size() > idx->fields.size()) {
        ThrowDao(3001, "Invalid argument: the key has more values than the index has fields.");
    }
    if (op != "=" && op != ">=" && op != ">" && op != "<=" && op != "<") {
        ThrowDao(3001, "Invalid argument: '" + op + "' is no comparison.");
    }
    std::string lhs, rhs, order;
    bool down = op[0] == '<';
    for (size_t k = 0; k < keys.size(); ++k) {
        // Builds a row comparison such as (A, B) >= (?1, ?2), which compares B only where A is
        // equal, just as an index orders its rows.
        lhs += (k ? ", " : "") + QuoteId(idx->fields[k].first);
        rhs += (k ? ", ?" : "?") + std::to_string(k + 1);
        // For < and <= the order is reversed, so the first hit is the nearest row below the key:
        // with 1, 3 and 7 stored, "<" 7 finds 3.
        order += (k ? ", " : "") + QuoteId(idx->fields[k].first) + (down ? " DESC" : "");
    }
    std::string sql = "SELECT rowid FROM " + QuoteId(t->name) + " WHERE (" + lhs + ") " + op + " (" + rhs +
                      ") ORDER BY " + order + ", rowid" + (down ? " DESC" : "");
    detail::Statement s(r.engine->Db(), sql);
    // The key values take the fields' types, as the recordset would store them.
    for (size_t k = 0; k < keys.size(); ++k) {
        int column = r.Column(idx->fields[k].first);
        s.Bind(static_cast<int>(k + 1), r.Coerce(column, keys[k]));
    }
    // A row the set's filter excludes has no key here, so the search goes on to the next
    // candidate.
    while (s.Step()) {
        int64_t rowid = s.Int(0);
        for (long p = 0; p < r.Total(); ++p) {
            // A table set has one base table, so entry 0 is its rowid.
            if (r.Key(p)[0] == rowid) {
                r.pos = static_cast<long>(p);
                r.deletedCurrent = false;
                r.Moved();
                return true;
            }
        }
    }
    // Without a match the set stands at EOF; the former row is not restored.
    r.pos = r.Total();
    r.Moved();
    return false;
}

// Appends to what the buffer holds, so after Edit the chunk extends the stored value, and after
// AddNew it starts from nothing. Repeated calls build up a long value piece by piece.
void CDaoFieldRef::AppendChunk(const Bytes& chunk) {
    detail::RecordsetImpl& r = set_.Impl();
    if (r.editMode == dbEditNone) {
        ThrowDao(kErrUpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
    }
    Value& v = r.buffer[index_];
    Bytes joined = v.Type() == ValueType::Binary ? v.AsBytes() : Bytes();
    if (v.Type() == ValueType::Text) {
        std::string t = v.AsText();
        joined.assign(t.begin(), t.end());
    }
    joined.insert(joined.end(), chunk.begin(), chunk.end());
    const short type = r.Plan().columns[index_].field.type;
    // Goes through SetFieldValue so that the checks for writable columns and text size apply to
    // the joined value and the column is marked dirty.
    set_.SetFieldValue(index_, type == dbMemo || type == dbText
                                   ? Value(std::string(joined.begin(), joined.end()))
                                   : Value(std::move(joined)));
}

Bytes CDaoFieldRef::GetChunk(long offset, long bytes) const {
    Value v = set_.GetFieldValue(index_);
    Bytes data = v.Type() == ValueType::Binary ? v.AsBytes() : Bytes();
    if (v.Type() == ValueType::Text) {
        std::string t = v.AsText();
        data.assign(t.begin(), t.end());
    }
    // An offset at or past the end gives an empty result, which lets a caller read chunk after
    // chunk until nothing comes.
    if (offset < 0 || bytes < 0 || static_cast<size_t>(offset) >= data.size()) {
        return {};
    }
    // With 10 bytes, offset 8 and a request for 5, only the remaining 2 are returned.
    size_t n = std::min(static_cast<size_t>(bytes), data.size() - static_cast<size_t>(offset));
    return Bytes(data.begin() + offset, data.begin() + offset + static_cast<long>(n));
}

long CDaoFieldRef::FieldSize() const {
    Value v = set_.GetFieldValue(index_);
    if (v.Type() == ValueType::Binary) {
        return static_cast<long>(v.AsBytes().size());
    }
    // Counts bytes, the same unit GetChunk uses, so a text with accented letters is longer here
    // than its number of characters.
    return v.IsNull() ? 0 : static_cast<long>(v.AsText().size());
}

} // namespace dao

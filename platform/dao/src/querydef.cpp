// Query definitions: stored ones keep their Jet text; temporary ones live in the object only.
#include "dao/dao.h"
#include "dao/jetsql.h"
#include "engine.h"
#include "translator.h"

namespace dao {

using detail::EqualsNoCase;
using detail::Lower;

// Holds one query as a name, Jet text and parameter values, and runs it on the database object's
// engine. Create fills the object alone; Open loads a stored query and Append stores a created
// one, after which changes to name or text also rewrite the stored copy. Parameter calls, GetType
// and Execute compile the current text first, so they follow the latest SetSQL. Close only clears
// the open flag that CheckOpen tests.
void CDaoQueryDef::CheckOpen() const {
    if (!open_) {
        ThrowDao(3420, "Object invalid or no longer set.");
    }
}

void CDaoQueryDef::Create(const std::string& name, const std::string& sql) {
    m_pDatabase->Engine();
    name_ = name;
    sql_ = sql;
    values_.clear();
    open_ = true;
    stored_ = false;
}

void CDaoQueryDef::Open(const std::string& name) {
    std::optional<std::string> sql = m_pDatabase->Engine().QuerySql(name);
    if (!sql) {
        ThrowDao(kErrItemNotFound, "Item not found in this collection.");
    }
    // QuerySql finds the text; this pass replaces the caller's spelling with the stored one, so
    // opening "totals" may give "Totals".
    for (const auto& [n, text] : m_pDatabase->Engine().Queries()) {
        if (EqualsNoCase(n, name)) {
            name_ = n;
        }
    }
    sql_ = *sql;
    values_.clear();
    open_ = true;
    stored_ = true;
}

// Works once per created object: stored_ turns true at the end, so a second call throws 3367.
void CDaoQueryDef::Append() {
    CheckOpen();
    if (stored_) {
        ThrowDao(3367, "Cannot append. An object with that name already exists in the collection.");
    }
    if (name_.empty()) {
        ThrowDao(3219, "Invalid operation: a temporary query is never stored.");
    }
    jet::ParseStatement(sql_); // a text that cannot run is refused here, as Jet does
    m_pDatabase->Engine().CreateQuery(name_, sql_);
    stored_ = true;
}

void CDaoQueryDef::Close() {
    open_ = false;
}

void CDaoQueryDef::SetName(const std::string& name) {
    CheckOpen();
    // Names compare without case, so a change of case alone skips the database and alters only
    // name_.
    if (stored_ && !EqualsNoCase(name, name_)) {
        detail::Engine& engine = m_pDatabase->Engine();
        // A taken name must throw before the old query is deleted.
        engine.CheckNameFree(name);
        detail::Savepoint sp(engine);
        engine.DeleteQuery(name_);
        engine.CreateQuery(name, sql_);
        sp.Commit();
    }
    name_ = name;
}

void CDaoQueryDef::SetSQL(const std::string& sql) {
    CheckOpen();
    if (stored_) {
        // Parsing comes before the delete, so a bad text throws while both the stored query and
        // sql_ are still unchanged.
        jet::ParseStatement(sql);
        detail::Engine& engine = m_pDatabase->Engine();
        detail::Savepoint sp(engine);
        engine.DeleteQuery(name_);
        engine.CreateQuery(name_, sql);
        sp.Commit();
    }
    sql_ = sql;
}

std::shared_ptr<const detail::Compiled> CDaoQueryDef::Compiled() {
    CheckOpen();
    return m_pDatabase->Engine().Compile(sql_);
}

short CDaoQueryDef::GetType() {
    auto c = Compiled();
    if (c->kind == detail::Compiled::Kind::Select) {
        return 0;
    }
    if (c->kind == detail::Compiled::Kind::SelectInto) {
        return 80;
    }
    // The compiled kind singles out only the two select forms, so the other statements are told
    // apart by parsing the Jet text again.
    jet::Statement st = jet::ParseStatement(sql_);
    return std::holds_alternative<jet::Delete>(st.body)   ? 32
           : std::holds_alternative<jet::Update>(st.body) ? 48
                                                          : 64;
}

short CDaoQueryDef::GetParameterCount() {
    return static_cast<short>(Compiled()->params.size());
}

void CDaoQueryDef::GetParameterInfo(int index, CDaoParameterInfo& info, unsigned) {
    auto c = Compiled();
    if (index < 0 || index >= static_cast<int>(c->params.size())) {
        ThrowDao(kErrItemNotFound, "Item not found in this collection.");
    }
    info.m_strName = c->params[index];
    info.m_nType = dbText;
    auto it = values_.find(Lower(info.m_strName));
    // A known parameter without a value yields a default Value; Execute is where a missing one
    // matters.
    info.m_varValue = it == values_.end() ? Value() : it->second;
}

void CDaoQueryDef::SetParamValue(const std::string& name, const Value& value) {
    for (const std::string& p : Compiled()->params) {
        if (EqualsNoCase(p, name)) {
            // Keys are lower case because CheckParams and BindParams look values up that way.
            values_[Lower(p)] = value;
            return;
        }
    }
    ThrowDao(kErrItemNotFound, "Item not found in this collection: parameter '" + name + "'.");
}

void CDaoQueryDef::SetParamValue(int index, const Value& value) {
    auto c = Compiled();
    if (index < 0 || index >= static_cast<int>(c->params.size())) {
        ThrowDao(kErrItemNotFound, "Item not found in this collection.");
    }
    values_[Lower(c->params[index])] = value;
}

Value CDaoQueryDef::GetParamValue(const std::string& name) {
    for (const std::string& p : Compiled()->params) {
        if (EqualsNoCase(p, name)) {
            auto it = values_.find(Lower(p));
            return it == values_.end() ? Value() : it->second;
        }
    }
    ThrowDao(kErrItemNotFound, "Item not found in this collection: parameter '" + name + "'.");
}

void CDaoQueryDef::Execute(int) {
    // Values go along as they stand now; the affected count is kept for later reading.
    affected_ = m_pDatabase->Run(*Compiled(), values_);
}

} // namespace dao

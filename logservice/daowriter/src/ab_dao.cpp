/*
 * Runs the queries of the abstract database API on DAO. OpenQuery turns a name and parameters into
 * a query definition, which the operations execute or open as a dynaset; ToDaoValue and ToVariant
 * carry values between VARIANT and the engine. A CABDaoRS keeps the current row in values_:
 * Requery opens the set and has to come first, the moves load another row, and Update writes
 * values_ back. The database's query operations trace engine errors and answer with an HRESULT, or
 * throw OperationFailed where the result is a value.
 */
#include "daowriter/ab_dao.h"

#include "daowriter/apply_property.h"
#include "logcommon/trace.h"

#include "plutf/utf.h"

#include <cstdio>
#include <cstring>

namespace daowriter {

using logcommon::CAbstractQuery;
using logcommon::CProperties;

dao::Value ToDaoValue(const VARIANT& v) {
    // An array of more than one dimension gives empty bytes. A null array pointer goes on to the
    // switch, which has no case for it, and ends as a default Value.
    if (v.vt == (VT_ARRAY | VT_UI1) && v.parray != nullptr) {
        size_t size = v.parray->cDims == 1 ? v.parray->rgsabound[0].cElements : 0;
        const uint8_t* data = static_cast<const uint8_t*>(v.parray->pvData);
        return dao::Value(dao::Bytes(data, data + size));
    }
    switch (v.vt) {
    case VT_I1:
        return dao::Value(int32_t{v.cVal});
    case VT_UI1:
        return dao::Value(int32_t{v.bVal});
    case VT_I2:
        return dao::Value(int32_t{v.iVal});
    case VT_UI2:
        return dao::Value(int32_t{v.uiVal});
    case VT_BOOL:
        return dao::Value(int32_t{v.boolVal});
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
        return dao::Value(static_cast<int32_t>(v.lVal));
    case VT_UI4:
    case VT_UINT:
        // Unsigned 32-bit values go as doubles because those above 2147483647 do not fit an
        // int32_t; 3000000000 stays exact.
        return dao::Value(static_cast<double>(v.ulVal));
    case VT_R4:
        return dao::Value(static_cast<double>(v.fltVal));
    case VT_R8:
        return dao::Value(v.dblVal);
    case VT_DATE:
        return dao::Value(dao::OleDate{v.date});
    case VT_BSTR:
        return dao::Value(plutf::Utf8FromUtf16(
            std::u16string_view(v.bstrVal ? v.bstrVal : u"", v.bstrVal ? SysStringLen(v.bstrVal) : 0)));
    default:
        return dao::Value();
    }
}

// Not an exact inverse of ToDaoValue: a VT_BOOL goes in as a 32-bit integer and returns as one,
// and a VT_UI4 returns as VT_R8.
logcommon::Variant ToVariant(const dao::Value& value) {
    logcommon::Variant out;
    switch (value.Type()) {
    case dao::ValueType::Null:
        out.Put()->vt = VT_NULL;
        break;
    case dao::ValueType::Long:
        return logcommon::Variant(value.AsLong());
    case dao::ValueType::Double: {
        VARIANT* v = out.Put();
        v->vt = VT_R8;
        v->dblVal = value.AsDouble();
        break;
    }
    case dao::ValueType::Date: {
        VARIANT* v = out.Put();
        v->vt = VT_DATE;
        v->date = value.AsDouble();
        break;
    }
    case dao::ValueType::Text:
        return logcommon::Variant(value.AsText());
    case dao::ValueType::Binary: {
        const dao::Bytes& bytes = value.AsBytes();
        VARIANT* v = out.Put();
        v->parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        if (v->parray == nullptr) {
            throw std::bad_alloc();
        }
        // Set after the array is known to exist, so that on bad_alloc the variant is not destroyed
        // as an array with a null pointer.
        v->vt = VT_ARRAY | VT_UI1;
        if (!bytes.empty()) {
            std::memcpy(v->parray->pvData, bytes.data(), bytes.size());
        }
        break;
    }
    }
    return out;
}

// AddRecord and Update use this mapping; Execute and DeleteRecords answer E_UNEXPECTED for any
// engine error.
HRESULT ResultOfDaoError(long daoError) {
    switch (daoError) {
    case dao::kErrDatabaseFull:
        return logcommon::kDatabaseFull;
    case dao::kErrDiskIo:
    case dao::kErrInputNotFound:
        return logcommon::kDatabaseAccess;
    default:
        return E_UNEXPECTED;
    }
}

namespace {

void SetFields(dao::CDaoRecordset& set, const CProperties& values) {
    for (int i = 0; i < values.Count(); ++i) {
        ApplyProperty(set, values.At(i));
    }
}

} // namespace

CABDaoDatabase::CABDaoDatabase(dao::CDaoWorkspace* workspace, TraceSink trace)
    : db_(workspace), trace_(std::move(trace)) {}

void CABDaoDatabase::Trace(const std::string& line) const {
    if (trace_) {
        trace_(line);
    } else {
        // The line goes in as an argument because query text can hold percent signs, which must
        // not be read as formats.
        LOG_TRACE("%s", line.c_str());
    }
}

void CABDaoDatabase::TraceDaoError(const dao::CDaoException& e, const char* what,
                                   const std::string& name) const {
    char line[600];
    std::snprintf(line, sizeof line, "DAO Exception caught %s (%ld)- %s (%s)", e.what(), e.GetErrorCode(),
                  what, name.c_str());
    Trace(line);
}

std::unique_ptr<dao::CDaoQueryDef> CABDaoDatabase::OpenQuery(const std::string& name,
                                                             const CProperties& parameters) {
    auto def = std::make_unique<dao::CDaoQueryDef>(&db_);
    // A name with brackets is query text (no stored query can be named so): it is not looked up,
    // which would cost a failed search and its exception on every row.
    if (name.find('[') != std::string::npos) {
        def->Create({}, name);
    } else {
        try {
            def->Open(name);
        } catch (const dao::CDaoException&) {
            // Any engine error from Open counts as no such stored query. The name is then tried as
            // SQL on a new definition, and an error from that goes to the caller.
            def = std::make_unique<dao::CDaoQueryDef>(&db_);
            def->Create({}, name);
        }
    }
    for (int i = 0; i < parameters.Count(); ++i) {
        def->SetParamValue(parameters.At(i).GetName(), ToDaoValue(parameters.At(i).GetValue().Get()));
    }
    return def;
}

// The definition is handed back through def because the open set still refers to it: callers
// declare def before the set, so that the set is destroyed first.
std::unique_ptr<dao::CDaoRecordset>
CABDaoDatabase::AddRow(CAbstractQuery& query, std::unique_ptr<dao::CDaoQueryDef>& def, bool readBack) {
    def = OpenQuery(query.Name(), query.Parameters());
    auto set = std::make_unique<dao::CDaoRecordset>(&db_);
    set->Open(def.get(), dao::dbOpenDynaset);
    set->AddNew();
    SetFields(*set, query.Fields());
    set->Update();
    if (readBack) {
        set->Requery();
    }
    return set;
}

logcommon::CAbstractRecordSet* CABDaoDatabase::OpenRecordSet(CAbstractQuery* query) {
    return new CABDaoRS(*this, *query);
}

HRESULT CABDaoDatabase::Execute(CAbstractQuery* query) {
    try {
        // Without dbFailOnError, DAO can skip rows it cannot change and raise no error.
        OpenQuery(query->Name(), query->Parameters())->Execute(dao::dbFailOnError);
        return S_OK;
    } catch (const dao::CDaoException& e) {
        TraceDaoError(e, "Sql", query->Name());
        return E_UNEXPECTED;
    }
}

int32_t CABDaoDatabase::AddRecordGetValue(CAbstractQuery* query, const std::string& field) {
    try {
        std::unique_ptr<dao::CDaoQueryDef> def;
        auto set = AddRow(*query, def, true);
        // Reads the row the set stands on after the Requery in AddRow, so the query has to bring
        // the new row there.
        return set->GetFieldValue(field).AsLong();
    } catch (const dao::CDaoException& e) {
        TraceDaoError(e, "trying to add a query", query->Name());
        throw OperationFailed(E_FAIL);
    }
}

void CABDaoDatabase::Open(const std::string& path) {
    db_.Open(path, false, false, "");
}

void CABDaoDatabase::Close() {
    db_.Close();
}

HRESULT CABDaoDatabase::DeleteRecords(CAbstractQuery* query) {
    try {
        auto def = OpenQuery(query->Name(), query->Parameters());
        dao::CDaoRecordset set(&db_);
        set.Open(def.get(), dao::dbOpenDynaset);
        set.Delete();
        return S_OK;
    } catch (const dao::CDaoException& e) {
        TraceDaoError(e, "trying to add a query", query->Name());
        return E_UNEXPECTED;
    }
}

BOOL CABDaoDatabase::LookupValue(CAbstractQuery* query, const std::string& field, int32_t& value) {
    try {
        auto def = OpenQuery(query->Name(), query->Parameters());
        dao::CDaoRecordset set(&db_);
        set.Open(def.get(), dao::dbOpenDynaset);
        // No row is an answer and not an error, and value stays untouched. An engine error is
        // therefore thrown below, not returned as FALSE.
        if (set.IsBOF() && set.IsEOF()) {
            return FALSE;
        }
        value = set.GetFieldValue(field).AsLong();
        return TRUE;
    } catch (const dao::CDaoException& e) {
        TraceDaoError(e, "trying to look up a value", query->Name());
        throw OperationFailed(E_FAIL);
    }
}

HRESULT CABDaoDatabase::AddRecord(CAbstractQuery* query) {
    try {
        if (!query->Key()) {
            std::unique_ptr<dao::CDaoQueryDef> def;
            AddRow(*query, def, false);
            return S_OK;
        }
        // A keyed add: the row and its key in one transaction; a key noted before adds nothing.
        db_.BeginTrans();
        const auto& key = *query->Key();
        // False means the key was noted before. When the same keyed add comes twice, the first
        // call commits row and key; the second adds no row and still answers S_OK. If the engine
        // fails in AddRow, the rollback takes the key back too, so a repeated call can still add
        // the row.
        if (db_.NoteRecordKey(dao::Bytes(key.begin(), key.end()))) {
            std::unique_ptr<dao::CDaoQueryDef> def;
            AddRow(*query, def, false);
        }
        db_.CommitTrans();
        return S_OK;
    } catch (const dao::CDaoException& e) {
        // An add without a key, or a failed BeginTrans, can come here with no transaction to undo.
        // An error from Rollback is swallowed so that the first error decides the result.
        if (db_.InTransaction()) {
            try {
                db_.Rollback();
            } catch (const dao::CDaoException&) {
            }
        }
        TraceDaoError(e, "trying to add a query", query->Name());
        return ResultOfDaoError(e.GetErrorCode());
    }
}

CABDaoRS::CABDaoRS(CABDaoDatabase& database, const CAbstractQuery& query)
    : database_(database), name_(query.Name()) {
    parameters_ = query.Parameters();
}

void CABDaoRS::LoadValues() {
    // An empty set has no current row to read, so values_ stays as it was.
    if (set_->IsBOF() && set_->IsEOF()) {
        return;
    }
    for (short i = 0; i < set_->GetFieldCount(); ++i) {
        dao::CDaoFieldInfo info;
        set_->GetFieldInfo(i, info);
        // SetValue replaces by name, so after a move the new row's values take the places of the
        // old ones and values_ does not grow.
        values_.SetValue(info.m_strName, ToVariant(set_->GetFieldValue(i)).Get());
    }
}

void CABDaoRS::Requery() {
    query_ = database_.OpenQuery(name_, parameters_);
    set_ = std::make_unique<dao::CDaoRecordset>(&database_.Dao());
    set_->Open(query_.get(), dao::dbOpenDynaset);
    LoadValues();
}

// Needs the set that Requery opened. A failure shows as FALSE alone, without a trace line; Move
// does the same.
BOOL CABDaoRS::MoveFirst() {
    try {
        set_->MoveFirst();
        LoadValues();
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

BOOL CABDaoRS::Move(int32_t rows) {
    try {
        set_->Move(rows);
        LoadValues();
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

BOOL CABDaoRS::Close() {
    if (set_) {
        set_->Close();
    }
    return TRUE;
}

HRESULT CABDaoRS::Update() {
    try {
        set_->Edit();
        // Writes back all of values_, the fields loaded from the row as well as those changed
        // since.
        SetFields(*set_, values_);
        set_->Update();
        return S_OK;
    } catch (const dao::CDaoException& e) {
        database_.TraceDaoError(e, "trying to add a query", name_);
        try {
            // Drops the pending edit so that the set is not left in edit mode; an error here must
            // not replace the first one.
            set_->CancelUpdate();
        } catch (const dao::CDaoException&) {
        }
        return ResultOfDaoError(e.GetErrorCode());
    }
}

void CABDaoWorkspace::Create(const std::string& name, const std::string& user, const std::string& password) {
    workspace_.Create(name, user, password);
    workspace_.Append();
}

} // namespace daowriter

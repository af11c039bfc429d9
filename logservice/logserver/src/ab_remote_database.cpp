// Remote databases and record sets: each operation writes its request and calls DaoWriter.
#include "logcommon/text.h"
#include "logcommon/trace.h"
#include "logserver/ab_remote.h"

namespace logserver {

using logcommon::CAbstractQuery;
using logcommon::IKVGRemoteDBLog;

namespace {

// Where long has 32 bits the upper half of a 64-bit pointer is cut off, so the result tells
// objects apart in the trace and cannot be turned back into a pointer.
unsigned long Address(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

CABRemDatabase::CABRemDatabase(CABRemWorkspace& workspace) : workspace_(workspace) {
    LOG_TRACE("Creating Database %lx", Address(this));
}

CABRemDatabase::~CABRemDatabase() {
    LOG_TRACE("Deleting Database %lx", Address(this));
}

// Makes no remote call: the path is sent along with each operation, so the database stays usable
// when the workspace replaces its connection.
void CABRemDatabase::Open(const std::string& path) {
    name_ = path;
    wideName_ = logcommon::WideFromUtf8(path);
    open_ = true;
}

HRESULT CABRemDatabase::QueryCall(CAbstractQuery& query, const std::function<HRESULT(IKVGRemoteDBLog*)>& call,
                                  bool checkFull) {
    // The request is written inside the callback because Remote may first replace the connection,
    // and with it the choice between shared block and stream. Written any earlier, it could land
    // in a transport the new server does not read. A failed write gives E_FAIL without calling the
    // server.
    return workspace_.Remote(
        [&](IKVGRemoteDBLog* remote) { return workspace_.WriteRequest(query) ? call(remote) : E_FAIL; },
        checkFull);
}

HRESULT CABRemDatabase::Execute(CAbstractQuery* query) {
    // With checkFull true, here and in DeleteRecords and AddRecord, a full or inaccessible
    // database makes the workspace reconnect before its next call.
    return QueryCall(
        *query, [&](IKVGRemoteDBLog* r) { return r->Execute(wideName_.c_str()); }, true);
}

HRESULT CABRemDatabase::DeleteRecords(CAbstractQuery* query) {
    return QueryCall(
        *query, [&](IKVGRemoteDBLog* r) { return r->DeleteRecords(wideName_.c_str()); }, true);
}

HRESULT CABRemDatabase::AddRecord(CAbstractQuery* query) {
    return QueryCall(
        *query, [&](IKVGRemoteDBLog* r) { return r->AddRecord(wideName_.c_str()); }, true);
}

int32_t CABRemDatabase::AddRecordGetValue(CAbstractQuery* query, const std::string& field) {
    std::u16string wideField = logcommon::WideFromUtf8(field);
    LONG value = -1;
    HRESULT hr = QueryCall(
        *query,
        [&](IKVGRemoteDBLog* r) {
            return r->AddRecordGetValue(wideName_.c_str(), wideField.c_str(), &value);
        },
        false);
    return SUCCEEDED(hr) ? value : -1;
}

BOOL CABRemDatabase::LookupValue(CAbstractQuery* query, const std::string& field, int32_t& value) {
    std::u16string wideField = logcommon::WideFromUtf8(field);
    LONG found = 0;
    HRESULT hr = QueryCall(
        *query,
        [&](IKVGRemoteDBLog* r) { return r->LookupValue(wideName_.c_str(), wideField.c_str(), &found); },
        false);
    // Stricter than SUCCEEDED: S_FALSE also counts as not found, and value then keeps what the
    // caller had in it.
    if (hr != S_OK) {
        return FALSE;
    }
    value = found;
    return TRUE;
}

logcommon::CAbstractRecordSet* CABRemDatabase::OpenRecordSet(CAbstractQuery* query) {
    return new CABRemRecordSet(this, *query);
}

CABRemRecordSet::CABRemRecordSet(CABRemDatabase* database, const CAbstractQuery& query)
    : name_(query.Name()), db_(database) {
    parameters_ = query.Parameters();
    LOG_TRACE("Creating RecordSet %lx (DB = %lx)", Address(this), Address(database));
}

CABRemRecordSet::~CABRemRecordSet() {
    LOG_TRACE("Deleting RecordSet - me (%lx) DB %lx", Address(this), Address(db_.get()));
    Close();
}

// Rebuilds the query from the stored name and parameters, so the same record set can be opened
// again on a later connection. It has to run inside Workspace().Remote, which supplies remote.
HRESULT CABRemRecordSet::Open(IKVGRemoteDBLog* remote, bool readRows) {
    std::unique_ptr<CAbstractQuery> query(db_->CreateQuery(name_));
    query->Parameters() = parameters_;
    generation_ = db_->Workspace().Generation();
    LONG handle = 0;
    HRESULT hr = db_->Workspace().WriteRequest(*query)
                     ? remote->OpenRecordSet(db_->WideName().c_str(), &handle)
                     : E_FAIL;
    if (SUCCEEDED(hr)) {
        handle_ = handle;
        opened_ = true;
        if (readRows) {
            db_->Workspace().ReadReply(values_);
        }
    }
    return hr;
}

void CABRemRecordSet::Requery() {
    db_->Workspace().Remote([&](IKVGRemoteDBLog* r) { return Open(r, true); }, false);
}

// A handle belongs to one connection. Connect raises the workspace's generation, so a set opened
// at generation 3 finds 4 after a reconnect and is opened anew. The rows are not read, since
// values_ may hold edits that Update is about to send.
void CABRemRecordSet::ReopenIfStale(IKVGRemoteDBLog* remote) {
    if (generation_ == db_->Workspace().Generation()) {
        return;
    }
    if (SUCCEEDED(Open(remote, false))) {
        remote->Move(db_->WideName().c_str(), handle_, 0);
    }
}

HRESULT CABRemRecordSet::Update() {
    return db_->Workspace().Remote(
        [&](IKVGRemoteDBLog* r) {
            ReopenIfStale(r);
            // Has to follow ReopenIfStale, which writes its query to the same request block or
            // stream and would overwrite these values.
            if (!db_->Workspace().WriteRequest(values_)) {
                return E_FAIL;
            }
            HRESULT hr = r->UpdateRecordSet(db_->WideName().c_str(), handle_);
            if (SUCCEEDED(hr)) {
                db_->Workspace().ReadReply(values_);
            }
            return hr;
        },
        true);
}

BOOL CABRemRecordSet::Position(const std::function<HRESULT(IKVGRemoteDBLog*)>& call) {
    HRESULT hr = db_->Workspace().Remote(
        [&](IKVGRemoteDBLog* r) {
            ReopenIfStale(r);
            // The callbacks read handle_ only when they run, so after a reopening they use the new
            // handle.
            HRESULT result = call(r);
            if (SUCCEEDED(result)) {
                db_->Workspace().ReadReply(values_);
            }
            return result;
        },
        false);
    return SUCCEEDED(hr) ? TRUE : FALSE;
}

BOOL CABRemRecordSet::MoveFirst() {
    return Position([&](IKVGRemoteDBLog* r) { return r->MoveFirst(db_->WideName().c_str(), handle_); });
}

BOOL CABRemRecordSet::Move(int32_t rows) {
    return Position([&](IKVGRemoteDBLog* r) { return r->Move(db_->WideName().c_str(), handle_, rows); });
}

BOOL CABRemRecordSet::Close() {
    if (!opened_) {
        return TRUE;
    }
    // Cleared before the remote call, so a second Close, such as the one from the destructor,
    // sends nothing even if this one fails.
    opened_ = false;
    // A record set of an earlier connection, or of one released since, has nothing to close.
    if (generation_ != db_->Workspace().Generation() || !db_->Workspace().Connected()) {
        return TRUE;
    }
    HRESULT hr = db_->Workspace().Remote(
        [&](IKVGRemoteDBLog* r) { return r->CloseRecordSet(db_->WideName().c_str(), handle_); }, false);
    return SUCCEEDED(hr) ? TRUE : FALSE;
}

} // namespace logserver

/*
 * Turns queued items into database rows, and converts the items to and from a byte form. A log
 * item's Do picks a database through ConnectionDatabase, gets the component's id from the CachedRS
 * kept on the connection, fills a new row, applies the item's key and adds the row. Transaction
 * items act on the connection that the trace items of the same owner use, and quarantine items
 * copy a record out of an extent file. Store writes a kind byte and then the fields; LoadQObject
 * reads them in the same order, so the two must change together.
 */
#include "logserver/queue_objects.h"

#include "logcommon/properties.h"
#include "plutf/utf.h"

#include <cmath>

namespace logserver {

using logcommon::CAbstractDatabase;
using logcommon::CAbstractQuery;
using logcommon::Variant;

namespace {

// A VT_DATE counts days, so a step of 10 ms is 10 / 86400000 of a day.
constexpr double kMsPerDay = 86400000.0;

// Tags the double as VT_DATE, so that it is taken as a point in time and not as a plain number.
VARIANT Date(double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DATE;
    v.date = value;
    return v;
}

} // namespace

// Spreads out records that carry the same second, so that their times keep the order of arrival.
// Three records stamped 12:00:05.000 in a row leave as 5.000, 5.010 and 5.020. The step grows by
// 10 ms and wraps from 990 back to 0, and a record with another second starts again at no step.
double ClientTimeStepper::Adjust(double time) {
    const auto secondOf = [](double date) {
        // Rounded to whole milliseconds first: a day fraction is rarely exact in binary, and 5.000
        // s held as 4.9999999 would otherwise count as second 4.
        const double ms = std::round(date * kMsPerDay);
        return static_cast<int>(std::fmod(std::floor(ms / 1000.0), 60.0));
    };
    if (secondOf(time) == lastSecond_) {
        counter_ = (counter_ + 10) % 1000;
        time += counter_ / kMsPerDay;
    } else {
        counter_ = 0;
    }
    // Taken from the adjusted time, not the given one: a step can carry 5.995 s over to 6.005 s,
    // and the next record is then compared with second 6.
    lastSecond_ = secondOf(time);
    return time;
}

CachedRS::~CachedRS() {
    CloseRecordSet();
}

// The record set is owned here. Clearing the pointer makes a second call harmless and tells
// ComponentId to open a new set.
void CachedRS::CloseRecordSet() {
    if (recordSet_) {
        recordSet_->Close();
        delete recordSet_;
        recordSet_ = nullptr;
    }
}

// Makes the next ComponentId look the component up again and reopen the record set, even if
// database, name and version are unchanged.
void CachedRS::ForgetDatabase() {
    resolved_ = false;
    CloseRecordSet();
}

// Finds the cache that the connection holds for this user, or creates it and hands it to the
// connection. The query text and database given here count only at creation; a later change of
// database is noticed by ComponentId, which is why callers pass the database there too.
CachedRS& CachedRS::Of(DBConnectMan& connection, const std::string& user, const std::string& queryText,
                       CAbstractDatabase* database) {
    // The cast gives null both for no object and for an object of another type, and in either case
    // a new cache is set.
    auto* cache = dynamic_cast<CachedRS*>(connection.GetUserObject(user));
    if (!cache) {
        cache = new CachedRS(queryText, database);
        connection.SetUserObject(cache, user);
    }
    return *cache;
}

// Returns the id of the component's row, adding the row if there is none. Only the last name and
// version are remembered, so a run of records from one component costs one lookup, while records
// alternating between two components cost one each.
int32_t CachedRS::ComponentId(CAbstractDatabase& database, const std::string& componentQuery,
                              const std::string& name, const std::string& version) {
    if (!(resolved_ && database_ == &database && componentName_ == name && componentVersion_ == version)) {
        std::unique_ptr<CAbstractQuery> query(database.CreateQuery(componentQuery));
        query->Parameters().SetString("Name", name.c_str());
        query->Parameters().SetString("Version", version.c_str());
        int32_t id = -1;
        // A failed lookup is taken to mean that the component is new: its row is added, and the id
        // comes from the added row.
        if (!query->LookupValue("Component", id)) {
            query->Fields().SetString("ComponentName", name.c_str());
            query->Fields().SetString("ComponentVersion", version.c_str());
            id = query->AddRecordGetValue("Component");
        }
        componentId_ = id;
        componentName_ = name;
        componentVersion_ = version;
        resolved_ = true;
        // The open record set belongs to the previous database, so it must be closed before the
        // cache points to the new one.
        if (database_ != &database) {
            CloseRecordSet();
            database_ = &database;
        }
    }
    // Opened once and then kept, so later records skip this. If opening fails the pointer stays
    // null and the next call tries again; the component id is returned all the same.
    if (!recordSet_) {
        std::unique_ptr<CAbstractQuery> query(database.CreateQuery(queryText_));
        recordSet_ = query->OpenRecordSet();
        if (recordSet_) {
            recordSet_->Requery();
            recordSet_->MoveFirst();
        }
    }
    return componentId_;
}

CAbstractDatabase* ConnectionDatabase(DBManager& manager, const std::string& logDatabase,
                                      const std::string& user, uint32_t owner) {
    // The user is shared by all clients of the owner key: a record that names no database goes to
    // the default one, not to whichever database the user's last record named.
    return logDatabase.empty() ? manager.GetDefaultDatabase(user, owner)
                               : manager.GetDatabase(logDatabase, user, owner);
}

// Steps the client time while the item is first built. LoadQObject uses the constructor without a
// stepper, because the stored time has already been stepped.
CQueueExchangeLog::CQueueExchangeLog(ExchangeLine line, ClientTimeStepper& stepper) : line_(std::move(line)) {
    line_.clientTime = stepper.Adjust(line_.clientTime);
}

HRESULT CQueueExchangeLog::Do(DBManager& manager) {
    static const std::string kUser = "ExchangeLog";
    CAbstractDatabase* db = ConnectionDatabase(manager, line_.logDatabase, kUser, 0);
    if (!db) {
        return E_UNEXPECTED;
    }
    // The database is resolved before the connection is asked for its cache, since the cache is
    // created with that database. Exchange records use owner 0 throughout.
    CachedRS& cache = CachedRS::Of(manager.GetConnection(0), kUser, "SELECT * FROM [ExchangeLog Query]", db);
    const int32_t component = cache.ComponentId(*db, "SELECT * FROM [Components Query]", line_.componentName,
                                                line_.componentVersion);
    std::unique_ptr<CAbstractQuery> row(db->CreateQuery(cache.QueryText()));
    auto& fields = row->Fields();
    fields.SetValue("ClientDateTime", Date(line_.clientTime));
    fields.SetValue("Component", Variant(component).Get());
    // An empty description is left out of the row instead of being written as an empty string.
    if (!line_.description.empty()) {
        fields.SetString("Description", line_.description.c_str());
    }
    fields.SetValue("Level", Variant(line_.level).Get());
    fields.SetString("Machine", line_.machine.c_str());
    fields.SetValue("ServerDateTime", Date(line_.serverTime));
    fields.SetString("Title", line_.title.c_str());
    // Exchange rows carry type 1 and trace rows type 2.
    fields.SetValue("Type", Variant(1).Get());
    ApplyKey(*row);
    return row->AddRecord();
}

CQueueMTraceLog::CQueueMTraceLog(TraceLine line, uint32_t owner, ClientTimeStepper& stepper)
    : line_(std::move(line)), owner_(owner) {
    line_.clientTime = stepper.Adjust(line_.clientTime);
}

// Follows the steps of the exchange record, but on the connection of the item's owner and with
// source position, thread and transaction added.
HRESULT CQueueMTraceLog::Do(DBManager& manager) {
    static const std::string kUser = "MTraceLog";
    CAbstractDatabase* db = ConnectionDatabase(manager, line_.logDatabase, kUser, owner_);
    if (!db) {
        return E_UNEXPECTED;
    }
    DBConnectMan& connection = manager.GetConnection(owner_);
    CachedRS& cache = CachedRS::Of(connection, kUser, "DebugTrace Query", db);
    const int32_t component =
        cache.ComponentId(*db, "Components Query", line_.componentName, line_.componentVersion);
    std::unique_ptr<CAbstractQuery> row(db->CreateQuery(cache.QueryText()));
    auto& fields = row->Fields();
    fields.SetValue("ClientDateTime", Date(line_.clientTime));
    fields.SetString("Machine", line_.machine.c_str());
    fields.SetValue("Component", Variant(component).Get());
    fields.SetValue("Type", Variant(2).Get());
    // The transaction is looked up by thread on the owner's connection, so records of two threads
    // of one client can carry different transaction ids.
    const uint32_t transaction = connection.GetTransactionId(static_cast<uint32_t>(line_.threadId));
    fields.SetValue("TransactionID", Variant(static_cast<int32_t>(transaction)).Get());
    fields.SetValue("ThreadID", Variant(line_.threadId).Get());
    fields.SetString("FileName", line_.fileName.c_str());
    fields.SetValue("LineNo", Variant(line_.lineNo).Get());
    fields.SetString("Function", line_.function.c_str());
    fields.SetString("TraceText", line_.text.c_str());
    ApplyKey(*row);
    return row->AddRecord();
}

// Uses the same user name and owner as CQueueMTraceLog, so that the transaction covers the rows
// which that class adds.
HRESULT CQueueTransactionAction::Do(DBManager& manager) {
    static const std::string kUser = "MTraceLog";
    // Handled before a database is asked for, because dropping a connection needs none and should
    // not open one first.
    if (action_ == Release) {
        manager.RemoveConnection(owner_);
        return S_OK;
    }
    if (!ConnectionDatabase(manager, logDatabase_, kUser, owner_)) {
        return E_UNEXPECTED;
    }
    DBConnectMan& connection = manager.GetConnection(owner_);
    switch (action_) {
    case Begin:
        return connection.BeginTransaction(kUser, key_);
    case End:
        return connection.EndTransaction(kUser, key_);
    case Keep:
        return connection.KeepTransaction(kUser, key_);
    default:
        return E_UNEXPECTED;
    }
}

// Copies one quarantined record from its extent file into a row, and marks it consumed only after
// the row is in. A failure before that leaves the extent as it was, so the record can still be
// read later.
HRESULT QuarantineVirus::Do(DBManager& manager) {
    CAbstractDatabase* db = ConnectionDatabase(manager, logDatabase_, "QuarantineDB", 0);
    if (!db) {
        return E_UNEXPECTED;
    }
    ExtentHead head;
    if (!store_.IsExtentFile(file_) || !store_.Read(file_, offset_, head)) {
        return E_FAIL;
    }
    std::unique_ptr<CAbstractQuery> row(db->CreateQuery("SELECT * FROM [viruses]"));
    auto& fields = row->Fields();
    // Empty values are left out unless the caller asks for the field in any case, as is done for
    // QNumber.
    const auto text = [&](const char* name, std::u16string value, bool always) {
        if (always || !value.empty()) {
            fields.SetString(name, plutf::Utf8FromUtf16(value).c_str());
        }
    };
    std::u16string owner = head.strings[5];
    // Cut while still UTF-16, so the limit counts 16-bit units and not the bytes of the UTF-8
    // text.
    if (owner.size() > kOwnerChars) {
        owner.resize(kOwnerChars);
    }
    text("FileName", head.strings[2], false);
    // Going through int16_t keeps the sign: a low word of 0xFFFF is stored as -1, not as 65535.
    fields.SetValue("Action", Variant(static_cast<int32_t>(static_cast<int16_t>(head.action))).Get());
    text("QNumber", head.strings[0], true);
    text("VirusName", head.strings[1], false);
    text("Location", head.strings[3], false);
    text("Sender", head.strings[4], false);
    text("Owner", owner, false);
    // The content is named by file, position and length instead of being read into a string here.
    // With the record at 4096 and a head of 200 bytes, the data starts at 4296.
    fields.Add(logcommon::CGeneralProperty(
        logcommon::CDataProperty("Virus", file_, offset_ + head.headBytes, head.dataLength)));
    ApplyKey(*row);
    const HRESULT hr = row->AddRecord();
    // Compared with S_OK and not tested with FAILED, so other success codes also leave the record
    // unconsumed.
    if (hr != S_OK) {
        return hr;
    }
    // The head is read again before marking, and the sweep runs only if both steps worked. Their
    // failure does not change the result, because the row has been added by then.
    if (store_.Read(file_, offset_, head) && store_.MarkConsumed(file_, offset_, head.RecordBytes()) &&
        sweep_) {
        sweep_(file_);
    }
    return hr;
}

namespace {

// These numbers are the first byte of a stored item. Changing or reusing one would make bytes
// stored earlier load as another type.
enum Kind : uint8_t { kExchange = 1, kTrace = 2, kTransaction = 3, kQuarantine = 4 };

} // namespace

// The texts go out in exactly the order in which LoadQObject reads them; nothing in the bytes
// names a field, so swapped texts would load without an error.
void CQueueExchangeLog::Store(logcommon::ArchiveWriter& out) const {
    out.PutByte(kExchange);
    for (const std::string* text : {&line_.logDatabase, &line_.description, &line_.title, &line_.machine,
                                    &line_.componentName, &line_.componentVersion}) {
        out.PutText(*text);
    }
    out.PutLong(line_.level);
    out.PutDouble(line_.serverTime);
    out.PutDouble(line_.clientTime);
}

// Stores the owner as well, so that a reloaded record goes to the same client's connection.
void CQueueMTraceLog::Store(logcommon::ArchiveWriter& out) const {
    out.PutByte(kTrace);
    for (const std::string* text : {&line_.logDatabase, &line_.text, &line_.function, &line_.fileName,
                                    &line_.machine, &line_.componentName, &line_.componentVersion}) {
        out.PutText(*text);
    }
    out.PutLong(line_.lineNo);
    out.PutLong(line_.threadId);
    out.PutDouble(line_.clientTime);
    out.PutDword(owner_);
}

void CQueueTransactionAction::Store(logcommon::ArchiveWriter& out) const {
    out.PutByte(kTransaction);
    out.PutDword(key_);
    out.PutText(logDatabase_);
    out.PutLong(action_);
    out.PutDword(owner_);
}

// Stores where the record lies, not its content, so the extent file must still exist when the item
// is run. The store and the sweep list are passed in again at loading.
void QuarantineVirus::Store(logcommon::ArchiveWriter& out) const {
    out.PutByte(kQuarantine);
    out.PutText(file_);
    out.PutDword(offset_);
    out.PutText(logDatabase_);
}

// Rebuilds an item from its stored bytes, or returns null for an unknown kind, for bytes that run
// out and for bytes left over.
std::unique_ptr<QObject> LoadQObject(logcommon::ArchiveReader& in, ExtentStore& store,
                                     QuarantineVirus::SweepList sweep) {
    std::unique_ptr<QObject> object;
    switch (in.GetByte()) {
    case kExchange: {
        ExchangeLine line;
        for (std::string* text : {&line.logDatabase, &line.description, &line.title, &line.machine,
                                  &line.componentName, &line.componentVersion}) {
            *text = in.GetText();
        }
        line.level = in.GetLong();
        line.serverTime = in.GetDouble();
        line.clientTime = in.GetDouble();
        object = std::make_unique<CQueueExchangeLog>(std::move(line));
        break;
    }
    case kTrace: {
        TraceLine line;
        for (std::string* text : {&line.logDatabase, &line.text, &line.function, &line.fileName,
                                  &line.machine, &line.componentName, &line.componentVersion}) {
            *text = in.GetText();
        }
        line.lineNo = in.GetLong();
        line.threadId = in.GetLong();
        line.clientTime = in.GetDouble();
        const uint32_t owner = in.GetDword();
        object = std::make_unique<CQueueMTraceLog>(std::move(line), owner);
        break;
    }
    case kTransaction: {
        // Each field is read into a local first, because C++ does not fix the order in which call
        // arguments are evaluated and the reads must follow the stored order.
        const uint32_t key = in.GetDword();
        std::string db = in.GetText();
        const int32_t action = in.GetLong();
        const uint32_t owner = in.GetDword();
        object = std::make_unique<CQueueTransactionAction>(key, std::move(db), action, owner);
        break;
    }
    case kQuarantine: {
        std::string file = in.GetText();
        const uint32_t offset = in.GetDword();
        std::string db = in.GetText();
        object = std::make_unique<QuarantineVirus>(store, std::move(file), offset, std::move(db),
                                                   std::move(sweep));
        break;
    }
    default:
        return nullptr;
    }
    // One check at the end covers all reads above; an item built from a short read is dropped
    // here.
    if (!in.Ok() || in.Remaining() != 0) {
        return nullptr;
    }
    return object;
}

// Tells a lost writer process from an error about the row itself. After a failed call, unlike an
// unavailable server, the add may already have been carried out.
bool IsWriterGone(HRESULT hr) {
    return hr == RPC_S_SERVER_UNAVAILABLE_HR || hr == RPC_S_CALL_FAILED_HR;
}

} // namespace logserver

/*
 * Turns COM calls into items for the application's queue: CKVGLogging takes exchange lines, trace
 * lines and transaction steps, QTine takes quarantined items. Both lock the application and join
 * its client list while they live, and both pass on the log database last accepted by
 * SetLogDatabase. The plain and keyed methods of CKVGLogging meet in Exchange, Trace and
 * Transaction, where the trace level and filter decide which traces and transaction steps are
 * queued. QTine queues the name of an extent file and an offset in it, after writing the item
 * there itself or after checking a file the caller names.
 */
#include "logserver/com_objects.h"

#include "logcommon/log_name.h"
#include "logcommon/timing.h"
#include "logcommon/trace.h"
#include "plutf/utf.h"
#include "winrt/registry.h"

#include <cstdint>

namespace logserver {

using namespace logcommon;

namespace {

// Null becomes an empty string, so the methods below can pass on string arguments without testing
// them.
std::string Narrow(const WCHAR* text) {
    return text ? plutf::Utf8FromUtf16(std::u16string_view(text)) : std::string();
}

std::u16string Wide(const WCHAR* text) {
    return text ? std::u16string(text) : std::u16string();
}

unsigned long Address(const void* object) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object));
}

uint32_t ReadTraceLevel() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTraceLevelKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return 0;
    }
    DWORD value = 0, size = sizeof value, type = 0;
    const LSTATUS rc =
        RegQueryValueExA(key, "DebugOn", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // size goes in as the 4 bytes of the buffer and comes back as the length of the value, so a
    // 2-byte value reads as 0, the same as a missing key.
    return rc == ERROR_SUCCESS && size == sizeof value ? value : 0;
}

// known is needed because last means nothing before the first read. The unsigned difference
// survives the wrap of the tick counter: last at 4294967290 and now at 10 is 16 ms.
bool Due(bool known, DWORD last, uint32_t waitMs) {
    return !known || GetTickCount() - last >= logcommon::ScaledWait(waitMs);
}

} // namespace

// The check runs on the localised path, yet the name is stored as it came. A null or empty path
// skips the check and clears the database.
void SetObjectDatabase(const LqhostApp& app, const WCHAR* path, std::string& database) {
    std::string name = Narrow(path);
    if (!name.empty() && !IsAcceptableLogName(app.LocalisePath(name))) {
        LOG_TRACE("Refused the log database %s; the object keeps %s", name.c_str(), database.c_str());
        return;
    }
    database = std::move(name);
}

// The logging object.

CKVGLogging::CKVGLogging(LqhostApp& app) : app_(app), owner_(app.NextOwner()) {
    // The destructor undoes these two in reverse, so the object is on the client list only while
    // it holds its lock on the application.
    app_.LockApp();
    app_.AddClient(this);
}

CKVGLogging::~CKVGLogging() {
    app_.RemoveClient(this);
    app_.UnlockApp();
}

// Each interface is a separate base with its own pointer value, so the casts matter. IUnknown is
// answered through IKVGDataLog every time, since COM compares IUnknown pointers to tell whether
// two interfaces belong to one object.
HRESULT CKVGLogging::QueryInterface(REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IKVGDataLog) {
        *object = static_cast<IKVGDataLog*>(this);
    } else if (iid == IID_IKVGDataLogKeyed) {
        *object = static_cast<IKVGDataLogKeyed*>(this);
    } else if (iid == IID_IKVGLogControl) {
        *object = static_cast<IKVGLogControl*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CKVGLogging::Release() {
    // Kept in a local because count_ is gone after delete this.
    const ULONG left = --count_;
    if (left == 0) {
        // After every record this object queued: the sender's connections and transactions go.
        app_.AddToQueue(std::make_unique<CQueueTransactionAction>(0, database_,
                                                                  CQueueTransactionAction::Release, owner_));
        delete this;
    }
    return left;
}

// Refreshes the filter as well as the level, each on its own timer, so callers must ask for the
// level before they use filter_.
uint32_t CKVGLogging::TraceLevel() {
    if (Due(filterKnown_, filterRead_, kTraceFilterReloadMs)) {
        filter_.Load(kLogDbKey);
        filterRead_ = GetTickCount();
        filterKnown_ = true;
    }
    if (Due(levelKnown_, levelRead_, kTraceLevelReadMs)) {
        level_ = ReadTraceLevel();
        levelRead_ = GetTickCount();
        levelKnown_ = true;
    }
    return level_;
}

// Exchange lines are queued at any trace level. serverTime is taken now and not when the queue
// gets to the record, and the strings are converted here because the caller's pointers need only
// last for the call.
HRESULT CKVGLogging::Exchange(const std::optional<RecordKey>& key, DATE clientTime, const WCHAR* machine,
                              LONG level, const WCHAR* title, const WCHAR* description) {
    Touch();
    ExchangeLine line;
    line.logDatabase = database_;
    line.description = Narrow(description);
    line.title = Narrow(title);
    line.machine = Narrow(machine);
    line.level = level;
    line.serverTime = NowDate();
    line.clientTime = clientTime;
    line.componentName = component_;
    line.componentVersion = version_;
    app_.AddToQueue(std::make_unique<CQueueExchangeLog>(std::move(line), app_.ExchangeStepper()), key);
    return S_OK;
}

HRESULT CKVGLogging::Trace(const std::optional<RecordKey>& key, DATE clientTime, const WCHAR* machine,
                           LONG threadId, const WCHAR* file, LONG lineNumber, const WCHAR* function,
                           const WCHAR* text) {
    Touch();
    const std::string fileName = Narrow(file);
    // The order matters: TraceLevel loads the filter before Passes uses it. A dropped line still
    // returns S_OK, and its key does not reach the queue.
    if (TraceLevel() == 0 || !filter_.Passes(fileName, lineNumber)) {
        return S_OK;
    }
    TraceLine line;
    line.logDatabase = database_;
    line.text = Narrow(text);
    line.function = Narrow(function);
    line.fileName = fileName;
    line.machine = Narrow(machine);
    line.lineNo = lineNumber;
    line.threadId = threadId;
    line.clientTime = clientTime;
    line.componentName = component_;
    line.componentVersion = version_;
    app_.AddToQueue(std::make_unique<CQueueMTraceLog>(std::move(line), owner_, app_.TraceStepper()), key);
    return S_OK;
}

HRESULT CKVGLogging::Transaction(const std::optional<RecordKey>& key, LONG transactionKey, int32_t action) {
    Touch();
    // Transaction steps need level 2. At level 1 trace lines can be queued, while begin, end and
    // keep return S_OK without an item.
    if (TraceLevel() < 2) {
        return S_OK;
    }
    // The cast maps a negative key to one fixed unsigned key, -1 to 4294967295, so the begin, end
    // and keep of a transaction still meet.
    app_.AddToQueue(std::make_unique<CQueueTransactionAction>(static_cast<uint32_t>(transactionKey),
                                                              database_, action, owner_),
                    key);
    return S_OK;
}

HRESULT CKVGLogging::LogExchange(DATE clientTime, const WCHAR* machine, LONG level, const WCHAR* title,
                                 const WCHAR* description) {
    return Exchange(std::nullopt, clientTime, machine, level, title, description);
}

// Affects only records logged afterwards; a queued line carries the name and version it was built
// with.
HRESULT CKVGLogging::SetComponent(const WCHAR* name, const WCHAR* version) {
    Touch();
    component_ = Narrow(name);
    version_ = Narrow(version);
    return S_OK;
}

HRESULT CKVGLogging::LogTrace(DATE clientTime, const WCHAR* machine, LONG threadId, const WCHAR* file,
                              LONG line, const WCHAR* function, const WCHAR* text) {
    return Trace(std::nullopt, clientTime, machine, threadId, file, line, function, text);
}

HRESULT CKVGLogging::BeginTransaction(LONG key) {
    return Transaction(std::nullopt, key, CQueueTransactionAction::Begin);
}

HRESULT CKVGLogging::EndTransaction(LONG key) {
    return Transaction(std::nullopt, key, CQueueTransactionAction::End);
}

HRESULT CKVGLogging::KeepTransaction(LONG key) {
    return Transaction(std::nullopt, key, CQueueTransactionAction::Keep);
}

HRESULT CKVGLogging::LogExchange(ULONGLONG connection, ULONGLONG number, DATE clientTime,
                                 const WCHAR* machine, LONG level, const WCHAR* title,
                                 const WCHAR* description) {
    return Exchange(RecordKey{connection, number}, clientTime, machine, level, title, description);
}

HRESULT CKVGLogging::LogTrace(ULONGLONG connection, ULONGLONG number, DATE clientTime, const WCHAR* machine,
                              LONG threadId, const WCHAR* file, LONG line, const WCHAR* function,
                              const WCHAR* text) {
    return Trace(RecordKey{connection, number}, clientTime, machine, threadId, file, line, function, text);
}

// connection and number form the RecordKey handed to the queue; key is the transaction key and
// goes into the item itself.
HRESULT CKVGLogging::BeginTransaction(ULONGLONG connection, ULONGLONG number, LONG key) {
    return Transaction(RecordKey{connection, number}, key, CQueueTransactionAction::Begin);
}

HRESULT CKVGLogging::EndTransaction(ULONGLONG connection, ULONGLONG number, LONG key) {
    return Transaction(RecordKey{connection, number}, key, CQueueTransactionAction::End);
}

HRESULT CKVGLogging::KeepTransaction(ULONGLONG connection, ULONGLONG number, LONG key) {
    return Transaction(RecordKey{connection, number}, key, CQueueTransactionAction::Keep);
}

HRESULT CKVGLogging::SetLogDatabase(const WCHAR* path) {
    Touch();
    SetObjectDatabase(app_, path, database_);
    return S_OK;
}

void CKVGLogging::DumpInfo() const {
    LOG_TRACE("CKVGLogging - DumpInfo %lx", Address(this));
    LOG_TRACE("App Name %s", component_.c_str());
    LOG_TRACE("Database %s", database_.c_str());
    LOG_TRACE("Seconds since used %d", static_cast<int>(SecondsSinceUsed()));
    LOG_TRACE("Seconds since created %d", static_cast<int>(SecondsSinceCreated()));
}

// The quarantine object.

QTine::QTine(LqhostApp& app) : app_(app) {
    app_.LockApp();
    app_.AddClient(this);
}

QTine::~QTine() {
    app_.UnlockApp();
}

HRESULT QTine::QueryInterface(REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IKVGQuarantineVirus) {
        *object = static_cast<IKVGQuarantineVirus*>(this);
    } else if (iid == IID_IKVGQuarantineVirus2) {
        *object = static_cast<IKVGQuarantineVirus2*>(this);
    } else if (iid == IID_IKVGLogControl) {
        *object = static_cast<IKVGLogControl*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG QTine::Release() {
    const ULONG left = --count_;
    if (left == 0) {
        // Leaves the client list before the destructor starts, which then only unlocks the
        // application.
        app_.RemoveClient(this);
        delete this;
    }
    return left;
}

void QTine::Queue(const std::string& file, uint32_t offset) {
    // The callback captures the application and not this object, since the item may still be
    // queued after the last Release. The application has to outlive its queue items.
    app_.AddToQueue(
        std::make_unique<QuarantineVirus>(app_.Extents(), file, offset, database_,
                                          [app = &app_](const std::string& f) { app->AddToSweep(f); }));
}

HRESULT QTine::LogVirus(const WCHAR* quarantineNumber, const WCHAR* virusName, const WCHAR* fileName,
                        int16_t action, IUnknown* data, const WCHAR* location, const WCHAR* sender,
                        const WCHAR* owner) {
    Touch();
    LOG_TRACE("Log Virus called on old interface");
    IStream* stream = nullptr;
    const HRESULT got =
        data ? data->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)) : E_NOINTERFACE;
    if (FAILED(got) || !stream) {
        // A missing or unusable data argument is traced and answered with S_OK, as is a failed
        // write below.
        LOG_TRACE("Failed to get Stream error %x", static_cast<unsigned>(got));
        return S_OK;
    }
    LOG_TRACE("Writing data");
    STATSTG stat{};
    uint32_t length = 0;
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) {
        // The length handed on has 32 bits, so a stream of 5368709120 bytes is given as
        // 4294967295. When Stat fails, length stays 0 and the write goes ahead.
        length = stat.cbSize.QuadPart > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(stat.cbSize.QuadPart);
    }
    LARGE_INTEGER start{};
    // The caller may have left the stream at its end, where reading would yield nothing.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    const ExtentStrings strings = {Wide(quarantineNumber), Wide(virusName), Wide(fileName),
                                   Wide(location),         Wide(sender),    Wide(owner)};
    std::string file;
    uint32_t offset = 0;
    const bool written = app_.Extents().Write(
        strings, static_cast<uint16_t>(action), length,
        [stream](uint8_t* buffer, size_t size) {
            // A failed read is reported as 0 bytes, the same as the end of the stream.
            ULONG read = 0;
            if (FAILED(stream->Read(buffer, static_cast<ULONG>(size), &read))) {
                return size_t{0};
            }
            return static_cast<size_t>(read);
        },
        file, offset);
    if (written) {
        LOG_TRACE("Adding to Queue");
        Queue(file, offset);
        LOG_TRACE("All OK");
    } else {
        LOG_TRACE("The item cannot be written to an extent file");
    }
    // Gives back the reference from QueryInterface. It has to wait until Write is done, because
    // the callback reads from the stream.
    stream->Release();
    return S_OK;
}

HRESULT QTine::LogVirusByExtent(const WCHAR* extentFile, LONG offset) {
    Touch();
    LOG_TRACE("Log Virus by Extent called interface");
    const std::string file = Narrow(extentFile);
    // The server reads the file into the database and its sweep deletes it: only its own.
    if (!app_.Extents().IsExtentFile(file) || offset < 0) {
        LOG_TRACE("Refused the extent file %s", file.c_str());
        return S_OK;
    }
    // offset is at least 0 here; without the test above, -1 would turn into 4294967295.
    Queue(file, static_cast<uint32_t>(offset));
    return S_OK;
}

HRESULT QTine::SetLogDatabase(const WCHAR* path) {
    Touch();
    SetObjectDatabase(app_, path, database_);
    return S_OK;
}

void QTine::DumpInfo() const {
    LOG_TRACE("Qtine - DumpInfo %lx", Address(this));
    LOG_TRACE("Database %s", database_.c_str());
    LOG_TRACE("Seconds since used %d", static_cast<int>(SecondsSinceUsed()));
    LOG_TRACE("Seconds since created %d", static_cast<int>(SecondsSinceCreated()));
}

} // namespace logserver

// The logging client's COM calls.
#include "logging_client.h"

#include "logcommon/text.h"
#include "logcommon/timing.h"
#include "logcommon/trace.h"
#include "winrt/synchapi.h"

#include <random>

namespace pipeservice {
namespace {

// Turns each call of a connection into a COM call on one logging object, held through a plain and,
// where offered, a keyed interface. Record and transaction calls wrap both forms in lambdas and
// pass them to Record, which picks one, numbers it and repeats it after a lost server. Reconnect
// then replaces the object and replays the remembered database and component before the record
// goes out again. Calls to the object must come from the thread that built the client, and lost_,
// once set, stays set.
constexpr long kWrongThread = static_cast<long>(0x8001010Eu); // RPC_E_WRONG_THREAD

// A UTF-16 copy of an ANSI text for the length of one call.
struct Wide {
    explicit Wide(const std::string& text) : value(logcommon::WideFromUtf8(text)) {}
    // Points into value, so it is good only while this Wide lives. A temporary used as an argument
    // lasts until the call returns.
    LPCWSTR get() const { return reinterpret_cast<LPCWSTR>(value.c_str()); }
    std::u16string value;
};

uint64_t RandomId() {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
}

} // namespace

bool IsServerGone(long result) {
    return result == RPC_S_SERVER_UNAVAILABLE_HR || result == RPC_S_CALL_FAILED_HR;
}

// The result of Create is not looked at. A failure leaves log_ null, and each later call then
// answers E_NOINTERFACE without trying again.
LoggingClient::LoggingClient() : thread_(GetCurrentThreadId()), connection_(RandomId()) {
    Create();
}

LoggingClient::~LoggingClient() {
    Drop();
}

// Expects both pointers to be null, since it overwrites them without a release. Success needs only
// the plain interface; keyed_ may stay null.
HRESULT LoggingClient::Create() {
    CLSID clsid;
    // A failed lookup is reported as an unregistered class, which makes Reconnect stop at once
    // instead of waiting for its limit.
    if (FAILED(CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(logcommon::kLoggingProgId), &clsid)))
        return REGDB_E_CLASSNOTREG;
    IUnknown* unknown = nullptr;
    HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                         IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (FAILED(hr))
        return hr;
    OleRun(unknown);
    unknown->QueryInterface(logcommon::IID_IKVGDataLog, reinterpret_cast<void**>(&log_));
    unknown->QueryInterface(logcommon::IID_IKVGDataLogKeyed, reinterpret_cast<void**>(&keyed_));
    unknown->Release();
    return log_ ? S_OK : E_NOINTERFACE;
}

void LoggingClient::Drop() {
    if (keyed_)
        keyed_->Release();
    if (log_)
        log_->Release();
    keyed_ = nullptr;
    log_ = nullptr;
}

// The caller owns waitedMs and keeps it through repeated losses, so the limit covers one record as
// a whole. Only the sleeps are counted, not the time spent in Create.
LoggingClient::Reconnected LoggingClient::Reconnect(uint32_t& waitedMs) {
    const uint32_t limit = logcommon::ScaledWait(logcommon::kReconnectLimitMs);
    const uint32_t step = logcommon::ScaledWait(logcommon::kReconnectRetryMs);
    Drop();
    while (waitedMs < limit) {
        Sleep(step);
        waitedMs += step;
        HRESULT hr = Create();
        if (hr == REGDB_E_CLASSNOTREG)
            return Reconnected::Unregistered;
        if (FAILED(hr)) {
            Drop();
            continue;
        }
        // Replayed before the record, because the new object knows neither value. Only a server
        // lost again causes another turn; other failures are let through.
        long a = database_ ? SendDatabase() : S_OK;
        long b = component_ ? SendComponent() : S_OK;
        if (!IsServerGone(a) && !IsServerGone(b))
            return Reconnected::Yes;
        Drop();
    }
    return Reconnected::TimedOut;
}

long LoggingClient::Record(const KeyedCall& keyed, const PlainCall& plain) {
    if (lost_)
        return RPC_S_CALL_FAILED_HR;
    if (GetCurrentThreadId() != thread_)
        return kWrongThread; // every connection calls from the thread that made its client
    if (!log_)
        return E_NOINTERFACE;
    // Taken once, before the loop, so a repeated keyed call carries the same id and number as the
    // first. The first record gets number 1.
    const ULONGLONG number = ++number_;
    uint32_t waited = 0;
    for (;;) {
        // The pointers are read anew on each turn and handed to the lambda, since Reconnect
        // replaces the objects behind them.
        long result = keyed_ ? keyed(keyed_, connection_, number) : plain(log_);
        if (!IsServerGone(result))
            return result;
        LOG_TRACE("lqhost went away (%08lx); the record is sent again", static_cast<unsigned long>(result));
        const Reconnected outcome = Reconnect(waited);
        if (outcome == Reconnected::Unregistered)
            return E_NOINTERFACE; // records are dropped, as for a client that never had the class
        if (outcome == Reconnected::TimedOut) {
            LOG_TRACE("lqhost cannot be reached; the connection ends");
            lost_ = true;
            return result;
        }
    }
}

long LoggingClient::SendDatabase() {
    logcommon::IKVGLogControl* control = nullptr;
    long result = log_->QueryInterface(logcommon::IID_IKVGLogControl, reinterpret_cast<void**>(&control));
    // A lost server keeps its own code here, so that Reconnect can recognise it. Other failures
    // become E_NOINTERFACE.
    if (SUCCEEDED(result) && control) {
        result = control->SetLogDatabase(Wide(*database_).get());
        control->Release();
    } else if (!IsServerGone(result)) {
        result = E_NOINTERFACE;
    }
    return result;
}

long LoggingClient::SendComponent() {
    return log_->SetComponent(Wide(component_->first).get(), Wide(component_->second).get());
}

long LoggingClient::SetLogDatabase(const std::string& path) {
    // Stored before the checks and whatever the call returns. If the server is gone now, the next
    // record that notices it reconnects and sends this path.
    database_ = path;
    if (!log_ || GetCurrentThreadId() != thread_)
        return log_ ? kWrongThread : E_NOINTERFACE;
    return SendDatabase();
}

long LoggingClient::SetComponent(const std::string& name, const std::string& version) {
    component_ = std::make_pair(name, version);
    if (!log_ || GetCurrentThreadId() != thread_)
        return log_ ? kWrongThread : E_NOINTERFACE;
    return SendComponent();
}

long LoggingClient::LogExchange(double clientTime, const std::string& machine, long level,
                                const std::string& title, const std::string& description) {
    // Converted once, outside the lambdas that refer to them. They live until Record returns, so
    // they also serve the repeats.
    const Wide m(machine), t(title), d(description);
    return Record(
        [&](logcommon::IKVGDataLogKeyed* log, ULONGLONG id, ULONGLONG n) {
            return log->LogExchange(id, n, clientTime, m.get(), level, t.get(), d.get());
        },
        [&](logcommon::IKVGDataLog* log) {
            return log->LogExchange(clientTime, m.get(), level, t.get(), d.get());
        });
}

long LoggingClient::LogTrace(double clientTime, const std::string& machine, long threadId,
                             const std::string& fileName, long lineNumber, const std::string& function,
                             const std::string& text) {
    const Wide m(machine), f(fileName), fn(function), t(text);
    return Record(
        [&](logcommon::IKVGDataLogKeyed* log, ULONGLONG id, ULONGLONG n) {
            return log->LogTrace(id, n, clientTime, m.get(), threadId, f.get(), lineNumber, fn.get(),
                                 t.get());
        },
        [&](logcommon::IKVGDataLog* log) {
            return log->LogTrace(clientTime, m.get(), threadId, f.get(), lineNumber, fn.get(), t.get());
        });
}

long LoggingClient::BeginTransaction(long key) {
    return Record([&](logcommon::IKVGDataLogKeyed* log, ULONGLONG id,
                      ULONGLONG n) { return log->BeginTransaction(id, n, key); },
                  [&](logcommon::IKVGDataLog* log) { return log->BeginTransaction(key); });
}

long LoggingClient::EndTransaction(long key) {
    return Record([&](logcommon::IKVGDataLogKeyed* log, ULONGLONG id,
                      ULONGLONG n) { return log->EndTransaction(id, n, key); },
                  [&](logcommon::IKVGDataLog* log) { return log->EndTransaction(key); });
}

long LoggingClient::KeepTransaction(long key) {
    return Record([&](logcommon::IKVGDataLogKeyed* log, ULONGLONG id,
                      ULONGLONG n) { return log->KeepTransaction(id, n, key); },
                  [&](logcommon::IKVGDataLog* log) { return log->KeepTransaction(key); });
}

} // namespace pipeservice

// The logging client's COM calls.
#include "logging_client.h"

#include "logcommon/text.h"

#include <optional>

namespace pipeservice {
namespace {

constexpr long kWrongThread = static_cast<long>(0x8001010Eu); // RPC_E_WRONG_THREAD

// A UTF-16 copy of an ANSI text for the length of one call.
struct Wide {
    explicit Wide(const std::string& text) : value(logcommon::WideFromUtf8(text)) {}
    LPCWSTR get() const { return reinterpret_cast<LPCWSTR>(value.c_str()); }
    std::u16string value;
};

} // namespace

LoggingClient::LoggingClient() {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(logcommon::kLoggingProgId), &clsid)))
        return;
    IUnknown* unknown = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr,
                                CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                IID_IUnknown, reinterpret_cast<void**>(&unknown))))
        return;
    OleRun(unknown);
    unknown->QueryInterface(logcommon::IID_IKVGDataLog, reinterpret_cast<void**>(&log_));
    unknown->Release();
    thread_ = GetCurrentThreadId();
    if (log_)
        CoMarshalInterThreadInterfaceInStream(logcommon::IID_IKVGDataLog, log_, &stream_);
}

LoggingClient::~LoggingClient() {
    if (stream_) {
        IUnknown* marshalled = nullptr;
        if (SUCCEEDED(CoGetInterfaceAndReleaseStream(stream_, logcommon::IID_IKVGDataLog,
                                                     reinterpret_cast<void**>(&marshalled))) &&
            marshalled)
            marshalled->Release();
    }
    if (log_)
        log_->Release();
}

logcommon::IKVGDataLog* LoggingClient::Interface(long& result) {
    if (!log_) {
        result = E_NOINTERFACE;
        return nullptr;
    }
    // Every connection calls from the thread that made its client; the stream serves no other.
    if (GetCurrentThreadId() != thread_) {
        result = kWrongThread;
        return nullptr;
    }
    log_->AddRef();
    return log_;
}

long LoggingClient::SetLogDatabase(const std::string& path) {
    long result = S_OK;
    logcommon::IKVGDataLog* log = Interface(result);
    if (!log)
        return result;
    logcommon::IKVGLogControl* control = nullptr;
    result = log->QueryInterface(logcommon::IID_IKVGLogControl, reinterpret_cast<void**>(&control));
    if (SUCCEEDED(result) && control) {
        result = control->SetLogDatabase(Wide(path).get());
        control->Release();
    } else {
        result = E_NOINTERFACE;
    }
    log->Release();
    return result;
}

long LoggingClient::SetComponent(const std::string& name, const std::string& version) {
    long result = S_OK;
    if (auto* log = Interface(result)) {
        result = log->SetComponent(Wide(name).get(), Wide(version).get());
        log->Release();
    }
    return result;
}

long LoggingClient::LogExchange(double clientTime, const std::string& machine, long level,
                                const std::string& title, const std::string& description) {
    long result = S_OK;
    if (auto* log = Interface(result)) {
        result = log->LogExchange(clientTime, Wide(machine).get(), level, Wide(title).get(),
                                  Wide(description).get());
        log->Release();
    }
    return result;
}

long LoggingClient::LogTrace(double clientTime, const std::string& machine, long threadId,
                             const std::string& fileName, long lineNumber, const std::string& function,
                             const std::string& text) {
    long result = S_OK;
    if (auto* log = Interface(result)) {
        result = log->LogTrace(clientTime, Wide(machine).get(), threadId, Wide(fileName).get(), lineNumber,
                               Wide(function).get(), Wide(text).get());
        log->Release();
    }
    return result;
}

long LoggingClient::BeginTransaction(long key) {
    long result = S_OK;
    if (auto* log = Interface(result)) {
        result = log->BeginTransaction(key);
        log->Release();
    }
    return result;
}

long LoggingClient::EndTransaction(long key) {
    long result = S_OK;
    if (auto* log = Interface(result)) {
        result = log->EndTransaction(key);
        log->Release();
    }
    return result;
}

long LoggingClient::KeepTransaction(long key) {
    long result = S_OK;
    if (auto* log = Interface(result)) {
        result = log->KeepTransaction(key);
        log->Release();
    }
    return result;
}

} // namespace pipeservice

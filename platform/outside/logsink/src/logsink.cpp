// Records to the log pipe: one connection per process, opened at the first record and again after a
// break; a record that cannot be written is lost and its caller hears of it.
#include "logsink.h"
#include <cstdarg>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "logcommon/log_pipe_message.h"
#include "wide_format.h"
#include "winrt/kernel.h"
#include "winrt/namedpipeapi.h"
#include "winrt/stringapiset.h"

// The handle callers hold for one logger. Both texts are filled in before the logger is listed,
// and Send copies them into records under the sink's lock.
struct TraceDestination {
    std::string machine;
    std::string database;
};

namespace {

// State shared by the whole process. Every exported function that touches it takes lock first;
// OpenPipe and ClosePipe take no lock themselves and rely on the caller holding it.
struct Sink {
    std::mutex lock;
    bool context = false;
    std::string component, version;
    // In order of creation, so back() is the newest logger still alive and the one whose machine
    // and database go into records. The pointers are not owned here; DeletePipeLogger frees them.
    std::vector<TraceDestination*> loggers;
    std::string pipeName = "\\\\.\\pipe\\KVG_Trisk_LogPipe";
    HANDLE pipe = INVALID_HANDLE_VALUE;
};

Sink& TheSink() {
    static Sink* sink = new Sink; // outlives every static destructor that may still log
    return *sink;
}

// Converts to the ANSI code page in two calls, the first only asking for the size. That size
// counts the terminator: "abc" gives n = 4, and the final resize cuts the text back to 3.
std::string Ansi(LPCWSTR text) {
    if (text == nullptr || *text == 0)
        return {};
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // 0 is a failed conversion and 1 a lone terminator; both give an empty text.
    if (n <= 1)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// Days since 30 December 1899 as an OLE date, in UTC: 25569 is 1 January 1970, so 129600 seconds
// after that gives 25570.5.
double OleNow() {
    return 25569.0 + static_cast<double>(std::time(nullptr)) / 86400.0;
}

// Resetting the handle is what makes the next OpenPipe connect again; a pipe already closed is
// left alone.
void ClosePipe(Sink& sink) {
    if (sink.pipe != INVALID_HANDLE_VALUE)
        CloseHandle(sink.pipe);
    sink.pipe = INVALID_HANDLE_VALUE;
}

// Returns 0 at once when a connection is already open, since the loop then never runs. Only a busy
// pipe is tried again, up to ten times.
DWORD OpenPipe(Sink& sink) {
    for (int attempt = 0; attempt < 10 && sink.pipe == INVALID_HANDLE_VALUE; ++attempt) {
        sink.pipe = CreateFileA(sink.pipeName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (sink.pipe != INVALID_HANDLE_VALUE)
            return 0;
        DWORD error = GetLastError();
        // A free instance may go to another client between the wait and the next CreateFileA,
        // hence the loop. The error was saved before the wait, so a wait that times out is
        // reported as ERROR_PIPE_BUSY.
        if (error != ERROR_PIPE_BUSY || !WaitNamedPipeA(sink.pipeName.c_str(), 5000))
            return error;
    }
    return sink.pipe != INVALID_HANDLE_VALUE ? 0 : ERROR_PIPE_BUSY;
}

// Fills the record's header from the context and the current logger and writes it.
DWORD Send(logcommon::LogPipeMessage message) {
    Sink& sink = TheSink();
    // Held until the write is done, so that records go out one at a time and no logger is deleted
    // while its texts are being copied.
    std::lock_guard<std::mutex> hold(sink.lock);
    if (!sink.context || sink.loggers.empty())
        return ERROR_INVALID_HANDLE;
    message.version = 2;
    message.clientTime = OleNow();
    message.componentName = sink.component;
    message.componentVersion = sink.version;
    message.machine = sink.loggers.back()->machine;
    message.logName = sink.loggers.back()->database;
    std::vector<uint8_t> bytes = logcommon::EncodeLogPipeMessage(message);
    // Refused before the pipe is touched, so an oversized record does not cost the connection.
    if (bytes.size() > logcommon::kMaxLogPipeMessage)
        return ERROR_INVALID_PARAMETER;
    if (DWORD error = OpenPipe(sink); error != 0)
        return error;
    DWORD written = 0;
    // A write that took only part of the bytes counts as a failure too.
    if (!WriteFile(sink.pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        // Read before ClosePipe, because CloseHandle may change the last error.
        DWORD error = GetLastError();
        ClosePipe(sink);
        // A short write need not set an error; the fallback keeps the caller from reading 0 as
        // success.
        return error != 0 ? error : ERROR_BROKEN_PIPE;
    }
    return 0;
}

} // namespace

// The version may be null and is then empty. A second call replaces both texts and leaves the
// connection and the loggers as they are.
BOOL CreateLogContextW(LPCWSTR component, LPCWSTR version) {
    if (component == nullptr)
        return FALSE;
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> hold(sink.lock);
    sink.component = Ansi(component);
    sink.version = Ansi(version);
    sink.context = true;
    return TRUE;
}

// Loggers stay listed, so after another CreateLogContextW they serve again without being
// recreated.
void DeleteLogContext() {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> hold(sink.lock);
    // Records written so far reach the service before the connection goes.
    if (sink.pipe != INVALID_HANDLE_VALUE)
        FlushFileBuffers(sink.pipe);
    ClosePipe(sink);
    sink.context = false;
}

// The caller owns the result and gives it back through DeletePipeLogger. A null or empty machine,
// or ".", becomes "localhost".
TraceDestination* CreateAPipeLoggerW(LPCWSTR machine, LPCWSTR databasePath) {
    if (databasePath == nullptr)
        return nullptr;
    auto logger = std::make_unique<TraceDestination>();
    logger->machine = Ansi(machine);
    if (logger->machine.empty() || logger->machine == ".")
        logger->machine = "localhost";
    logger->database = Ansi(databasePath);
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> hold(sink.lock);
    sink.loggers.push_back(logger.get());
    // Released only after push_back, so the logger is still freed if the list cannot grow.
    return logger.release();
}

void DeletePipeLogger(TraceDestination* destination) {
    if (destination == nullptr)
        return;
    Sink& sink = TheSink();
    {
        std::lock_guard<std::mutex> hold(sink.lock);
        // Unlisted under the lock before the delete below, so Send cannot pick a logger that is
        // gone. The one created before it becomes current if this was the newest.
        std::erase(sink.loggers, destination);
        if (sink.pipe != INVALID_HANDLE_VALUE)
            FlushFileBuffers(sink.pipe);
    }
    delete destination;
}

DWORD LogExchW(DWORD level, LPCWSTR title, LPCWSTR description) {
    logcommon::LogPipeMessage message;
    message.recordType = logcommon::kExchangeLogRecord;
    message.level = level;
    message.title = Ansi(title);
    message.description = Ansi(description);
    return Send(std::move(message));
}

// Formats before Send takes the lock, so a slow format holds up no other thread.
DWORD MTraceNoInfoW(LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string text = logsink::FormatWide(format, args);
    va_end(args);
    logcommon::LogPipeMessage message;
    message.recordType = logcommon::kDebugTraceRecord;
    message.text = Ansi(text.c_str());
    message.threadId = GetCurrentThreadId();
    return Send(std::move(message));
}

// The old connection is closed so that the next record opens the pipe under the new name; null
// brings back the default name.
void LogSinkSetPipeName(const char* name) {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> hold(sink.lock);
    ClosePipe(sink);
    sink.pipeName = name != nullptr ? name : "\\\\.\\pipe\\KVG_Trisk_LogPipe";
}

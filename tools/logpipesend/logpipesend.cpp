// logpipesend: a log client of the log pipe.  Writes records of any version and type over N
// connections at once and tells, per connection, how many it wrote and whether its pipe broke.
//   logpipesend [--root <dir>] [--pipe <name>] [--connections N] [--records M] [--version 1|2]
//               [--type exchange|trace|transaction|<number>] [--component <name>]
//               [--component-version <v>] [--log <log name>] [--title <prefix>] [--level <n>]
//               [--description <text>] [--key <transaction key>] [--subtype <n>] [--raw <bytes>]
// Titles (exchange) and texts (trace) are "<prefix> <connection>-<record>", so every record is
// unique.  --raw sends messages of that many bytes that are no record.  Output: one line per
// connection, "connection <i> sent <n>" or "connection <i> broken after <n> (<error>)", then
// "total <n>".  Exit 0 when every record was written, 3 when a pipe broke, 1 when no connection
// could be made, 2 for bad arguments.
#include "logcommon/log_pipe_message.h"
#include "winrt/namedpipeapi.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::string pipe = "\\\\.\\pipe\\KVG_Trisk_LogPipe";
    int connections = 1;
    long records = 1;
    long raw = -1;
    logcommon::LogPipeMessage message;
    std::string prefix = "line";
};

bool Parse(int argc, char** argv, Options& o) {
    o.message.componentName = "logpipesend";
    o.message.componentVersion = "1.0";
    o.message.machine = "localhost";
    o.message.description = "logpipesend";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        std::string value = argv[++i];
        try {
            if (arg == "--root")
                WinRtSetRoot(value.c_str());
            else if (arg == "--pipe")
                o.pipe = value;
            else if (arg == "--connections")
                o.connections = std::stoi(value);
            else if (arg == "--records")
                o.records = std::stol(value);
            else if (arg == "--version")
                o.message.version = static_cast<uint32_t>(std::stoul(value));
            else if (arg == "--type") {
                static const std::map<std::string, uint32_t> types = {
                    {"exchange", logcommon::kExchangeLogRecord},
                    {"trace", logcommon::kDebugTraceRecord},
                    {"transaction", logcommon::kTransactionRecord}};
                auto it = types.find(value);
                o.message.recordType =
                    it != types.end() ? it->second : static_cast<uint32_t>(std::stoul(value));
            } else if (arg == "--component")
                o.message.componentName = value;
            else if (arg == "--component-version")
                o.message.componentVersion = value;
            else if (arg == "--log")
                o.message.logName = value;
            else if (arg == "--title")
                o.prefix = value;
            else if (arg == "--level")
                o.message.level = static_cast<uint32_t>(std::stoul(value));
            else if (arg == "--description")
                o.message.description = value;
            else if (arg == "--key")
                o.message.transactionKey = static_cast<uint32_t>(std::stoul(value));
            else if (arg == "--subtype")
                o.message.subtype = static_cast<uint32_t>(std::stoul(value));
            else if (arg == "--raw")
                o.raw = std::stol(value);
            else
                return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    if (o.message.version == 2 && !o.message.logName)
        o.message.logName = "";
    return o.connections > 0 && o.records >= 0;
}

// Today's date as an OLE date (days since 1899-12-30).
double OleNow() {
    return 25569.0 + static_cast<double>(std::time(nullptr)) / 86400.0;
}

std::vector<uint8_t> Record(const Options& o, int connection, long index) {
    if (o.raw >= 0)
        return std::vector<uint8_t>(static_cast<size_t>(o.raw), 'r');
    logcommon::LogPipeMessage m = o.message;
    m.clientTime = OleNow();
    std::string unique = o.prefix + " " + std::to_string(connection) + "-" + std::to_string(index);
    m.title = unique;
    m.text = unique;
    m.fileName = "logpipesend.cpp";
    m.function = "main";
    m.lineNumber = static_cast<uint32_t>(index);
    m.threadId = static_cast<uint32_t>(connection);
    return logcommon::EncodeLogPipeMessage(m);
}

struct Result {
    long sent = 0;
    DWORD error = 0;
    bool connected = false;
};

Result Send(const Options& o, int connection) {
    Result r;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = CreateFileA(o.pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE &&
            (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeA(o.pipe.c_str(), 20000)))
            break;
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        r.error = GetLastError();
        return r;
    }
    r.connected = true;
    for (long i = 0; i < o.records; ++i) {
        std::vector<uint8_t> record = Record(o, connection, i);
        DWORD written = 0;
        if (!WriteFile(pipe, record.data(), static_cast<DWORD>(record.size()), &written, nullptr)) {
            r.error = GetLastError();
            break;
        }
        ++r.sent;
    }
    // The service reads until the client goes: the end of the connection is the end of its records.
    // Before letting go, wait until it has read them all: records still in the pipe when the
    // service ends are lost, and the client must hear of it.
    if (r.error == 0 && !FlushFileBuffers(pipe))
        r.error = GetLastError();
    CloseHandle(pipe);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::cerr << "usage: logpipesend [--root <dir>] [--pipe <name>] [--connections N] [--records M] "
                     "[--version 1|2] [--type exchange|trace|transaction|<n>] [--component <name>] "
                     "[--component-version <v>] [--log <name>] [--title <prefix>] [--level <n>] "
                     "[--description <text>] [--key <n>] [--subtype <n>] [--raw <bytes>]\n";
        return 2;
    }
    std::vector<Result> results(static_cast<size_t>(options.connections));
    std::vector<std::thread> threads;
    for (int i = 0; i < options.connections; ++i)
        threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = Send(options, i); });
    for (auto& t : threads)
        t.join();
    long total = 0;
    bool broken = false, none = true;
    for (size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        total += r.sent;
        none = none && !r.connected;
        if (!r.connected)
            std::cout << "connection " << i << " failed (" << r.error << ")\n";
        else if (r.error)
            std::cout << "connection " << i << " broken after " << r.sent << " (" << r.error << ")\n";
        else
            std::cout << "connection " << i << " sent " << r.sent << "\n";
        broken = broken || r.error != 0;
    }
    std::cout << "total " << total << std::endl;
    return none ? 1 : broken ? 3 : 0;
}

/*
 * Writes formatted trace lines to a log file of this process while a registry value switches
 * tracing on. WriteTrace first asks IsTraceOn, which answers from a cached value until an interval
 * has passed and then reads the registry again. The first line let through settles the file name,
 * and TraceFile opens that file when it has something to write. Switch, time of last read and file
 * sit in one TraceModule shared by the threads.
 */
#include "logcommon/trace.h"

#include "logcommon/timing.h"
#include "winrt/kernel.h"
#include "winrt/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>

namespace logcommon {

// Starts at the last digit of the time and takes the first free name. Seconds ending in 7 try 7,
// 8, 9, 0 and on to 6; if all ten exist, the last one tried is returned and Write truncates it.
std::string TraceFilePath(const std::string& root, const std::string& program, std::time_t seconds,
                          const std::function<bool(const std::string&)>& exists) {
    if (program.empty()) {
        return root + "/default.log";
    }
    std::string path;
    int digit = static_cast<int>(seconds % 10);
    for (int i = 0; i < 10; ++i, digit = (digit + 1) % 10) {
        path = root + "/" + program + std::to_string(digit) + ".log";
        if (!exists(path)) {
            break;
        }
    }
    return path;
}

std::string TraceLine(const char* file, int line, const std::string& text) {
    std::string out = "\"" + std::string(file ? file : "") + "\", " + std::to_string(line) + ",";
    // Prefix and text together are cut to this length, which leaves space for the CR LF added
    // below.
    const size_t room = kTraceLineChars - 3;
    if (out.size() > room) {
        out.resize(room);
    }
    out += text.substr(0, room - out.size());
    // A newline anywhere in the line, not only at its end, suppresses the added line end.
    if (out.find('\n') == std::string::npos) {
        out += "\r\n";
    }
    return out;
}

TraceFile::~TraceFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void TraceFile::Write(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    // Opened under the lock, so threads share one descriptor; after a failed open the next line
    // tries again.
    if (fd_ < 0) {
        fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            return;
        }
    }
    ssize_t written = write(fd_, line.data(), line.size());
    (void)written; // a trace line that cannot be written is dropped
}

namespace {

std::string ProgramName() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return {};
    }
    // readlink adds no terminator, so the length comes from n.
    std::string path(buffer, static_cast<size_t>(n));
    return path.substr(path.find_last_of('/') + 1);
}

// The switch of this process, and its trace file once a line is written.
struct TraceModule {
    std::atomic<uint32_t> on{0};
    // Old enough that the first check reads the registry, and halved so that subtracting it from
    // the clock cannot overflow.
    std::atomic<int64_t> lastReadMs{INT64_MIN / 2};
    std::once_flag fileMade;
    std::unique_ptr<TraceFile> file;

    static TraceModule& Get() {
        static TraceModule* module = new TraceModule; // lives to the end of the process
        return *module;
    }
};

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

uint32_t IsTraceOn() {
    TraceModule& m = TraceModule::Get();
    int64_t now = NowMs();
    if (now - m.lastReadMs.load() < static_cast<int64_t>(ScaledWait(kTraceSwitchReadMs))) {
        return m.on.load();
    }
    // Stored before the read, so that threads arriving meanwhile use the cached switch.
    m.lastReadMs.store(now);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB", 0,
                      KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD value = 0;
        DWORD size = sizeof value;
        DWORD type = 0;
        if (RegQueryValueExA(key, "DebugOn", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD) {
            m.on.store(value);
        }
        RegCloseKey(key);
    }
    // If the key or value cannot be read, the last known switch stays in force.
    return m.on.load();
}

int WriteTrace(const char* file, int line, const char* format, ...) {
    if (IsTraceOn() == 0) {
        return 0;
    }
    char text[kTraceLineChars];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    TraceModule& m = TraceModule::Get();
    std::call_once(m.fileMade, [&] {
        struct stat st;
        m.file = std::make_unique<TraceFile>(
            TraceFilePath(WinRtGetRoot(), ProgramName(), std::time(nullptr),
                          [&](const std::string& p) { return stat(p.c_str(), &st) == 0; }));
    });
    m.file->Write(TraceLine(file, line, text));
    return 0;
}

} // namespace logcommon

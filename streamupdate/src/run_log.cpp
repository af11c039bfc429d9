// Run log and event records.  Nothing is cached: every line reads Config\log anew, every event
// EventLogLevel, so administrators may change either during a run.
#include "run_log.h"

#include <atomic>
#include <cstdio>
#include <iostream>

#include "state_store.h"
#include "winrt/eventlog.h"

namespace flowupd {

namespace {
// Passes run lines to standard output and the configured file, and events to the system event log.
// Verbosity filters standard output only: the file gets its line even at 0, while events depend on
// their mask. A target that cannot be opened is skipped without telling the caller.
std::atomic<int> g_verbosity{0};
}

void SetVerbosity(int verbosity) {
    g_verbosity = verbosity;
}

int Verbosity() {
    return g_verbosity;
}

void WriteRunLog(const std::string& line) {
    if (Verbosity() != 0) {
        std::cout << line << '\n';
        std::cout.flush();
    }
    std::string path;
    if (!ReadStateString(kConfigSubkey, "log", path) || path.empty())
        return;
    // Opened and closed for every line, so each line is handed to the system before the call
    // returns.
    if (FILE* file = std::fopen(path.c_str(), "ab")) {
        std::string stored = line + "\r\n";
        std::fwrite(stored.data(), 1, stored.size(), file);
        std::fclose(file);
    }
}

void ReportEvent(const std::string& application, EventType type, uint32_t id, const std::string& text2,
                 const std::string& text3, const std::string& text4) {
    // 3 is error 1 plus warning 2; information is 4, and 3 & 4 is 0, so it is written only if
    // EventLogLevel has that bit.
    uint32_t mask = 3;
    ReadStateDword(kConfigSubkey, "EventLogLevel", mask);
    if (!(mask & type))
        return;
    HANDLE source = RegisterEventSourceA(nullptr, "Talvex Streaming Updates");
    if (!source)
        return;
    const char* texts[4] = {application.c_str(), text2.c_str(), text3.c_str(), text4.c_str()};
    ReportEventA(source, type, 2, id, nullptr, 4, 0, texts, nullptr);
    DeregisterEventSource(source);
}

} // namespace flowupd

// The run log (standard output at verbosity 1 and above, and the file the state value Config\log
// names) and the event-log records of the source "Talvex Streaming Updates".
#pragma once
#include <cstdint>
#include <string>

namespace flowupd {

enum EventType : uint16_t { kEventError = 1, kEventWarning = 2, kEventInformation = 4 };

// Process-wide, set at the start of every run.
void SetVerbosity(int verbosity);
int Verbosity();
inline bool Detail() {
    return Verbosity() > 1;
}

// One line; the line feed is added.
void WriteRunLog(const std::string& line);
// The application name is the first of the four texts; the mask EventLogLevel (3 when missing)
// decides whether the record is written.
void ReportEvent(const std::string& application, EventType type, uint32_t id, const std::string& text2 = {},
                 const std::string& text3 = {}, const std::string& text4 = {});

} // namespace flowupd

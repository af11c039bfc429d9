// The remote installation worker without the service around it: the commands from the
// installation key run one after the other, and Status and Info tell how far they came.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace txinst {

// What running one command gave.
struct RunResult {
    bool created = false;
    uint32_t error = 0;           // when not created: the system's error code
    std::optional<uint32_t> exit; // when created: its exit code, if it could be read
};

class WorkerServices {
  public:
    virtual ~WorkerServices() = default;
    virtual void WriteStatus(const std::string& status, const std::string& info) = 0;
    // Execute or Execute2; empty when the value is missing.
    virtual std::optional<std::string> ReadCommand(const char* name) = 0;
    // Why the commands may not run (the key's store can be written by others), empty when they may.
    virtual std::string CommandsRefused() = 0;
    virtual RunResult Run(const std::string& commandLine) = 0;
    virtual void Sleep(unsigned milliseconds) = 0;
    // Between Status Running and reading the commands: the service reports running.
    virtual void ReportRunning() {}
};

// "Error <step>: <the system's text for code>", or "." in place of ": <text>" when the system has
// none; cut at 255 characters.
std::string ErrorText(const std::string& step, uint32_t code);

// Status Running, then the two commands when both are there.
void RunCommands(WorkerServices& services);

} // namespace txinst

// The export and import wizard's run without widgets: which pages a run includes, the worker's calls
// into the settings library with their status texts, and the stop a user asks for, which waits for
// the running library call to end so that no settings file or database is left half written.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace eiwizard {

// The choices of one run.
struct EISettings {
    bool exportChosen = false, importChosen = false;
    std::string exportServer, exportFile, exportTarget;
    bool exportServerDocsOnly = false;
    std::string importServer, importFile, importTarget;
    bool importServerDocsOnly = false, importAllServers = false;
    std::string logFile;
    bool debugLogging = false;
};

// Page template ids.
enum Page : unsigned {
    kChoosePage = 141,
    kExportPage = 142,
    kImportPage = 143,
    kLogPage = 144,
    kReadyPage = 145,
    kFinishPage = 146,
    kRunPage = 147
};
bool IsPageIncluded(unsigned page, const EISettings* settings);

// The wizard's own text for a library status, used when the library has none.
unsigned StatusTextId(int32_t status);

enum RunState : int {
    kRunStarted = 0,
    kRunReleased = 1,
    kRunRunning = 2,
    kRunDone = 3,
    kRunFailed = 4,
    kRunNotStarted = 5,
    kRunStopped = 6
};

// The library's three exports.
struct ExpImpCalls {
    std::function<int(const EISettings&)> exportSettings;
    std::function<int(const EISettings&)> importSettings;
    std::function<int(char* buffer, int size)> getErrorStr;
};

// What the worker asks of the page; every call may come from the worker thread.
struct RunPorts {
    std::function<std::string(unsigned id)> text;
    std::function<void(const std::string& status)> setStatus;
    // Question 43 (import after a failed export), answered on the page's thread; true for Yes.
    std::function<bool()> askImportAfterFailedExport;
};

class ExportImportRun {
  public:
    std::atomic<int> state{kRunStarted};

    // The worker stops before its next library call; a running call is never cut.
    void RequestStop() { stop_ = true; }
    bool StopRequested() const { return stop_; }

    // Steps after the library is loaded: the export, the import, their texts; the final state.
    int Work(const ExpImpCalls& lib, const EISettings* settings, RunPorts& ports);

  private:
    std::string ErrorText(const ExpImpCalls& lib, int status, RunPorts& ports) const;
    // True when a stop came before this call: the run ends stopped.
    bool StopBeforeCall(RunPorts& ports, const std::string& exportError);

    std::atomic<bool> stop_{false};
};

// Question 24 after five minutes, again five minutes after each No.
class StopQuestionClock {
  public:
    static constexpr int64_t kPeriodMs = 300000;
    explicit StopQuestionClock(int64_t startMs) : startMs_(startMs) {}
    bool Due(int64_t nowMs) const { return nowMs - startMs_ >= kPeriodMs; }
    void Restart(int64_t nowMs) { startMs_ = nowMs; }

  private:
    int64_t startMs_;
};

} // namespace eiwizard

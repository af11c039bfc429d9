// winscm's services: their registry entries and the programs that run them, each with its control
// channel and a thread that reads what its dispatcher reports.
#pragma once
#include "service_wire.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace winscm {

using winrt::services::Fields;

class ServiceManager {
  public:
    // startTimeoutMs: how long a started program may take to connect its dispatcher;
    // controlTimeoutMs: how long a handler may take.
    ServiceManager(DWORD startTimeoutMs, DWORD controlTimeoutMs);
    ~ServiceManager();

    // One request of a client: the reply's fields (the error code first).
    Fields Handle(const Fields& request);
    // Starts the auto-start services.
    void StartAutomatic();
    // Sends shutdown to the running services that take it, waits up to waitMs for them all to
    // end, then ends the rest.
    void Shutdown(DWORD waitMs);

  private:
    struct Running {
        std::string name;
        pid_t pid = 0;
        int channel = -1;
        SERVICE_STATUS status{};
        bool ended = false;
        bool hello = false;
        int doneCount = 0;
        std::thread reader;
    };

    DWORD Create(const Fields& request);
    DWORD Delete(const std::string& name);
    DWORD Start(const std::string& name, const Fields& args);
    DWORD Control(const std::string& name, DWORD code, SERVICE_STATUS& status);
    DWORD Query(const std::string& name, SERVICE_STATUS& status);
    void Read(std::shared_ptr<Running> service);
    std::shared_ptr<Running> Find(const std::string& name);

    const DWORD startTimeoutMs_, controlTimeoutMs_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<Running>> running_; // by name in small letters
    std::map<std::string, SERVICE_STATUS> last_;              // the last status of ended ones
    std::map<std::string, bool> deletePending_;
};

} // namespace winscm

// The service's own install, start, stop and remove calls, each 0 or E_FAIL.
#pragma once
#include <string>

namespace pipeservice {

long IsServiceRunning(const std::string& machine, const std::string& service);
long StopService(const std::string& machine, const std::string& service);
long RemoveService(const std::string& machine, const std::string& service);
// Removes it first; installs it auto-start as its own process from directory + program, then starts it.
long InstallService(const std::string& machine, const std::string& service, const std::string& directory,
                    const std::string& program, const char* dependencies, const char* account,
                    const char* password);
long StartService(const std::string& machine, const std::string& service);

} // namespace pipeservice

// A server program that a test starts: its own process group, its standard output read line by
// line, and in the destructor terminated, killed when it will not end, and reaped, also when the
// test fails.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace talvex::testsupport {

class ServerProcess {
  public:
    // argv[0] is the program's path; the process starts in `directory` when it is not empty.
    explicit ServerProcess(const std::vector<std::string>& argv,
                           const std::string& directory = std::string());
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // The next line of the program's standard output without its line end, "" when none came
    // within the limit (which only keeps a broken server from hanging the test run).
    std::string ReadLine(int limitMs = 20000);
    // Ends the program and every process it started; safe to call twice.
    void Stop();

  private:
    pid_t m_pid = 0;
    int m_out = -1;
    std::string m_buffer;
};

// Runs a program to its end with its standard output (and error) collected; the exit code, or -1
// when it could not be started or did not end normally.
int RunProgram(const std::vector<std::string>& argv, std::string* output);

// A port no socket of this machine listens on now (bound and released).
int FreeLoopbackPort();

// Whether a socket bound to any address could take `port` now.
bool PortIsFree(int port);

// The directory of the support scripts.
std::string SupportDirectory();

} // namespace talvex::testsupport

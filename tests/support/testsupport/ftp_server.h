// Test helper: the loopback FTP server of the download tests (pyftpdlib, Debian python3-pyftpdlib)
// with the faults a site may show.  It stops, killed and reaped, when the object goes.
#pragma once
#include <memory>
#include <string>
#include "testsupport/child_process.h"

namespace testsupport {

struct FtpServerOptions {
    enum class Greeting { Normal, MultiLine, ServiceNotAvailable, Stall };
    std::string root;            // the directory the server offers
    std::string user = "update"; // a named user ("" for none) ...
    std::string password = "s3cret";
    bool anonymous = false;  // ... and anonymous logon
    bool refusePasv = false; // PASV answers 500, so the client must use PORT
    Greeting greeting = Greeting::Normal;
    std::string cannedList;   // when not empty, the bytes every LIST sends
    bool final426 = false;    // 426 in place of 226 after the data of a RETR
    size_t stallAfter = 0;    // RETR sends this many bytes, then holds the connection
    bool foreignData = false; // active data connections come from another address
};

class FtpTestServer {
  public:
    // `workDirectory` receives the server's command log and canned listing.
    FtpTestServer(const FtpServerOptions& options, const std::string& workDirectory);

    bool Running() const { return m_port > 0; }
    int Port() const { return m_port; }
    // "127.0.0.1:<port>", the form the download library's host setting takes.
    std::string HostSetting() const;
    // Every command line the server received, one a line.
    std::string CommandLog() const;

  private:
    std::string m_log;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};

// The directory of the support library's server scripts.
std::string ScriptDirectory();
// Starts a server script whose first line of output is "PORT <n>"; the port, 0 when none came.
int StartScript(const std::vector<std::string>& argv, std::unique_ptr<ChildProcess>* process);

} // namespace testsupport

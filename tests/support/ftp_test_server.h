// The loopback FTP server of the download tests (pyftpdlib), with the faults a site may show.
#pragma once
#include <memory>
#include <string>
#include "server_process.h"

namespace talvex::testsupport {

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
    bool foreignData = false; // active data connections come from another address than the control one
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
    std::unique_ptr<ServerProcess> m_process;
    int m_port = 0;
};

// Reads the "PORT <n>" line a server script prints once it listens; 0 when none came.
int ReadListeningPort(ServerProcess* process);
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

} // namespace talvex::testsupport

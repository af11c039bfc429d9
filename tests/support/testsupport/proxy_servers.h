// Test helper: the HTTP proxies of the download tests: squid, the proxy administrators run, on a loopback
// port of its own with Basic authentication, and a scripted peer for replies no real proxy gives on demand.
// Both stop, with every helper they started, when the object goes.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "testsupport/child_process.h"

namespace testsupport {

class SquidProxy {
  public:
    // Configuration, cache and logs go to `workDirectory`/squid.  Its one user has the password
    // given; it fetches ftp:// addresses itself.  `workDirectory` is opened for reading by others
    // (0755), as a proxy started by root works as an unprivileged user.
    SquidProxy(const std::string& workDirectory, const std::string& user, const std::string& password);

    bool Running() const { return m_port > 0; }
    int Port() const { return m_port; }
    // The access log: one line per request, as squid records it.
    std::string AccessLog() const;
    // Why it did not start (its own log), for the test's failure message.
    std::string CacheLog() const;

  private:
    std::string m_dir;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};

// Answers every request with the scripted status line, headers and body, and records the request
// line and headers of each.
class ScriptedHttpPeer {
  public:
    // With `stall` the peer holds each connection open after the body instead of closing it, or only
    // those whose request line holds `stallOn` when that is not empty.
    ScriptedHttpPeer(const std::string& workDirectory, const std::string& statusLine,
                     const std::vector<std::string>& headers = {}, const std::string& body = std::string(),
                     bool stall = false, const std::string& stallOn = std::string());

    bool Running() const { return m_port > 0; }
    int Port() const { return m_port; }
    // Every request as received, each followed by a line "----".
    std::string Requests() const;

  private:
    std::string m_log;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};

} // namespace testsupport

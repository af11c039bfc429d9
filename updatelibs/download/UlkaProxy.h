// The proxy session of the download library: HTTP/1.0 GET requests for ftp:// addresses through
// an HTTP proxy; the directory page gives the names, the body of a file request is the file.
#pragma once
#include <cstdint>
#include <string>
#include "UlkaSession.h"

namespace ulka {

// Longest directory page kept.
constexpr size_t kMaxPage = 8192;

class ProxySession : public Session {
  public:
    explicit ProxySession(ULKA_PROGRESS progress) : Session(progress) {}

    void Set(const std::string& host, int port, const std::string& authorisation);
    std::string FirstName(const std::string& ftpHost, const std::string& directory,
                          const std::string& extension, const std::string& user, const std::string& password);
    std::string NextName(const std::string& extension);
    bool Fetch(const std::string& ftpHost, const std::string& remotePath, const std::string& localPath,
               const std::string& user, const std::string& password);

    // The request bytes for an ftp:// address of `ftpHost` and `path`.
    std::string Request(const std::string& ftpHost, const std::string& path, const std::string& user,
                        const std::string& password) const;

  private:
    // Sends the request and reads the status line and, on success, the headers; the socket is then
    // at the start of the body.  Sets 201, 202 or 203 where they arise, nothing else.
    bool Send(Socket* socket, const std::string& request);
    std::string PageName(size_t from, const std::string& extension);

    std::string m_host;
    int m_port = 0;
    std::string m_authorisation;
    std::string m_page;
    size_t m_cursor = std::string::npos;
    // The length the headers gave, or none.
    bool m_hasLength = false;
    uint64_t m_length = 0;
};

} // namespace ulka

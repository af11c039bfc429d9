// The FTP session of the download library: logon, directory listing, names out of the listing and
// binary retrieval, passive when the server offers it and active otherwise.
#pragma once
#include <string>
#include <vector>
#include "UlkaSession.h"

namespace ulka {

class FtpSession : public Session {
  public:
    explicit FtpSession(ULKA_PROGRESS progress) : Session(progress), m_control(&m_sockets) {}
    ~FtpSession() override { Disconnect(); }

    bool Logon(const std::string& host, int port, const std::string& user, const std::string& password);
    void Disconnect();
    bool List(const std::string& directory);
    std::string FirstName(const std::string& extension);
    std::string NextName(const std::string& extension);
    bool Retrieve(const std::string& remotePath, const std::string& localPath);

  private:
    // The command line, sent whole; a text with a line break is never sent.
    bool Command(const std::string& verb, const std::string& argument = std::string());
    // The final line of the next reply.
    bool Reply(std::string* line);
    bool Expect(const char* code);
    bool ReplyIsOneOf(const std::string& line, const char* first, const char* second) const;

    // Opens the data connection for `verb` (RETR or LIST) of `argument`: passive, or active when
    // the server refuses PASV.  On failure the code is recorded.
    bool OpenData(const std::string& verb, const std::string& argument, Socket* data, Socket* listener);
    bool OpenPassive(const std::string& reply, const std::string& verb, const std::string& argument,
                     Socket* data);
    bool OpenActive(const std::string& verb, const std::string& argument, Socket* data, Socket* listener);
    bool Finish(Socket* data, Socket* listener);
    std::string NameFrom(size_t first, const std::string& extension);

    std::string m_host;
    int m_port = 0;
    Socket m_control;
    in_addr m_local{};
    std::vector<std::string> m_listing;
    long m_cursor = -1;
};

} // namespace ulka

// HTTP proxy requests of the download library.
#include "UlkaProxy.h"

#include <algorithm>

#include "UlkaRules.h"

namespace ulka {

namespace {

// Fetches files from an FTP server by sending HTTP GET requests to a proxy. FirstName and Fetch
// each open a new socket, let Send connect and read past the headers, then consume the body:
// FirstName keeps it as a page to search for names, Fetch writes it to disk. Set has to supply the
// proxy address beforehand, and NextName continues in the page that FirstName stored.
constexpr int kBlock = 4096;

} // namespace

void ProxySession::Set(const std::string& host, int port, const std::string& authorisation) {
    m_host = host;
    m_port = port;
    m_authorisation = authorisation;
}

std::string ProxySession::Request(const std::string& ftpHost, const std::string& path,
                                  const std::string& user, const std::string& password) const {
    // The address never carries credentials: a request line is logged by every proxy on the way.
    std::string request = "GET ftp://" + ftpHost + path + " HTTP/1.0\r\n";
    request += "Accept: */*\r\n";
    if (!m_authorisation.empty())
        request += "Proxy-Authorization: Basic " + m_authorisation + "\r\n";
    if (IsNamedUser(user))
        request += "Authorization: Basic " + Base64Encode(user + ":" + password) + "\r\n";
    // The empty line ends the request headers; without it the proxy would keep waiting for more of
    // them.
    return request + "\r\n";
}

bool ProxySession::Send(Socket* socket, const std::string& request) {
    // The session is reused, so a length left by an earlier response would otherwise be held
    // against this body.
    m_hasLength = false;
    switch (socket->Connect(m_host, m_port)) {
    case ConnectResult::Connected:
        break;
    case ConnectResult::NotResolved:
        Fail(kProxyUnknown);
        return false;
    case ConnectResult::Failed:
        Fail(kProxyUnreachable);
        return false;
    }
    std::string line;
    // No code is set here: the callers find m_lastCode still 0 and report kNoConnection
    // themselves.
    if (!socket->SendAll(request) || !socket->ReadLine(&line)) {
        socket->Close();
        return false;
    }
    switch (ClassifyStatusLine(line)) {
    case ProxyStatus::Success:
        break;
    case ProxyStatus::AuthenticationRequired:
        Fail(kProxyAuth);
        socket->Close();
        return false;
    case ProxyStatus::Other:
        Fail(kProxyUnreachable);
        socket->Close();
        return false;
    }
    for (;;) {
        if (!socket->ReadLine(&line)) {
            socket->Close();
            return false;
        }
        // The body starts at the very next byte, so reading by lines has to stop exactly here.
        if (line == "\n" || line == "\r\n")
            return true;
        uint64_t length = 0;
        if (ContentLengthOf(line, &length)) {
            m_hasLength = true;
            m_length = length;
        }
    }
}

std::string ProxySession::PageName(size_t from, const std::string& extension) {
    size_t next = std::string::npos;
    std::string name =
        from == std::string::npos ? std::string() : NameFromPage(m_page, from, extension, &next);
    // After the last name the cursor is npos, so a further NextName fails with kNoFile instead of
    // starting the page again.
    m_cursor = next;
    if (name.empty())
        Fail(kNoFile);
    return name;
}

std::string ProxySession::FirstName(const std::string& ftpHost, const std::string& directory,
                                    const std::string& extension, const std::string& user,
                                    const std::string& password) {
    m_lastCode = 0;
    Socket socket(&m_sockets);
    if (!Send(&socket, Request(ftpHost, directory, user, password))) {
        if (m_lastCode == 0)
            Fail(kNoConnection);
        return {};
    }
    m_page.clear();
    char block[kBlock];
    int received = 0;
    while (m_page.size() < kMaxPage) {
        // The last request shrinks to what still fits: with 8000 bytes held, at most 192 more are
        // asked for.
        received =
            socket.Receive(block, static_cast<int>(std::min<size_t>(kBlock, kMaxPage - m_page.size())));
        if (received <= 0)
            break;
        m_page.append(block, static_cast<size_t>(received));
    }
    socket.Close();
    // Only a connection that ended early counts as short: 3000 bytes of an announced 5000 fail,
    // while a page cut at kMaxPage leaves received above 0 and passes.
    bool shortBody = m_hasLength && received == 0 && m_page.size() < std::min<uint64_t>(m_length, kMaxPage);
    if (received == SOCKET_ERROR || shortBody || Stopped()) {
        Fail(Stopped() ? kStopped : kNoConnection);
        return {};
    }
    return PageName(0, extension);
}

std::string ProxySession::NextName(const std::string& extension) {
    return PageName(m_cursor, extension);
}

bool ProxySession::Fetch(const std::string& ftpHost, const std::string& remotePath,
                         const std::string& localPath, const std::string& user, const std::string& password) {
    m_lastCode = 0;
    // Every return inside the lambda comes out at the stop check below it, so a stop replaces
    // whatever code the failure left.
    bool done = [&] {
        Socket socket(&m_sockets);
        if (!Send(&socket, Request(ftpHost, remotePath, user, password))) {
            if (m_lastCode == 0)
                Fail(kNoConnection);
            return false;
        }
        LocalFile file;
        // Created only after Send succeeded, so a refused request does not empty an existing local
        // file.
        if (!file.Create(localPath)) {
            Fail(kLocalFile);
            return false;
        }
        uint64_t total = 0;
        if (!ReceiveToFile(&socket, &file, remotePath, kNoConnection, &total))
            return false;
        // Closed before the 100 percent report, so the callback no longer finds the file held open
        // by this handle.
        file.Close();
        ReportDone(remotePath);
        if (Stopped()) {
            Fail(kStopped);
            return false;
        }
        // A body cut short of its announced length is not the file.
        if (m_hasLength && total < m_length) {
            Fail(kNoConnection);
            return false;
        }
        return true;
    }();
    if (Stopped()) {
        Fail(kStopped);
        return false;
    }
    return done;
}

} // namespace ulka

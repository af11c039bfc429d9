// FTP over the download library's sockets.
#include "UlkaFtp.h"

#include <cstdio>
#include "UlkaRules.h"
#include "plclock.h"

namespace ulka {

namespace {

// Active mode listens on (seconds + 10) * 256 + milliseconds / 100 of the time of day (UTC).
void ActivePort(int* high, int* low) {
    // At 7.450 seconds past the minute this gives high 17 and low 4, hence port 17 * 256 + 4 =
    // 4356. High runs from 10 to 69 and low from 0 to 9, so the ports lie between 2560 and 17673.
    int64_t ms = plclock::NowUnixNanos() / 1000000;
    *high = static_cast<int>((ms / 1000) % 60) + 10;
    *low = static_cast<int>(ms % 1000) / 100;
}

} // namespace

bool FtpSession::Command(const std::string& verb, const std::string& argument) {
    // A line break inside the argument would end this command and begin another. The verb is not
    // tested because the callers pass literals.
    if (!IsSendable(argument))
        return false;
    std::string line = verb;
    // These verbs keep their space even when the argument is empty, so an empty directory sends
    // "LIST " while PASV goes out bare.
    if (!argument.empty() || verb == "LIST" || verb == "RETR" || verb == "USER" || verb == "PASS")
        line += " " + argument;
    return m_control.SendAll(line + "\r\n");
}

bool FtpSession::Reply(std::string* line) {
    // Skips the leading lines of a reply that spans several, so that one call consumes one whole
    // reply and the next command reads its own.
    for (;;) {
        if (!m_control.ReadLine(line))
            return false;
        if (IsFinalReply(*line))
            return true;
    }
}

// The reply is consumed even when its code is another one, so a failed Expect cannot be repeated
// with a second code; where two codes will do, ReplyIsOneOf tests a line already read.
bool FtpSession::Expect(const char* code) {
    std::string line;
    return Reply(&line) && ReplyIs(line, code);
}

bool FtpSession::ReplyIsOneOf(const std::string& line, const char* first, const char* second) const {
    return ReplyIs(line, first) || ReplyIs(line, second);
}

bool FtpSession::Logon(const std::string& host, int port, const std::string& user,
                       const std::string& password) {
    // Kept for the passive data connections, which go to this host and take nothing but the port
    // from the server's reply.
    m_host = host;
    m_port = port;
    if (m_control.Connect(host, port) != ConnectResult::Connected) {
        Disconnect();
        return false;
    }
    // Every step must get exactly its code: 220 as the greeting, 331 after the user, 230 after the
    // password. No failure code is recorded here, so callers choose their own result when this
    // returns false.
    if (!Expect("220") || !Command("USER", user) || !Expect("331") || !Command("PASS", password) ||
        !Expect("230")) {
        Disconnect();
        return false;
    }
    return true;
}

void FtpSession::Disconnect() {
    m_host.clear();
    m_port = 0;
    m_control.Close();
}

bool FtpSession::OpenPassive(const std::string& reply, const std::string& verb, const std::string& argument,
                             Socket* data) {
    int port = PassivePort(reply);
    if (port == 0) {
        Fail(kOther);
        return false;
    }
    // The command is sent before the data connection is made, but its reply is read afterwards,
    // because a server may hold back the 150 until the client has connected.
    if (!Command(verb, argument) || data->Connect(m_host, port) != ConnectResult::Connected) {
        Fail(kOther);
        return false;
    }
    std::string line;
    // Either code opens the transfer; any other reply is taken to mean that the file or directory
    // is not there.
    if (!Reply(&line) || !ReplyIsOneOf(line, "150", "125")) {
        Fail(kNoFile);
        return false;
    }
    return true;
}

bool FtpSession::OpenActive(const std::string& verb, const std::string& argument, Socket* data,
                            Socket* listener) {
    int high = 0, low = 0;
    ActivePort(&high, &low);
    // Listening before PORT: a server may connect as soon as it has the address.
    if (!listener->Listen(high * 256 + low)) {
        Fail(kOther);
        return false;
    }
    // The address is stored in network order, so its bytes in memory already stand in the order
    // PORT wants. List and Retrieve fill m_local before they get here. Port 4356 goes out as the
    // last two numbers, 17,4.
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&m_local.s_addr);
    char port[64];
    std::snprintf(port, sizeof port, "%d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3], high, low);
    if (!Command("PORT", port) || !Expect("200")) {
        Fail(kOtherFailure);
        return false;
    }
    std::string line;
    if (!Command(verb, argument) || !Reply(&line) || !ReplyIsOneOf(line, "150", "125")) {
        Fail(kNoFile);
        return false;
    }
    in_addr peer{}, server{};
    if (!listener->Accept(data, &peer) || !m_control.PeerAddress(&server) || peer.s_addr != server.s_addr) {
        // Only the server of the control connection may deliver the data.
        data->Close();
        Fail(kNoConnection);
        return false;
    }
    return true;
}

bool FtpSession::OpenData(const std::string& verb, const std::string& argument, Socket* data,
                          Socket* listener) {
    std::string reply;
    if (!Command("PASV") || !Reply(&reply)) {
        Fail(kOther);
        return false;
    }
    // A refused PASV is no failure: the same command is then tried in active mode. The listener
    // stays unused on the passive path.
    if (ReplyIs(reply, "227"))
        return OpenPassive(reply, verb, argument, data);
    return OpenActive(verb, argument, data, listener);
}

bool FtpSession::Finish(Socket* data, Socket* listener) {
    // Both sockets are closed before the final reply is read, so a server waiting for the data
    // connection to end can go on to its 226.
    data->Close();
    listener->Close();
    if (!Expect("226")) {
        Fail(kOther);
        return false;
    }
    return true;
}

bool FtpSession::List(const std::string& directory) {
    m_lastCode = 0;
    if (!m_control.LocalAddress(&m_local)) {
        Fail(kOther);
        return false;
    }
    std::string reply;
    if (!Command("PASV") || !Reply(&reply)) {
        Fail(kOther);
        return false;
    }
    Socket data(&m_sockets), listener(&m_sockets);
    if (ReplyIs(reply, "227")) {
        // A passive reply without a port leaves the listing as it was.
        if (PassivePort(reply) == 0)
            return true;
        if (!OpenPassive(reply, "LIST", directory, &data))
            return false;
    } else if (!OpenActive("LIST", directory, &data, &listener)) {
        return false;
    }
    // Emptied only once the data connection stands, so a listing that could not be opened leaves
    // the earlier names in place.
    m_listing.clear();
    m_cursor = 0;
    std::string line;
    bool complete = false;
    while (data.ReadLine(&line, &complete)) {
        // A last line that was cut off is dropped, because half a file name could pass for a name.
        if (complete)
            m_listing.push_back(line);
    }
    // Finish runs first even when a stop was asked for, which closes the sockets and takes the
    // server's final reply.
    return Finish(&data, &listener) && !Stopped();
}

std::string FtpSession::NameFrom(size_t first, const std::string& extension) {
    for (size_t i = first; i < m_listing.size(); ++i) {
        std::string name = NameFromListLine(m_listing[i], extension);
        if (!name.empty()) {
            // The cursor is the line after the hit, or -1 when the hit was the last line. Of three
            // lines, a hit at index 1 leaves 2, and a hit at index 2 leaves -1, on which NextName
            // gives up without a search.
            m_cursor = i + 1 < m_listing.size() ? static_cast<long>(i + 1) : -1;
            return name;
        }
    }
    m_cursor = -1;
    // Running out of names records kNoFile as well, so after a full walk the last code is kNoFile
    // even if names were found.
    Fail(kNoFile);
    return {};
}

std::string FtpSession::FirstName(const std::string& extension) {
    return NameFrom(0, extension);
}

std::string FtpSession::NextName(const std::string& extension) {
    if (m_cursor < 0) {
        Fail(kNoFile);
        return {};
    }
    return NameFrom(static_cast<size_t>(m_cursor), extension);
}

bool FtpSession::Retrieve(const std::string& remotePath, const std::string& localPath) {
    m_lastCode = 0;
    // Set while the server owes the transfer's final reply.
    bool replyOwed = false;
    // The work sits in a lambda so that each return from it destroys the sockets and the file
    // before the owed reply is read below.
    bool done = [&] {
        if (!m_control.LocalAddress(&m_local)) {
            Fail(kOther);
            return false;
        }
        if (!Command("TYPE", "I")) {
            Fail(kOther);
            return false;
        }
        std::string ignored;
        // This reply is only taken off the connection; its code plays no part in what follows.
        if (!Reply(&ignored)) {
            Fail(kOther);
            return false;
        }
        Socket data(&m_sockets), listener(&m_sockets);
        if (!OpenData("RETR", remotePath, &data, &listener))
            return false;
        // The server has accepted the transfer, so from here an early return leaves its final
        // reply unread.
        replyOwed = true;
        LocalFile file;
        // Created only after the server has accepted RETR, so a file missing there creates none
        // here.
        if (!file.Create(localPath)) {
            Fail(kOther);
            return false;
        }
        uint64_t total = 0;
        if (!ReceiveToFile(&data, &file, remotePath, kOther, &total))
            return false;
        file.Close();
        if (Stopped()) {
            Fail(kStopped);
            return false;
        }
        ReportDone(remotePath);
        // Cleared before Finish, which reads the final reply itself; a second read would wait for
        // a reply that is not due.
        replyOwed = false;
        return Finish(&data, &listener);
    }();
    if (replyOwed && !Stopped()) {
        // The data connection is closed by now; take the reply the server gives for it, so that
        // the next command of this session reads its own reply.
        std::string ignored;
        Reply(&ignored);
    }
    if (Stopped()) {
        // Whatever ended the call, a stop request makes it a stop.
        Fail(kStopped);
        return false;
    }
    return done;
}

} // namespace ulka

// Starting squid and the scripted peer for the download tests.
#include "testsupport/proxy_servers.h"

#include <chrono>
#include <crypt.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include "testsupport/files.h"
#include "testsupport/ftp_server.h"
#include "testsupport/ports.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// An MD5-crypt line of the password file that squid's basic_ncsa_auth reads.
std::string PasswordLine(const std::string& user, const std::string& password) {
    // crypt_r needs its work area zeroed before the first use. The returned hash lies inside that
    // area, so it has to be copied into the line before the function ends.
    crypt_data data{};
    const char* hash = crypt_r(password.c_str(), "$1$talvexts$", &data);
    // No password hashes to "*", so a failed hash gives a user who cannot log in.
    return user + ":" + (hash ? hash : "*") + "\n";
}

std::string SquidConfiguration(const std::string& dir, int port) {
    std::string conf;
    conf += "http_port 127.0.0.1:" + std::to_string(port) + "\n";
    conf += "pid_filename " + dir + "/squid.pid\n";
    // Started as root, squid changes to another user; naming nobody here is why the constructor
    // opens the directories to everyone.
    if (::geteuid() == 0)
        conf += "cache_effective_user nobody\n";
    // Nothing is cached, so a repeated download goes to the origin server again and not to a
    // stored copy.
    conf += "cache deny all\n"
            "cache_mem 8 MB\n"
            "pinger_enable off\n"
            "netdb_filename none\n"
            "shutdown_lifetime 0 seconds\n";
    conf += "coredump_dir " + dir + "/cache\n";
    conf += "access_log stdio:" + dir + "/log/access.log\n";
    conf += "cache_log " + dir + "/log/cache.log\n";
    conf += "cache_store_log none\n";
    conf += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir + "/passwd\n";
    // Squid applies the first http_access line that fits, so the allow line must stand before the
    // deny line, which turns away requests without a valid login.
    conf += "auth_param basic realm talvex-test\n"
            "auth_param basic children 1 startup=1\n"
            "acl authenticated proxy_auth REQUIRED\n"
            "http_access allow authenticated\n"
            "http_access deny all\n";
    return conf;
}

} // namespace

SquidProxy::SquidProxy(const std::string& workDirectory, const std::string& user, const std::string& password)
    : m_dir(workDirectory + "/squid") {
    // Errors of the directory and permission steps are collected here and not looked at; if they
    // matter, squid does not come up and the port stays 0.
    std::error_code ec;
    fs::create_directories(m_dir + "/cache", ec);
    fs::create_directories(m_dir + "/log", ec);
    // Squid may run as nobody: it has to pass through these two directories and write into the
    // cache and log directories below.
    for (const std::string& path : {workDirectory, m_dir})
        fs::permissions(path, fs::perms(0755), ec);
    for (const std::string& path : {m_dir + "/cache", m_dir + "/log"})
        fs::permissions(path, fs::perms(0777), ec);
    WriteWholeFile(m_dir + "/passwd", PasswordLine(user, password));
    fs::permissions(m_dir + "/passwd", fs::perms(0644), ec);
    // The port is free when chosen; another process taking it first makes squid fail, then retry.
    for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt) {
        // Each attempt takes a new port and overwrites the configuration to match.
        int port = FreeLoopbackPort();
        WriteWholeFile(m_dir + "/squid.conf", SquidConfiguration(m_dir, port));
        ChildOptions options = SharedStreams();
        options.inputFile = "/dev/null";
        options.ownGroup = true;
        // With -N squid stays in the foreground, so the child is squid itself and Kill reaches it.
        m_process = std::make_unique<ChildProcess>(
            "/usr/sbin/squid", std::vector<std::string>{"-N", "-f", m_dir + "/squid.conf"}, options);
        // 400 looks, 25 ms apart, give squid about 10 seconds per attempt.
        for (int i = 0; i < 400 && m_process->Started(); ++i) {
            if (AcceptsOnLoopback(port)) {
                // Set only once squid accepts connections, so a port of 0 after construction means
                // there is no proxy.
                m_port = port;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // An attempt that did not come up is ended before the next one rewrites its files.
        if (m_port == 0)
            m_process->Kill();
    }
}

std::string SquidProxy::AccessLog() const {
    return ReadWholeFile(m_dir + "/log/access.log");
}

std::string SquidProxy::CacheLog() const {
    return ReadWholeFile(m_dir + "/log/cache.log");
}

ScriptedHttpPeer::ScriptedHttpPeer(const std::string& workDirectory, const std::string& statusLine,
                                   const std::vector<std::string>& headers, const std::string& body,
                                   bool stall, const std::string& stallOn)
    : m_log(workDirectory + "/http-requests.log") {
    std::vector<std::string> argv{ScriptDirectory() + "/http_peer.py", "--status", statusLine, "--log",
                                  m_log};
    // The switch is repeated for each header, which keeps their order.
    for (const auto& header : headers)
        argv.insert(argv.end(), {"--header", header});
    // The body goes through a file, written before the script starts; an empty body leaves the
    // switch out.
    if (!body.empty()) {
        WriteWholeFile(workDirectory + "/http-body", body);
        argv.insert(argv.end(), {"--body", workDirectory + "/http-body"});
    }
    // stallOn has an effect only together with stall.
    if (stall)
        argv.insert(argv.end(), {"--stall", "--stall-on", stallOn});
    m_port = StartScript(argv, &m_process);
}

std::string ScriptedHttpPeer::Requests() const {
    return ReadWholeFile(m_log);
}

} // namespace testsupport

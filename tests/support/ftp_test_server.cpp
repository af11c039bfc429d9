// Starting the loopback FTP server with its switches.
#include "ftp_test_server.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace talvex::testsupport {

namespace {

// Turns the options of a test into switches for a Python FTP script, starts that script and learns
// its port. The constructor does all of it in order: it builds the argument list, writes the
// canned listing if there is one, spawns the process and reads the port line. A port of 0 stands
// for every failed start, and Running() tests just that. The command log is shared by path: the
// script gets it as --log and CommandLog() reads it back.
const char* GreetingSwitch(FtpServerOptions::Greeting greeting) {
    switch (greeting) {
    case FtpServerOptions::Greeting::MultiLine:
        return "multi";
    case FtpServerOptions::Greeting::ServiceNotAvailable:
        return "421";
    case FtpServerOptions::Greeting::Stall:
        return "stall";
    case FtpServerOptions::Greeting::Normal:
        break;
    }
    return "normal";
}

} // namespace

int ReadListeningPort(ServerProcess* process) {
    std::string line = process->ReadLine();
    // rfind with position 0 tests for a prefix only. "PORT 2121" yields 2121 from offset 5; a line
    // without a number yields 0, the same as no line.
    if (line.rfind("PORT ", 0) != 0)
        return 0;
    return std::atoi(line.c_str() + 5);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

FtpTestServer::FtpTestServer(const FtpServerOptions& options, const std::string& workDirectory)
    : m_log(workDirectory + "/ftp-commands.log") {
    std::vector<std::string> argv{
        "/usr/bin/python3", SupportDirectory() + "/ftp_server.py", "--root", options.root,
        "--greeting",       GreetingSwitch(options.greeting),      "--log",  m_log};
    if (!options.user.empty())
        argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
    if (options.anonymous)
        argv.push_back("--anonymous");
    if (options.refusePasv)
        argv.push_back("--refuse-pasv");
    if (options.foreignData)
        argv.push_back("--foreign-data");
    if (options.final426)
        argv.push_back("--final-426");
    if (options.stallAfter > 0)
        argv.insert(argv.end(), {"--stall-after", std::to_string(options.stallAfter)});
    // The listing must be on disk before the process starts, since the script receives only its
    // path.
    if (!options.cannedList.empty()) {
        std::string canned = workDirectory + "/ftp-list.txt";
        WriteWholeFile(canned, options.cannedList);
        argv.insert(argv.end(), {"--list", canned});
    }
    m_process = std::make_unique<ServerProcess>(argv);
    if (m_process->Started())
        m_port = ReadListeningPort(m_process.get());
}

std::string FtpTestServer::HostSetting() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string FtpTestServer::CommandLog() const {
    return ReadWholeFile(m_log);
}

} // namespace talvex::testsupport

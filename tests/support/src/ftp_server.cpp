// Starting the loopback FTP server with its switches.
#include "testsupport/ftp_server.h"

#include <cstdlib>
#include <vector>
#include "testsupport/files.h"

namespace testsupport {

namespace {

const char* GreetingSwitch(FtpServerOptions::Greeting greeting) {
    switch (greeting) {
    case FtpServerOptions::Greeting::MultiLine:
        return "multi";
    case FtpServerOptions::Greeting::ServiceNotAvailable:
        return "421";
    case FtpServerOptions::Greeting::Stall:
        return "stall";
    case FtpServerOptions::Greeting::Normal:
        // Leaves the switch for the return below it, which also catches a value outside the
        // enumeration.
        break;
    }
    return "normal";
}

} // namespace

std::string ScriptDirectory() {
    return TALVEX_SUPPORT_SCRIPTS;
}

// Runs a Python script and returns the port it announces on its first output line, or 0 when it
// does not start or says something else. The caller owns the process through the pointer in both
// cases.
int StartScript(const std::vector<std::string>& argv, std::unique_ptr<ChildProcess>* process) {
    ChildOptions options;
    options.pipeInput = false;
    options.inputFile = "/dev/null";
    options.ownGroup = true;
    *process = std::make_unique<ChildProcess>("/usr/bin/python3",
                                              std::vector<std::string>(argv.begin(), argv.end()), options);
    if (!(*process)->Started())
        return 0;
    std::string line = (*process)->ReadLine();
    // rfind with position 0 matches only at the start of the line, and the number begins after the
    // five characters of "PORT ": "PORT 40213" gives 40213.
    return line.rfind("PORT ", 0) == 0 ? std::atoi(line.c_str() + 5) : 0;
}

FtpTestServer::FtpTestServer(const FtpServerOptions& options, const std::string& workDirectory)
    : m_log(workDirectory + "/ftp-commands.log") {
    std::vector<std::string> argv{ScriptDirectory() + "/ftp_server.py", "--root", options.root, "--greeting",
                                  GreetingSwitch(options.greeting),     "--log",  m_log};
    // A password without a user name is ignored.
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
    // Zero or less leaves the switch out.
    if (options.stallAfter > 0)
        argv.insert(argv.end(), {"--stall-after", std::to_string(options.stallAfter)});
    if (!options.cannedList.empty()) {
        // The listing goes through a file and only its path through the command line, so the file
        // has to be written before the script starts.
        std::string canned = workDirectory + "/ftp-list.txt";
        WriteWholeFile(canned, options.cannedList);
        argv.insert(argv.end(), {"--list", canned});
    }
    // The argument list must be complete here. A port of 0 afterwards means that the server did
    // not come up.
    m_port = StartScript(argv, &m_process);
}

std::string FtpTestServer::HostSetting() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

// Read anew at each call, so it holds what has been logged up to then.
std::string FtpTestServer::CommandLog() const {
    return ReadWholeFile(m_log);
}

} // namespace testsupport

// The temporary Windows-side root of a test.
#include "plproc.h"
#include "testsupport/win_instance.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace {

using plproc::StartTime;

} // namespace

WinInstance::WinInstance() : WinInstance(std::string()) {}

WinInstance::WinInstance(const std::string& root) {
    root_ = root.empty() ? dir_.Path("win") : root;
    std::filesystem::create_directories(root_);
    // The value is copied before setenv below, which may invalidate the pointer getenv gave. The
    // destructor puts it back, or removes the variable when there was none.
    if (const char* previous = std::getenv("TALVEX_WINROOT")) {
        hadRoot_ = true;
        previousRoot_ = previous;
    }
    // The runtime of this process follows the environment, and so do the programs it starts.
    ::setenv("TALVEX_WINROOT", root_.c_str(), 1);
}

WinInstance::~WinInstance() {
    EndAll();
    if (hadRoot_)
        ::setenv("TALVEX_WINROOT", previousRoot_.c_str(), 1);
    else
        ::unsetenv("TALVEX_WINROOT");
}

bool WinInstance::RegisterServer(const std::string& library, bool unregister) {
    std::vector<std::string> argv = {std::string(TALVEX_BIN_DIR) + "/regserver"};
    if (unregister)
        argv.push_back("-u");
    argv.push_back(library);
    return RunProcess(argv).exitCode == 0;
}

ChildProcess& WinInstance::Start(const std::string& program, const std::vector<std::string>& args,
                                 ChildOptions options) {
    // The vector holds pointers, so the returned reference survives later calls of Start; it ends
    // when EndAll clears the list.
    children_.push_back(std::make_unique<ChildProcess>(program, args, std::move(options)));
    return *children_.back();
}

// Waits up to 20 seconds and gives false when the manager exits or does not report in time. scm_
// stays set then, so StopScm can still end it.
bool WinInstance::StartScm(const std::vector<std::string>& setEnv) {
    ChildOptions options = SharedStreams();
    options.ownGroup = true; // a kill at the end also ends the services it started
    options.setEnv = setEnv;
    scm_ = std::make_unique<ChildProcess>(std::string(TALVEX_BIN_DIR) + "/winscm",
                                          std::vector<std::string>{"--root", root_}, options);
    // It writes its pid once its socket listens.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && scm_->Running()) {
        std::ifstream in(root_ + "/scm/pid");
        pid_t pid = 0;
        // Comparing with the child's own pid rules out a file left by an earlier manager in the
        // same root, or a number read before it was fully written.
        if (in >> pid && pid == scm_->pid())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool WinInstance::InstallLogService() {
    return RunProcess({std::string(TALVEX_BIN_DIR) + "/KVGLgPip", "-install"}).exitCode == 0;
}

bool WinInstance::InstallAlerting() {
    std::string settings = root_ + "/alerting-install.json";
    // The stream is a temporary, closed at the end of this statement, so regimport runs on a
    // finished file. Four backslashes in the source are two in the file and one in the key name
    // that JSON yields.
    std::ofstream(settings)
        << "{\"HKLM\\\\SOFTWARE\\\\Kelvara Group\\\\Trisk\\\\Shared Components\\\\TxPAL\\\\CurrentVersion\": "
           "{\"ALV4.7\": \""
        << TALVEX_BIN_DIR << "/alerting\"},\n"
        << "\"HKLM\\\\Software\\\\Kelvara Group\\\\Trisk\\\\Shared Components\": "
           "{\"PreferredLanguage\": \"0901\"}}\n";
    std::string data = std::string(TALVEX_DATA_DIR) + "/alerting/";
    return RunProcess({std::string(TALVEX_BIN_DIR) + "/regimport", root_, settings, data + "events_0901.json",
                       data + "events_0701.json"})
               .exitCode == 0;
}

namespace {

// Quotes and backslashes are escaped: C:\a becomes "C:\\a". Control characters pass through as
// they are, so the text must hold none to give valid JSON.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text)
        out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

} // namespace

// The service is installed, its settings are imported, and it is started only if the import
// succeeded. A failing step gives false and skips the rest.
bool WinInstance::InstallAlertingService(const std::string& notesIni,
                                         const std::vector<std::string>& recipients,
                                         const std::vector<std::pair<std::string, std::string>>& settings) {
    const std::string alvsrvc = std::string(TALVEX_BIN_DIR) + "/alvsrvc";
    if (RunProcess({alvsrvc, "-install", "--notes-ini", notesIni}).exitCode != 0)
        return false;
    const std::string key = "HKLM\\\\SOFTWARE\\\\Kelvara Group\\\\Trisk\\\\Shared Components\\\\Alvend";
    std::ofstream json(root_ + "/alvsrvc-install.json");
    json << "{\"" << key << "\\\\Recipients\": {";
    for (size_t i = 0; i < recipients.size(); ++i)
        json << (i ? ", " : "") << "\"Recipient" << i << "\": " << Json(recipients[i]);
    json << "},\n\"" << key << "\\\\CurrentVersion\": {";
    for (size_t i = 0; i < settings.size(); ++i)
        json << (i ? ", " : "") << Json(settings[i].first) << ": " << Json(settings[i].second);
    json << "}}\n";
    json.close();
    return RunProcess({std::string(TALVEX_BIN_DIR) + "/regimport", root_, root_ + "/alvsrvc-install.json"})
                   .exitCode == 0 &&
           RunProcess({alvsrvc, "-start"}, std::chrono::seconds(30)).exitCode == 0;
}

bool WinInstance::StopAlertingService() {
    return RunProcess({std::string(TALVEX_BIN_DIR) + "/alvsrvc", "-stop"}, std::chrono::seconds(30))
               .exitCode == 0;
}

// True when no manager is held, or when it ended within the limit with exit code 0; a timeout
// gives false.
bool WinInstance::StopScm(std::chrono::milliseconds limit) {
    if (!scm_)
        return true;
    scm_->Signal(SIGTERM);
    auto code = scm_->WaitFor(limit);
    scm_.reset(); // kills what is left
    return code && *code == 0;
}

std::vector<pid_t> WinInstance::StartedServers() const {
    std::vector<pid_t> servers;
    std::error_code ec;
    // Each file is named after a pid and holds that process's start time. A missing directory sets
    // ec and gives an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/com/started", ec)) {
        // A name that is no number converts to 0 and is dropped below; kill with pid 0 would hit
        // this process's own group.
        pid_t pid = static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
        std::ifstream in(entry.path());
        std::string noted;
        in >> noted;
        // A pid the system gave to another process since is not ours to end.
        if (pid > 0 && !noted.empty() && StartTime(pid) == noted)
            servers.push_back(pid);
    }
    return servers;
}

// Gone: no such process, or a zombie whose other threads have ended too (a leader that ended first
// shows as a zombie while its threads still hold its files).
bool Gone(pid_t pid) {
    // Signal 0 tests for the process without disturbing it. Another error, such as missing rights,
    // means that it exists.
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    if (!StartTime(pid).empty())
        return false;
    std::error_code ec;
    int threads = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++threads;
    // The dead leader itself counts as one, and 0 means the directory has vanished meanwhile. Two
    // entries are the leader and one more thread that has not ended.
    return threads <= 1;
}

bool WinInstance::WaitGone(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Gone(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The started servers are listed last, so that those noted while the manager and the children were
// ending are found too. kill just sends the signal; WaitGone gives the process time to release its
// files.
void WinInstance::EndAll() {
    StopScm();
    children_.clear(); // each child is killed and reaped
    for (pid_t pid : StartedServers()) {
        ::kill(pid, SIGKILL);
        WaitGone(pid);
    }
}

} // namespace testsupport

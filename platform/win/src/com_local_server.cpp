// Starting local servers and finding the process that serves a class.
#include "plproc.h"
#include "com_local_server.h"

#include "com_proxy.h"
#include "com_registry.h"
#include "file_path.h"
#include "file_text.h"
#include "root.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Turns a class id into a class object living in another process, with one small file per class,
// holding a pid, as the meeting point. LocalClassObject first asks the process that file names. If
// nobody answers for the class, it takes a per-class file lock, asks again, spawns the command's
// program and polls until the new server has published itself, has ended or the time is up. The
// server's side is PublishClass and UnpublishClass, which write and remove the file. A detached
// thread reaps each spawned child and raises the flag the polling loop reads.
extern char** environ;

namespace winrt::com {
namespace {

std::string ClassDirectory() {
    std::string dir = ComDirectory();
    if (dir.empty())
        return dir;
    dir += "/classes";
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

std::string ClassFile(REFCLSID clsid) {
    std::string dir = ClassDirectory();
    return dir.empty() ? dir : dir + "/" + GuidText(clsid);
}

// 0 stands for no usable pid: a missing, empty or non-numeric file gives it, and so does a number
// above 0x7FFFFFFF, which would not fit a signed 32-bit pid.
uint32_t ReadPid(const std::string& path) {
    std::ifstream in(path);
    unsigned long pid = 0;
    if (!(in >> pid) || pid == 0 || pid > 0x7FFFFFFF)
        return 0;
    return static_cast<uint32_t>(pid);
}

// The waits for a starting server; tests shorten it through the environment.
std::chrono::milliseconds StartLimit() {
    // An empty variable counts as unset. Text that does not start with a number reads as 0, which
    // leaves a started server a single lookup before LocalClassObject gives up.
    if (const char* ms = std::getenv("TALVEX_COM_START_TIMEOUT_MS"); ms && *ms)
        return std::chrono::milliseconds(std::strtoul(ms, nullptr, 10));
    return std::chrono::seconds(30);
}

// The class object from the process the class file names.  false: nobody serves the class (any
// more); true with *hr the activation's result otherwise.
bool TryRegistered(REFCLSID clsid, REFIID iid, void** object, HRESULT* hr) {
    std::string path = ClassFile(clsid);
    uint32_t pid = path.empty() ? 0 : ReadPid(path);
    if (pid == 0)
        return false;
    ComWriter args;
    args.PutGuid(clsid);
    args.PutGuid(iid);
    ComReader reply;
    HRESULT result = Invoke(pid, 0, IID_IUnknown, kServiceGetClassObject, args, &reply);
    // These four results mean that the named process does not serve the class now, so the caller
    // may start a server. Other failures go back through *hr with true, because a live server that
    // refuses must not cause a second one to be started.
    if (result == RPC_S_SERVER_UNAVAILABLE_HR || result == RPC_S_CALL_FAILED_HR ||
        result == CO_E_SERVER_STOPPING || result == CO_E_OBJNOTREG) {
        // The file is read again because a new server may have replaced it during the call, and
        // removing it then would hide that server.
        if (result == RPC_S_SERVER_UNAVAILABLE_HR && ReadPid(path) == pid)
            ::unlink(path.c_str()); // left by a server that ended without revoking
        return false;
    }
    if (SUCCEEDED(result)) {
        // A success that carries no interface becomes E_NOINTERFACE, so a caller that sees success
        // can use *object.
        HRESULT got = reply.GetInterface(iid, object);
        if (FAILED(got))
            result = got;
        else if (!*object)
            result = E_NOINTERFACE;
    }
    *hr = result;
    return true;
}

using plproc::StartTime;

// The program of a LocalServer32 command: Windows ".exe" names find our programs without it.
std::string ProgramPath(const std::string& word) {
    std::string path;
    if (!winrt::path::Resolve(word, &path))
        return {};
    if (::access(path.c_str(), X_OK) == 0)
        return path;
    // For example /srv/tool.exe, when it is not executable itself, is looked up as /srv/tool with
    // case ignored.
    if (path.size() > 4 && winrt::text::EqualNoCase(path.substr(path.size() - 4), ".exe")) {
        std::string bare = winrt::path::ResolveNoCase(path.substr(0, path.size() - 4));
        if (::access(bare.c_str(), X_OK) == 0)
            return bare;
    }
    return {};
}

// When nothing was started pid stays -1 and ended stays null, so pid has to be tested before ended
// is dereferenced.
struct Started {
    pid_t pid = -1;
    std::shared_ptr<std::atomic<bool>> ended;
};

// words must hold at least the program, which LocalClassObject checks beforehand.
Started Spawn(const std::vector<std::string>& words) {
    Started started;
    std::string program = ProgramPath(words[0]);
    if (program.empty())
        return started;
    std::vector<std::string> args = words;
    args[0] = program;
    // Added before argv is built: argv points into the strings of args, and growing the vector
    // later would leave those pointers dangling.
    args.push_back("-Embedding");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server works on this instance, wherever this process took its root from.
    std::string rootVar = "TALVEX_WINROOT=" + winrt::Root();
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TALVEX_WINROOT=", 15) != 0)
            envp.push_back(*e);
    envp.push_back(rootVar.data());
    envp.push_back(nullptr);
    // A server has no console: it reads nothing and writes to <root>/com/servers.log, so that it
    // never holds a pipe of its starter open.
    std::string log = ComDirectory() + "/servers.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order they were added, so descriptor 1 is already the log when 2 is
    // made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Without an explicit empty mask the child would inherit the signals blocked in the calling
    // thread, and would keep them blocked across exec.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return started;
    started.pid = pid;
    started.ended = std::make_shared<std::atomic<bool>>(false);
    std::string startedDir = StartedDirectory();
    // Written before the reaping thread starts, so that thread's unlink cannot come first and
    // leave the note behind.
    if (!startedDir.empty()) {
        std::ofstream note(startedDir + "/" + std::to_string(pid));
        note << StartTime(pid) << "\n";
    }
    // The thread holds its own shared pointer, because it usually outlives the activation that
    // started the server.
    auto ended = started.ended;
    std::thread([pid, ended, startedDir] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!startedDir.empty())
            ::unlink((startedDir + "/" + std::to_string(pid)).c_str());
        *ended = true;
    }).detach();
    return started;
}

// Holds the class's start lock: one activation at a time starts its server.
class StartLock {
  public:
    // O_CLOEXEC keeps the descriptor out of the spawned server, which would otherwise go on
    // holding the lock after the starter has closed its copy. Closing the descriptor is what
    // releases the lock.
    explicit StartLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~StartLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }

  private:
    int fd_;
};

} // namespace

std::string StartedDirectory() {
    std::string dir = ComDirectory();
    if (dir.empty())
        return dir;
    dir += "/started";
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

bool PublishClass(REFCLSID clsid) {
    std::string path = ClassFile(clsid);
    if (path.empty())
        return false;
    // The pid goes to a private file that is then renamed over the class file, so a reader sees
    // the old content or the new, not a half-written number. The pid in the name keeps two
    // publishing processes apart.
    std::string temporary = path + "." + std::to_string(SelfPid()) + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << SelfPid() << "\n";
        if (!out.flush())
            return false;
    }
    return ::rename(temporary.c_str(), path.c_str()) == 0;
}

void UnpublishClass(REFCLSID clsid) {
    std::string path = ClassFile(clsid);
    // Another server may have published the class since, and its file has to stay.
    if (!path.empty() && ReadPid(path) == SelfPid())
        ::unlink(path.c_str());
}

// The command "C:\my app\srv.exe" /a b, quoted as shown, gives the three words C:\my app\srv.exe,
// /a and b. Quotes have no escapes, and text right after a closing quote starts a new word.
std::vector<std::string> SplitCommand(const std::string& command) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < command.size()) {
        while (at < command.size() && (command[at] == ' ' || command[at] == '\t'))
            ++at;
        if (at >= command.size())
            break;
        std::string word;
        if (command[at] == '"') {
            size_t end = command.find('"', at + 1);
            // An unclosed quote runs to the end of the command; at then becomes size + 1, which
            // still ends the loop.
            if (end == std::string::npos)
                end = command.size();
            word = command.substr(at + 1, end - at - 1);
            at = end + 1;
        } else {
            size_t end = command.find_first_of(" \t", at);
            if (end == std::string::npos)
                end = command.size();
            word = command.substr(at, end - at);
            at = end;
        }
        words.push_back(word);
    }
    return words;
}

HRESULT LocalClassObject(REFCLSID clsid, const std::string& command, REFIID iid, void** object) {
    HRESULT hr = S_OK;
    if (TryRegistered(clsid, iid, object, &hr))
        return hr;
    std::string file = ClassFile(clsid);
    if (file.empty())
        return CO_E_SERVER_EXEC_FAILURE;
    // Held until return, so it covers the whole wait for the server and not only the spawn.
    StartLock lock(file + ".lock");
    if (!lock.held())
        return CO_E_SERVER_EXEC_FAILURE;
    if (TryRegistered(clsid, iid, object, &hr)) // started by whoever held the lock before us
        return hr;
    std::vector<std::string> words = SplitCommand(command);
    if (words.empty())
        return CO_E_SERVER_EXEC_FAILURE;
    Started started = Spawn(words);
    if (started.pid < 0)
        return CO_E_SERVER_EXEC_FAILURE;
    auto deadline = std::chrono::steady_clock::now() + StartLimit();
    for (;;) {
        // Read before the lookup, so that one more lookup follows once the end has been seen. A
        // class published just before the program ended is therefore not missed.
        bool ended = *started.ended;
        if (TryRegistered(clsid, iid, object, &hr))
            return hr;
        if (ended || std::chrono::steady_clock::now() >= deadline)
            return CO_E_SERVER_EXEC_FAILURE;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace winrt::com

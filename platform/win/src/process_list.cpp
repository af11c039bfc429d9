// The instance's processes from /proc: each one whose starting environment names this process's
// Windows-side root, with its name, parent and thread count as its stat line gives them.
#include "winrt/tlhelp32.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>
#include "handle_table.h"
#include "root.h"
#include "winrt/winerror.h"

namespace winrt {
namespace {

namespace fs = std::filesystem;

// The longest name the kernel keeps for a process (its comm), without the terminator.
constexpr size_t kKernelNameLength = 15;

struct ListedProcess {
    DWORD id = 0;
    DWORD parent = 0;
    DWORD threads = 0;
    std::string name;
};

// A whole file of /proc; nullopt when it cannot be read (the process ended, or it is not ours).
std::optional<std::string> ReadAll(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    return text;
}

std::string ReadLink(const std::string& path) {
    char buffer[4096];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The two markers of the environment a process started with.
struct Markers {
    std::optional<std::string> winRoot, notesIni;
};

Markers ReadMarkers(const std::string& environment) {
    Markers markers;
    size_t at = 0;
    while (at < environment.size()) {
        size_t end = environment.find('\0', at);
        if (end == std::string::npos)
            end = environment.size();
        const std::string_view entry(environment.data() + at, end - at);
        if (entry.rfind("TALVEX_WINROOT=", 0) == 0)
            markers.winRoot = std::string(entry.substr(15));
        else if (entry.rfind("NOTES_INI=", 0) == 0)
            markers.notesIni = std::string(entry.substr(10));
        at = end + 1;
    }
    return markers;
}

// A path with its links resolved as far as it exists, for comparing roots named differently.
std::string Resolved(const std::string& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? fs::path(path).lexically_normal().string() : resolved.string();
}

// root is given as is and resolved (computed once per listing: each resolution walks the path).
bool OnRoot(const std::string& procDir, const std::string& root, const std::string& resolvedRoot) {
    std::optional<std::string> environment = ReadAll(procDir + "/environ");
    if (!environment)
        return false;
    const Markers markers = ReadMarkers(*environment);
    if (!markers.winRoot && !markers.notesIni)
        return false;
    const std::string theirs =
        RootOfEnvironment(markers.winRoot ? markers.winRoot->c_str() : nullptr,
                          markers.notesIni ? markers.notesIni->c_str() : nullptr, ReadLink(procDir + "/cwd"));
    return !theirs.empty() && (theirs == root || Resolved(theirs) == resolvedRoot);
}

// Name, parent and threads from the stat line; false for a process that has ended (a zombie).
bool ReadStat(const std::string& procDir, ListedProcess* process) {
    std::optional<std::string> stat = ReadAll(procDir + "/stat");
    if (!stat)
        return false;
    // The name, field 2, is in parentheses and may hold blanks and parentheses itself.
    const size_t open = stat->find('(');
    const size_t close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat->size())
        return false;
    const char state = (*stat)[close + 2];
    if (state == 'Z' || state == 'X')
        return false;
    process->name = stat->substr(open + 1, close - open - 1);
    // Fields from 3 (the state) on, separated by single blanks: 4 is the parent, 20 the thread count.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < stat->size() && fields.size() < 18) {
        size_t blank = stat->find(' ', at);
        if (blank == std::string::npos)
            blank = stat->size();
        fields.push_back(stat->substr(at, blank - at));
        at = blank + 1;
    }
    if (fields.size() < 18)
        return false;
    process->parent = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
    process->threads = static_cast<DWORD>(std::strtoul(fields[17].c_str(), nullptr, 10));
    return true;
}

// The kernel cuts a name at 15 characters: a cut one is completed from the program's path when that
// begins with it (a program started through a link keeps the link's name).
std::string FullName(const std::string& procDir, const std::string& kernelName) {
    if (kernelName.size() < kKernelNameLength)
        return kernelName;
    std::string program = fs::path(ReadLink(procDir + "/exe")).filename().string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (program.size() > kDeleted.size() &&
        program.compare(program.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        program.resize(program.size() - kDeleted.size());
    return program.rfind(kernelName, 0) == 0 ? program : kernelName;
}

// The instance's processes, by ascending id; false with the error when /proc cannot be read.
bool ListInstanceProcesses(std::vector<ListedProcess>* processes, DWORD* error) {
    const std::string root = Root();
    if (root.empty()) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) {
        *error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED;
        return false;
    }
    const DWORD self = static_cast<DWORD>(::getpid());
    const std::string resolvedRoot = Resolved(root);
    while (dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || id == 0)
            continue;
        const std::string procDir = std::string("/proc/") + entry->d_name;
        ListedProcess process;
        process.id = static_cast<DWORD>(id);
        if (process.id != self && !OnRoot(procDir, root, resolvedRoot))
            continue;
        if (!ReadStat(procDir, &process))
            continue;
        process.name = FullName(procDir, process.name);
        processes->push_back(std::move(process));
    }
    std::sort(processes->begin(), processes->end(),
              [](const ListedProcess& a, const ListedProcess& b) { return a.id < b.id; });
    return true;
}

class ProcessSnapshot : public KernelObject {
  public:
    explicit ProcessSnapshot(std::vector<ListedProcess> processes) : processes_(std::move(processes)) {}

    // The entry at the position (0 restarts), FALSE after the last.
    BOOL Entry(bool first, PROCESSENTRY32* entry) {
        if (entry == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (entry->dwSize < sizeof(PROCESSENTRY32)) {
            SetLastError(ERROR_BAD_LENGTH);
            return FALSE;
        }
        std::lock_guard guard(lock_);
        if (first)
            next_ = 0;
        if (next_ >= processes_.size()) {
            SetLastError(ERROR_NO_MORE_FILES);
            return FALSE;
        }
        const ListedProcess& process = processes_[next_++];
        const DWORD size = entry->dwSize;
        std::memset(entry, 0, sizeof(PROCESSENTRY32));
        entry->dwSize = size;
        entry->th32ProcessID = process.id;
        entry->th32ParentProcessID = process.parent;
        entry->cntThreads = process.threads;
        const size_t length = std::min(process.name.size(), sizeof entry->szExeFile - 1);
        std::memcpy(entry->szExeFile, process.name.data(), length);
        return TRUE;
    }

  private:
    std::mutex lock_;
    std::vector<ListedProcess> processes_;
    size_t next_ = 0;
};

BOOL SnapshotEntry(HANDLE snapshot, bool first, PROCESSENTRY32* entry) {
    auto object = FindHandleOf<ProcessSnapshot>(snapshot);
    return object ? object->Entry(first, entry) : FALSE;
}

} // namespace
} // namespace winrt

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD /*processId*/) {
    if (flags != TH32CS_SNAPPROCESS) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<winrt::ListedProcess> processes;
    DWORD error = ERROR_SUCCESS;
    if (!winrt::ListInstanceProcesses(&processes, &error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return winrt::AddHandle(std::make_shared<winrt::ProcessSnapshot>(std::move(processes)));
}

BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry) {
    return winrt::SnapshotEntry(snapshot, true, entry);
}

BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry) {
    return winrt::SnapshotEntry(snapshot, false, entry);
}

// Program directory, task-name checks and the lookup of a task's program.
#include "programs.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nserver {

namespace {
constexpr size_t kMaxTaskName = 60; // "MQ$" + name stays inside a queue name
}

std::string ProgramDirectory() {
    // A variable that is set but empty counts as not set.
    if (const char* dir = std::getenv("TALVEX_PROGRAM_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    // readlink writes no terminating null, so the string is built from the returned length.
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

bool IsValidTaskName(std::string_view taskName) {
    if (taskName.empty() || taskName.size() > kMaxTaskName)
        return false;
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
    return std::all_of(taskName.begin(), taskName.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

std::optional<std::string> FindTaskProgram(const std::string& directory, std::string_view taskName) {
    if (!IsValidTaskName(taskName))
        return std::nullopt;
    std::string wanted = "n" + std::string(taskName);
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr)
        return std::nullopt;
    std::optional<std::string> found;
    while (dirent* entry = ::readdir(dir)) {
        if (::strcasecmp(entry->d_name, wanted.c_str()) != 0)
            continue;
        std::string path = directory + "/" + entry->d_name;
        struct stat st {};
        // stat follows symbolic links, so a link to a program counts. The S_ISREG test is needed
        // because a directory can pass the X_OK test too.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
            continue;
        bool exact = wanted == entry->d_name;
        // The first match in directory order is kept until an exact one replaces it. For the task
        // "Router", "nrouter" is accepted, but "nRouter" wins wherever it stands in the directory.
        if (!found || exact)
            found = path;
        if (exact)
            break;
    }
    ::closedir(dir);
    return found;
}

// "router" gives "MQ$ROUTER", and so does "Router", so the case typed at the console doesn't
// change the queue.
std::string TaskQueueName(std::string_view taskName) {
    std::string name = "MQ$";
    for (char c : taskName)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

} // namespace nserver

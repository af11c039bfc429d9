// Where the registry file lives and the one connection to it that a process keeps.
#include "registry_root.h"

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "file_path.h"
#include "winrt/kernel.h"
#include "winrt/winerror.h"
#include "keep_forever.h"

namespace winrt::registry {
namespace {

struct Connection {
    std::string root;
    pid_t pid = 0;
    std::shared_ptr<Store> store;
};

bool MakeDirectories(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    std::string parent = winrt::path::DirName(path);
    if (parent != path && !MakeDirectories(parent))
        return false;
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

std::string Root() {
    const char* root = WinRtGetRoot();
    return root ? root : "";
}

LONG CurrentStore(std::shared_ptr<Store>* store) {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static std::mutex& mutex = *new std::mutex;
    // Never destroyed: a child that forked and exits must not close its parent's connection, and
    // every committed change is already on disk.
    static Connection& connection = *winrt::KeepForever(new Connection);
    std::string root = Root();
    if (root.empty())
        return ERROR_PATH_NOT_FOUND;
    std::lock_guard lock(mutex);
    pid_t pid = getpid();
    if (connection.store && connection.root == root && connection.pid == pid) {
        *store = connection.store;
        return ERROR_SUCCESS;
    }
    if (connection.store && connection.pid != pid) {
        // The parent's connection is never closed in the child: kept, unused, for good.
        static auto* inherited = winrt::KeepForever(new std::vector<std::shared_ptr<Store>>);
        inherited->push_back(std::move(connection.store));
    }
    connection.store.reset();
    if (!MakeDirectories(root))
        return ERROR_PATH_NOT_FOUND;
    std::unique_ptr<Store> opened;
    LONG error = Store::Open(root, &opened);
    if (error != ERROR_SUCCESS)
        return error;
    connection = Connection{root, pid, std::move(opened)};
    *store = connection.store;
    return ERROR_SUCCESS;
}

} // namespace winrt::registry

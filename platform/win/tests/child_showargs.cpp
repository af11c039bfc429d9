// Started by the process-start tests: writes its arguments, current directory, SHOWARGS_VALUE and
// its open descriptors (but the one for its exit code) to the file SHOWARGS_FILE names, one per
// line, then "end".
#include <dirent.h>
#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("SHOWARGS_FILE");
    if (out == nullptr)
        return 1;
    std::string text;
    for (int i = 1; i < argc; ++i)
        text += std::string("arg ") + argv[i] + "\n";
    char cwd[PATH_MAX] = {};
    text += std::string("cwd ") + (::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") + "\n";
    const char* value = std::getenv("SHOWARGS_VALUE");
    text += std::string("value ") + (value != nullptr ? value : "<unset>") + "\n";
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        int own = ::dirfd(fds);
        const char* exitFd = std::getenv("WINRT_EXIT_FD");
        int exitCodeFd = exitFd != nullptr ? std::atoi(exitFd) : -1;
        while (dirent* e = ::readdir(fds)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && std::atoi(name.c_str()) != own &&
                std::atoi(name.c_str()) != exitCodeFd)
                text += "fd " + name + "\n";
        }
        ::closedir(fds);
    }
    std::string temp = std::string(out) + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (f == nullptr)
        return 1;
    std::fputs((text + "end\n").c_str(), f);
    std::fclose(f);
    return std::rename(temp.c_str(), out) == 0 ? 0 : 1;
}

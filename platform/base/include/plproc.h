// The start time of a process, which tells a process from a later one that got its number.
#pragma once
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace plproc {

// The start time of a running process (field 22 of its stat line), "" when it has ended (a zombie
// included) or its stat line cannot be read.
inline std::string StartTime(pid_t pid) {
    std::string stat;
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        stat.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    if (n < 0)
        return {};
    // The name, field 2, is in parentheses and may hold blanks: the fields count from after it.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
        return {};
    size_t at = close + 2;
    for (int field = 3; field < 22; ++field) {
        at = stat.find(' ', at);
        if (at == std::string::npos)
            return {};
        ++at;
    }
    return stat.substr(at, stat.find(' ', at) - at);
}

} // namespace plproc

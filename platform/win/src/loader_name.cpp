// From a Windows library name to the shared object that stands for it.
#include "loader_name.h"

#include <climits>
#include <unistd.h>
#include "file_path.h"
#include "file_text.h"

namespace winrt::loader {

std::string SharedObjectName(const std::string& name) {
    std::string base = winrt::path::BaseName(name);
    std::string dir = name.substr(0, name.size() - base.size());
    size_t dot = base.rfind('.');
    if (dot == std::string::npos)
        return dir + base + ".so";
    if (dot + 1 == base.size()) // a trailing dot asks for no extension at all
        return dir + base.substr(0, dot);
    if (winrt::text::EqualNoCase(std::string_view(base).substr(dot), ".dll"))
        return dir + base.substr(0, dot) + ".so";
    return name;
}

std::string ProgramPath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

} // namespace winrt::loader

// regserver [-u] [-d <directory>] <library>
// Registers (or with -u unregisters) the COM server in library: initialises COM, loads the library
// with its own directory as the working directory (its dependencies are looked for there first),
// calls DllRegisterServer or DllUnregisterServer and frees it.  Exit code 0 when the entry point
// returned S_OK, 1 when it failed, 2 for a library that cannot be loaded or lacks the entry.
#include "winrt/libloader.h"
#include "winrt/objbase.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: regserver [-u] [-d <directory>] <library>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    std::string directory;
    std::string library;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-u" || arg == "/u")
            unregister = true;
        else if ((arg == "-d" || arg == "/d") && i + 1 < argc)
            directory = argv[++i];
        else if (library.empty() && !arg.empty() && arg[0] != '-')
            library = arg;
        else
            return Usage();
    }
    if (library.empty())
        return Usage();
    if (directory.empty()) {
        size_t slash = library.find_last_of("/\\");
        directory = slash == std::string::npos ? "." : library.substr(0, slash);
    }
    char previous[4096];
    if (!getcwd(previous, sizeof previous))
        previous[0] = 0;
    if (chdir(directory.c_str()) != 0) {
        std::fprintf(stderr, "regserver: cannot change to %s\n", directory.c_str());
        return 2;
    }
    CoInitialize(nullptr);
    // The library's own path: relative names were given relative to where we started.
    std::string path = library;
    if (path[0] != '/' && previous[0])
        path = std::string(previous) + "/" + library;
    int result = 2;
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    if (HMODULE module = LoadLibraryA(path.c_str())) {
        if (auto call = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module, entry))) {
            HRESULT hr = call();
            result = hr == S_OK ? 0 : 1;
            if (result)
                std::fprintf(stderr, "regserver: %s of %s failed: %08X\n", entry, library.c_str(),
                             static_cast<unsigned>(hr));
        } else {
            std::fprintf(stderr, "regserver: %s has no %s\n", library.c_str(), entry);
        }
        // Left loaded: the process ends next, and unloading a library that brought the widget
        // toolkit along would take the toolkit's own allocations down with it.
        (void)module;
    } else {
        std::fprintf(stderr, "regserver: cannot load %s (error %u)\n", library.c_str(), GetLastError());
    }
    CoUninitialize();
    if (previous[0] && chdir(previous) != 0)
        return result ? result : 1;
    return result;
}

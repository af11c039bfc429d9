// msiaction <library> <action> [NAME=VALUE ...]
// Runs the custom action (an export taking the installation handle) as the installer would, in an
// installation session holding the properties given.  Prints "result <n>" and exits with 0 when the
// action returned ERROR_SUCCESS, 1 when it returned anything else, 2 when it could not be run.
#include "winrt/libloader.h"
#include "winrt/msiquery.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: msiaction <library> <action> [NAME=VALUE ...]\n");
        return 2;
    }
    MSIHANDLE session = WinRtMsiCreateSession();
    for (int i = 3; i < argc; ++i) {
        std::string property = argv[i];
        size_t equals = property.find('=');
        if (equals == 0 || equals == std::string::npos) {
            std::fprintf(stderr, "msiaction: %s is not NAME=VALUE\n", argv[i]);
            return 2;
        }
        MsiSetPropertyA(session, property.substr(0, equals).c_str(), property.substr(equals + 1).c_str());
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (!module) {
        std::fprintf(stderr, "msiaction: cannot load %s (error %u)\n", argv[1], GetLastError());
        return 2;
    }
    auto action = reinterpret_cast<MSICUSTOMACTION>(GetProcAddress(module, argv[2]));
    if (!action) {
        std::fprintf(stderr, "msiaction: %s has no %s\n", argv[1], argv[2]);
        return 2;
    }
    UINT result = action(session);
    std::printf("result %u\n", result);
    MsiCloseHandle(session);
    return result == 0 ? 0 : 1;
}

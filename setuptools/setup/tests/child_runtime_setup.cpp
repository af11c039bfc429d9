// The installer runtime's setup on the test medium: records its command line in runtime.args beside
// itself and ends with the code its last argument names (1641: it has started a restart).
#include <cstdlib>
#include <fstream>
#include <string>

#include "winrt/libloader.h"
#include "winrt/processthreads.h"

int main(int argc, char** argv) {
    char self[4096];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string dir = std::string(self, n < sizeof self ? n : 0);
    dir = dir.substr(0, dir.find_last_of('/'));
    std::ofstream args(dir + "/runtime.args");
    for (int i = 1; i < argc; ++i)
        args << (i > 1 ? " " : "") << argv[i];
    args.close();
    ExitProcess(static_cast<UINT>(argc > 1 ? std::atoi(argv[argc - 1]) : 0));
}

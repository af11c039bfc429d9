// Started by the exit-code tests: "full N" ends by ExitProcess(N), "plain N" returns N, "after FILE"
// waits until FILE exists and then returns 7.
#include <unistd.h>
#include <cstdlib>
#include <string>
#include "winrt/processthreads.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string how = argv[1];
    if (how == "full")
        ExitProcess(static_cast<UINT>(std::strtoul(argv[2], nullptr, 10)));
    if (how == "plain")
        return std::atoi(argv[2]);
    while (::access(argv[2], F_OK) != 0)
        ::usleep(2000);
    return 7;
}

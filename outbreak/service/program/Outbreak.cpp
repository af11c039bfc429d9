// The Outbreak service program: -v, -i and -u handle the service's installation; without them the
// program runs as the service "Pellix" under the root's service control manager.
#include <string>
#include "outbreak/service/ObService.h"
#include "winrt/stringapiset.h"

int main(int argc, char** argv) {
    ObService service;
    std::u16string wide = ObProgramPath();
    std::string path;
    for (char16_t c : wide)
        path += static_cast<char>(c); // program paths of the tree are ASCII
    if (argc > 1 && service.HandleSwitch(argv[1], path))
        return static_cast<int>(service.ExitCode());
    service.StartDispatcher();
    return static_cast<int>(service.ExitCode());
}

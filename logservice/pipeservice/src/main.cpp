// KVGLgPip: as a service (started by the service control manager) it serves the log pipe.  Setup
// is ours: "-install [name]" installs it as an auto-start service (default "KVGLogService") and
// starts it, "-remove", "-start" and "-stop" do what they say.
#include "pipe_service.h"
#include "service_helpers.h"
#include "winrt/libloader.h"
#include "winrt/objbase.h"
#include "winrt/winuser.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc > 1 && argv[1][0] == '-') {
        std::string command = argv[1];
        std::string name = argc > 2 ? argv[2] : pipeservice::kFallbackServiceName;
        long result = E_FAIL;
        if (command == "-install") {
            char path[4096];
            DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
            std::string self(path, n < sizeof path ? n : 0);
            size_t slash = self.find_last_of('/') + 1;
            result = pipeservice::InstallService("", name, self.substr(0, slash), self.substr(slash), nullptr,
                                                 nullptr, nullptr);
        } else if (command == "-remove") {
            result = pipeservice::RemoveService("", name);
        } else if (command == "-start") {
            result = pipeservice::StartService("", name);
        } else if (command == "-stop") {
            result = pipeservice::StopService("", name);
        } else {
            std::cerr << "usage: KVGLgPip [-install|-remove|-start|-stop [name]]\n";
            return 2;
        }
        std::cout << command.substr(1) << (result == 0 ? " done" : " failed") << std::endl;
        return result == 0 ? 0 : 1;
    }
    char empty[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{empty, pipeservice::ServiceMain}, {nullptr, nullptr}};
    OutputDebugStringA("Entered service code\n");
    if (!StartServiceCtrlDispatcherA(table)) {
        char line[128];
        std::snprintf(line, sizeof line, "Error code for StartServiceCtrlDispatcher: %u.\n", GetLastError());
        OutputDebugStringA(line);
        return 1;
    }
    OutputDebugStringA("StartServiceCtrlDispatcher returned!\n");
    return 0;
}

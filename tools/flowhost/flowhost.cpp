// flowhost: fills the two records of flowupd.so from its arguments, registers the library as the
// message file of its event source (as an installer would), calls RunUpdate once and prints the
// notifier calls and "result: true" or "result: false" (exit code 0 or 1).
//   flowhost --app <name> --rules <dir> --url <url> --ini <name> --dbpath <dir>
//            [--engine-dir <dir>] [--engine-version <v>] [--rule-version <v>] [--key-name <name>]
//            [--nosig <n>] [--timeout <ms>] [--verbosity <n>] [--date-format <fmt>] [--lib <flowupd.so>]
//            [--versioned] [--flat] [--system-state] [--event-level <mask>]
// --event-level sets the state value Config\EventLogLevel (which event types are written) first.
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <map>
#include <unistd.h>

#include "streamupdate/include/flowupd.h"
#include "winrt/registry.h"

namespace {

void OnNotifier1(const char* text) {
    std::cout << "notifier1: " << text << std::endl;
}
void OnNotifier2(const char* text) {
    std::cout << "notifier2: " << text << std::endl;
}
void OnNotifier3(int32_t period) {
    std::cout << "notifier3: " << period << std::endl;
}

std::string DefaultLibrary() {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = length > 0 ? std::string(self, length) : std::string();
    return path.substr(0, path.find_last_of('/') + 1) + "flowupd.so";
}

void RegisterEventSource(const std::string& library) {
    HKEY key = nullptr;
    const char* path = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Talvex Streaming Updates";
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                   static_cast<DWORD>(library.size() + 1));
    DWORD types = 7;
    RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
    RegCloseKey(key);
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--versioned" || arg == "--flat" || arg == "--system-state")
            options[arg] = "1";
        else if (arg.rfind("--", 0) == 0 && i + 1 < argc)
            options[arg] = argv[++i];
        else {
            std::cerr << "flowhost: unexpected argument " << arg << "\n";
            return 2;
        }
    }
    auto get = [&](const char* name, const char* fallback = "") {
        auto it = options.find(name);
        return it == options.end() ? std::string(fallback) : it->second;
    };
    StreamingUpdateAppInfo app;
    app.applicationName = get("--app", "flowhost");
    app.rulesDirectory = get("--rules");
    app.engineDirectory = get("--engine-dir");
    app.engineVersion = get("--engine-version", "1");
    app.ruleSetVersion = get("--rule-version", "1");
    app.keyFileName = get("--key-name");
    app.versionedDirectories = options.count("--versioned");
    app.flatInstall = options.count("--flat");
    app.reportSystemState = options.count("--system-state");
    StreamingUpdateSettings settings;
    settings.notifier1 = OnNotifier1;
    settings.notifier2 = OnNotifier2;
    settings.notifier3 = OnNotifier3;
    settings.url = get("--url");
    settings.ini = get("--ini");
    settings.dbpath = get("--dbpath");
    settings.dateFormat = get("--date-format", "%Y-%m-%d");
    settings.nosig = std::atoi(get("--nosig", "0").c_str());
    settings.timeoutMs = static_cast<uint32_t>(std::stoul(get("--timeout", "30000")));
    settings.verbosity = std::atoi(get("--verbosity", "1").c_str());

    if (options.count("--event-level")) {
        HKEY key = nullptr;
        const char* path = "SOFTWARE\\Talvex\\Talvex Streaming Updates\\Config";
        DWORD level = static_cast<DWORD>(std::stoul(options["--event-level"]));
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) == ERROR_SUCCESS) {
            RegSetValueExA(key, "EventLogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level),
                           sizeof level);
            RegCloseKey(key);
        }
    }
    std::string library = get("--lib", DefaultLibrary().c_str());
    RegisterEventSource(library);
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::cerr << "flowhost: " << dlerror() << "\n";
        return 2;
    }
    auto run = reinterpret_cast<RunUpdateFunction>(dlsym(handle, "RunUpdate"));
    if (!run) {
        std::cerr << "flowhost: no RunUpdate in " << library << "\n";
        return 2;
    }
    bool result = run(&app, &settings, "flowhost") != 0;
    std::cout << "result: " << (result ? "true" : "false") << std::endl;
    dlclose(handle);
    return result ? 0 : 1;
}

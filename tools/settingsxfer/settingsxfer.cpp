// settingsxfer: exports a configuration database into a settings file, or imports such a file into
// one, through the library the wizard loads (TalvexExpImp.so beside this program), for scripts and
// administrators without a desktop.
#include "settingsxfer/Source/Export_Import_Configuration.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace {

const char* const kUsage =
    "usage: settingsxfer export --database PATH --settings-file FILE [--server NAME]\n"
    "                    [--product-name TEXT] [--product-version TEXT] [--target-server NAME]\n"
    "                    [--all-documents 0|1] [--log-file FILE] [--debug] [--thread-session]\n"
    "                    [--mode N] [=notes.ini]\n"
    "       settingsxfer import --database PATH --settings-file FILE [--server NAME]\n"
    "                    (--target-server NAME | --all-servers) [--all-documents 0|1]\n"
    "                    [--log-file FILE] [--debug] [--thread-session] [--mode N] [=notes.ini]\n"
    "  --all-documents 0 takes the server documents only; the default is 1.\n"
    "  --all-servers imports once for every server of the database's server documents.\n"
    "  The product name and version default to the wizard's, the log file to ConfigWizard.log,\n"
    "  the mode to 1; =notes.ini names the instance (else NOTES_INI, else ./notes.ini).\n";

// Returns the exit code 2, so that main can leave with the message in one statement. Code 1 is
// kept for a library that does not load or a transfer that fails.
int Usage(const char* problem) {
    fprintf(stderr, "settingsxfer: %s\n%s", problem, kUsage);
    return 2;
}

// The link /proc/self/exe leads to the running program, so the library is found whatever the
// working directory is. When the link cannot be read, the working directory stands in.
std::string ProgramDir() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

} // namespace

// Reads the command line in full before it loads the library, then makes one call into it and
// turns the status into the exit code: 0 for success, 1 for a failure, 2 for a wrong command line.
int main(int argc, char** argv) {
    const bool isExport = argc >= 2 && strcmp(argv[1], "export") == 0;
    const bool isImport = argc >= 2 && strcmp(argv[1], "import") == 0;
    if (!isExport && !isImport) {
        return Usage(argc < 2 ? "no command" : "unknown command (export or import)");
    }
    // An option is in this map only when it has a default or was given. The paths and server names
    // have no default, so their absence can be told from a value later on.
    std::map<std::string, std::string> options = {{"--product-name", "Vorholt for Lotus Domino"},
                                                  {"--product-version", "5.3.0"},
                                                  {"--all-documents", "1"},
                                                  {"--log-file", "ConfigWizard.log"},
                                                  {"--mode", "1"}};
    const char* valued[] = {"--database",      "--settings-file",   "--server",
                            "--product-name",  "--product-version", "--target-server",
                            "--all-documents", "--log-file",        "--mode"};
    bool debug = false, threadSession = false, allServers = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--debug") {
            debug = true;
        } else if (arg == "--thread-session") {
            threadSession = true;
        } else if (arg == "--all-servers" && isImport) {
            // Taken for an import only. After export the argument matches no later branch either
            // and is refused as unknown.
            allServers = true;
        } else if (arg.size() > 1 && arg[0] == '=') {
            // The bare name without its equals sign goes into this process's environment,
            // replacing an inherited value, and does so before the library is loaded. A lone "="
            // is too short for this branch and ends as an unknown argument.
            setenv("NOTES_INI", arg.c_str() + 1, 1);
        } else if (std::find(std::begin(valued), std::end(valued), arg) != std::end(valued)) {
            if (i + 1 >= argc) {
                return Usage((arg + " needs a value").c_str());
            }
            // The next argument is taken as the value whatever it looks like, so "--server
            // --debug" names a server "--debug". A repeated option keeps its last value.
            options[arg] = argv[++i];
        } else {
            return Usage(("unknown argument " + arg).c_str());
        }
    }
    if (!options.count("--database") || !options.count("--settings-file")) {
        return Usage("--database and --settings-file are required");
    }
    // The two sides are equal when both ways of naming the target are given or neither is, so this
    // one comparison refuses both cases. An export may leave the target server out.
    if (isImport && allServers == (options.count("--target-server") != 0)) {
        return Usage("import needs --target-server or --all-servers, one of them");
    }
    std::string library = ProgramDir() + "/TalvexExpImp.so";
    // RTLD_NOW resolves the library's functions at once, so a missing one is reported here and not
    // in the middle of a transfer. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // later.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        fprintf(stderr, "settingsxfer: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    // dlsym knows only names, so nothing checks the signatures: the PFN types must agree with the
    // functions the library was built with.
    auto exportSettings = reinterpret_cast<PFN_ExportSettings>(dlsym(handle, "ExportSettings"));
    auto importSettings = reinterpret_cast<PFN_ImportSettings>(dlsym(handle, "ImportSettings"));
    auto getErrorStr = reinterpret_cast<PFN_GetErrorStr>(dlsym(handle, "GetErrorStr"));
    // All three are required, though a run uses only one direction, so a library that does not fit
    // is refused before any transfer starts.
    if (exportSettings == nullptr || importSettings == nullptr || getErrorStr == nullptr) {
        fprintf(stderr, "settingsxfer: %s lacks its exports\n", library.c_str());
        dlclose(handle);
        return 1;
    }
    // Gives nullptr for an option that was not given. The pointer leads into the string in the
    // map, so the map must not change while the library uses it.
    auto optional = [&options](const char* name) {
        auto it = options.find(name);
        return it == options.end() ? nullptr : it->second.c_str();
    };
    int status;
    if (isExport) {
        // atoi would fail on nullptr, but both options read through it have defaults and are thus
        // present in the map.
        status = exportSettings(optional("--database"), optional("--server"), optional("--settings-file"),
                                optional("--product-name"), optional("--product-version"),
                                optional("--target-server"), atoi(optional("--all-documents")),
                                optional("--log-file"), debug, threadSession, atoi(optional("--mode")));
    } else {
        // With --all-servers the target server is nullptr, since the check above lets only one of
        // them through.
        status = importSettings(optional("--database"), optional("--server"), optional("--settings-file"),
                                allServers, optional("--target-server"), atoi(optional("--all-documents")),
                                optional("--log-file"), debug, threadSession, atoi(optional("--mode")));
    }
    int result = 0;
    if (status != 0) {
        // The library is told one byte less than the buffer holds, which leaves room for the
        // terminator set below.
        char text[512] = {};
        int length = getErrorStr(text, sizeof text - 1);
        // A length of 12 puts the terminator at text[12]. Zero or a negative length empties the
        // text, and the message then ends after the status.
        text[length > 0 ? length : 0] = 0;
        fprintf(stderr, "settingsxfer: %s failed with status 0x%04X%s%s\n", argv[1], status,
                length > 0 ? ": " : "", text);
        result = 1;
    } else if (isExport) {
        printf("settingsxfer: exported %s into %s\n", optional("--database"), optional("--settings-file"));
    } else {
        printf("settingsxfer: imported %s into %s\n", optional("--settings-file"), optional("--database"));
    }
    // Unloading comes last because the error text is fetched through a function of the library.
    dlclose(handle);
    return result;
}

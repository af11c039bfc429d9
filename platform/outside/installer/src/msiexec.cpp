// msiexec: installs or removes a package of ours; its exit code is the installer's.
#include "installer/install_run.h"
#include "installer/msiexec_args.h"
#include "winrt/processthreads.h"

#include <cstdio>
#include <string>

// Parses the command line, runs the command and ends the process with its code. A line that does
// not parse is reported on stderr, as there is no command and so no log path; otherwise the log
// opens with the arguments and closes with the exit code.
int main(int argc, char** argv) {
    std::string error;
    std::optional<installer::InstallerCommand> command = installer::ParseInstallerCommand(argc, argv, &error);
    if (!command) {
        std::fprintf(stderr, "msiexec: %s\n", error.c_str());
        ExitProcess(installer::kErrorBadCommandLine);
    }
    std::string line = "Command:";
    for (int i = 1; i < argc; ++i)
        line += std::string(" [") + argv[i] + "]";
    installer::AppendLog(command->log, line);
    unsigned code = installer::RunInstaller(*command);
    installer::AppendLog(command->log, "Exit code: " + std::to_string(code));
    ExitProcess(code);
}

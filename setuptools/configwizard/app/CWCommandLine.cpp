// Reading the wizard's switches from its arguments.
#include "CWCommandLine.h"

#include <string>

// An empty or null argument is skipped before bHasArguments is set, so it counts as no argument.
CWCommandLine CW_ParseCommandLine(int argc, const char* const* argv) {
    CWCommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i] ? argv[i] : "";
        if (argument.empty())
            continue;
        line.bHasArguments = true;
        // Both searches run on each argument, so one argument "/p/d" sets both switches; nothing
        // here clears one again.
        if (argument.find("/p") != std::string::npos || argument.find("/P") != std::string::npos)
            line.bProgrammersPane = true;
        if (argument.find("/d") != std::string::npos || argument.find("/D") != std::string::npos)
            line.bDebugLogging = true;
    }
    return line;
}

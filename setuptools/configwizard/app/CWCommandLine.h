// The configuration wizard's switches: "/p" opens the programmers pane, "/d" turns debug logging
// on, each anywhere inside an argument.
#pragma once

struct CWCommandLine {
    bool bHasArguments = false; // without arguments the trace log keeps its default mask
    bool bProgrammersPane = false;
    bool bDebugLogging = false;
};

// Only the arguments (argv[1] on) are searched: a program path such as /opt/domino/bin holds "/d"
// and "/p".
CWCommandLine CW_ParseCommandLine(int argc, const char* const* argv);

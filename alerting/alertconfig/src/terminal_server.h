// Whether the sheet offers the Terminal Server page: from this computer's suite flags and the
// terminal-server interface when the system reports extended version information, else from the
// target's registry.
#pragma once
#include "winrt/registry.h"

namespace alvcnfg {

struct TerminalServerFacts {
    bool extendedVersionInfo = false;
    bool terminalSuite = false;     // the suite flags name a terminal server or a single-user one
    bool sessionInterface = false;  // WTSFreeMemory, WTSSendMessageW, WTSQuerySessionInformationW
    bool processSessionIds = false; // ProcessIdToSessionId
};

bool TerminalServerPageWanted(const TerminalServerFacts& facts, HKEY targetRoot);

} // namespace alvcnfg

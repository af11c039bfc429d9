// The programs that the service's menu starts from its own directory: the log viewer on the
// outbreak log and the rule wizard.
#pragma once
#include <string>
#include "winrt/wintypes.h"

// The directory of the service's own program file, ending in its separator; empty when unknown.
std::u16string ServiceDirectory();
// The quoted program path in `directory`, and a blank and the argument when there is one.
std::u16string ProgramCommandLine(const std::u16string& directory, const std::u16string& program,
                                  const std::u16string& argument);
// The log viewer's argument: the quoted outbreak log beside the service and its query.
std::u16string LogViewerArgument(const std::u16string& directory);
// Starts the command line with normal priority and no inherited handles; its process id, 0 on failure.
DWORD StartProgram(const std::u16string& commandLine);

// The about box's two buttons: the system-information program and the support address.
#pragma once
#include "winrt/libloader.h"
#include <string>

namespace aboutbox {

// MSInfo's "Path", else the system directory's winmsd.exe.
std::string SystemInfoPath();
// Starts it with its path as the command line; false when the path is empty or the start fails.
bool StartSystemInfo();
// The shell's "open" of the address; false (string 7 is due) when the shell answers 32 or less.
bool OpenSupportAddress(const std::string& address);

} // namespace aboutbox

// One installer run: install a package of ours or remove the product it names.
#pragma once
#include "installer/msiexec_args.h"

#include <string>

namespace installer {

inline constexpr unsigned kErrorInstallFailure = 1603;
inline constexpr unsigned kErrorUnknownProduct = 1605;
inline constexpr unsigned kErrorBadPackage = 1619;
inline constexpr unsigned kErrorBadCommandLine = 1639;

// The run's exit code; what it did is appended to the command's log.
unsigned RunInstaller(const InstallerCommand& command);

// Appends a line to a log file (nothing without a path).
void AppendLog(const std::string& path, const std::string& line);

} // namespace installer

// The Program page's validation and the path conversion for a remote target.
#pragma once
#include <string>
#include "platform_binding.h"

namespace alvcnfg {

inline constexpr unsigned kProgramMissing = 74; // a question: the file cannot be found here
inline constexpr unsigned kProgramEmpty = 75;
inline constexpr unsigned kProgramBadServer = 80; // another server, or no absolute file name

// For a remote target: "X:\dir\name.ext" becomes "\\target\X$\dir\name.ext"; a path that is
// neither UNC nor has a drive letter becomes "\\target\path"; a UNC path stays.
std::u16string ConvertPathForTarget(const std::u16string& path, const std::u16string& target);

// 0 when valid.  commandLine is converted for a remote target (converted receives the text the
// field then shows).  A later finding replaces an earlier one, so 74 wins over 80.
unsigned CheckProgram(const std::u16string& commandLine, const std::u16string& target, bool remote,
                      const UtilityCalls& utility, std::u16string& converted);

} // namespace alvcnfg

// Paths that lqhost's clients give through an administrative share of this computer.
#pragma once
#include <string>

namespace logserver {

// "\\<computer>\<letter>$<rest>" (computer name without regard to case) becomes "<letter>:<rest>";
// any other path is returned as it is.
std::string LocalisePath(const std::string& path, const std::string& computerName);

} // namespace logserver

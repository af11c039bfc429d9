// The processes of the installation's instance, as the signature-update package library asks about
// them: whether the server's service process runs.
#pragma once
#include <optional>
#include <string>

namespace vhx {

// Whether a process of this instance has the name, compared without regard to case; nullopt when
// the process list cannot be read.
std::optional<bool> InstanceProcessRuns(const std::string& strName);

} // namespace vhx

// Other computers: <root>/computers/<NAME> names the Windows-side root of another computer of this
// machine (a directory or a link to one), so that the remote registry, pipes and the service
// control manager of that computer are reached through its own root.
#pragma once
#include <string>

namespace winrt {

// Whether the name ("NAME" or "\\NAME"; empty and "." included) is this computer.
bool IsThisComputer(const std::string& name);
// The root of the computer of that name: this process's root for this computer, else the other
// computer's (names match without regard to case).  False with ERROR_BAD_NETPATH for an unknown name.
bool ComputerRoot(const std::string& name, std::string* root);

} // namespace winrt

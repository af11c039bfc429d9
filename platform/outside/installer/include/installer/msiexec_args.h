// The installer's command line, as its words arrive: "/L*" log, "/I" or "/X" package, "/q" and
// NAME=value properties (the quotes already taken off by the command-line rules).
#pragma once
#include <map>
#include <optional>
#include <string>

namespace installer {

struct InstallerCommand {
    enum class Action { Install, Remove } action = Action::Install;
    std::string package;
    std::string log;
    bool quiet = false;
    std::map<std::string, std::string> properties; // names compare exactly
};

// Empty with *error set for a word it does not know or a switch without its operand.
std::optional<InstallerCommand> ParseInstallerCommand(int argc, const char* const* argv, std::string* error);

} // namespace installer

// The stand-in server of one instance: takes the instance, starts the tasks notes.ini names, serves
// console commands until "quit" or a signal, and stops its tasks in order.
#pragma once
#include <optional>
#include <string>

namespace nserver {

// iniArgument: "=<path of notes.ini>", or nothing for the runtime's own lookup.  Returns the exit code.
int RunServer(const std::optional<std::string>& iniArgument);

} // namespace nserver

// Where task programs are found: "load <task>" starts the program "n" + task name from the program
// directory, matched without regard to case.  Task names come from the console, so they are checked.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nserver {

// The directory of the nserver executable, or the environment's TALVEX_PROGRAM_DIR.
std::string ProgramDirectory();

// Letters, digits, "_" and "-" only: a name can never reach outside the program directory.
bool IsValidTaskName(std::string_view taskName);

// The full path of the executable "n" + taskName in the directory (exact case preferred).
std::optional<std::string> FindTaskProgram(const std::string& directory, std::string_view taskName);

// "MQ$" followed by the task name in capitals.
std::string TaskQueueName(std::string_view taskName);

} // namespace nserver

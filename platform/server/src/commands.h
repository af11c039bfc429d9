// The console commands of the server: load, tell, show tasks, quit and exit.
#pragma once
#include "console.h"
#include "tasks.h"

#include <string>
#include <string_view>

namespace nserver {

struct CommandContext {
    std::string programDirectory;
    std::string iniArgument; // "=<path of notes.ini>", given to every task
    TaskTable& tasks;
};

class CommandProcessor {
  public:
    explicit CommandProcessor(CommandContext context) : context_(std::move(context)) {}

    // Runs one command line; TRUE when it asks the server to stop.
    bool Run(std::string_view line, CommandOutput& out);

    // Starts the program of a task: "load <task> [arguments]" and the entries of ServerTasks.
    void Load(std::string_view taskName, std::string_view arguments, CommandOutput& out);

  private:
    void Tell(std::string_view rest, CommandOutput& out);
    void Show(std::string_view rest, CommandOutput& out);

    CommandContext context_;
};

// Splits off the first blank-separated word; the rest loses its leading blanks.
std::string_view FirstWord(std::string_view text, std::string_view* rest);
std::string_view Trim(std::string_view text);

} // namespace nserver

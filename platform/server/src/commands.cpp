// The server's console commands.  Command lines are outside input: task names are checked before
// they name a program or a queue, and programs are started without a shell.
#include "commands.h"

#include "programs.h"

#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "notesrt/serverlink.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace nserver {

namespace {

// Turns a console line into an action and writes the answer to the given output. Run splits off
// the keyword and hands the rest to Load, Tell or Show; its result is true just for quit and exit.
// Load starts a program and records its process in the shared task table, while Tell reaches a
// running task through its message queue. Words are passed as views into the caller's line, so
// that line must outlive the call.
constexpr WORD kTellPriority = 0;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The lengths are compared first, so "tel" does not pass for "tell". The comparison is bounded by
// the size because a view need not end in a null character.
bool Equals(std::string_view a, const char* b) {
    return a.size() == std::char_traits<char>::length(b) && ::strncasecmp(a.data(), b, a.size()) == 0;
}

// Falls back to the number when no text is found for the code.
std::string StatusText(STATUS status) {
    char buf[256] = {};
    OSLoadString(NULLHANDLE, ERR(status), buf, sizeof buf);
    return buf[0] != '\0' ? std::string(buf) : "status " + std::to_string(ERR(status));
}

} // namespace

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The text is taken by value, so a caller may pass the same variable as input and as rest, as Load
// does in its loop. From " load router -x " it returns "load" and leaves "router -x"; blank input
// gives an empty word and an empty rest.
std::string_view FirstWord(std::string_view text, std::string_view* rest) {
    text = Trim(text);
    size_t end = 0;
    while (end < text.size() && !IsBlank(text[end]))
        ++end;
    *rest = Trim(text.substr(end));
    return text.substr(0, end);
}

bool CommandProcessor::Run(std::string_view line, CommandOutput& out) {
    std::string_view rest;
    std::string_view keyword = FirstWord(line, &rest);
    if (keyword.empty())
        return false;
    // Text after the keyword is not looked at, so "quit now" stops the server too.
    if (Equals(keyword, "quit") || Equals(keyword, "exit"))
        return true;
    if (Equals(keyword, "load")) {
        std::string_view arguments;
        std::string_view task = FirstWord(rest, &arguments);
        if (task.empty())
            out.Line("Usage: load <task> [arguments]");
        else
            Load(task, arguments, out);
    } else if (Equals(keyword, "tell")) {
        Tell(rest, out);
    } else if (Equals(keyword, "show")) {
        Show(rest, out);
    } else {
        out.Line("Unknown command: " + std::string(keyword));
    }
    return false;
}

void CommandProcessor::Load(std::string_view taskName, std::string_view arguments, CommandOutput& out) {
    std::string task(taskName);
    if (!IsValidTaskName(task)) {
        out.Line("Invalid task name: " + task);
        return;
    }
    std::optional<std::string> program = FindTaskProgram(context_.programDirectory, task);
    if (!program) {
        out.Line("Task " + task + " not found: no program n" + task + " in " + context_.programDirectory);
        return;
    }
    // Words are split at blanks and quotes have no meaning, so a quoted text with a blank in it
    // becomes two arguments.
    std::vector<std::string> args;
    std::string_view rest = arguments;
    while (true) {
        std::string_view word = FirstWord(rest, &rest);
        if (word.empty())
            break;
        args.emplace_back(word);
    }
    // Comes after the typed arguments, and is passed even when there are none.
    args.push_back(context_.iniArgument);

    std::string error;
    pid_t pid = SpawnProgram(*program, args, &error);
    if (pid < 0) {
        out.Line("Task " + task + " could not be started: " + error);
        return;
    }
    // Recorded once the process exists, so a failed start leaves no entry in the table.
    context_.tasks.Add(pid, task);
    out.Line("Task " + task + " started (process " + std::to_string(pid) + ")");
}

void CommandProcessor::Tell(std::string_view rest, CommandOutput& out) {
    std::string_view text;
    std::string task(FirstWord(rest, &text));
    if (task.empty() || text.empty()) {
        out.Line("Usage: tell <task> <text>");
        return;
    }
    if (!IsValidTaskName(task)) {
        out.Line("Invalid task name: " + task);
        return;
    }
    MQHANDLE queue = NULLHANDLE;
    STATUS status = MQOpen(TaskQueueName(task).c_str(), 0, &queue);
    // A task is taken to be running when its queue exists; the process table is not asked.
    if (ERR(status) == ERR_MQ_NOSUCH) {
        out.Line("Task " + task + " is not running");
        return;
    }
    if (status != NOERROR) {
        out.Line("Task " + task + " cannot be told: " + StatusText(status));
        return;
    }
    if (Equals(text, "quit")) {
        // A task's quit is its queue's quit: tasks see it in AddInIdle's loop as ERR_MQ_QUITTING,
        // whatever they do with the texts they are told.
        MQPutQuitMsg(queue);
        MQClose(queue, 0);
        return;
    }
    // Cut after the conversion, since the queue's limit applies to the converted bytes, whose
    // number may differ from that of the typed text.
    std::string lmbcs = notesrt::serverlink::NativeToLmbcs(text);
    lmbcs.resize(notesrt::serverlink::LmbcsPrefixLength(lmbcs, MQ_MAX_MSGSIZE));
    status = MQPut(queue, kTellPriority, lmbcs.data(), static_cast<WORD>(lmbcs.size()), 0);
    // Closed before the status is examined, so a failed put does not leave the queue open.
    MQClose(queue, 0);
    if (ERR(status) == ERR_MQ_QUITTING)
        out.Line("Task " + task + " is stopping");
    else if (status != NOERROR)
        out.Line("Task " + task + " cannot be told: " + StatusText(status));
}

void CommandProcessor::Show(std::string_view rest, CommandOutput& out) {
    if (!Equals(rest, "tasks")) {
        out.Line("Usage: show tasks");
        return;
    }
    std::vector<notesrt::serverlink::StatusLine> lines = notesrt::serverlink::ReadStatusLines();
    // The column is at least 20 wide and at least two wider than the longest task name, so the
    // subtraction in row cannot wrap below zero. A name of 25 characters gives a width of 27; with
    // short names, "Task" is followed by 16 blanks.
    size_t width = 20;
    for (const auto& line : lines)
        width = std::max(width, line.taskName.size() + 2);
    auto row = [width](const std::string& task, const std::string& text) {
        return task + std::string(width - task.size(), ' ') + text;
    };
    out.Line(row("Task", "Description"));
    for (const auto& line : lines)
        out.Line(row(line.taskName, line.text));
}

} // namespace nserver

// The task processes the server started: start, notice their end, and kill what does not stop.
#pragma once
#include "console.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nserver {

// Starts a program with an execv-style argument array, standard input from /dev/null, the signal
// mask cleared and SIGINT ignored (a terminal's Ctrl-C reaches the server, which stops its tasks in
// order).  Returns the process id, or -1 with the reason in *error.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args, std::string* error);

// Kills the tasks that a dead server of this instance left running and waits for their end; the
// number ended.  Before the server clears the stale objects, which those tasks may still hold.
int EndTasksOfDeadRun();

class TaskTable {
  public:
    explicit TaskTable(Console& console) : console_(console) {}
    // Runs before the end of a task is written, so that the task's own last lines come first.
    void SetBeforeEndLine(std::function<void()> beforeEndLine) { beforeEndLine_ = std::move(beforeEndLine); }
    TaskTable(const TaskTable&) = delete;
    TaskTable& operator=(const TaskTable&) = delete;

    void Add(pid_t pid, const std::string& taskName);
    // Collects the tasks that have ended, with a console line each.
    void Reap();
    // Kills every task still running and collects it.
    void KillAll();
    bool Empty() const { return tasks_.empty(); }
    std::vector<std::string> TaskNames() const;

  private:
    struct Task {
        pid_t pid;
        std::string name;
    };
    void Ended(const Task& task, int waitStatus);
    void WriteList() const;

    Console& console_;
    std::function<void()> beforeEndLine_;
    std::vector<Task> tasks_;
};

} // namespace nserver

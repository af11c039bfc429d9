// The Outbreak service installed on a test root: the catalogue in the root's Windows directory, one
// product directory holding the reactions' and the triggers' product files, the rule file, and the
// program with its language libraries and a copy of RuleWiz beside them.
#pragma once
#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "outbreak/rules/ObRuleItem.h"

namespace obfixture {

// The reactions' library of the build.
std::u16string ReactionLibrary();

// An automatic rule over the build's modules: the IdAttCountInTime trigger with `data` and each of
// `actions` from `actionLibrary` (the reactions' one unless named), escalating at once.
obrules::RuleItem IdAttRule(const std::u16string& name, const std::u16string& data,
                            const std::vector<std::u16string>& actions, const std::u16string& stamp,
                            const std::u16string& actionLibrary = ReactionLibrary());

// `processes` child processes that each submit `records` detection records of an attachment named by
// `name(process, record)`.  They are forked when the group is made and wait until Release: make the
// group before the calling process starts threads of its own, as a child forked beside a running
// thread may inherit a lock that thread held (the sanitizer's allocator deadlocked so).
class Submitters {
  public:
    Submitters(int processes, int records,
               const std::function<std::u16string(int process, int record)>& name);
    ~Submitters();
    Submitters(const Submitters&) = delete;
    Submitters& operator=(const Submitters&) = delete;
    void Release();
    // True when every child submitted all of its records.
    bool Wait();

  private:
    std::vector<pid_t> children_;
    int gate_[2] = {-1, -1};
    int processes_;
    bool waited_ = false;
};

// The same made, released and waited for at once.
bool SubmitFromProcesses(int processes, int records,
                         const std::function<std::u16string(int process, int record)>& name);

// Writes the catalogue's [Products] into <winRoot>/windows/Outbreak.ini (the file's other sections
// stay), the two product files and the rules into `productDir`, and copies the program files there.
// Throws std::runtime_error when a file cannot be written.
void WriteServiceRoot(const std::filesystem::path& winRoot, const std::filesystem::path& productDir,
                      const std::vector<const obrules::RuleItem*>& rules);

// The running process of the program file at `program`, found by its executable; 0 when none runs.
pid_t RunningProgram(const std::filesystem::path& program);

} // namespace obfixture

// The Domino installations of the machine as the reactions walk them: the partitions the
// installation key lists, each made current and given a Notes session of its own for one step.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include "winrt/wintypes.h"

namespace obreact {

// HKLM key of the installation.
extern const char* const kInstallationKey;

struct Installation {
    bool keyPresent = false;
    bool countPresent = false;
    long count = 0;
};
Installation ReadInstallation();
// "PARTITION<n>"; nullopt when it cannot be read.
std::optional<std::string> PartitionDirectory(long n);
std::optional<std::string> NotesDirectory();

// One step in a directory (empty: the current one) under the process-wide partition lock: the
// directory is made current, Notes is started on its notes.ini (else on what the process names),
// the step runs, Notes ends and the directory before is made current again.  A Notes start that
// fails gives 0 without the step.
DWORD RunStep(const std::string& directory, const std::function<DWORD()>& step);
// The same without a Notes session: the directory current for the step, under the same lock.
DWORD InDirectory(const std::string& directory, const std::function<DWORD()>& step);

// The step once per partition, or once here without partitions.  Do walks run every partition and
// give false when a partition could not be read (or there are none to walk); Undo walks stop at the
// first result that is not 1 and give the last result (0 for a failed read).
bool WalkDo(const std::function<void(const std::string& directory, long n)>& step);
DWORD WalkUndo(const std::function<DWORD(const std::string& directory, long n)>& step);

} // namespace obreact

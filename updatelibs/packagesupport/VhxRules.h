// The decisions of the signature-update package library VHXPlenum that depend only on texts: how
// product versions compare, which auto-update task name a version uses, whether the version alone
// settles that an update is possible, and whether a server is among a directory document's
// administrators.
#pragma once
#include <string>

namespace vhx {

// Dotted version texts compared number by number ("5.10" is newer than "5.3"; a missing part counts
// as 0, so "5.3" equals "5.3.0.0"): negative, 0 or positive.  A part's leading decimal digits are its
// number; a part without any counts as 0.
int CompareVersions(const std::string& strLeft, const std::string& strRight);

struct TaskCommands {
    std::string quit;
    std::string load;
};
// The console commands that quit and load the auto-update task: its old name before 5.3, the
// current name from 5.3 on and when the version is unknown (empty).
TaskCommands UpdateTaskCommands(const std::string& strProductVersion);

// Whether the server's service process decides the answer to "update possible": before 5.2.900.0;
// from that version on the answer is no, whatever runs.
bool ServiceProcessDecides(const std::string& strProductVersion);

// Whether the server's name is one of the names in the text of an "Administrator" item (entries
// separated by ",", ";" or line ends), compared as whole names without regard to case, canonical
// ("CN=Srv1/O=Org1") and abbreviated ("Srv1/Org1") forms alike.
bool IsAdministrator(const std::string& strServerName, const std::string& strAdministrators);

} // namespace vhx

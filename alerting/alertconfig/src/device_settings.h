// Device settings of the CurrentVersion key that the pages edit: the mail server, the program to
// run, and the priority levels of the priority dialog.
#pragma once
#include <string>
#include "platform_binding.h"
#include "winrt/registry.h"

namespace alvcnfg {

inline constexpr unsigned kMsgBadMailServer = 1056;

struct MailServer {
    std::u16string server, login;
};
// SMTPServer and SMTPLogin (up to 260 characters each; missing values are empty).
MailServer ReadMailServer(HKEY currentVersion);
// 0 when both values were written; 1056 when the name check refuses the server (nothing written);
// a write failure gives the system error.
unsigned long SaveMailServer(HKEY currentVersion, const MailServer& mail, const UtilityCalls& utility);

// szRunProgram (up to 1024 characters) and bEveryTime.
struct ProgramSettings {
    std::u16string commandLine;
    bool everyTime = false;
};
ProgramSettings ReadProgramSettings(HKEY currentVersion);
bool SaveProgramSettings(HKEY currentVersion, const ProgramSettings& settings);

// A stored "Priority Level": its decimal 0 to 4, anything else 0; and each level's name string.
int PriorityOf(const std::u16string& level);
unsigned PriorityName(int level);

} // namespace alvcnfg

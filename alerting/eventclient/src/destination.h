// Where an application's alerts go: an alerting server's pipe or a central alert folder.
#pragma once
#include <string>

namespace kveventu {

struct Destination {
    std::u16string target; // server name or folder; empty: alerting is off
    std::u16string logicalName;
    bool fromDirectory = false;
    bool usePipe = false;
    bool defaultServer = false;
};

// Selects appType and resolves its destination on computer (null: this one).  False when the
// configuration cannot be read (another computer that is not reached included).
bool ResolveDestination(const char16_t* computer, int appType, Destination& destination);

// Whether the alerting service is installed on this computer (its CurrentVersion key exists).
bool AlertingServiceInstalledHere();

} // namespace kveventu

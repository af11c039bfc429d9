// TxInstNT on the service control manager: its registration, its removal and the service itself.
#pragma once

namespace txinst {

inline constexpr const char* kServiceName = "TxInstNT";
inline constexpr const char* kDisplayName = "Talvex Installation Tool";
inline constexpr const char* kInstallationKey = "SOFTWARE\\Talvex\\Installation";

void InstallService();
void RemoveService();
// Runs the dispatcher; false when it could not (not started by the service control manager).
bool DispatchService();

// Why commands from the registry may not run: its store (or the folder holding it) can be written
// by someone other than its owner, or is not ours; empty when it is private.
const char* StoreRefusal(const char* root, char* why, unsigned size);

} // namespace txinst

// Moving the whole alerting configuration of this computer to and from another registry key, with
// the installation directory made independent of the computer on the way out, and the computer-name
// fix-up of the recipients afterwards.
#pragma once
#include <string>
#include "winrt/registry.h"

namespace alvcnfg {

// What stands for the installation directory in a stored copy.
inline constexpr char16_t kInstallDirPlaceholder[] = u"`|'~";

// A text value (REG_SZ or REG_EXPAND_SZ data, terminator optional) that starts with from, where
// from is followed by a backslash or ends the text, gets to in its place; an empty from changes
// nothing.  True when the data was changed.
bool ReplacePathPrefix(std::u16string& text, const std::u16string& from, const std::u16string& to);

// The installation directory (szInstallDir) of a computer's configuration; empty when unreadable.
std::u16string ReadInstallDirectory(HKEY root);

// Each copies into a fresh key and replaces the destination only once the copy is whole; false,
// with the destination as it was, on any failure.  Values of any size are copied.  When the
// installation directory cannot be read, values are copied without substitution.
bool BackupConfiguration();
bool ImportConfiguration(bool user, const std::u16string& key);
bool ExportConfiguration(bool user, const std::u16string& key);
// Also deletes the backup key once the configuration key holds it again.
bool RestoreConfiguration();

// Records the current name on the first run; afterwards, when the recorded name differs (without
// regard to case), replaces the old name where it is the whole computer part of a Recipient item
// ("\\OLD" or "OLD", ending there or at a backslash; case-sensitive) and records the new one.
void FixUpComputerName(const std::u16string& currentName);
// The same rewrite on one recipient text; true when it changed.
bool ReplaceRecipientComputer(std::u16string& text, const std::u16string& oldName,
                              const std::u16string& newName);

} // namespace alvcnfg

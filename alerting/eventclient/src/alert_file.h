// Central alert files: one "[CentralAlert]" file of 27 lines per alert in a folder that the
// alerting service collects from.
#pragma once
#include <functional>
#include <string>
#include "alerting/eventclient/include/kveventu.h"
#include "winrt/wintypes.h"

namespace kveventu {

inline constexpr int kFileWritten = 0;
inline constexpr int kFileMissingField = 1;
inline constexpr int kFileNotCreated = 2;
inline constexpr int kFileNameTooLong = 3;
inline constexpr int kFileShortWrite = 4;

// The file's text (before conversion to the OEM code page).
std::string AlertFileText(const AlertEventRecord& record);

// Writes the record into folder as "<n>.TMP", created exclusively, and renames it to "<n>.ALR",
// never over an existing file: n starts at the tick count and moves on while a name is taken.  The
// thread acts as the desktop user meanwhile.
int WriteAlertFile(const AlertEventRecord& record, const std::u16string& folder, DWORD tick);

} // namespace kveventu

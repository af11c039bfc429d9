// Where the alerting service keeps its settings in the registry.
#pragma once

namespace alvsrvc {

constexpr const char* kServiceName = "Alvend";
constexpr const char* kPipeName = "\\\\.\\pipe\\Alvend";
constexpr const char* kProductKey = "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend";
constexpr const char* kCurrentVersionKey =
    "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\CurrentVersion";
constexpr const char* kRecipientsKey =
    "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\Recipients";
// The notes.ini of the instance whose router mails the E-Mail recipients.
constexpr const char* kNotesIniValue = "NotesIni";
// The folder of CentralizedAlert recipients' alert files.
constexpr const char* kAlertDirValue = "szCentAlertDir";

} // namespace alvsrvc

// The installation of an anti-spam rule package into the anti-spam engine directory: a backup of
// the installed libraries and rules in "aubackup" below it, the rules directory emptied, the new
// files copied into place, and the COM server spamdhost registered again when the package brings
// one.  The same routine restores the backup after a failed installation.
#pragma once
#include <string>
#include "notesrt/global.h"
#include "CVH_AU_InstallCopy.h"

class CVH_UT_AULog;

// The restore indicator the anti-spam job passes.
inline constexpr WORD AU_SPAM_RESTORE = 0x378B;

enum class AU_SpamDestination { None, Engine, Rules };

// Where a file of a rule package goes: libraries (".DLL", or this platform's ".SO") into the
// engine directory; ".CF", ".TEMPLATE", ".TXT" and "languages" into the rules directory;
// "regression_tests.cf" and anything else nowhere.
AU_SpamDestination AU_SpamFileDestination(const std::string& strName);
// Calls the library's DllRegisterServer (or DllUnregisterServer) with the working directory changed
// for the call and COM initialised: TRUE when it answered S_OK.
BOOL AU_RegisterComServer(const std::string& strWorkDirectory, const std::string& strLibrary, BOOL bRegister);
// Installs (wRestore 0) the request's files from its source into its target, the engine directory,
// or (any other value) restores the backup directory's files: 0, 0x33cb, 0x37d9 (installation only:
// the backup failed, nothing changed), 0x37cc, 0x378b or 0x37ca.
STATUS AU_InstallSpamRules(CVH_UT_AULog* pLog, const CVH_AU_InstallRequest& rRequest, WORD wRestore);

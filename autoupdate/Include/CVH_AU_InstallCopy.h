// The file work of an installation: unpacked files copied into the engine directory, each whole
// (written under a temporary name and renamed over the old one), and the package directory's
// cleanup at the end of every pass.
#pragma once
#include <string>
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_AULog;

// What an installation copies: the directories end with a separator; the file list holds names,
// each followed by "/" (a name without it is not processed).
struct CVH_AU_InstallRequest {
    WORD wKind = 1; // 1 signature files, 2 engine, 3 anti-spam rules
    WORD wPlatform = 1;
    const CVH_UT_String* pstrSource = nullptr;
    const CVH_UT_String* pstrTarget = nullptr;
    const CVH_UT_String* pstrFiles = nullptr;
};

// Copies the ".DAT" files (a signature update) or ".DAT" and ".DLL" files into the target:
// 0, or 0x378b at the first file that cannot be copied (files copied before stay).  The log, when
// given, gets 0x379c.
STATUS AU_InstallFiles(CVH_UT_AULog* pLog, const CVH_AU_InstallRequest& rRequest);
// Copies one file so that the target is either the old or the whole new file: FALSE on failure.
BOOL AU_ReplaceFile(const std::string& strSource, const std::string& strTarget);
// Deletes the package files (and their signatures and seals) that lie in the directory; other
// files and sub-directories stay.
void AU_CleanPackageDirectory(const CVH_UT_String& strDirectory);

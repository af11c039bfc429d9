// The console's package command: which package file to store for which platform and version.
#pragma once
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_MsgString;

struct AU_PACKAGE_COMMAND {
    WORD wKind = 0;     // AU_JOB_STORE_SIGNATURE_PACKAGE or AU_JOB_STORE_ENGINE_PACKAGE
    WORD wPlatform = 0; // 1 to 5
    CVH_UT_String strVersion;
    CVH_UT_String strFile;
};

// The words after the keyword (empty words end them).  0, or VHERR_AU_BAD_COMMAND for any form
// that is not one of the two, and for a file path too long for the job request.
STATUS AU_ParsePackageCommand(CVH_UT_MsgString* pMessages, const CVH_UT_String* pWords, WORD wMaxWords,
                              AU_PACKAGE_COMMAND* pCommand);

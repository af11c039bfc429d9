// The versions of the installed anti-virus engine and signature files: recorded in the
// server-specific configuration document through the configuration manager, and read back there.
#pragma once
#include "notesrt/global.h"
#include "CVH_CM_AUInterface.h"
#include "base/text/CVH_UT_String.h"

// Items of the server-specific configuration document (names without the form's prefix).
#define VH_ITEM_CURRENT_ENGINE_VERSION "CurrentEngineVersion"
#define VH_ITEM_CURRENT_DAT_VERSION "CurrentDATVersion"
#define VH_ITEM_QUARANTINE_RESCAN "EnableQuarantineRescanFlag"

class CVH_UT_EngineVersion {
  public:
    CVH_UT_EngineVersion() {}
    ~CVH_UT_EngineVersion() {}

    // Loads the installed engine, reads its versions and asks the manager to record them (engine,
    // DAT, extra-signature count, extra-signature list, in this order; every request is made).  0;
    // VHERR_NO_ENGINE_PATH, VHERR_ENGINE_INIT; VHERR_MISSING_ARGUMENT without a client; else the
    // first request's failure.  Throws VHERR_EV_NO_MEMORY (a bare DWORD) when a text cannot be had,
    // and passes on what the client throws (not logged on).
    STATUS UpdateVersions(CVH_CM_AUInterface* pInterface);
    // The recorded versions without dots; a missing item leaves its output as it was.  The flag is 1
    // only when "EnableQuarantineRescanFlag" is "1".  0, VHERR_EV_NO_SERVER_CONFIG, or
    // VHERR_MISSING_ARGUMENT for a missing argument.
    STATUS GetRecordedVersions(CVH_CM_Interface* pInterface, CVH_UT_String* pstrEngineVersion,
                               CVH_UT_String* pstrDATVersion, DWORD* pdwRescanQuarantine);
    // The text with every "." removed.
    void RemoveDots(const CVH_UT_String& strVersion, CVH_UT_String* pstrResult);
};

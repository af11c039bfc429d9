// The on-access task's status texts: the server's status line and the lines of its status command,
// made from the message texts by the products that are active.
#pragma once
#include <functional>
#include <vector>
#include "base/text/CVH_UT_String.h"

using OA_MessageLookup = std::function<CVH_UT_String(WORD)>;

struct OA_StatusState {
    BOOL bAntiVirus = FALSE;
    BOOL bAntiSpam = FALSE;
    BOOL bMailStopped = FALSE;  // anti-virus scanning of mail switched off
    BOOL bNotesStopped = FALSE; // anti-virus scanning of documents switched off
    BOOL bSpamReady = FALSE;    // the anti-spam engine is loaded
};

// The versions the status command shows; an empty text leaves its line out.
struct OA_StatusVersions {
    CVH_UT_String strEngine;
    CVH_UT_String strDat;
    CVH_UT_String strSpamEngine;
    CVH_UT_String strSpamRules;
};

CVH_UT_String OA_StatusLine(const OA_MessageLookup& message, const OA_StatusState& rState);
std::vector<CVH_UT_String> OA_StatusCommandLines(const OA_MessageLookup& message,
                                                 const OA_StatusState& rState,
                                                 const OA_StatusVersions& rVersions);

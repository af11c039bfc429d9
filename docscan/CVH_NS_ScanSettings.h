// What a session's scan configuration says, read once when the configuration is set, and the note's
// own course of action, which starts from it and changes as the note is scanned.
#pragma once
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_Config;
class CVH_CM_Item;

typedef DWORD SCANTYPE;

// A configuration field's first text value (empty without one); FALSE when the field is missing.
int ConfigText(CVH_CM_Config* pConfig, const CVH_UT_String& strName, CVH_UT_String& strValue);
// A numeric field's first value, kept within a DWORD; FALSE when the field is missing or empty.
int ConfigNumber(CVH_CM_Config* pConfig, const CVH_UT_String& strName, DWORD* pdwValue);
// TRUE when the check box field holds "1".
int ConfigCheckBox(CVH_CM_Config* pConfig, const CVH_UT_String& strName);

// The configured attachment action and the one taken when it fails.
struct CVH_NS_ActionSettings {
    DWORD bClean = 0;
    DWORD bAttachLogOnly = 0;
    DWORD bCleanWithoutCopy = 0;
    DWORD bPrimaryMD = 0;
    DWORD bPrimaryMA = 0;
    DWORD bSecondaryM = 0;
    DWORD bSecondaryMD = 0;
    DWORD bSecondaryD = 0;
    WORD wPrimaryAction = 0;
    WORD wSecondaryAction = 0;
};

struct CVH_NS_ScanSettings {
    CVH_NS_ActionSettings Actions;
    // The other checks and what they do.
    DWORD bScanAllAttachments = 0;
    DWORD bScanOLE = 0;
    DWORD bFindMacros = 0;
    DWORD bDeleteMacros = 0;
    DWORD bReportSuspicious = 0;
    DWORD bReportJokes = 0;
    DWORD bReportPassword = 0;
    DWORD bReportUnscannable = 0;
    DWORD bBlockBySize = 0;
    DWORD dwMaxAttachmentSize = 0;
    DWORD bBlockByNumber = 0;
    DWORD dwMaxAttachmentNumber = 0;
    CVH_CM_Item* pBannedScripts = nullptr;
    CVH_CM_Item* pBannedFormulas = nullptr;
    DWORD bScriptLogOnly = 0;
    DWORD bFormulaLogOnly = 0;
    DWORD bContentLogOnly = 0;
    DWORD bCanBreakSignatures = 0;
    // The engine's check boxes.
    DWORD bScanCompressed = 0;
    DWORD bScanArchives = 0;
    DWORD bFileHeuristics = 0;
    DWORD bMacroHeuristics = 0;
    // What WhatToScan asks for, and the kinds of items the note loads for it.
    DWORD bWantAttachments = 0;
    DWORD bWantScripts = 0;
    DWORD bWantFormulas = 0;
    DWORD bWantContent = 0;
    WORD wItemKinds = 0;
};

// The settings of a configuration for a scan of this type.
CVH_NS_ScanSettings ReadScanSettings(CVH_CM_Config& rConfig, SCANTYPE scanType);

// What the note's scan does: the configured actions until the note (its signature, its list of
// checks to skip, a time-out, a finding) changes them.
struct CVH_NS_NoteCourse {
    DWORD bClean = 0;
    DWORD bAttachLogOnly = 0;
    DWORD bCleanWithoutCopy = 0;
    DWORD bPrimaryMD = 0;
    DWORD bSecondaryD = 0;
    WORD wPrimaryAction = 0;
    WORD wSecondaryAction = 0;
    DWORD bReportSuspicious = 0;
    DWORD bReportPassword = 0;
    DWORD bReportUnscannable = 0;
    DWORD bBlockBySize = 0;
    DWORD bBlockByNumber = 0;
    DWORD bIgnoreEncryption = 0;
    // What the note's WhatToScan asks for.
    DWORD bScanAttachments = 0;
    DWORD bScanScripts = 0;
    DWORD bScanFormulas = 0;
    DWORD bScanContent = 0;

    CVH_NS_NoteCourse() = default;
    explicit CVH_NS_NoteCourse(const CVH_NS_ScanSettings& rSettings);
};

// Reading a scan configuration into the session's settings.
#include "CVH_NS_ScanSettings.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "base/diag/CVH_UT_Settings.h"
#include "base/store/CVH_UT_Note.h"

// Tells a missing item from an empty one. FALSE means no such item, and strValue is untouched; an
// item without a text value gives TRUE and an empty strValue.
int ConfigText(CVH_CM_Config* pConfig, const CVH_UT_String& strName, CVH_UT_String& strValue) {
    CVH_CM_Item* pItem = nullptr;
    if (pConfig == nullptr || pConfig->GetItem(strName, &pItem) != NOERROR || pItem == nullptr)
        return FALSE;
    CVH_UT_String* pText = pItem->GetCount() > 0 ? pItem->GetTextValue(0) : nullptr;
    if (pText == nullptr)
        strValue.Empty();
    else
        strValue = *pText;
    return TRUE;
}

// Unlike ConfigText, an item without values counts as missing here. On FALSE the target keeps its
// value, so callers can set a default beforehand.
int ConfigNumber(CVH_CM_Config* pConfig, const CVH_UT_String& strName, DWORD* pdwValue) {
    CVH_CM_Item* pItem = nullptr;
    if (pConfig == nullptr || pConfig->GetItem(strName, &pItem) != NOERROR || pItem == nullptr ||
        pItem->GetCount() == 0)
        return FALSE;
    // Brought into the DWORD range before the conversion, since converting a double outside it is
    // undefined: -3 gives 0, 2.9 gives 2 and 5000000000 gives 0xFFFFFFFF.
    double dValue = pItem->GetNumberValue(0);
    *pdwValue = dValue <= 0 ? 0 : dValue >= 4294967295.0 ? 0xFFFFFFFF : static_cast<DWORD>(dValue);
    return TRUE;
}

// Only the exact text "1" counts as ticked; a missing item, an empty one or any other text is
// FALSE.
int ConfigCheckBox(CVH_CM_Config* pConfig, const CVH_UT_String& strName) {
    CVH_UT_String strValue;
    return ConfigText(pConfig, strName, strValue) && strValue == CVH_UT_String("1") ? TRUE : FALSE;
}

namespace {

BOOL TextIs(CVH_CM_Config& rConfig, const char* pszName, const char* pszValue) {
    CVH_UT_String strValue;
    return ConfigText(&rConfig, pszName, strValue) && strValue == CVH_UT_String(pszValue);
}

// Maps the stored codes to a flag and an action number for the first action and, independently,
// for the one on failure. An unknown code changes nothing. The two lists differ: the first uses
// "MA" where the second uses "M", and only the second knows "D".
void ReadActions(CVH_CM_Config& rConfig, CVH_NS_ScanSettings& s) {
    CVH_UT_String strValue;
    if (ConfigText(&rConfig, "AttachScanAction", strValue)) {
        if (strValue == CVH_UT_String("C")) {
            s.Actions.bClean = 1;
            s.Actions.wPrimaryAction = 3;
            if (CVH_UT_Settings::Int(TxSetting::VHX_QUARANTINE_FOR_CLEAN) == 0)
                s.Actions.bCleanWithoutCopy = 1;
        } else if (strValue == CVH_UT_String("L")) {
            // Sets no primary action number, which later keeps macro deletion from being switched
            // on by this choice.
            s.Actions.bAttachLogOnly = 1;
        } else if (strValue == CVH_UT_String("MD")) {
            s.Actions.bPrimaryMD = 1;
            s.Actions.wPrimaryAction = 1;
        } else if (strValue == CVH_UT_String("MA")) {
            s.Actions.bPrimaryMA = 1;
            s.Actions.wPrimaryAction = 2;
        }
    }
    if (ConfigText(&rConfig, "AttachScanActionOnFail", strValue)) {
        if (strValue == CVH_UT_String("MD")) {
            s.Actions.bSecondaryMD = 1;
            s.Actions.wSecondaryAction = 1;
        } else if (strValue == CVH_UT_String("M")) {
            s.Actions.bSecondaryM = 1;
            s.Actions.wSecondaryAction = 2;
        } else if (strValue == CVH_UT_String("D")) {
            s.Actions.bSecondaryD = 1;
            s.Actions.wSecondaryAction = 4;
        }
    }
}

// Needs pBannedScripts and pBannedFormulas filled in beforehand, because "LS" and "LF" are ignored
// without their list. The item kinds are added together, so order and duplicates do not matter:
// "LS" with "F" gives rich text and attachments.
void ReadWhatToScan(CVH_CM_Config& rConfig, CVH_NS_ScanSettings& s) {
    CVH_CM_Item* pWhat = nullptr;
    if (rConfig.GetItem(CVH_UT_String("WhatToScan"), &pWhat) != NOERROR || pWhat == nullptr)
        return;
    for (WORD i = 0; i < pWhat->GetCount(); ++i) {
        CVH_UT_String* pValue = pWhat->GetTextValue(i);
        if (pValue == nullptr)
            continue;
        if (*pValue == CVH_UT_String("F")) {
            s.bWantAttachments = 1;
            s.wItemKinds |= VH_ITEMS_RICHTEXT | VH_ITEMS_ATTACHMENT;
        } else if (*pValue == CVH_UT_String("LS") && s.pBannedScripts != nullptr) {
            s.bWantScripts = 1;
            s.wItemKinds |= VH_ITEMS_RICHTEXT;
        } else if (*pValue == CVH_UT_String("LF") && s.pBannedFormulas != nullptr) {
            s.bWantFormulas = 1;
            s.wItemKinds |= VH_ITEMS_RICHTEXT;
        } else if (*pValue == CVH_UT_String("B")) {
            s.bWantContent = 1;
            s.wItemKinds |= VH_ITEMS_TEXT | VH_ITEMS_RICHTEXT | VH_ITEMS_ATTACHMENT;
        }
    }
}

} // namespace

// The order of the reads matters, as several settings depend on earlier ones. The banned lists are
// pointers obtained from rConfig, not copies made here.
CVH_NS_ScanSettings ReadScanSettings(CVH_CM_Config& rConfig, SCANTYPE scanType) {
    CVH_NS_ScanSettings s;
    // A quarantine rescan cleans; a report-only scan logs and never acts.
    if (scanType == 3) {
        s.Actions.bClean = 1;
        s.Actions.wPrimaryAction = 5;
    } else if (scanType == 2) {
        s.Actions.bAttachLogOnly = 1;
    } else {
        ReadActions(rConfig, s);
    }
    s.bScanAllAttachments = TextIs(rConfig, "ScanAllAttachments", "A");
    s.bScanOLE = ConfigCheckBox(&rConfig, "ScanOLEFlag");
    s.bFindMacros = ConfigCheckBox(&rConfig, "FindAllMacrosFlag");
    // Deleting macros requires a primary action, and it turns on finding them even if that box is
    // not ticked.
    if (ConfigCheckBox(&rConfig, "DeleteAllMacrosFlag") && s.Actions.wPrimaryAction != 0) {
        s.bFindMacros = 1;
        s.bDeleteMacros = 1;
    }
    s.bReportSuspicious = ConfigCheckBox(&rConfig, "SuspiciousFlag");
    // Jokes are looked up only when suspicious files are reported; otherwise the joke box has no
    // effect.
    if (s.bReportSuspicious)
        s.bReportJokes = ConfigCheckBox(&rConfig, "JokeFlag");
    s.bReportPassword = ConfigCheckBox(&rConfig, "PasswordProtectedFlag");
    s.bReportUnscannable = ConfigCheckBox(&rConfig, "UnscannableFlag");
    s.bBlockBySize = ConfigCheckBox(&rConfig, "BlockAttachmentSizeFlag");
    // The limit is read only if the block is on, and a missing number leaves the field's initial
    // value.
    if (s.bBlockBySize)
        ConfigNumber(&rConfig, "MaxAttachmentSize", &s.dwMaxAttachmentSize);
    s.bBlockByNumber = ConfigCheckBox(&rConfig, "BlockAttachmentNumberFlag");
    if (s.bBlockByNumber)
        ConfigNumber(&rConfig, "MaxNoOfAttachments", &s.dwMaxAttachmentNumber);
    rConfig.GetItem(CVH_UT_String("BanLSList"), &s.pBannedScripts);
    s.bScriptLogOnly = TextIs(rConfig, "LSScanAction", "L");
    rConfig.GetItem(CVH_UT_String("BanFormulaList"), &s.pBannedFormulas);
    s.bFormulaLogOnly = TextIs(rConfig, "FormulaScanAction", "L");
    s.bCanBreakSignatures = TextIs(rConfig, "CanBreakSignatureFlag", "1");
    s.bContentLogOnly = TextIs(rConfig, "BannedScanAction", "L");
    // Has to follow the three log-only reads above, which would otherwise overwrite it with the
    // configured choice.
    if (scanType == 2)
        s.Actions.bAttachLogOnly = s.bScriptLogOnly = s.bFormulaLogOnly = s.bContentLogOnly = 1;
    s.bScanCompressed = ConfigCheckBox(&rConfig, "ScanCompressedFlag");
    s.bScanArchives = ConfigCheckBox(&rConfig, "ScanArchivedFlag");
    s.bFileHeuristics = ConfigCheckBox(&rConfig, "FileHeuristicsFlag");
    s.bMacroHeuristics = ConfigCheckBox(&rConfig, "MacroHeuristicsFlag");
    // Comes after the banned lists were fetched, since it tests their pointers.
    ReadWhatToScan(rConfig, s);
    return s;
}

// Holds its own copy of the values that decide what happens to a note, so a later change to the
// settings does not reach an existing course.
CVH_NS_NoteCourse::CVH_NS_NoteCourse(const CVH_NS_ScanSettings& s)
    : bClean(s.Actions.bClean), bAttachLogOnly(s.Actions.bAttachLogOnly),
      bCleanWithoutCopy(s.Actions.bCleanWithoutCopy), bPrimaryMD(s.Actions.bPrimaryMD),
      bSecondaryD(s.Actions.bSecondaryD), wPrimaryAction(s.Actions.wPrimaryAction),
      wSecondaryAction(s.Actions.wSecondaryAction), bReportSuspicious(s.bReportSuspicious),
      bReportPassword(s.bReportPassword), bReportUnscannable(s.bReportUnscannable),
      bBlockBySize(s.bBlockBySize), bBlockByNumber(s.bBlockByNumber) {}

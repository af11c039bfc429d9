// The product's database names and installed products from notes.ini, the switches that programs
// read at start, and the console line of two message texts.
#include "CVH_UT_ProductSettings.h"

#include <cstdio>
#include "notesrt/addin.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_SettingsTable.h"

namespace {

// One row maps a product and a database kind to the notes.ini variable that holds the file name.
struct DbVariable {
    WORD wProduct;
    WORD wKind;
    const char* pszVariable;
};

// Several kinds may share a variable: both log kinds of a product do, and for antispam the
// quarantine as well. Antispam has no update row, so that pair finds nothing.
constexpr DbVariable kDbVariables[] = {
    {VH_PRODUCT_ANTIVIRUS, VH_DB_CONFIG, TxSettingName(TxSetting::VHX_CONFIGDB)},
    {VH_PRODUCT_ANTIVIRUS, VH_DB_LOG, TxSettingName(TxSetting::VHX_LOGDB)},
    {VH_PRODUCT_ANTIVIRUS, VH_DB_LOG2, TxSettingName(TxSetting::VHX_LOGDB)},
    {VH_PRODUCT_ANTIVIRUS, VH_DB_QUARANTINE, TxSettingName(TxSetting::VHX_QUARANTINEDB)},
    {VH_PRODUCT_ANTIVIRUS, VH_DB_UPDATE, TxSettingName(TxSetting::VHX_UPDATEDB)},
    {VH_PRODUCT_ANTIVIRUS, VH_DB_HELP, TxSettingName(TxSetting::VHX_HELPDB)},
    {VH_PRODUCT_ANTISPAM, VH_DB_CONFIG, TxSettingName(TxSetting::ZBX_CONFIGDB)},
    {VH_PRODUCT_ANTISPAM, VH_DB_LOG, TxSettingName(TxSetting::ZBX_REPOSITORY)},
    {VH_PRODUCT_ANTISPAM, VH_DB_LOG2, TxSettingName(TxSetting::ZBX_REPOSITORY)},
    {VH_PRODUCT_ANTISPAM, VH_DB_QUARANTINE, TxSettingName(TxSetting::ZBX_REPOSITORY)},
    {VH_PRODUCT_ANTISPAM, VH_DB_HELP, TxSettingName(TxSetting::ZBX_HELPDB)},
};

// Both slashes count, since a path in notes.ini may be written with either.
bool IsSeparator(WCHAR c) {
    return c == u'/' || c == u'\\';
}

bool EndsWithSeparator(const CVH_UT_String& str) {
    return !str.IsEmpty() && IsSeparator(str.GetAt(str.GetLength() - 1));
}

// The text without one separator at its end.
CVH_UT_String WithoutTrailingSeparator(const CVH_UT_String& str) {
    if (!EndsWithSeparator(str))
        return str;
    // Left(0) would be the whole text.
    return str.GetLength() == 1 ? CVH_UT_String() : str.Left(str.GetLength() - 1);
}

// The comparison form of a path: forward slashes, lower case.
CVH_UT_String PathKey(const CVH_UT_String& str) {
    // Works on a copy. The key serves comparison only; GetProductDbDirectory uses positions found
    // in it as positions in the original text, so the changes made here must not move characters.
    CVH_UT_String key(str);
    key.ToForwardSlashes();
    key.MakeLower();
    return key;
}

} // namespace

const char* GetProductDbVariable(WORD wProduct, WORD wKind) {
    // The first matching row wins, so a pair should stand in the table only once.
    for (const DbVariable& entry : kDbVariables)
        if (entry.wProduct == wProduct && entry.wKind == wKind)
            return entry.pszVariable;
    return nullptr;
}

BOOL GetProductDbFileName(WORD wProduct, WORD wKind, CVH_UT_String* pstrFileName) {
    const char* pszVariable = GetProductDbVariable(wProduct, wKind);
    if (pszVariable == nullptr || pstrFileName == nullptr)
        return FALSE;
    return CVH_UT_Session::GetEnvironmentString(pszVariable, pstrFileName);
}

// With bRelative false the setting comes back just as it stands, including a separator at its end.
// The output is written only when the setting could be read.
BOOL GetProductDbDirectory(CVH_UT_String* pstrDirectory, BOOL bRelative) {
    if (pstrDirectory == nullptr)
        return FALSE;
    CVH_UT_String strValue;
    if (!CVH_UT_Session::GetEnvironmentString(VH_INI_DBDIRECTORY, &strValue))
        return FALSE;
    if (!bRelative) {
        *pstrDirectory = strValue;
        return TRUE;
    }
    // Both paths lose a separator at the end, so that "/local/data/" and "/local/data" compare
    // alike.
    strValue = WithoutTrailingSeparator(strValue);
    CVH_UT_String strData = WithoutTrailingSeparator(CVH_UT_Session::GetNotesDataDirectory());
    CVH_UT_String strKey = PathKey(strValue);
    CVH_UT_String strDataKey = PathKey(strData);
    // An empty data directory gives 0 and is then not treated as a prefix; otherwise it would
    // match any path.
    const UINT uData = strDataKey.GetLength();
    // The data directory must end at a separator of the value: /data is not a prefix of /database.
    if (uData > 0 && strKey.GetLength() >= uData && strKey.Left(uData) == strDataKey &&
        (strKey.GetLength() == uData || IsSeparator(strKey.GetAt(uData)))) {
        // The result is cut from the value, not from the key, and so keeps its own case and
        // slashes. With data directory "/local/data" and value "/Local/Data/vhx", uData is 11, the
        // loop moves uStart to 12 and the result is "vhx".
        UINT uStart = uData;
        while (uStart < strValue.GetLength() && IsSeparator(strValue.GetAt(uStart)))
            ++uStart;
        // Nothing is left when the databases lie in the data directory itself. The result is then
        // empty, which GetProductDbPath turns into the bare file name.
        if (uStart >= strValue.GetLength())
            pstrDirectory->Empty();
        else
            *pstrDirectory = strValue.Mid(uStart);
    } else {
        *pstrDirectory = strValue;
    }
    return TRUE;
}

// Both settings must be readable before anything is written to pstrPath. Whether the path is
// relative depends on the directory alone; the file name is joined to it unchanged.
BOOL GetProductDbPath(WORD wProduct, WORD wKind, CVH_UT_String* pstrPath, BOOL bRelative) {
    if (pstrPath == nullptr)
        return FALSE;
    CVH_UT_String strDirectory;
    CVH_UT_String strFileName;
    if (!GetProductDbDirectory(&strDirectory, bRelative) ||
        !GetProductDbFileName(wProduct, wKind, &strFileName))
        return FALSE;
    if (strDirectory.IsEmpty()) {
        *pstrPath = strFileName;
        return TRUE;
    }
    *pstrPath =
        EndsWithSeparator(strDirectory) ? strDirectory + strFileName : strDirectory + "/" + strFileName;
    return TRUE;
}

// Builds the name from the database's own: "abc.nsf" has its last dot at 3, so Left(3) plus ".ntf"
// gives "abc.ntf". A name without a dot fails.
BOOL GetProductTemplatePath(WORD wProduct, WORD wKind, CVH_UT_String* pstrPath, BOOL bFull) {
    if (pstrPath == nullptr)
        return FALSE;
    CVH_UT_String strData = CVH_UT_Session::GetNotesDataDirectory();
    CVH_UT_String strFileName;
    // The data directory must be known even when bFull is false and it will not be used.
    if (strData.IsEmpty() || !GetProductDbFileName(wProduct, wKind, &strFileName) || strFileName.IsEmpty())
        return FALSE;
    int iDot = strFileName.ReverseFind(CVH_UT_String("."));
    if (iDot < 0)
        return FALSE;
    // A dot at position 0 needs its own case because Left(0) would return the whole name,
    // extension included.
    CVH_UT_String strTemplate =
        (iDot == 0 ? CVH_UT_String() : strFileName.Left(static_cast<UINT>(iDot))) + ".ntf";
    if (!bFull)
        *pstrPath = strTemplate;
    else
        *pstrPath = EndsWithSeparator(strData) ? strData + strTemplate : strData + "/" + strTemplate;
    return TRUE;
}

// The variable must exist before its number is tested. The argument is a bit mask; if it held both
// product bits, one installed product would be enough for TRUE.
BOOL IsProductInstalled(WORD wProductBit) {
    CVH_UT_String strValue;
    if (!CVH_UT_Session::GetEnvironmentString(VH_INI_INSTALLED_PRODUCTS, &strValue))
        return FALSE;
    return (CVH_UT_Session::GetEnvironmentLong(VH_INI_INSTALLED_PRODUCTS) & wProductBit) != 0 ? TRUE : FALSE;
}

// Tests the two known bits one by one, so other bits in the setting do not reach the caller.
WORD GetInstalledProducts() {
    WORD wProducts = 0;
    if (IsProductInstalled(VH_PRODUCT_ANTIVIRUS))
        wProducts |= VH_PRODUCT_ANTIVIRUS;
    if (IsProductInstalled(VH_PRODUCT_ANTISPAM))
        wProducts |= VH_PRODUCT_ANTISPAM;
    return wProducts;
}

void SetInstalledProducts(WORD wMask) {
    char szValue[8];
    // Four hex digits and the terminator fit the buffer for any WORD. The two product bits give
    // "0000" to "0003", which read the same in decimal and hex.
    std::snprintf(szValue, sizeof(szValue), "%04x", static_cast<unsigned>(wMask));
    CVH_UT_Session::SetEnvironmentValue(VH_INI_INSTALLED_PRODUCTS, CVH_UT_String(szValue));
}

BOOL GetAntivirusLive() {
    return CVH_UT_Session::GetEnvironmentLong(VH_INI_ANTIVIRUS_LIVE) != 0 ? TRUE : FALSE;
}

void SetAntivirusLive() {
    // Writes only on a change, so repeated calls leave notes.ini alone. The cast selects the
    // number form of SetEnvironmentValue.
    if (!GetAntivirusLive())
        CVH_UT_Session::SetEnvironmentValue(VH_INI_ANTIVIRUS_LIVE, static_cast<LONG>(1));
}

void ClearAntivirusLive() {
    if (GetAntivirusLive())
        CVH_UT_Session::SetEnvironmentValue(VH_INI_ANTIVIRUS_LIVE, static_cast<LONG>(0));
}

BOOL IsErrorReportingDisabled() {
    CVH_UT_String strValue;
    if (!CVH_UT_Session::GetEnvironmentString(VH_INI_DISABLE_ERROR_REPORTING, &strValue))
        return FALSE;
    // Compares text, not a number: "1" disables reporting, while "01" or "2" does not.
    return strValue == "1" ? TRUE : FALSE;
}

BOOL IsSharedMailEnabled() {
    // Any value from 1 up counts as enabled; zero and negative values do not.
    return CVH_UT_Session::GetEnvironmentLong(VH_INI_SHARED_MAIL) >= 1 ? TRUE : FALSE;
}

namespace {

// Whether an entry of EXTMGR_ADDINS passes the test; entries as the Extension Manager reads them:
// separated by commas, blanks around them trimmed, empty ones passed over.  The list is taken apart
// by hand: the string's tokenizer keeps its position per thread.
template <typename Test> BOOL AnyAddinEntry(Test test) {
    CVH_UT_String strValue;
    if (!CVH_UT_Session::GetEnvironmentString(VH_INI_EXTMGR_ADDINS, &strValue) || strValue.IsEmpty())
        return FALSE;
    const UINT uLength = strValue.GetLength();
    UINT uStart = 0;
    while (uStart < uLength) {
        // Finds the end of one entry, either a comma or the end of the text. In "vhxem, abc" the
        // first entry is characters 0 to 4, the next begins at 6 with its blank, which Trim
        // removes.
        UINT uEnd = uStart;
        while (uEnd < uLength && strValue.GetAt(uEnd) != u',')
            ++uEnd;
        if (uEnd > uStart) {
            CVH_UT_String strEntry = strValue.Mid(uStart, uEnd - uStart);
            strEntry.Trim();
            // Checked again after trimming, because an entry of blanks alone becomes empty only
            // then. Without it IsOtherAddinListed would take such an entry for an add-in.
            if (!strEntry.IsEmpty() && test(strEntry))
                return TRUE;
        }
        // Steps over the comma. This moves forward even when the entry was empty, so the loop
        // ends.
        uStart = uEnd + 1;
    }
    return FALSE;
}

} // namespace

BOOL IsExtMgrHookInstalled() {
    const CVH_UT_String strHook(VH_HOOK_ADDIN_NAME);
    return AnyAddinEntry([&](const CVH_UT_String& strEntry) { return strEntry.Equals(strHook, FALSE); });
}

// Not the opposite of IsExtMgrHookInstalled: "vhxem,abc" makes both TRUE, and an empty list makes
// both FALSE.
BOOL IsOtherAddinListed() {
    const CVH_UT_String strHook(VH_HOOK_ADDIN_NAME);
    return AnyAddinEntry([&](const CVH_UT_String& strEntry) { return !strEntry.Equals(strHook, FALSE); });
}

void LogConsoleMessage(CVH_UT_MsgString* pMessages, WORD wPrefixMsg, WORD wTextMsg, STATUS status) {
    if (pMessages == nullptr)
        return;
    CVH_UT_String strPrefix = pMessages->GetMessage(wPrefixMsg);
    CVH_UT_String strText = pMessages->GetMessage(wTextMsg);
    // Without a text nothing is printed, not even a failing status or the prefix.
    if (strText.IsEmpty())
        return;
    // The two texts are joined with nothing between them, so the prefix has to bring its own blank
    // or colon.
    CVH_UT_String strLine = strPrefix.IsEmpty() ? strText : strPrefix + strText;
    const char* pszLine = strLine.GetLMBCS();
    // The line is an argument, never the format: a "%" in a message text stays a "%".  Status 0 has
    // no text to append; any other status gets one, the suite's own included.
    if (status == NOERROR)
        AddInLogMessageText("%s", NOERROR, pszLine != nullptr ? pszLine : "");
    else
        AddInLogErrorText("%s", status, pszLine != nullptr ? pszLine : "");
}

// The product's settings in notes.ini: where its databases lie, which products are installed, the
// live and crash-report switches, shared mail, and whether the Extension Manager hook is configured.
#pragma once
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"
#include "base/diag/CVH_UT_SettingsTable.h"

class CVH_UT_MsgString;

// Products (also the bits of TALVEX_INSTALLED_PRODUCTS).
#define VH_PRODUCT_ANTIVIRUS 1
#define VH_PRODUCT_ANTISPAM 2

// Database kinds.
#define VH_DB_CONFIG 1
#define VH_DB_LOG 2
#define VH_DB_LOG2 3
#define VH_DB_QUARANTINE 4
#define VH_DB_UPDATE 5
#define VH_DB_HELP 6

#define VH_INI_DBDIRECTORY TxSettingName(TxSetting::DBDIRECTORY)
#define VH_INI_INSTALLED_PRODUCTS TxSettingName(TxSetting::INSTALLED_PRODUCTS)
#define VH_INI_ANTIVIRUS_LIVE TxSettingName(TxSetting::ANTIVIRUS_LIVE)
#define VH_INI_DISABLE_ERROR_REPORTING TxSettingName(TxSetting::DISABLE_ERROR_REPORTING)
#define VH_INI_SHARED_MAIL "Shared_Mail"
#define VH_INI_EXTMGR_ADDINS "EXTMGR_ADDINS"
// The hook's entry in EXTMGR_ADDINS.
#define VH_HOOK_ADDIN_NAME "vhxem"

// The notes.ini variable of a product's database of a kind, NULL for a combination that names none.
const char* GetProductDbVariable(WORD wProduct, WORD wKind);
BOOL GetProductDbFileName(WORD wProduct, WORD wKind, CVH_UT_String* pstrFileName);
// With bRelative a directory below the data directory comes back relative to it, without a
// separator at either end.
BOOL GetProductDbDirectory(CVH_UT_String* pstrDirectory, BOOL bRelative);
// Directory "/" file name; an empty directory gives the file name alone.
BOOL GetProductDbPath(WORD wProduct, WORD wKind, CVH_UT_String* pstrPath, BOOL bRelative);
// The database's template (its name with ".ntf"), with bFull in the data directory.
BOOL GetProductTemplatePath(WORD wProduct, WORD wKind, CVH_UT_String* pstrPath, BOOL bFull);

BOOL IsProductInstalled(WORD wProductBit);
// VH_PRODUCT_* bits of the installed products (0 to 3).
WORD GetInstalledProducts();
void SetInstalledProducts(WORD wMask);
BOOL GetAntivirusLive();
void SetAntivirusLive();
void ClearAntivirusLive();
// Whether notes.ini EXTMGR_ADDINS names another Extension Manager add-in beside the hook.
BOOL IsOtherAddinListed();
BOOL IsErrorReportingDisabled();
BOOL IsSharedMailEnabled();
// TRUE when one of the comma-separated entries of EXTMGR_ADDINS is the hook's.
BOOL IsExtMgrHookInstalled();

// One console line: the prefix text and the text of the two message numbers, with the status's text
// appended by the runtime.  Nothing when the text is empty or there are no messages.
void LogConsoleMessage(CVH_UT_MsgString* pMessages, WORD wPrefixMsg, WORD wTextMsg, STATUS status);

// Replicates one database with a server; 0 without doing anything when an argument is missing.
extern "C" __attribute__((visibility("default"))) STATUS VHXReplicateServer(const char* pszDbPath,
                                                                            const char* pszServer);

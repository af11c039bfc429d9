// The settings of one anti-virus update job, read from its auto-update document: how and from where
// the package is fetched, what is updated for which platforms, and where the packages go.
#pragma once
#include <string>
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"
#include "base/diag/CVH_UT_SettingsTable.h"

class CVH_CM_Config;

// A transfer setting, or the proxy credentials' encoding, passes the download library's 254 characters.
// 0x37A1 of the auto-update texts is the action profile's: the missing network path has its own.

inline constexpr const char* TALVEX_AU_ANONYMOUS_PASSWORD = TxSettingName(TxSetting::AU_ANONYMOUS_PASSWORD);
// The download library's build default is the same text.
inline constexpr const char AU_DEFAULT_ANONYMOUS_PASSWORD[] = "update@talvex.invalid";

inline constexpr WORD AU_METHOD_NETWORK = 1;
inline constexpr WORD AU_METHOD_FTP = 2;
inline constexpr WORD AU_METHOD_STORED = 3;
inline constexpr WORD AU_KIND_SIGNATURES = 1;
inline constexpr WORD AU_KIND_ENGINE = 2;
inline constexpr WORD AU_KIND_SPAM_RULES = 3;
inline constexpr WORD AU_MAX_PLATFORMS = 5;

// Directories are kept with forward slashes (the platform's file calls take either) and, where a
// field says so, a trailing "/".
struct CVH_AU_UpdateSettings {
    WORD wTransferMethod = 0;
    WORD wUpdateKind = 0;
    WORD wPlatforms[AU_MAX_PLATFORMS + 1] = {}; // ends at the first 0
    DWORD bInstallAfterTransfer = 0;
    CVH_UT_String strFtpServer;
    CVH_UT_String strFtpDirectory; // begins and ends with "/"
    CVH_UT_String strNetworkPath;  // ends with "/"
    CVH_UT_String strDestination;  // ends with "/"
    DWORD bAnonymous = 0;
    CVH_UT_String strFtpUser;
    CVH_UT_String strFtpPassword;
    CVH_UT_String strAnonymousPassword;
    DWORD bUseProxy = 0;
    CVH_UT_String strProxyHost;
    WORD wProxyPort = 0;
    CVH_UT_String strProxyUser;
    CVH_UT_String strProxyPassword;
    DWORD bRunProgram = 0;
    DWORD bRunAfterResume = 0;
    CVH_UT_String strProgram;
};

// Backslashes to "/", then one trailing "/" removed, or (bTrailing) one added unless present.
CVH_UT_String AU_NormalisePath(const CVH_UT_String& strPath, BOOL bTrailing);
// An absolute directory: "X:/..." or a Linux absolute path ("/..."), not "//server", not a bare root.
BOOL AU_IsAbsoluteDirectory(const CVH_UT_String& strNormalised);
// Creates the directory (not its parents); TRUE when it was created or already exists.
BOOL AU_CreatePackageDirectory(const CVH_UT_String& strDirectory);
// The native text of a string.
std::string AU_Native(const CVH_UT_String& str);

// Reads the auto-update document; the engine directory is notes.ini's, normalised.  0 when the
// record is complete, else the status of the first item that failed.
STATUS AU_ReadUpdateDocument(CVH_CM_Config* pConfig, const CVH_UT_String& strEngineDirectory,
                             CVH_AU_UpdateSettings* pSettings);
STATUS AU_ReadNetworkSettings(CVH_CM_Config* pConfig, CVH_AU_UpdateSettings* pSettings);
STATUS AU_ReadFtpSettings(CVH_CM_Config* pConfig, CVH_AU_UpdateSettings* pSettings);
// The notes.ini part, read before the document: the temporary directory (created), the engine
// directory (normalised, for the destination test) and the anonymous password (notes.ini
// TALVEX_AU_ANONYMOUS_PASSWORD, or the default).
STATUS AU_ReadEnvironmentSettings(CVH_AU_UpdateSettings* pSettings, CVH_UT_String* pstrEngineDirectory);

// The anti-spam rules update: notes.ini TALVEX_ZBX_ENGINE_PATH (normalised, given back) and its
// backup directory "aubackup", created.  0, 0x33cb or 0x37d1.
STATUS AU_PrepareSpamBackupDirectory(CVH_UT_String* pstrEngineDirectory);
// The anti-spam server document's transfer items (US_...): method, temporary directory, then the
// network path or the FTP and proxy items.  The pass index's platform entry becomes the own one.
STATUS AU_ReadSpamServerDocument(CVH_CM_Config* pConfig, const CVH_UT_String& strEngineDirectory,
                                 WORD wPassIndex, CVH_AU_UpdateSettings* pSettings);

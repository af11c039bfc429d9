/*
 * Turns configuration documents and environment settings into the CVH_AU_UpdateSettings that an
 * update job works from, and supplies the path and text helpers the other sources use.
 * AU_ReadEnvironmentSettings yields the normalised engine directory, which the document readers
 * then need to refuse it as a package destination. The anti-virus and the anti-spam document share
 * the network, FTP and proxy readers, each with its own table of item names. The first bad item
 * ends the reading with its own status, and the settings may then be partly filled.
 */
#include "autoupdate/Include/CVH_AU_Settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sys/stat.h>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

// The transfer items of the auto-update document and of the anti-spam server document.
struct AU_TRANSFER_ITEMS {
    const char* pszNetworkPath;
    const char* pszFtpPath;
    const char* pszAnonymous;
    const char* pszFtpUser;
    const char* pszFtpPassword;
    const char* pszUseProxy;
    const char* pszProxyHost;
    const char* pszProxyPort; // digits (anti-virus) or a number item (anti-spam)
    const char* pszProxyUser;
    const char* pszProxyPassword;
    // Selects the branch of ReadProxyPort: a number item when true, a text of digits when false.
    bool bNumberPort;
};

// The names are matched to the fields by position alone, so a change in the order of
// AU_TRANSFER_ITEMS must be made in both tables too.
constexpr AU_TRANSFER_ITEMS kAntiVirusItems{
    "NetworkPath", "FTPPath",   "UseAnonFTPFlag", "FTPUserName",   "FTPPassword", "UseProxyFlag",
    "ProxyHost",   "ProxyPort", "ProxyUserName",  "ProxyPassword", false};
constexpr AU_TRANSFER_ITEMS kAntiSpamItems{"US_NetworkPath",
                                           "US_FTPPath",
                                           "US_AnonymousFTP",
                                           "US_FTPUserName",
                                           "US_FTPPassword",
                                           "US_ProxyServer",
                                           "US_ProxyHost",
                                           "US_ProxyPort",
                                           "US_ProxyUserName",
                                           "US_ProxyPassword",
                                           true};

// The library takes each text setting with at most this many characters.
constexpr size_t kLibraryTextMax = 254;

// The lambda takes unsigned char because toupper is undefined for negative values, which a plain
// char above 127 can have.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return text;
}

// The first value of the item as text; FALSE when the document has no such item or it has no value.
BOOL FirstText(CVH_CM_Config* pConfig, const char* pszItem, std::string* pstrValue) {
    CVH_CM_Item* pItem = nullptr;
    if (pConfig->GetItem(CVH_UT_String(pszItem), &pItem) != NOERROR || pItem == nullptr ||
        pItem->GetCount() == 0)
        return FALSE;
    // An item that has a value without text still counts as present and gives an empty string with
    // TRUE. Callers that need some text must test for that themselves, as ReadNetwork does.
    CVH_UT_String* pValue = pItem->GetTextValue(0);
    *pstrValue = pValue != nullptr ? AU_Native(*pValue) : std::string();
    return TRUE;
}

// Only the exact text "1" sets a flag; a missing item and any other text leave it off.
BOOL IsFlagSet(CVH_CM_Config* pConfig, const char* pszItem) {
    std::string strValue;
    return FirstText(pConfig, pszItem, &strValue) && strValue == "1" ? TRUE : FALSE;
}

std::string Normalised(const std::string& strPath, BOOL bTrailing) {
    return AU_Native(AU_NormalisePath(CVH_UT_String(strPath.c_str()), bTrailing));
}

BOOL IsAllDigits(const std::string& strText) {
    return !strText.empty() && std::all_of(strText.begin(), strText.end(),
                                           [](unsigned char ch) { return ch >= '0' && ch <= '9'; });
}

// Each started group of three bytes takes four characters: 189 bytes give 63 groups and 252
// characters, 190 give 64 groups and 256. With the limit of 254, user and password may have 188
// characters together, as the colon takes one byte.
size_t Base64Length(size_t uBytes) {
    return (uBytes + 2) / 3 * 4;
}

// The platform list: at most five numbers, so that the list always ends with a 0.
STATUS ReadPlatforms(CVH_CM_Config* pConfig, CVH_AU_UpdateSettings* pSettings) {
    CVH_CM_Item* pItem = nullptr;
    if (pConfig->GetItem(CVH_UT_String("SelectPlatform"), &pItem) != NOERROR || pItem == nullptr)
        return VHERR_AU_BAD_PLATFORMS;
    for (WORD i = 0; i < pItem->GetCount(); ++i) {
        CVH_UT_String* pValue = pItem->GetTextValue(i);
        const std::string strValue = pValue != nullptr ? AU_Native(*pValue) : std::string();
        // The first empty value ends the list. It is tested before the limit, so an empty value
        // after a full list is no error, while a further number is.
        if (strValue.empty())
            break;
        if (i >= AU_MAX_PLATFORMS)
            return VHERR_AU_BAD_PLATFORMS;
        unsigned long ulNumber = 0;
        // Takes the leading digits only, so "12x" gives 12. The cap applies at every digit, which
        // keeps the number from overflowing however long the text is: "70000" ends as 65535, the
        // largest WORD.
        for (size_t j = 0; j < strValue.size() && strValue[j] >= '0' && strValue[j] <= '9'; ++j)
            ulNumber = std::min<unsigned long>(ulNumber * 10 + static_cast<unsigned long>(strValue[j] - '0'),
                                               0xFFFF);
        pSettings->wPlatforms[i] = static_cast<WORD>(ulNumber);
    }
    return NOERROR;
}

// The path is judged first and created last, so a refused destination leaves no directory behind.
// strEngineDirectory must come without a trailing "/", as AU_ReadEnvironmentSettings gives it, or
// the comparison would miss a match.
STATUS ReadDestination(CVH_CM_Config* pConfig, const CVH_UT_String& strEngineDirectory,
                       CVH_AU_UpdateSettings* pSettings) {
    std::string strValue;
    if (!FirstText(pConfig, "DestinationPath", &strValue))
        return VHERR_AU_BAD_DESTINATION;
    const CVH_UT_String strPath = AU_NormalisePath(CVH_UT_String(strValue.c_str()), FALSE);
    if (!AU_IsAbsoluteDirectory(strPath))
        return VHERR_AU_BAD_DESTINATION;
    // The package directory is cleaned after use, so it must not be the engine directory. Case is
    // ignored, which also refuses a path that differs from the engine's in case only.
    if (Upper(AU_Native(strPath)) == Upper(AU_Native(strEngineDirectory)))
        return VHERR_AU_DESTINATION_IS_ENGINE;
    if (!AU_CreatePackageDirectory(strPath))
        return VHERR_AU_BAD_DESTINATION;
    // AU_NormalisePath has removed the trailing slash, so exactly one is added here.
    pSettings->strDestination = strPath + "/";
    return NOERROR;
}

// Without the flag the program fields are left as they are. With it the program item must exist,
// while the stage is optional: only "A" or "a" moves the start to after the scanners' resume.
STATUS ReadProgram(CVH_CM_Config* pConfig, CVH_AU_UpdateSettings* pSettings) {
    if (!IsFlagSet(pConfig, "RunProgAfterUpdFlag"))
        return NOERROR;
    pSettings->bRunProgram = 1;
    std::string strValue;
    if (!FirstText(pConfig, "ProgramToRun", &strValue))
        return VHERR_AU_NO_PROGRAM;
    pSettings->strProgram = CVH_UT_String(strValue.c_str());
    if (FirstText(pConfig, "ProgramRunStage", &strValue) && Upper(strValue) == "A")
        pSettings->bRunAfterResume = 1;
    return NOERROR;
}

// The proxy port: all digits (text), or a number item that is not 0 (truncated); at most 65535.
BOOL ReadProxyPort(CVH_CM_Config* pConfig, const AU_TRANSFER_ITEMS& rItems, WORD* pwPort) {
    if (rItems.bNumberPort) {
        CVH_CM_Item* pItem = nullptr;
        if (pConfig->GetItem(CVH_UT_String(rItems.pszProxyPort), &pItem) != NOERROR || pItem == nullptr ||
            pItem->GetCount() == 0 ||
            (pItem->GetType() != CM_ITEM_NUMBER && pItem->GetType() != CM_ITEM_NUMBERLIST))
            return FALSE;
        const double dPort = pItem->GetNumberValue(0);
        // Written as a negated range so that a NaN, for which both comparisons are false, is
        // refused too. 0.5 fails, and 65535.9 passes and is cut to 65535.
        if (!(dPort >= 1 && dPort < 65536))
            return FALSE;
        *pwPort = static_cast<WORD>(dPort);
        return TRUE;
    }
    std::string strPort;
    // The order of the tests protects stoul: with only digits, and at most five of them, it can
    // neither find nothing to convert nor overflow. "99999" gets as far as the last test and is
    // refused there.
    if (!FirstText(pConfig, rItems.pszProxyPort, &strPort) || !IsAllDigits(strPort) || strPort.size() > 5 ||
        std::stoul(strPort) > 0xFFFF)
        return FALSE;
    *pwPort = static_cast<WORD>(std::stoul(strPort));
    return TRUE;
}

// Called only when the proxy flag is set. Host and port are required; user and password may be
// absent and then stay empty.
STATUS ReadProxySettings(CVH_CM_Config* pConfig, const AU_TRANSFER_ITEMS& rItems,
                         CVH_AU_UpdateSettings* pSettings) {
    pSettings->bUseProxy = 1;
    std::string strHost;
    if (!FirstText(pConfig, rItems.pszProxyHost, &strHost))
        return VHERR_AU_NO_PROXY_HOST;
    // A host may be written as a network name: "\\proxy" becomes "//proxy" and then "proxy". The
    // length is checked after that, on the text that is really stored.
    std::replace(strHost.begin(), strHost.end(), '\\', '/');
    if (strHost.compare(0, 2, "//") == 0)
        strHost.erase(0, 2);
    if (strHost.size() > kLibraryTextMax)
        return VHERR_AU_SETTING_TOO_LONG;
    pSettings->strProxyHost = CVH_UT_String(strHost.c_str());
    if (!ReadProxyPort(pConfig, rItems, &pSettings->wProxyPort))
        return VHERR_AU_BAD_PROXY_PORT;
    std::string strUser, strPassword;
    if (FirstText(pConfig, rItems.pszProxyUser, &strUser))
        pSettings->strProxyUser = CVH_UT_String(strUser.c_str());
    if (FirstText(pConfig, rItems.pszProxyPassword, &strPassword))
        pSettings->strProxyPassword = CVH_UT_String(strPassword.c_str());
    // The library's authorisation text is the base64 form of "user:password".
    if (!strUser.empty() && Base64Length(strUser.size() + 1 + strPassword.size()) > kLibraryTextMax)
        return VHERR_AU_SETTING_TOO_LONG;
    return NOERROR;
}

} // namespace

// GetNative is called on a local copy because the parameter is constant. The text is returned as a
// std::string since the pointer belongs to that copy and ends with it; a null pointer becomes an
// empty string.
std::string AU_Native(const CVH_UT_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz != nullptr ? psz : "";
}

// Turns backslashes into slashes and adds or removes one trailing slash: "C:\Temp\" gives
// "C:/Temp/" with bTrailing and "C:/Temp" without. An empty path becomes "/" with bTrailing, so
// callers must test for empty text beforehand.
CVH_UT_String AU_NormalisePath(const CVH_UT_String& strPath, BOOL bTrailing) {
    std::string strText = AU_Native(strPath);
    std::replace(strText.begin(), strText.end(), '\\', '/');
    const bool bEndsWithSlash = !strText.empty() && strText.back() == '/';
    if (bTrailing && !bEndsWithSlash)
        strText += '/';
    else if (!bTrailing && bEndsWithSlash)
        strText.pop_back();
    return CVH_UT_String(strText.c_str());
}

// Accepts "C:/dir" and "/dir", and expects slashes as AU_NormalisePath leaves them. "C:" is too
// short, and "//server" is refused because a second slash follows the first. The root "/" fails as
// well, since normalising without a trailing slash leaves it empty.
BOOL AU_IsAbsoluteDirectory(const CVH_UT_String& strNormalised) {
    const std::string strText = AU_Native(strNormalised);
    if (strText.size() >= 3 && std::isalpha(static_cast<unsigned char>(strText[0])) && strText[1] == ':' &&
        strText[2] == '/')
        return TRUE;
    return strText.size() >= 2 && strText[0] == '/' && strText[1] != '/' ? TRUE : FALSE;
}

// Creates one level only, so the parent must exist already. A directory that is there counts as
// success, but a file of the same name does not.
BOOL AU_CreatePackageDirectory(const CVH_UT_String& strDirectory) {
    std::string strPath = AU_Native(AU_NormalisePath(strDirectory, FALSE));
    if (strPath.empty())
        return FALSE;
    if (mkdir(strPath.c_str(), 0750) == 0)
        return TRUE;
    struct stat info {};
    // errno is tested first, because the call of stat may overwrite it.
    return errno == EEXIST && stat(strPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? TRUE : FALSE;
}

namespace {

STATUS ReadNetwork(CVH_CM_Config* pConfig, const AU_TRANSFER_ITEMS& rItems,
                   CVH_AU_UpdateSettings* pSettings) {
    std::string strValue;
    // Empty text must be refused here: AU_NormalisePath would turn it into "/", which looks like a
    // real path.
    if (!FirstText(pConfig, rItems.pszNetworkPath, &strValue) || strValue.empty())
        return VHERR_AU_NO_NETWORK_PATH;
    pSettings->strNetworkPath = CVH_UT_String(Normalised(strValue, TRUE).c_str());
    return NOERROR;
}

// Splits one item into server and directory at the first slash: "server/pub/dat" gives "server"
// and "/pub/dat/". The directory keeps its leading slash. Login and proxy items are read only
// where their flags call for them.
STATUS ReadFtp(CVH_CM_Config* pConfig, const AU_TRANSFER_ITEMS& rItems, CVH_AU_UpdateSettings* pSettings) {
    std::string strPath;
    if (!FirstText(pConfig, rItems.pszFtpPath, &strPath))
        return VHERR_AU_NO_FTP_PATH;
    // The trailing slash ensures that the search below finds one. Plain "server" becomes "server/"
    // with the directory "/"; without it, substr would be given npos and throw.
    strPath = Normalised(strPath, TRUE);
    const size_t uSlash = strPath.find('/');
    const std::string strServer = strPath.substr(0, uSlash);
    const std::string strDirectory = strPath.substr(uSlash);
    if (strServer.size() > kLibraryTextMax || strDirectory.size() > kLibraryTextMax)
        return VHERR_AU_SETTING_TOO_LONG;
    pSettings->strFtpServer = CVH_UT_String(strServer.c_str());
    pSettings->strFtpDirectory = CVH_UT_String(strDirectory.c_str());
    pSettings->bAnonymous = IsFlagSet(pConfig, rItems.pszAnonymous) ? 1 : 0;
    if (!pSettings->bAnonymous) {
        std::string strUser, strPassword;
        if (!FirstText(pConfig, rItems.pszFtpUser, &strUser))
            return VHERR_AU_NO_FTP_USER;
        // A missing password is no error and stays empty, whereas a missing user name ends the
        // reading.
        FirstText(pConfig, rItems.pszFtpPassword, &strPassword);
        if (strUser.size() > kLibraryTextMax || strPassword.size() > kLibraryTextMax)
            return VHERR_AU_SETTING_TOO_LONG;
        pSettings->strFtpUser = CVH_UT_String(strUser.c_str());
        pSettings->strFtpPassword = CVH_UT_String(strPassword.c_str());
    }
    if (!IsFlagSet(pConfig, rItems.pszUseProxy))
        return NOERROR;
    return ReadProxySettings(pConfig, rItems, pSettings);
}

} // namespace

STATUS AU_ReadNetworkSettings(CVH_CM_Config* pConfig, CVH_AU_UpdateSettings* pSettings) {
    return ReadNetwork(pConfig, kAntiVirusItems, pSettings);
}

STATUS AU_ReadFtpSettings(CVH_CM_Config* pConfig, CVH_AU_UpdateSettings* pSettings) {
    return ReadFtp(pConfig, kAntiVirusItems, pSettings);
}

// Fills the settings from the anti-spam server document. The kind, platform and installation are
// fixed here; the method, directory and transfer items are read from the document. As in
// ReadDestination, the directory is created only after it has passed the checks.
STATUS AU_ReadSpamServerDocument(CVH_CM_Config* pConfig, const CVH_UT_String& strEngineDirectory,
                                 WORD wPassIndex, CVH_AU_UpdateSettings* pSettings) {
    std::string strValue;
    // Unlike AU_ReadUpdateDocument, which has a fallback, this accepts "L" and "F" only.
    if (!FirstText(pConfig, "US_TransferMethod", &strValue) || (strValue != "L" && strValue != "F"))
        return VHERR_AU_NO_METHOD;
    pSettings->wTransferMethod = strValue == "L" ? AU_METHOD_NETWORK : AU_METHOD_FTP;
    pSettings->wUpdateKind = AU_KIND_SPAM_RULES;
    // Each pass has its own place in the platform list; an index past the limit writes nothing.
    if (wPassIndex < AU_MAX_PLATFORMS)
        pSettings->wPlatforms[wPassIndex] = 1;
    pSettings->bInstallAfterTransfer = 1;
    pSettings->bRunProgram = 0;
    pSettings->bRunAfterResume = 0;
    if (!FirstText(pConfig, "US_TempPath", &strValue))
        return VHERR_AU_BAD_SPAM_TEMP_PATH;
    const CVH_UT_String strPath = AU_NormalisePath(CVH_UT_String(strValue.c_str()), FALSE);
    if (!AU_IsAbsoluteDirectory(strPath))
        return VHERR_AU_BAD_SPAM_TEMP_PATH;
    if (Upper(AU_Native(strPath)) == Upper(AU_Native(strEngineDirectory)))
        return VHERR_AU_SPAM_TEMP_IS_ENGINE;
    if (!AU_CreatePackageDirectory(strPath))
        return VHERR_AU_BAD_SPAM_TEMP_PATH;
    pSettings->strDestination = strPath + "/";
    return pSettings->wTransferMethod == AU_METHOD_NETWORK ? ReadNetwork(pConfig, kAntiSpamItems, pSettings)
                                                           : ReadFtp(pConfig, kAntiSpamItems, pSettings);
}

// Creates "aubackup" directly below the engine directory, which must therefore exist. The engine
// directory is handed out before that, so the caller has it even when the backup directory cannot
// be made.
STATUS AU_PrepareSpamBackupDirectory(CVH_UT_String* pstrEngineDirectory) {
    CVH_UT_String strEngine;
    if (!CVH_UT_Settings::Text(TxSetting::ZBX_ENGINE_PATH, &strEngine) || strEngine.IsEmpty())
        return VHERR_AU_NO_SPAM_ENGINE_PATH;
    *pstrEngineDirectory = AU_NormalisePath(strEngine, FALSE);
    // Created under the name as given: Linux names are case-sensitive; compared without regard to case.
    if (!AU_CreatePackageDirectory(*pstrEngineDirectory + "/aubackup"))
        return VHERR_AU_NO_SPAM_BACKUP;
    return NOERROR;
}

// Reads what every job needs first and the method's own items last. The stored method needs no
// server, so it ends with NOERROR once the common part is read.
STATUS AU_ReadUpdateDocument(CVH_CM_Config* pConfig, const CVH_UT_String& strEngineDirectory,
                             CVH_AU_UpdateSettings* pSettings) {
    std::string strValue;
    if (!FirstText(pConfig, "TransferMethod", &strValue))
        return VHERR_AU_NO_METHOD;
    // "N" and "F" select a transfer; any other text means the package is taken from the store.
    pSettings->wTransferMethod =
        strValue == "N" ? AU_METHOD_NETWORK : (strValue == "F" ? AU_METHOD_FTP : AU_METHOD_STORED);
    if (!FirstText(pConfig, "DATEngineUpdSwitch", &strValue))
        return VHERR_AU_NO_METHOD;
    // Only "D" stands for signatures, and every other text selects the engine.
    pSettings->wUpdateKind = strValue == "D" ? AU_KIND_SIGNATURES : AU_KIND_ENGINE;
    STATUS status = ReadPlatforms(pConfig, pSettings);
    if (status == NOERROR)
        status = ReadDestination(pConfig, strEngineDirectory, pSettings);
    if (status != NOERROR)
        return status;
    pSettings->bInstallAfterTransfer = IsFlagSet(pConfig, "UpdAfterXferFlag") ? 1 : 0;
    status = ReadProgram(pConfig, pSettings);
    if (status != NOERROR)
        return status;
    if (pSettings->wTransferMethod == AU_METHOD_NETWORK)
        return AU_ReadNetworkSettings(pConfig, pSettings);
    if (pSettings->wTransferMethod == AU_METHOD_FTP)
        return AU_ReadFtpSettings(pConfig, pSettings);
    return NOERROR;
}

// Supplies what no document holds: the temporary directory, created if need be, the engine
// directory and the password for anonymous FTP. Both outputs are written only after all checks
// have passed.
STATUS AU_ReadEnvironmentSettings(CVH_AU_UpdateSettings* pSettings, CVH_UT_String* pstrEngineDirectory) {
    CVH_UT_String strValue;
    if (!CVH_UT_Settings::Text(TxSetting::TEMP_DIRECTORY, &strValue) || strValue.IsEmpty() ||
        !AU_CreatePackageDirectory(AU_NormalisePath(strValue, FALSE)))
        return VHERR_AU_NO_TEMP_DIRECTORY;
    CVH_UT_String strEngine;
    if (!CVH_UT_Settings::Text(TxSetting::VHX_ENGINE_PATH, &strEngine) || strEngine.IsEmpty())
        return VHERR_AU_NO_ENGINE_PATH;
    CVH_UT_String strPassword;
    // A variable that is set but empty is treated like a missing one, so the default takes its
    // place in both cases.
    if (!CVH_UT_Session::GetEnvironmentString(CVH_UT_String(TALVEX_AU_ANONYMOUS_PASSWORD), &strPassword) ||
        strPassword.IsEmpty())
        strPassword = CVH_UT_String(AU_DEFAULT_ANONYMOUS_PASSWORD);
    if (AU_Native(strPassword).size() > kLibraryTextMax)
        return VHERR_AU_SETTING_TOO_LONG;
    pSettings->strAnonymousPassword = strPassword;
    *pstrEngineDirectory = AU_NormalisePath(strEngine, FALSE);
    return NOERROR;
}

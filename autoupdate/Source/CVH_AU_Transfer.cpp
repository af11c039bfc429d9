/*
 * Fetches update packages or signature patches from an FTP site through a library bound at run
 * time, or copies the newest package from a network directory. An FTP transfer settles any earlier
 * thread, binds the library, logs on, fills a Download record, starts a thread on it and waits
 * with a time limit. Caller and thread share that record, which in turn holds the library, so a
 * thread that outlives its wait still has both. The thread's results may be read only once bEnded
 * is set. The network copy uses neither library nor thread.
 */
#include "autoupdate/Include/CVH_AU_Transfer.h"

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fnmatch.h>
#include <string>
#include <system_error>
#include <vector>
#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_PackageCheck.h"
#include "autoupdate/Include/CVH_AU_Placeholder.h"
#include "autoupdate/Include/CVH_AU_Settings.h"
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "updatelibs/coord/CVH_UT_DownloadHelper.h"
#include "base/diag/CVH_UT_Session.h"
#include "updatelibs/download/UlkaLib.h"
#include "winrt/libloader.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace fs = std::filesystem;

namespace {

// The authorisation text's buffer, as the library fills it.
constexpr size_t kAuthorisationSize = 260;
constexpr size_t kStatusText = 256;

// Case is ignored, so DAT-4312.ZIP matches dat-*.zip.
bool Matches(const char* pszPattern, const std::string& strName) {
    return fnmatch(pszPattern, strName.c_str(), FNM_CASEFOLD) == 0;
}

bool CopyOne(const fs::path& from, const fs::path& to) {
    std::error_code error;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error) && !error;
}

} // namespace

// Platform 1 takes zip files and all others tar files. A kind that is neither signatures nor
// engine falls through to the rules pattern, whatever the platform.
const char* AU_PackagePattern(WORD wKind, WORD wPlatform) {
    if (wKind == AU_KIND_SIGNATURES)
        return wPlatform == 1 ? "dat-*.zip" : "dat-*.tar";
    if (wKind == AU_KIND_ENGINE)
        return wPlatform == 1 ? "eng-*.zip" : "eaix*.tar";
    return "rul-*.zip";
}

// The best version is both input and output: it is the one to beat, and it is raised when the name
// beats it. Called over a directory it ends at the highest version. An equal version, or a name
// without one, returns FALSE and changes nothing.
BOOL AU_IsNewerPackageName(const CVH_UT_String& strName, CVH_UT_String* pstrBest) {
    const CVH_UT_String strVersion = AU_VersionFromFileName(strName);
    if (strVersion.IsEmpty() || !(*pstrBest < strVersion))
        return FALSE;
    *pstrBest = strVersion;
    return TRUE;
}

// The bound library: its module and the eleven entry points.  A download thread that outlived its
// wait keeps it loaded until it ends.
struct CVH_AU_Transfer::Library {
    HMODULE hModule = nullptr;
    decltype(&ULKA_DRV_Initialise) Initialise = nullptr;
    decltype(&ULKA_SetUserInfo) SetUserInfo = nullptr;
    decltype(&ULKA_ProxyAuthenticate) ProxyAuthenticate = nullptr;
    decltype(&ULKA_SetProxies) SetProxies = nullptr;
    decltype(&ULKA_DRV_Download) Download = nullptr;
    decltype(&ULKA_StopDownload) StopDownload = nullptr;
    decltype(&ULKA_GetFileStatus) GetFileStatus = nullptr;
    decltype(&ULKA_Cleanup) Cleanup = nullptr;
    decltype(&ULKA_FTPLogin) FtpLogin = nullptr;
    decltype(&ULKA_FTPLogout) FtpLogout = nullptr;
    decltype(&ULKA_DownloadSpecificFile) DownloadSpecificFile = nullptr;
    std::unique_ptr<CVH_UT_DownloadHelper> pDeltaUpdater;

    // The module must be loaded first. The cast takes its type from the member, so name and member
    // have to belong together; nothing checks that the exported function has this signature.
    template <typename F> bool Bind(F& function, const char* pszName) {
        function = reinterpret_cast<F>(GetProcAddress(hModule, pszName));
        return function != nullptr;
    }
    // The updater holds a function pointer into the module, so it is destroyed before the module
    // is freed.
    ~Library() {
        pDeltaUpdater.reset();
        if (hModule != nullptr)
            FreeLibrary(hModule);
    }
};

// One download or incremental update: what the thread reads, what it writes, and its end.
struct CVH_AU_Transfer::Download {
    std::shared_ptr<Library> pLibrary;
    bool bIncremental = false;
    int iTarFlag = 0;
    int iType = 1;
    std::string strVersion;
    std::string strDestination;
    CVH_UT_String strSource; // incremental: the installed signature files
    CVH_UT_String strWork;   // incremental: where the patches are applied
    std::string strFileName; // written by the thread (incremental: the version reached)
    DWORD dwDeltaResult = 0; // written by the thread
    STATUS status = NOERROR; // written by the thread before it ends
    // Set last, after the results are written, so a reader that sees true also sees them complete.
    // The input fields must be filled before the thread starts, as nothing else guards them.
    std::atomic<bool> bEnded{false};

    // An exception that left a thread's function would end the whole process, so it is turned into
    // a failed download here, and bEnded is set on that path too.
    void Run() {
        STATUS result = VHERR_AU_DOWNLOAD_FAILED;
        try {
            result = bIncremental ? RunIncremental() : RunDownload();
        } catch (...) {
            result = VHERR_AU_DOWNLOAD_FAILED;
        }
        status = result;
        bEnded.store(true);
    }

    // The library returns only a number, so the file's name is asked for afterwards, as entry 0 of
    // its status list. With nothing listed the name stays empty although the result can still be
    // NOERROR. The signature needs a login of its own, and its outcome does not change the result.
    STATUS RunDownload() {
        const int iResult =
            pLibrary->Download(iTarFlag, iType, strVersion.c_str(), 0, strDestination.c_str());
        const STATUS result = CVH_AU_Transfer::MapResult(iResult);
        if (iResult == ULKA_OK) {
            char szName[kStatusText] = {}, szText2[kStatusText] = {}, szKind[kStatusText] = {};
            char szText5[kStatusText] = {}, szText6[kStatusText] = {}, szText7[kStatusText] = {};
            int iNumber = 0;
            pLibrary->GetFileStatus(0, szName, szText2, szKind, &iNumber, szText5, szText6, szText7);
            strFileName = szName;
            // The signature travels with its package; a missing one fails the check later.
            if (!strFileName.empty() && pLibrary->FtpLogin() == ULKA_OK)
                pLibrary->DownloadSpecificFile((strFileName + ".sig").c_str(), strDestination.c_str());
            pLibrary->FtpLogout();
        }
        // Runs after a failed download as well as after a good one.
        pLibrary->Cleanup();
        return result;
    }

    // The patches are fetched within one login. Being up to date is reported as no package, apart
    // from the failures, so that the caller can tell the two apart.
    STATUS RunIncremental() {
        CVH_UT_DownloadHelper& helper = *pLibrary->pDeltaUpdater;
        helper.SetDirectories(strSource, strWork);
        if (pLibrary->FtpLogin() != ULKA_OK) {
            pLibrary->FtpLogout();
            return VHERR_AU_UNREACHABLE;
        }
        // The updater's own code is kept beside the status, since several of its codes end as the
        // same VHERR_AU_INCREMENTAL_FAILED.
        dwDeltaResult = helper.Run(FALSE);
        pLibrary->FtpLogout();
        if (dwDeltaResult == BLOCKLIST_UP_TO_DATE)
            return VHERR_AU_NO_PACKAGE;
        if (dwDeltaResult != BLOCKLIST_DONE)
            return VHERR_AU_INCREMENTAL_FAILED;
        // Only a version that was applied counts, and the patched files must show it.
        CVH_UT_String strReached;
        if (!helper.GetResultVersion(&strReached))
            return VHERR_AU_INCREMENTAL_FAILED;
        strFileName = AU_Native(strReached);
        char* pEnd = nullptr;
        // The whole text must be a decimal number: "4312" passes, while an empty text or "4312a"
        // does not. It must also equal the version in the work directory, so patches said to reach
        // 4311 fail when the files there show 4312.
        const unsigned long ulReached = std::strtoul(strFileName.c_str(), &pEnd, 10);
        if (pEnd == strFileName.c_str() || *pEnd != 0 || helper.GetWorkVersion() != ulReached)
            return VHERR_AU_INCREMENTAL_FAILED;
        return NOERROR;
    }
};

// The log is required, but the stop flag may be null, in which case only the time limit ends a
// wait early.
CVH_AU_Transfer::CVH_AU_Transfer(CVH_UT_AULog* pLog, const std::atomic<DWORD>* pdwStop, const Waits& waits)
    : m_pLog(pLog), m_pdwStop(pdwStop), m_Waits(waits) {
    if (pLog == nullptr)
        throw static_cast<DWORD>(VHERR_AU_INVALID_ARGUMENT);
}

CVH_AU_Transfer::~CVH_AU_Transfer() {
    // Every wait ends by settling its thread; one still running has outlived its bounded wait
    // already and keeps the library and its state to itself, never killed.
    if (m_Thread.joinable()) {
        // Destroying a std::thread that is still joinable would end the process, so it is joined
        // or detached. A detached thread goes on with its own reference to the record, and through
        // it to the library.
        if (m_pDownload->bEnded.load())
            m_Thread.join();
        else
            m_Thread.detach();
    }
    Unload();
}

// Unreachable and proxy refusal share one status, and a code not listed counts as a failed
// download.
STATUS CVH_AU_Transfer::MapResult(int iResult) {
    switch (iResult) {
    case ULKA_OK:
        return NOERROR;
    case ULKA_UNREACHABLE:
    case ULKA_PROXY_AUTH:
        return VHERR_AU_UNREACHABLE;
    case ULKA_STOPPED:
        return VHERR_AU_STOPPED;
    case ULKA_NO_FILE:
        return VHERR_AU_NO_PACKAGE;
    default:
        return VHERR_AU_DOWNLOAD_FAILED;
    }
}

// An empty setting is treated like a missing one. The file name is appended without a separator,
// so the normalised path has to end in one.
STATUS CVH_AU_Transfer::LibraryPath(CVH_UT_String* pstrPath) {
    CVH_UT_String strCommon;
    if (!CVH_UT_Settings::Text(TxSetting::COMMON_PATH, &strCommon) || strCommon.IsEmpty())
        return VHERR_AU_NO_COMMON_PATH;
    *pstrPath = AU_NormalisePath(strCommon, TRUE) + "UlkaLib.dll";
    return NOERROR;
}

// Everything is set up on a local object and becomes the member only when complete. On an early
// return the local one is destroyed, which frees the module, so m_pLibrary is either null or fully
// bound. One missing entry point is enough to fail.
STATUS CVH_AU_Transfer::BindLibrary() {
    Unload();
    CVH_UT_String strPath;
    if (STATUS status = LibraryPath(&strPath); status != NOERROR)
        return status;
    auto pLibrary = std::make_shared<Library>();
    pLibrary->hModule = LoadLibraryA(AU_Native(strPath).c_str());
    if (pLibrary->hModule == nullptr)
        return VHERR_AU_LIBRARY;
    Library& l = *pLibrary;
    const bool bBound =
        l.Bind(l.Initialise, "ULKA_DRV_Initialise") && l.Bind(l.SetUserInfo, "ULKA_SetUserInfo") &&
        l.Bind(l.ProxyAuthenticate, "ULKA_ProxyAuthenticate") && l.Bind(l.SetProxies, "ULKA_SetProxies") &&
        l.Bind(l.Download, "ULKA_DRV_Download") && l.Bind(l.StopDownload, "ULKA_StopDownload") &&
        l.Bind(l.GetFileStatus, "ULKA_GetFileStatus") && l.Bind(l.Cleanup, "ULKA_Cleanup") &&
        l.Bind(l.FtpLogin, "ULKA_FTPLogin") && l.Bind(l.FtpLogout, "ULKA_FTPLogout") &&
        l.Bind(l.DownloadSpecificFile, "ULKA_DownloadSpecificFile");
    if (!bBound)
        return VHERR_AU_LIBRARY;
    try {
        // The updater fetches through this entry point, so its Run needs the FTP login that
        // RunIncremental makes first.
        l.pDeltaUpdater = std::make_unique<CVH_UT_DownloadHelper>(l.DownloadSpecificFile);
        l.pDeltaUpdater->SetPatchLibrary(m_strPatchLibrary);
        // DELTA.INI and every patch must carry a signature of the site's key.
        l.pDeltaUpdater->SetFileCheck(
            [](const std::string& strPath) { return AU_CheckSignature(strPath) == NOERROR; });
    } catch (...) {
        return VHERR_AU_NO_DELTA_UPDATER;
    }
    m_pLibrary = std::move(pLibrary);
    return NOERROR;
}

// Gives up this object's reference only; the module is freed when the last holder goes, which may
// be a Download whose thread is still running.
void CVH_AU_Transfer::Unload() {
    m_pLibrary.reset();
}

// Needs a bound library and settings that are not null. Initialise comes before the other calls,
// and its result 0 means failure, unlike the download calls, where ULKA_OK is success.
STATUS CVH_AU_Transfer::Logon(const CVH_AU_FtpRequest& rRequest) {
    const CVH_AU_UpdateSettings& s = *rRequest.pSettings;
    std::string strUser = "anonymous";
    std::string strPassword = AU_Native(s.strAnonymousPassword);
    if (!s.bAnonymous) {
        strUser = AU_Native(s.strFtpUser);
        strPassword = AU_Native(s.strFtpPassword);
    }
    if (m_pLibrary->Initialise(nullptr, 1) == 0)
        return VHERR_AU_LIBRARY_INIT;
    m_pLibrary->SetUserInfo(strUser.c_str(), strPassword.c_str(), AU_Native(s.strFtpServer).c_str(),
                            AU_Native(s.strFtpDirectory).c_str());
    std::string strHost;
    int iPort = 0;
    char szAuthorisation[kAuthorisationSize] = {};
    if (s.bUseProxy) {
        strHost = AU_Native(s.strProxyHost);
        iPort = s.wProxyPort;
        // The readers refused credentials whose encoding would not fit the buffer.
        if (!s.strProxyUser.IsEmpty())
            m_pLibrary->ProxyAuthenticate(AU_Native(s.strProxyUser).c_str(),
                                          AU_Native(s.strProxyPassword).c_str(), szAuthorisation);
    }
    // Called without a proxy too, with an empty host, port 0 and the use flag 0.
    m_pLibrary->SetProxies("", 0, "", 0, strHost.c_str(), iPort, szAuthorisation, s.bUseProxy ? 1 : 0);
    return NOERROR;
}

// Returns NOERROR once no thread is left, joining one that has ended and asking a running one to
// stop. If it has not ended in time, thread and record stay in place, so that a later call can try
// again.
STATUS CVH_AU_Transfer::SettleEarlierThread() {
    if (!m_Thread.joinable())
        return NOERROR;
    if (!m_pDownload->bEnded.load()) {
        m_pDownload->pLibrary->StopDownload();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(m_Waits.dwThreadEndMs);
        // The pause is capped at 100 ms, so a poll interval of 1000 ms does not delay noticing the
        // end by a whole second.
        while (!m_pDownload->bEnded.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(m_Waits.dwPollMs, 100)));
        if (!m_pDownload->bEnded.load())
            return VHERR_AU_TIMED_OUT;
    }
    m_Thread.join();
    m_pDownload.reset();
    return NOERROR;
}

// Sleeps first and then looks, so even an instant transfer takes one poll interval. A finished
// transfer is looked for before the stop flag, so its result is kept when both come in the same
// round. On every path the thread is settled, or left to itself once its end wait has run out.
STATUS CVH_AU_Transfer::WaitForTransfer(CVH_UT_String* pstrFileName, DWORD dwLimitMs) {
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(dwLimitMs);
    while (std::chrono::steady_clock::now() - start < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_Waits.dwPollMs));
        if (m_pDownload->bEnded.load()) {
            // The results are copied out first, because settling the thread drops the record that
            // holds them.
            const STATUS status = m_pDownload->status;
            *pstrFileName = CVH_UT_String(m_pDownload->strFileName.c_str());
            m_dwLastDeltaResult = m_pDownload->dwDeltaResult;
            SettleEarlierThread();
            Unload();
            return status;
        }
        if (m_pdwStop != nullptr && m_pdwStop->load() != 0)
            break;
    }
    // Decided before the thread is settled: a transfer that completes while being stopped is still
    // reported as stopped or timed out, and its file name is not handed back.
    const STATUS status =
        m_pdwStop != nullptr && m_pdwStop->load() != 0 ? VHERR_AU_STOPPED : VHERR_AU_TIMED_OUT;
    // The library shuts its sockets; the thread is waited for, never killed.
    if (SettleEarlierThread() == NOERROR)
        Unload();
    return status;
}

// On success the library is bound and logged on, and a new record waits for the caller to fill it
// and call StartThread. On failure the library is unloaded again, and no new record is made.
STATUS CVH_AU_Transfer::BindAndLogon(const CVH_AU_FtpRequest& rRequest) {
    // A thread an earlier wait left behind is waited for first; the library stays with it.
    if (SettleEarlierThread() != NOERROR)
        return VHERR_AU_TIMED_OUT;
    STATUS status = BindLibrary();
    if (status == NOERROR)
        status = Logon(rRequest);
    if (status != NOERROR) {
        Unload();
        return status;
    }
    const CVH_AU_UpdateSettings& s = *rRequest.pSettings;
    if (s.bAnonymous)
        m_pLog->SetStatus(VHMSG_AU_ANONYMOUS);
    if (s.bUseProxy)
        m_pLog->SetStatus(VHMSG_AU_THROUGH_PROXY);
    m_pDownload = std::make_shared<Download>();
    m_pDownload->pLibrary = m_pLibrary;
    return NOERROR;
}

STATUS CVH_AU_Transfer::StartThread() {
    try {
        std::shared_ptr<Download> pDownload = m_pDownload;
        // The lambda holds its own reference to the record, so the record outlives this object
        // when the thread is detached.
        m_Thread = std::thread([pDownload] { pDownload->Run(); });
    } catch (const std::system_error& e) {
        // No thread exists at this point, so record and library are dropped here. EAGAIN, the
        // system's lack of thread resources, gets its own status.
        m_pDownload.reset();
        Unload();
        return e.code().value() == EAGAIN ? VHERR_AU_THREAD_LIMIT : VHERR_AU_THREAD;
    }
    return NOERROR;
}

STATUS CVH_AU_Transfer::DownloadPackage(CVH_AU_FtpRequest* pRequest) {
    // The kind is passed on to the library as its type number, so an unknown one is refused before
    // anything is loaded.
    if (pRequest == nullptr || pRequest->pSettings == nullptr ||
        (pRequest->wKind != AU_KIND_SIGNATURES && pRequest->wKind != AU_KIND_ENGINE &&
         pRequest->wKind != AU_KIND_SPAM_RULES))
        return VHERR_AU_INVALID_ARGUMENT;
    // Emptied at the start, so that after a failure no name from an earlier request is left.
    pRequest->strFileName.Empty();
    STATUS status = BindAndLogon(*pRequest);
    if (status != NOERROR)
        return status;
    if (pRequest->wKind != AU_KIND_SPAM_RULES)
        m_pLog->SetStatus(pRequest->wKind == AU_KIND_SIGNATURES ? VHMSG_AU_DOWNLOADING_SIGNATURES
                                                                : VHMSG_AU_DOWNLOADING_ENGINE);
    // The same split as in AU_PackagePattern: zip for platform 1, tar for the others.
    m_pDownload->iTarFlag = pRequest->wPlatform != 1 ? 1 : 0;
    m_pDownload->iType = pRequest->wKind;
    m_pDownload->strVersion = AU_Native(pRequest->strInstalledVersion);
    m_pDownload->strDestination = AU_Native(pRequest->pSettings->strDestination);
    if (status = StartThread(); status != NOERROR)
        return status;
    CVH_UT_String strFileName;
    status = WaitForTransfer(&strFileName, m_Waits.dwTransferMs);
    if (status == NOERROR)
        pRequest->strFileName = strFileName;
    return status;
}

STATUS CVH_AU_Transfer::UpdateIncrementally(CVH_AU_FtpRequest* pRequest, const CVH_UT_String& strSource,
                                            const CVH_UT_String& strWork, CVH_UT_String* pstrVersion) {
    if (pRequest == nullptr || pRequest->pSettings == nullptr || pstrVersion == nullptr)
        return VHERR_AU_INVALID_ARGUMENT;
    // Reset first, so that a run which fails before its thread ends shows 0 and not the code of
    // the run before.
    m_dwLastDeltaResult = 0;
    STATUS status = BindAndLogon(*pRequest);
    if (status != NOERROR)
        return status;
    m_pLog->SetStatus(VHMSG_AU_DOWNLOADING_PATCHES);
    m_pDownload->bIncremental = true;
    m_pDownload->strSource = strSource;
    m_pDownload->strWork = strWork;
    if (status = StartThread(); status != NOERROR)
        return status;
    CVH_UT_String strReached;
    // The version is handed over on success alone; otherwise the caller's string keeps its value.
    status = WaitForTransfer(&strReached, m_Waits.dwIncrementalMs);
    if (status == NOERROR)
        *pstrVersion = strReached;
    return status;
}

STATUS CVH_AU_Transfer::CopyFromNetwork(CVH_AU_FtpRequest* pRequest) {
    if (pRequest == nullptr || pRequest->pSettings == nullptr)
        return VHERR_AU_INVALID_ARGUMENT;
    pRequest->strFileName.Empty();
    const CVH_AU_UpdateSettings& s = *pRequest->pSettings;
    m_pLog->SetStatus(VHMSG_AU_COPYING);
    const fs::path source = AU_Native(AU_NormalisePath(s.strNetworkPath, TRUE));
    const fs::path target = AU_Native(AU_NormalisePath(s.strDestination, TRUE));
    const char* pszPattern = AU_PackagePattern(pRequest->wKind, pRequest->wPlatform);
    std::error_code error;
    // The error code form reports an unreadable directory here in place of throwing.
    fs::directory_iterator it(source, error);
    if (error)
        return VHERR_AU_NO_NETWORK_LISTING;
    // Only the newest package is taken: an older one would never be installed.
    CVH_UT_String strBest = pRequest->strInstalledVersion;
    std::string strNewest;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const std::string strName = it->path().filename().string();
        if (Matches(pszPattern, strName) && AU_IsNewerPackageName(CVH_UT_String(strName.c_str()), &strBest))
            strNewest = strName;
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if the
    // listing were complete; only this check tells the two apart.
    if (error)
        return VHERR_AU_COPY_FAILED;
    if (strNewest.empty())
        return VHERR_AU_NOTHING_NEWER;
    if (!CopyOne(source / strNewest, target / strNewest))
        return VHERR_AU_COPY_FAILED;
    const fs::path sig = source / (strNewest + ".sig");
    // An old signature of the same name is removed first, so that it cannot end up beside the new
    // package when the source has none. A missing source signature is no error here, but one that
    // cannot be copied is.
    fs::remove(target / (strNewest + ".sig"), error);
    if (fs::exists(sig, error) && !CopyOne(sig, target / (strNewest + ".sig")))
        return VHERR_AU_COPY_FAILED;
    // Set only after package and signature are in place, so a failed copy leaves the name empty.
    pRequest->strFileName = CVH_UT_String(strNewest.c_str());
    return NOERROR;
}

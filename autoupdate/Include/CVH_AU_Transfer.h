// The transfer object of the update session: the newest package copied from a network path, or
// downloaded by FTP (directly or through an HTTP proxy) through the download library UlkaLib, each
// with its signature file "<name>.sig".  The library is bound for one transfer and unloaded after
// it; the download runs on a thread of its own that the job thread waits for.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_AULog;
struct CVH_AU_UpdateSettings;

// What one transfer is asked for; the file name is written.
struct CVH_AU_FtpRequest {
    WORD wKind = 1; // 1 signatures, 2 engine
    WORD wPlatform = 1;
    const CVH_AU_UpdateSettings* pSettings = nullptr;
    CVH_UT_String strInstalledVersion; // only newer packages are taken
    CVH_UT_String strFileName;
};

// The search pattern of a kind's packages on a platform ("dat-*.zip", "eaix*.tar", ...).
const char* AU_PackagePattern(WORD wKind, WORD wPlatform);
// TRUE, and the best version replaced, when the name's version is not empty and greater.
BOOL AU_IsNewerPackageName(const CVH_UT_String& strName, CVH_UT_String* pstrBest);

class CVH_AU_Transfer {
  public:
    // The waits: a poll slice, the transfer's whole wait and the bounded wait for a stopped thread.
    struct Waits {
        DWORD dwPollMs = 1000;
        DWORD dwTransferMs = 3600 * 1000;
        DWORD dwThreadEndMs = 65 * 1000; // past the library's own 60 s time-outs
        DWORD dwIncrementalMs = 2700 * 1000;
    };
    // A null log throws VHERR_AU_INVALID_ARGUMENT as a bare DWORD.
    CVH_AU_Transfer(CVH_UT_AULog* pLog, const std::atomic<DWORD>* pdwStop, const Waits& waits);
    ~CVH_AU_Transfer();
    CVH_AU_Transfer(const CVH_AU_Transfer&) = delete;
    CVH_AU_Transfer& operator=(const CVH_AU_Transfer&) = delete;

    // The newest package newer than the installed version, with its .sig when there is one, from
    // the network path into the destination: 0, 0x378a, 0x378b or 0x37b1.
    STATUS CopyFromNetwork(CVH_AU_FtpRequest* pRequest);
    // The newest package and its .sig by FTP: 0 or the mapped failure; an empty file name after a
    // successful download is the caller's to refuse.
    STATUS DownloadPackage(CVH_AU_FtpRequest* pRequest);

    // The installed signature files of the source directory brought up to date by the patches that
    // the site's DELTA.INI names, applied into the work directory: 0 with the version reached (that
    // of the last patch applied, which the patched scan.dat shows), 0x3786 when the installed
    // version is the newest, 0x3784, 0x37ac for any other failure of the delta update, or the
    // statuses of the binding and the wait.
    STATUS UpdateIncrementally(CVH_AU_FtpRequest* pRequest, const CVH_UT_String& strSource,
                               const CVH_UT_String& strWork, CVH_UT_String* pstrVersion);
    // Where the patch library is loaded from; tests name their own.
    void SetPatchLibrary(const std::string& strName) { m_strPatchLibrary = strName; }
    // The delta update's result of the last incremental update (0 before one ran).
    DWORD LastDeltaResult() const { return m_dwLastDeltaResult; }

    // The library's file name: TALVEX_COMMON_PATH followed by "UlkaLib.dll".
    static STATUS LibraryPath(CVH_UT_String* pstrPath);
    // The library's result of a download as the task's status.
    static STATUS MapResult(int iResult);

  private:
    struct Library;
    struct Download;
    STATUS BindLibrary();
    void Unload();
    STATUS Logon(const CVH_AU_FtpRequest& rRequest);
    // The thread's status and, after a download, its file name (after an incremental update, the
    // version reached).
    STATUS WaitForTransfer(CVH_UT_String* pstrFileName, DWORD dwLimitMs);
    // The logon of the settings and its update-log lines.
    STATUS BindAndLogon(const CVH_AU_FtpRequest& rRequest);
    STATUS StartThread();
    // A thread that outlived an earlier wait: 0 once it has ended (and the library is let go).
    STATUS SettleEarlierThread();

    CVH_UT_AULog* m_pLog;
    const std::atomic<DWORD>* m_pdwStop;
    Waits m_Waits;
    std::shared_ptr<Library> m_pLibrary;
    std::shared_ptr<Download> m_pDownload;
    std::thread m_Thread;
    std::string m_strPatchLibrary = "PATCHWELL.DLL";
    DWORD m_dwLastDeltaResult = 0;
};

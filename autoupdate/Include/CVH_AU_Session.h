// The update session of the job thread: the update log and the coordination block around every
// job, the settings of each job, the transfer of its packages and their signature check, and the
// update database for stored packages, and the installation of a fetched anti-virus package.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include "CVH_AU_JobRunner.h"
#include "CVH_AU_Timings.h"
#include "base/text/CVH_UT_String.h"
#include "notesrt/nsfdb.h"

class CVH_CM_AUInterface;
class CVH_UT_AULog;
class CVH_UT_AUCommunication;
class CVH_UT_MsgString;
class CVH_UT_SharedMemoryFile;
class CVH_AU_Transfer;
class CVH_AU_ScannerPause;
struct CVH_AU_UpdateSettings;

inline constexpr WORD AU_EVENT_UPDATE_FAILED = 0x719;
inline constexpr WORD AU_EVENT_INSTALL_FAILED = 0x718;

class CVH_AU_Session : public CVH_AU_JobRunner {
  public:
    // A missing texts, client or block object throws VHERR_AU_INVALID_ARGUMENT as a bare DWORD.
    CVH_AU_Session(CVH_UT_MsgString* pMessages, CVH_CM_AUInterface* pClient,
                   CVH_UT_AUCommunication* pCommunication, const std::atomic<DWORD>* pdwStop,
                   CVH_UT_SharedMemoryFile* pSlotFile = nullptr, const AU_TIMINGS& timings = AU_TIMINGS());
    ~CVH_AU_Session() override;
    CVH_AU_Session(const CVH_AU_Session&) = delete;
    CVH_AU_Session& operator=(const CVH_AU_Session&) = delete;

    // Opens the update log; on failure writes the status's text and releases what it opened.
    STATUS Initialise();
    void Release();

    STATUS RunUpdateJob(WORD wKind, NOTEID NoteID) override;
    STATUS RunSpamUpdateJob(WORD wKind) override;
    STATUS StorePackageFile(WORD wKind, WORD wPlatform, CVH_UT_String* pstrVersion,
                            CVH_UT_String* pstrFile) override;
    void AbandonJob(STATUS wStatus) override;
    void TakeOverDeadClaim() override;

    // The task's status line, when the task gives one.
    void SetStatusTextHandler(std::function<void(WORD)> handler) { m_SetStatusText = std::move(handler); }

    // The failure report of a message: the alert text and event its table gives; 0, or 0x3303.
    STATUS ReportUpdateFailure(WORD wMessage);
    // The installed versions a package must pass: recorded ones for the own platform, else "4000".
    STATUS LoadCurrentVersions(WORD wPlatform);
    const CVH_UT_String& CurrentSignatureVersion() const { return m_strSignatureVersion; }
    const CVH_UT_String& CurrentEngineVersion() const { return m_strEngineVersion; }

    // The scanners' pause and resume around an installation (control queues open from a pause to
    // its resume).
    STATUS PauseScannersForAntiVirus();
    STATUS PauseScannersForAntiSpam();
    STATUS ResumeScannersAfterAntiVirus(DWORD dwMode);
    STATUS ResumeScannersAfterAntiSpam();

  private:
    // The session's steps on a fetched package, under either pass's step interface.
    template <class Steps> class PackageSteps;
    class InstallSteps;
    class SpamSteps;

    // The claimed part of jobs 1 to 6.
    STATUS RunClaimed(DWORD dwBlockKind, WORD wKind, NOTEID NoteID);
    // The resume of a claim taken over, in its kind (anti-virus in mode 0).
    STATUS ResumeDeadClaim(DWORD dwDeadKind);
    void EndEntry(STATUS wResult);
    STATUS RunUpdatePasses(WORD wKind, NOTEID NoteID);
    // Jobs 2 and 6 up to their transfer: the anti-spam settings and the installed rules' version.
    STATUS RunSpamUpdate();
    STATUS LoadSpamRulesVersion();
    // Jobs 2 and 6 from their transfer on: fetch, verify, unpack, pause, install with a backup
    // (restored after a failed install), resume, and tell the configuration manager.
    STATUS RunAntiSpamUpdate(const CVH_AU_UpdateSettings& rSettings);
    STATUS TransferRulePackage(const CVH_AU_UpdateSettings& rSettings, CVH_UT_String* pstrName);
    STATUS ReadUpdateSettings(NOTEID NoteID, CVH_AU_UpdateSettings* pSettings);
    // A note id names the placeholder document that job 4 installs.
    STATUS RunAntiVirusUpdate(WORD wKind, WORD wPlatform, CVH_AU_UpdateSettings* pSettings,
                              NOTEID NoteID = 0);
    STATUS TransferPackage(WORD wKind, NOTEID NoteID, WORD wPlatform, const CVH_AU_UpdateSettings& rSettings,
                           CVH_UT_String* pstrName);
    // The update-log line of a package fetched or taken from the store.
    void LogFetched(WORD wUpdateKind, WORD wPlatform, const CVH_UT_String& strName);
    // Method 3: the newest stored package (job 4: the given document) extracted into the
    // destination; 0x378a when a scheduled install finds nothing newer than what is installed.
    STATUS TakeStoredPackage(WORD wKind, NOTEID NoteID, WORD wPlatform,
                             const CVH_AU_UpdateSettings& rSettings, CVH_UT_String* pstrName);
    // Job 4: the package of the placeholder document installed on this server.
    STATUS InstallStoredPackage(NOTEID NoteID);
    // Method 2 for signatures of the own platform, before the full download: the stored package of
    // the installed version patched into "dat-<version>.zip", sealed and stored (its name given
    // back); 0x3790 when no incremental update can be tried, 0x3786 when nothing is newer.
    STATUS UpdateSignaturesIncrementally(const CVH_AU_UpdateSettings& rSettings, CVH_UT_String* pstrName);
    STATUS PatchStoredPackage(const CVH_AU_UpdateSettings& rSettings, const CVH_UT_String& strWork,
                              CVH_UT_String* pstrName);
    // TALVEX_TEMP_DIRECTORY, made when missing, ending with "/": 0 or 0x336c.
    STATUS PrepareWorkDirectory(CVH_UT_String* pstrWork);
    // The fetched package's signature: a bad one deletes both files, is logged and reported.
    STATUS CheckFetchedPackage(const CVH_UT_String& strDirectory, const CVH_UT_String& strName);
    // The fetched package of the own platform installed between the scanners' pause and resume.
    STATUS InstallFetchedPackage(WORD wKind, WORD wPlatform, const CVH_AU_UpdateSettings& rSettings,
                                 const CVH_UT_String& strName);
    // The stored package of the installed version, installed by a pass of its own (no rollback).
    STATUS ReinstallCurrentPackage(const CVH_AU_UpdateSettings& rSettings);
    // The program the settings name, started in the engine directory (text after the first blank as
    // its arguments): 0, 0x334b or 0x379e.
    STATUS RunProgramAfterUpdate(const CVH_AU_UpdateSettings& rSettings);
    // The unpacked files copied into TALVEX_VHX_ENGINE_PATH: 0, 0x334b without it, or 0x378b.
    STATUS InstallAntiVirusFiles(const CVH_AU_UpdateSettings& rSettings, WORD wPlatform,
                                 const CVH_UT_String& strSource, const CVH_UT_String& strFiles);
    void SetStatusText(WORD wMessage);
    void ConsoleLine(WORD wMessage, const CVH_UT_String& strDetail);

    CVH_UT_MsgString* m_pMessages;
    CVH_CM_AUInterface* m_pClient;
    CVH_UT_AUCommunication* m_pCommunication;
    const std::atomic<DWORD>* m_pdwStop;
    std::unique_ptr<CVH_UT_AULog> m_pLog;
    bool m_bEntryOpen = false;
    bool m_bClaimed = false;
    DBHANDLE m_hUpdateDb = NULLHANDLE; // with the anti-virus product
    CVH_UT_SharedMemoryFile* m_pSlotFile;
    AU_TIMINGS m_Timings;
    std::function<void(WORD)> m_SetStatusText;
    std::unique_ptr<CVH_AU_Transfer> m_pTransfer;
    std::unique_ptr<CVH_AU_ScannerPause> m_pPause;
    CVH_UT_String m_strEngineVersion;
    CVH_UT_String m_strSignatureVersion;
    CVH_UT_String m_strSpamRulesVersion;
    DWORD m_bRescanQuarantine = 0;
};

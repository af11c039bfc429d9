/*
 * Runs the update jobs of the task, from claiming the shared block to closing the log entry.
 * Initialise must succeed first, as it creates the log, transfer and pause objects that the jobs
 * use without checking. An update job opens a log entry, and RunClaimed then claims the block,
 * does the work and has any scanner still paused resumed before the block is released. Antivirus
 * jobs go through one pass per platform, each fetching, checking, storing and perhaps installing a
 * package, while spam jobs take a path of their own. Storing an operator's package needs no claim.
 */
#include "autoupdate/Include/CVH_AU_Session.h"

#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_InstallCopy.h"
#include "autoupdate/Include/CVH_AU_PackageCheck.h"
#include "autoupdate/Include/CVH_AU_PackageStore.h"
#include "autoupdate/Include/CVH_AU_Placeholder.h"
#include "autoupdate/Include/CVH_AU_ScannerPause.h"
#include "autoupdate/Include/CVH_AU_SpamInstall.h"
#include "autoupdate/Include/CVH_AU_Settings.h"
#include "autoupdate/Include/CVH_AU_Transfer.h"
#include "updatelibs/coord/CVH_CM_AUInterface.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "updatelibs/coord/CVH_UT_EngineVersion.h"
#include "alerting/mailalert/CVH_UT_MailAlert.h"
#include "antispam/CVH_UT_SpamStats.h"
#include "base/store/CVH_UT_ProductSettings.h"
#include "notesrt/nsfdb.h"
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "notesrt/addin.h"
#include <cstdio>
#include "codes/VH_Codes.h"

namespace {

// The kind given with a claim is handed to the resume callback if the claiming job dies, and it
// decides which scanners are resumed.
inline constexpr DWORD AU_BLOCK_ANTIVIRUS = 0;
inline constexpr DWORD AU_BLOCK_ANTISPAM = 1;
inline constexpr WORD AU_OWN_PLATFORM = 1;

// Statuses that end a pass without error: nothing newer, nothing to install, the task stops.
bool IsNormalEnd(STATUS status) {
    return status == VHERR_AU_NOTHING_NEWER || status == VHERR_AU_NO_PACKAGE || status == VHERR_AU_STOPPED;
}

// Resumes the scanners a job leaves paused when it ends.
class ResumeGuard {
  public:
    explicit ResumeGuard(CVH_AU_ScannerPause* pPause) : m_pPause(pPause) {}
    // Exceptions must not leave the destructor: it may run while another one is unwinding the job,
    // and a second would end the process.
    ~ResumeGuard() {
        try {
            if (m_pPause != nullptr)
                m_pPause->ResumeIfPaused();
        } catch (...) {
            // Nothing more can be done for them here.
        }
    }
    // A copy would resume the scanners at the end of its own scope, perhaps in the middle of the
    // job.
    ResumeGuard(const ResumeGuard&) = delete;
    ResumeGuard& operator=(const ResumeGuard&) = delete;

  private:
    CVH_AU_ScannerPause* m_pPause;
};

} // namespace

CVH_AU_Session::CVH_AU_Session(CVH_UT_MsgString* pMessages, CVH_CM_AUInterface* pClient,
                               CVH_UT_AUCommunication* pCommunication, const std::atomic<DWORD>* pdwStop,
                               CVH_UT_SharedMemoryFile* pSlotFile, const AU_TIMINGS& timings)
    : m_pMessages(pMessages), m_pClient(pClient), m_pCommunication(pCommunication), m_pdwStop(pdwStop),
      m_pSlotFile(pSlotFile), m_Timings(timings) {
    // The stop flag is not checked, since a null one just means that the job cannot be stopped.
    // The session borrows these pointers and does not delete them, so their objects must outlive
    // it.
    if (pMessages == nullptr || pClient == nullptr || pCommunication == nullptr)
        throw static_cast<DWORD>(VHERR_AU_INVALID_ARGUMENT);
}

CVH_AU_Session::~CVH_AU_Session() {
    Release();
}

// Without the antivirus product no update database is opened and m_hUpdateDb stays null, which is
// not an error here. Each later step runs only if those before it succeeded. On failure the
// message goes to the console and whatever was created is released.
STATUS CVH_AU_Session::Initialise() {
    STATUS status = NOERROR;
    if (IsProductInstalled(VH_PRODUCT_ANTIVIRUS)) {
        CVH_UT_String strPath;
        if (!GetProductDbPath(VH_PRODUCT_ANTIVIRUS, VH_DB_UPDATE, &strPath, TRUE))
            status = VHERR_AU_NO_UPDATE_DB_SETTING;
        else if (NSFDbOpen(strPath.GetLMBCS(), &m_hUpdateDb) != NOERROR)
            status = VHERR_AU_NO_UPDATE_DB;
    }
    // Created even after an error above, but opened only if there was none.
    m_pLog = std::make_unique<CVH_UT_AULog>(m_pMessages);
    if (status == NOERROR)
        status = m_pLog->Open();
    if (status == NOERROR) {
        CVH_AU_Transfer::Waits waits;
        waits.dwPollMs = m_Timings.dwPollMs;
        waits.dwTransferMs = m_Timings.dwTransferWaitMs;
        waits.dwIncrementalMs = m_Timings.dwIncrementalWaitMs;
        waits.dwThreadEndMs = m_Timings.dwThreadEndMs;
        m_pTransfer = std::make_unique<CVH_AU_Transfer>(m_pLog.get(), m_pdwStop, waits);
        AU_PAUSE_TIMINGS pauseTimings;
        pauseTimings.dwTurnMs = m_Timings.dwScannerTurnMs;
        try {
            m_pPause = std::make_unique<CVH_AU_ScannerPause>(
                m_pMessages, m_pCommunication, m_pLog.get(),
                [this](WORD wEntry) { return m_pClient->GetTaskStatus(wEntry); }, m_pdwStop, pauseTimings);
        } catch (WORD wStatus) {
            status = wStatus;
        }
    }
    if (status != NOERROR) {
        AddInLogMessageText("%s", NOERROR, m_pMessages->GetMessage(status).GetNative());
        Release();
    }
    return status;
}

// Gives up the claim, then destroys the pause and transfer objects before the log, because both
// hold a plain pointer to it. Each member is reset, so a second call, such as the destructor's
// after a failed Initialise, finds nothing to do.
void CVH_AU_Session::Release() {
    if (m_bClaimed)
        m_pCommunication->Release();
    m_bClaimed = false;
    m_pPause.reset();
    m_pTransfer.reset();
    m_pLog.reset();
    m_bEntryOpen = false;
    if (m_hUpdateDb != NULLHANDLE)
        NSFDbClose(m_hUpdateDb);
    m_hUpdateDb = NULLHANDLE;
}

// Closes the entry once. Later calls return at the flag, so AbandonJob can follow a job that has
// already ended its entry. An error is logged and marks the log as failed before the entry is
// closed.
void CVH_AU_Session::EndEntry(STATUS wResult) {
    if (!m_bEntryOpen)
        return;
    m_bEntryOpen = false;
    if (wResult != NOERROR) {
        m_pLog->m_bFailed = TRUE;
        m_pLog->SetStatus(wResult);
    }
    m_pLog->EndEntry();
}

STATUS CVH_AU_Session::ResumeDeadClaim(DWORD dwDeadKind) {
    // The dead job's pause, if it got that far, is undone as after a failed install.
    if (dwDeadKind == AU_BLOCK_ANTISPAM)
        return m_pPause->ResumeAfterAntiSpam();
    // The install mode makes the resume publish the engine versions too, as the dead job may have
    // got as far as installing.
    return m_pPause->ResumeAfterAntiVirus(AU_RESUME_AFTER_INSTALL);
}

void CVH_AU_Session::TakeOverDeadClaim() {
    if (m_pCommunication->GetState(nullptr) == 0)
        return; // free
    // The log entry is opened inside the callback, so one appears only if a dead claim is really
    // found. It is closed even if the resume throws.
    auto resumeInItsEntry = [this](DWORD dwDeadKind) {
        m_pLog->StartEntry(dwDeadKind == AU_BLOCK_ANTISPAM);
        m_bEntryOpen = true;
        STATUS result = NOERROR;
        try {
            result = ResumeDeadClaim(dwDeadKind);
        } catch (...) {
            result = VHERR_SCANNERS_NOT_RESUMED; // the block is released all the same
        }
        EndEntry(result);
    };
    // A live job's claim stays as it is; a dead one's is resumed and let go.
    if (m_pCommunication->ClaimResumingDead(AU_BLOCK_ANTIVIRUS, FALSE, m_pdwStop, resumeInItsEntry) ==
        NOERROR)
        m_pCommunication->Release();
}

STATUS CVH_AU_Session::RunClaimed(DWORD dwBlockKind, WORD wKind, NOTEID NoteID) {
    // A dead job's claim met on the way is taken over, its scanners resumed and the block let go
    // before it is claimed for this job.
    auto resumeDead = [this](DWORD dwDeadKind) { ResumeDeadClaim(dwDeadKind); };
    // The result of resuming a dead job's scanners is ignored, so a failure there does not keep
    // this job from running.
    if (m_pCommunication->ClaimResumingDead(dwBlockKind, TRUE, m_pdwStop, resumeDead) != NOERROR) {
        // A stop during the wait for the claim is told apart from a real failure, and only the
        // latter is passed to ReportUpdateFailure.
        if (m_pdwStop != nullptr && m_pdwStop->load() != 0)
            return VHERR_AU_STOPPED;
        ReportUpdateFailure(VHERR_AU_CLAIM_FAILED);
        return VHERR_AU_CLAIM_FAILED;
    }
    // Records the claim for AbandonJob and Release, which give it back if an exception skips the
    // lines at the end.
    m_bClaimed = true;
    STATUS result = NOERROR;
    {
        // However the job ends, by a stop during a pause or by an exception too, no scanner is
        // left paused; the resume runs while the block is still claimed.
        const ResumeGuard guard(m_pPause.get());
        if (dwBlockKind == AU_BLOCK_ANTISPAM)
            result = RunSpamUpdate();
        else if (wKind == AU_JOB_INSTALL_STORED_PACKAGE)
            result = InstallStoredPackage(NoteID);
        else
            result = RunUpdatePasses(wKind, NoteID);
    }
    m_bClaimed = false;
    m_pCommunication->Release();
    return result;
}

// Accepts four job kinds and needs the id of the settings or package document. Bad arguments throw
// before the log entry is opened, so none is left open.
STATUS CVH_AU_Session::RunUpdateJob(WORD wKind, NOTEID NoteID) {
    if ((wKind != AU_JOB_PROFILE_UPDATE && wKind != AU_JOB_PROFILE_TRANSFER_ONLY &&
         wKind != AU_JOB_INSTALL_STORED_PACKAGE && wKind != AU_JOB_UPDATE) ||
        NoteID == 0)
        throw static_cast<DWORD>(VHERR_AU_INVALID_ARGUMENT);
    m_pLog->StartEntry(FALSE);
    m_bEntryOpen = true;
    const STATUS result = RunClaimed(AU_BLOCK_ANTIVIRUS, wKind, NoteID);
    EndEntry(result);
    return result;
}

STATUS CVH_AU_Session::RunSpamUpdateJob(WORD wKind) {
    if (wKind != AU_JOB_PROFILE_SPAM_UPDATE && wKind != AU_JOB_SPAM_UPDATE)
        throw static_cast<DWORD>(VHERR_AU_INVALID_ARGUMENT);
    m_pLog->StartEntry(TRUE);
    m_bEntryOpen = true;
    // A spam update reads the server document instead of a profile, so it passes 0 as the note id.
    const STATUS result = RunClaimed(AU_BLOCK_ANTISPAM, wKind, 0);
    EndEntry(result);
    return result;
}

// Checks a package file named by the operator and stores it in the update database without
// claiming the block or installing anything. The platform must be 1 to 5, and both string pointers
// must be set. An empty version is allowed: AU_StorePlaceholder then takes it from the file name.
STATUS CVH_AU_Session::StorePackageFile(WORD wKind, WORD wPlatform, CVH_UT_String* pstrVersion,
                                        CVH_UT_String* pstrFile) {
    if ((wKind != AU_JOB_STORE_SIGNATURE_PACKAGE && wKind != AU_JOB_STORE_ENGINE_PACKAGE) || wPlatform < 1 ||
        wPlatform > 5 || pstrVersion == nullptr || pstrFile == nullptr)
        throw static_cast<DWORD>(VHERR_AU_INVALID_ARGUMENT);
    m_pLog->StartEntry(FALSE);
    m_bEntryOpen = true;
    // Only a package whose signature verifies is ever stored; the operator's files stay.
    CVH_UT_String strPath(*pstrFile);
    // With one kind of separator a single search finds the split. "C:\pkg\dat-4321.zip" has its
    // last slash at 6, giving "C:/pkg/" and "dat-4321.zip". The directory keeps its slash because
    // AU_StorePlaceholder simply joins the two. Without a slash the directory is empty.
    strPath.Replace(CVH_Char(u'\\'), CVH_Char(u'/'));
    const int iSlash = strPath.ReverseFind(CVH_UT_String("/"));
    const CVH_UT_String strDirectory =
        iSlash < 0 ? CVH_UT_String() : strPath.Left(static_cast<UINT>(iSlash + 1));
    const CVH_UT_String strName = iSlash < 0 ? strPath : strPath.Mid(static_cast<UINT>(iSlash + 1));
    const char* pszFile = strPath.GetNative();
    std::string strReason;
    STATUS result = AU_CheckPackage(pszFile != nullptr ? pszFile : "", &strReason);
    if (result == NOERROR) {
        m_pLog->SetStatus(VHMSG_AU_STORING_PLACEHOLDER);
        // Signatures are kind 1 and the engine is kind 2, which end up as "D" and "E" in the
        // stored document.
        result = AU_StorePlaceholder(m_hUpdateDb, wKind == AU_JOB_STORE_SIGNATURE_PACKAGE ? 1 : 2, wPlatform,
                                     strDirectory, strName, *pstrVersion);
    }
    EndEntry(result);
    CVH_UT_String strLine = m_pMessages->GetMessage(VHMSG_AU_PROGRAM_NAME);
    strLine += " ";
    strLine += m_pMessages->GetMessage(result == NOERROR ? VHMSG_AU_STORED : result);
    // Only this error adds the path, as the operator gave it, and the reason of the failed check.
    if (result == VHERR_AU_BAD_SIGNATURE) {
        strLine += ": ";
        strLine += *pstrFile;
        strLine += (" (" + strReason + ")").c_str();
    }
    AddInLogMessageText("%s", NOERROR, strLine.GetNative());
    return result;
}

// Cleans up after a job that did not return normally: releases the claim if one is held and closes
// an open entry. The entry is marked as failed even when no status is given.
void CVH_AU_Session::AbandonJob(STATUS wStatus) {
    if (m_bClaimed)
        m_pCommunication->Release();
    m_bClaimed = false;
    EndEntry(wStatus != NOERROR ? wStatus : VHMSG_AU_JOB_EXCEPTION);
}

// The callback is optional; without one the text is dropped.
void CVH_AU_Session::SetStatusText(WORD wMessage) {
    if (m_SetStatusText)
        m_SetStatusText(wMessage);
}

// The detail is appended without a separator, so callers bring their own, such as ": ".
void CVH_AU_Session::ConsoleLine(WORD wMessage, const CVH_UT_String& strDetail) {
    CVH_UT_String strLine = m_pMessages->GetMessage(VHMSG_AU_PROGRAM_NAME);
    strLine += " ";
    strLine += m_pMessages->GetMessage(wMessage);
    strLine += strDetail;
    AddInLogMessageText("%s", NOERROR, strLine.GetNative());
}

// Turns a message number into the text and event of a mail alert. Some numbers send their own
// text, some the general install failure, and others join two or three messages: 0x33A8 gives the
// texts of 0x37B3 and 0x37B4 with the install event. A number not listed sends nothing and returns
// NOERROR. The result tells only whether the alert object could be built, not how the update went.
STATUS CVH_AU_Session::ReportUpdateFailure(WORD wMessage) {
    CVH_UT_String strText;
    WORD wEvent = AU_EVENT_UPDATE_FAILED;
    auto text = [this](WORD w) { return m_pMessages->GetMessage(w); };
    switch (wMessage) {
    case 0x33A4:
    case 0x378B:
    case 0x37BB:
    case 0x37BC:
    case 0x37C2:
    case VHERR_AU_BAD_SIGNATURE:
    case VHERR_AU_SPAM_BACKUP_FAILED:
        strText = text(wMessage);
        break;
    case 0x33A6:
    case 0x33A7:
    case 0x3782:
    case 0x378E:
    case 0x37C7:
    case 0x37CD:
    case 0x37CF:
        // The text speaks of the install, but the event stays AU_EVENT_UPDATE_FAILED, unlike in
        // the cases below.
        strText = text(VHMSG_AU_INSTALL_FAILED);
        break;
    case 0x33A8:
    case 0x37CE:
        strText = text(0x37B3) + " " + text(0x37B4);
        wEvent = AU_EVENT_INSTALL_FAILED;
        break;
    case 0x33A9:
    case 0x37D0:
        strText = text(0x37B3) + " " + text(0x37B5);
        wEvent = AU_EVENT_INSTALL_FAILED;
        break;
    case 0x378F:
    case 0x37C8:
        strText = text(0x37B3) + " " + text(0x37B4) + ", " + text(0x37B5);
        wEvent = AU_EVENT_INSTALL_FAILED;
        break;
    default:
        return NOERROR; // nothing is sent
    }
    std::unique_ptr<CVH_UT_MailAlert> pAlert;
    try {
        pAlert = std::make_unique<CVH_UT_MailAlert>(m_pCommunication, m_pSlotFile);
    } catch (...) {
        return VHMSG_AU_NO_MEMORY;
    }
    CVH_UT_String strSource("Autoupdate");
    CVH_UT_String strTitle = text(VHMSG_AU_ALERT_TITLE);
    pAlert->SendUpdateAlert(m_pClient, strSource, strTitle, strText, wEvent);
    return NOERROR;
}

STATUS CVH_AU_Session::LoadCurrentVersions(WORD wPlatform) {
    // "4000" is the base version for a kind with no stored package, so that any higher version
    // counts as newer.
    m_strEngineVersion = CVH_UT_String("4000");
    m_strSignatureVersion = CVH_UT_String("4000");
    m_bRescanQuarantine = 0;
    // Another platform installs nothing here: what it has is what the store holds for it, so that
    // its packages are fetched once.
    if (wPlatform != AU_OWN_PLATFORM) {
        // Signatures and engine are looked up separately. If either is not found it keeps the base
        // version, and the method still succeeds.
        for (WORD wKind : {AU_KIND_SIGNATURES, AU_KIND_ENGINE}) {
            CVH_UT_String strNewest;
            if (AU_FindStoredPackage(m_hUpdateDb, AU_SEARCH_NEWEST, wKind, wPlatform, CVH_UT_String(),
                                     nullptr, &strNewest) == NOERROR &&
                !strNewest.IsEmpty())
                (wKind == AU_KIND_SIGNATURES ? m_strSignatureVersion : m_strEngineVersion) = strNewest;
        }
        return NOERROR;
    }
    CVH_UT_EngineVersion versions;
    return versions.GetRecordedVersions(m_pClient, &m_strEngineVersion, &m_strSignatureVersion,
                                        &m_bRescanQuarantine);
}

STATUS CVH_AU_Session::PauseScannersForAntiVirus() {
    return m_pPause->PauseForAntiVirus();
}

STATUS CVH_AU_Session::PauseScannersForAntiSpam() {
    return m_pPause->PauseForAntiSpam();
}

STATUS CVH_AU_Session::ResumeScannersAfterAntiVirus(DWORD dwMode) {
    return m_pPause->ResumeAfterAntiVirus(dwMode);
}

STATUS CVH_AU_Session::ResumeScannersAfterAntiSpam() {
    return m_pPause->ResumeAfterAntiSpam();
}

STATUS CVH_AU_Session::ReadUpdateSettings(NOTEID NoteID, CVH_AU_UpdateSettings* pSettings) {
    CVH_UT_String strEngineDirectory;
    // Must come first, because it supplies the engine directory that reading the document needs.
    STATUS status = AU_ReadEnvironmentSettings(pSettings, &strEngineDirectory);
    if (status != NOERROR)
        return status;
    CVH_CM_Config config;
    status = m_pClient->GetAUConfig(NoteID, &config);
    if (status != NOERROR)
        return status;
    return AU_ReadUpdateDocument(&config, strEngineDirectory, pSettings);
}

// Runs one pass per platform until a zero entry or the end of the list. With platforms 1, 3, 0, a
// failure for 1 is logged and 3 still runs. If 3 succeeds the result is NOERROR, but m_bFailed
// stays set for the entry. Failing to load the current versions ends all passes.
STATUS CVH_AU_Session::RunUpdatePasses(WORD wKind, NOTEID NoteID) {
    CVH_AU_UpdateSettings settings;
    STATUS result = ReadUpdateSettings(NoteID, &settings);
    if (result != NOERROR) {
        ReportUpdateFailure(VHMSG_AU_SETTINGS_FAILED);
        return result;
    }
    for (WORD wPass = 0; wPass < AU_MAX_PLATFORMS && settings.wPlatforms[wPass] != 0; ++wPass) {
        const WORD wPlatform = settings.wPlatforms[wPass];
        result = LoadCurrentVersions(wPlatform);
        if (result != NOERROR)
            break;
        result = RunAntiVirusUpdate(wKind, wPlatform, &settings);
        // The last pass leaves here before its error is logged, because EndEntry logs the returned
        // result and the error would otherwise appear twice.
        if (settings.wPlatforms[wPass + 1] == 0)
            break;
        if (result != NOERROR) {
            m_pLog->m_bFailed = TRUE;
            m_pLog->SetStatus(result);
        }
        if (m_pdwStop != nullptr && m_pdwStop->load() != 0)
            break;
    }
    return result;
}

// Checks a fetched package before it is stored. If the check fails, the package and both possible
// proof files are deleted, and the failure goes to the console and the mail alert. The caller must
// not report it again.
STATUS CVH_AU_Session::CheckFetchedPackage(const CVH_UT_String& strDirectory, const CVH_UT_String& strName) {
    const std::string strPath = AU_Native(strDirectory) + AU_Native(strName);
    std::string strReason;
    if (AU_CheckPackage(strPath, &strReason) == NOERROR)
        return NOERROR;
    // Only a package whose signature verifies is ever used: neither file stays.
    std::remove(strPath.c_str());
    std::remove((strPath + ".sig").c_str());
    std::remove((strPath + ".mac").c_str());
    ConsoleLine(VHERR_AU_BAD_SIGNATURE, ": " + strName + (" (" + strReason + ")").c_str());
    ReportUpdateFailure(VHERR_AU_BAD_SIGNATURE);
    return VHERR_AU_BAD_SIGNATURE;
}

// Gets one package by the configured method and returns its file name. A stored package comes from
// the update database and is not stored again. Signatures for the own platform over FTP are first
// tried as an incremental update. All else is copied or downloaded in full, checked and then
// stored. The name is set for a full transfer only after storing has worked.
STATUS CVH_AU_Session::TransferPackage(WORD wKind, NOTEID NoteID, WORD wPlatform,
                                       const CVH_AU_UpdateSettings& rSettings, CVH_UT_String* pstrName) {
    if (rSettings.wTransferMethod == AU_METHOD_STORED) {
        const STATUS status = TakeStoredPackage(wKind, NoteID, wPlatform, rSettings, pstrName);
        if (status == NOERROR)
            LogFetched(rSettings.wUpdateKind, wPlatform, *pstrName);
        return status;
    }
    if (rSettings.wTransferMethod == AU_METHOD_FTP && rSettings.wUpdateKind == AU_KIND_SIGNATURES &&
        wPlatform == AU_OWN_PLATFORM) {
        const STATUS status = UpdateSignaturesIncrementally(rSettings, pstrName);
        if (status == NOERROR)
            LogFetched(rSettings.wUpdateKind, wPlatform, *pstrName);
        // Success, nothing to fetch and a stop are final. Any other status falls through to the
        // full download.
        if (status == NOERROR || status == VHERR_AU_NO_PACKAGE || status == VHERR_AU_STOPPED)
            return status;
        // The full download follows; why the patches could not be used stays in the log.
        if (status != VHERR_AU_NO_STORED_PACKAGE)
            m_pLog->SetStatus(status);
    }
    CVH_AU_FtpRequest request;
    request.wKind = rSettings.wUpdateKind;
    request.wPlatform = wPlatform;
    request.pSettings = &rSettings;
    // The version to compare with depends on the kind, and LoadCurrentVersions must have set it
    // for this platform beforehand.
    request.strInstalledVersion =
        rSettings.wUpdateKind == AU_KIND_SIGNATURES ? m_strSignatureVersion : m_strEngineVersion;
    STATUS status = rSettings.wTransferMethod == AU_METHOD_NETWORK ? m_pTransfer->CopyFromNetwork(&request)
                                                                   : m_pTransfer->DownloadPackage(&request);
    // A transfer that succeeds without naming a file is treated as failed, since there would be
    // nothing to check or store.
    if (status == NOERROR && request.strFileName.IsEmpty())
        status = VHERR_AU_DOWNLOAD_FAILED;
    if (status == NOERROR)
        status = CheckFetchedPackage(rSettings.strDestination, request.strFileName);
    if (status == NOERROR) {
        m_pLog->SetStatus(VHMSG_AU_STORING_PLACEHOLDER);
        // The empty version makes AU_StorePlaceholder read it from the file name.
        status = AU_StorePlaceholder(m_hUpdateDb, rSettings.wUpdateKind, wPlatform, rSettings.strDestination,
                                     request.strFileName, CVH_UT_String());
    }
    if (status != NOERROR)
        return status;
    *pstrName = request.strFileName;
    LogFetched(rSettings.wUpdateKind, wPlatform, request.strFileName);
    return NOERROR;
}

void CVH_AU_Session::LogFetched(WORD wUpdateKind, WORD wPlatform, const CVH_UT_String& strName) {
    // The file "dat-4321.zip" for platform 1 is logged as "4321, platform 1".
    CVH_UT_String strValue = AU_VersionFromFileName(strName) + ", platform " + static_cast<long>(wPlatform);
    m_pLog->SetStatusText(
        wUpdateKind == AU_KIND_ENGINE ? VHMSG_AU_ENGINE_FETCHED : VHMSG_AU_SIGNATURES_FETCHED, strValue);
}

// Does one pass for one platform: fetch, then install if the settings ask for it and the package
// is for this platform. A package for another platform stays only in the update database.
STATUS CVH_AU_Session::RunAntiVirusUpdate(WORD wKind, WORD wPlatform, CVH_AU_UpdateSettings* pSettings,
                                          NOTEID NoteID) {
    SetStatusText(VHMSG_AU_UPDATING);
    if (wKind == AU_JOB_PROFILE_TRANSFER_ONLY)
        pSettings->bInstallAfterTransfer = 0;
    CVH_UT_String strName;
    const STATUS status = TransferPackage(wKind, NoteID, wPlatform, *pSettings, &strName);
    if (status != NOERROR) {
        // Whatever the transfer left in the destination directory is cleared, also when it ended
        // normally without a package.
        AU_CleanPackageDirectory(pSettings->strDestination);
        // Nothing newer, no package or a stop is logged but returned as NOERROR, so the entry is
        // not marked as failed.
        if (IsNormalEnd(status)) {
            m_pLog->SetStatus(status);
            return NOERROR;
        }
        if (status != VHERR_AU_BAD_SIGNATURE) // reported with its own text
            ReportUpdateFailure(VHMSG_AU_TRANSFER_FAILED);
        return status;
    }
    // Kept in the destination directory and in the update database.
    if (!pSettings->bInstallAfterTransfer)
        return NOERROR;
    if (wPlatform != AU_OWN_PLATFORM) {
        AU_CleanPackageDirectory(pSettings->strDestination);
        return NOERROR;
    }
    return InstallFetchedPackage(wKind, wPlatform, *pSettings, strName);
}

// m_strSpamRulesVersion changes only if the home versions could be read; otherwise it keeps its
// earlier value.
STATUS CVH_AU_Session::LoadSpamRulesVersion() {
    CVH_UT_SpamStats stats;
    CVH_UT_String strEngine, strRules;
    const STATUS status = stats.GetHomeVersions(&strEngine, &strRules);
    if (status != NOERROR)
        return status;
    CVH_UT_EngineVersion().RemoveDots(strRules, &m_strSpamRulesVersion);
    return NOERROR;
}

// Prepares the backup directory first, because reading the settings needs the directory it
// returns. An error in either of these steps is reported as a settings failure, while a failure to
// read the rules version is only returned. In both cases no update starts.
STATUS CVH_AU_Session::RunSpamUpdate() {
    CVH_AU_UpdateSettings settings;
    CVH_UT_String strEngineDirectory;
    STATUS status = AU_PrepareSpamBackupDirectory(&strEngineDirectory);
    if (status == NOERROR) {
        CVH_CM_Config config;
        status = m_pClient->GetServerDocConfig(&config);
        if (status == NOERROR)
            status = AU_ReadSpamServerDocument(&config, strEngineDirectory, 0, &settings);
    }
    if (status != NOERROR) {
        ReportUpdateFailure(VHMSG_AU_SETTINGS_FAILED);
        return status;
    }
    status = LoadSpamRulesVersion();
    if (status != NOERROR)
        return status;
    return RunAntiSpamUpdate(settings);
}

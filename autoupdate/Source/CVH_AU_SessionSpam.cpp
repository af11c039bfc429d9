// The anti-spam update job: the rule package fetched and verified, unpacked, installed with a
// backup between the scanners' pause and resume, and the configuration manager told once the
// scanners work again.  Every job that paused the scanners resumes them, whatever failed.
#include "CVH_AU_Session.h"

#include <string>
#include "CVH_AU_Defs.h"
#include "CVH_AU_InstallCopy.h"
#include "CVH_AU_InstallPass.h"
#include "CVH_AU_PackageCheck.h"
#include "CVH_AU_Placeholder.h"
#include "CVH_AU_ScannerPause.h"
#include "CVH_AU_Settings.h"
#include "CVH_AU_SpamInstall.h"
#include "CVH_AU_Transfer.h"
#include "CVH_UT_AULog.h"
#include "CVH_UT_ArchiveLib.h"
#include "CVH_UT_MessageQ.h"
#include "CVH_UT_Session.h"
#include "CVH_UT_ThreadMgrControl.h"

namespace {

constexpr WORD VHMSG_AU_SPAM_UPDATING = 0x37C0;
constexpr WORD VHMSG_AU_SPAM_INSTALLING = 0x37C1;
constexpr WORD VHMSG_AU_SPAM_TRANSFER_FAILED = 0x37C2;
constexpr WORD VHMSG_AU_SPAM_FETCHED = 0x37C3;
constexpr WORD VHMSG_AU_SPAM_TOLD = 0x33E4;
constexpr char kManagerQueue[] = "KVG$MQ_CM";

bool IsNormalEnd(STATUS status) {
    return status == VHERR_AU_NOTHING_NEWER || status == VHERR_AU_NO_PACKAGE || status == VHERR_AU_STOPPED;
}

void TellManager() {
    try {
        CVH_UT_MessageQ queue(CVH_UT_String(kManagerQueue), 0);
        WORD wMsgId = MSG_CM_ANTISPAM_CHANGED;
        queue.MQSendStructMsg(&wMsgId, sizeof wMsgId, 0xFFFF);
    } catch (WORD) {
        // No configuration manager queue: nobody to tell.
    }
}

} // namespace

STATUS CVH_AU_Session::TransferRulePackage(const CVH_AU_UpdateSettings& rSettings, CVH_UT_String* pstrName) {
    CVH_AU_FtpRequest request;
    request.wKind = AU_KIND_SPAM_RULES;
    request.wPlatform = 1;
    request.pSettings = &rSettings;
    request.strInstalledVersion = m_strSpamRulesVersion;
    STATUS status = rSettings.wTransferMethod == AU_METHOD_FTP ? m_pTransfer->DownloadPackage(&request)
                                                               : m_pTransfer->CopyFromNetwork(&request);
    if (status == NOERROR && request.strFileName.IsEmpty())
        status = VHERR_AU_DOWNLOAD_FAILED;
    if (status == NOERROR)
        status = CheckFetchedPackage(rSettings.strDestination, request.strFileName);
    if (status != NOERROR)
        return status;
    *pstrName = request.strFileName;
    CVH_UT_String strVersion = AU_VersionFromFileName(request.strFileName);
    m_pLog->SetStatusText(VHMSG_AU_SPAM_FETCHED, strVersion);
    return NOERROR;
}

STATUS CVH_AU_Session::InstallRulePackage(const CVH_AU_UpdateSettings& rSettings,
                                          const CVH_UT_String& strFiles, bool* pbFilesChanged) {
    *pbFilesChanged = false;
    CVH_UT_String strEngine;
    if (!CVH_UT_Session::GetEnvironmentString(CVH_UT_String("TALVEX_ZBX_ENGINE_PATH"), &strEngine) ||
        strEngine.IsEmpty())
        return VHERR_AU_NO_SPAM_ENGINE_PATH;
    const CVH_UT_String strTarget = AU_NormalisePath(strEngine, TRUE);
    const CVH_UT_String strSource = AU_NormalisePath(rSettings.strDestination, TRUE);
    CVH_AU_InstallRequest request;
    request.wKind = AU_KIND_SPAM_RULES;
    request.pstrSource = &strSource;
    request.pstrTarget = &strTarget;
    request.pstrFiles = &strFiles;
    const STATUS status = AU_InstallSpamRules(m_pLog.get(), request, 0);
    AU_CleanPackageDirectory(rSettings.strDestination);
    if (status == NOERROR) {
        *pbFilesChanged = true;
        return NOERROR;
    }
    // A backup that could not be made whole changed nothing: there is nothing to restore.
    if (status == VHERR_AU_SPAM_BACKUP_FAILED)
        return status;
    ReportUpdateFailure(VHERR_AU_COPY_FAILED);
    m_pLog->m_bFailed = TRUE;
    m_pLog->SetStatus(VHERR_AU_COPY_FAILED);
    m_pLog->SetStatus(VHMSG_AU_ROLLING_BACK);
    if (AU_InstallSpamRules(m_pLog.get(), request, AU_SPAM_RESTORE) == NOERROR)
        *pbFilesChanged = true;
    else
        ReportUpdateFailure(VHERR_AU_COPY_FAILED);
    // Restored or not, the installation failed: that stays the job's result.
    return VHERR_AU_COPY_FAILED;
}

STATUS CVH_AU_Session::RunAntiSpamUpdate(const CVH_AU_UpdateSettings& rSettings) {
    SetStatusText(VHMSG_AU_SPAM_UPDATING);
    CVH_UT_String strName;
    STATUS status = TransferRulePackage(rSettings, &strName);
    if (status != NOERROR) {
        AU_CleanPackageDirectory(rSettings.strDestination);
        if (IsNormalEnd(status)) {
            m_pLog->SetStatus(status);
            return NOERROR;
        }
        if (status != VHERR_AU_BAD_SIGNATURE) // reported with its own text
            ReportUpdateFailure(VHMSG_AU_SPAM_TRANSFER_FAILED);
        return status;
    }

    SetStatusText(VHMSG_AU_SPAM_INSTALLING);
    m_pLog->SetStatus(VHMSG_AU_UNPACKING);
    // Whatever its source, the package is verified again right before it is unpacked.
    status = CheckFetchedPackage(rSettings.strDestination, strName);
    CVH_UT_String strFiles;
    if (status == NOERROR) {
        CVH_UT_ArchiveLib archive;
        status = archive.Load();
        if (status == NOERROR)
            status =
                archive.ExtractAll(AU_NormalisePath(rSettings.strDestination, TRUE) + strName, &strFiles);
        archive.Unload();
        if (status != NOERROR)
            ReportUpdateFailure(VHERR_AU_UNPACK_FAILED);
    }
    if (status != NOERROR) {
        AU_CleanPackageDirectory(rSettings.strDestination);
        return status;
    }

    status = m_pPause->PauseForAntiSpam();
    if (status != NOERROR) {
        if (status == VHMSG_AU_NO_MEMORY || status == VHERR_AU_STOPPED) {
            m_pPause->CloseControlQueues();
        } else {
            m_pPause->ResumeAfterAntiSpam();
            ReportUpdateFailure(status);
        }
        AU_CleanPackageDirectory(rSettings.strDestination);
        return status;
    }

    bool bFilesChanged = false;
    const STATUS installed = InstallRulePackage(rSettings, strFiles, &bFilesChanged);
    if (installed == VHERR_AU_SPAM_BACKUP_FAILED || installed == VHERR_AU_NO_SPAM_ENGINE_PATH)
        ReportUpdateFailure(installed);
    // The scanners work again whatever the installation did.
    status = m_pPause->ResumeAfterAntiSpam();
    if (status != NOERROR && status != VHERR_AU_RESUME_LATE) {
        if (status != VHERR_AU_STOPPED)
            ReportUpdateFailure(status);
        return installed != NOERROR ? installed : status;
    }
    if (bFilesChanged) {
        m_pLog->SetStatus(VHMSG_AU_SPAM_TOLD);
        TellManager();
    }
    return installed;
}

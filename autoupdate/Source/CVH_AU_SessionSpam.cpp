// The anti-spam update job: the rule package fetched and verified, then the pass of the session's
// steps: unpacked, installed with a backup between the scanners' pause and resume, and the
// configuration manager told once the scanners work again.
#include "autoupdate/Include/CVH_AU_Session.h"
#include "CVH_AU_SessionPackageSteps.h"

#include <string>
#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_InstallCopy.h"
#include "autoupdate/Include/CVH_AU_InstallPass.h"
#include "autoupdate/Include/CVH_AU_PackageCheck.h"
#include "autoupdate/Include/CVH_AU_Placeholder.h"
#include "autoupdate/Include/CVH_AU_ScannerPause.h"
#include "autoupdate/Include/CVH_AU_Settings.h"
#include "autoupdate/Include/CVH_AU_SpamPass.h"
#include "autoupdate/Include/CVH_AU_SpamInstall.h"
#include "autoupdate/Include/CVH_AU_Transfer.h"
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "avengine/CVH_UT_ArchiveLib.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_Session.h"
#include "taskservices/CVH_UT_ThreadMgrControl.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

constexpr char kManagerQueue[] = "KVG$MQ_CM";

// These results mean that there was nothing to do or that the job was told to stop.
// RunAntiSpamUpdate logs them and returns NOERROR, so they are not reported as failures.
bool IsNormalEnd(STATUS status) {
    return status == VHERR_AU_NOTHING_NEWER || status == VHERR_AU_NO_PACKAGE || status == VHERR_AU_STOPPED;
}

} // namespace

// Fetches the rule package by FTP or, for any other method, from the network path, and checks it.
// pstrName is written only after both have succeeded, so a name given back belongs to a package
// that passed the check.
STATUS CVH_AU_Session::TransferRulePackage(const CVH_AU_UpdateSettings& rSettings, CVH_UT_String* pstrName) {
    CVH_AU_FtpRequest request;
    request.wKind = AU_KIND_SPAM_RULES;
    request.wPlatform = 1;
    request.pSettings = &rSettings;
    request.strInstalledVersion = m_strSpamRulesVersion;
    STATUS status = rSettings.wTransferMethod == AU_METHOD_FTP ? m_pTransfer->DownloadPackage(&request)
                                                               : m_pTransfer->CopyFromNetwork(&request);
    // A transfer that reports success but names no file has delivered nothing to unpack, so it is
    // turned into a failure.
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

// The steps that AU_RunSpamPass calls for the rule package. Installing and restoring are the same
// call of Run with a different flag, so both work on the same two directories. The settings are
// held by reference and must outlive the object.
class CVH_AU_Session::SpamSteps : public PackageSteps<CVH_AU_SpamSteps> {
  public:
    SpamSteps(CVH_AU_Session* pSession, const CVH_AU_UpdateSettings& rSettings, const CVH_UT_String& strName)
        : PackageSteps(pSession, rSettings, strName) {}

    STATUS Pause() override { return m_pSession->m_pPause->PauseForAntiSpam(); }
    STATUS Install(const CVH_UT_String& strFiles) override { return Run(strFiles, 0); }
    STATUS Restore(const CVH_UT_String& strFiles) override { return Run(strFiles, AU_SPAM_RESTORE); }
    STATUS Resume() override { return m_pSession->m_pPause->ResumeAfterAntiSpam(); }
    // The flag marks the whole job as failed in the log, while the status beside it only gives the
    // reason.
    void MarkFailed(STATUS wStatus) override {
        m_pSession->m_pLog->m_bFailed = TRUE;
        m_pSession->m_pLog->SetStatus(wStatus);
    }
    void TellManager() override {
        try {
            CVH_UT_MessageQ queue(CVH_UT_String(kManagerQueue), 0);
            WORD wMsgId = MSG_CM_ANTISPAM_CHANGED;
            queue.MQSendStructMsg(&wMsgId, sizeof wMsgId, 0xFFFF);
        } catch (WORD) {
            // No configuration manager queue: nobody to tell.
        }
    }

  private:
    // Reads the engine path anew on each call and fails before touching a file if it is not set.
    // For this copy the settings' destination is the source. wRestore is 0 for an installation and
    // AU_SPAM_RESTORE for putting the files back.
    STATUS Run(const CVH_UT_String& strFiles, WORD wRestore) {
        CVH_UT_String strEngine;
        if (!CVH_UT_Settings::Text(TxSetting::ZBX_ENGINE_PATH, &strEngine) || strEngine.IsEmpty())
            return VHERR_AU_NO_SPAM_ENGINE_PATH;
        const CVH_UT_String strTarget = AU_NormalisePath(strEngine, TRUE);
        const CVH_UT_String strSource = AU_NormalisePath(m_rSettings.strDestination, TRUE);
        CVH_AU_InstallRequest request;
        request.wKind = AU_KIND_SPAM_RULES;
        request.pstrSource = &strSource;
        request.pstrTarget = &strTarget;
        request.pstrFiles = &strFiles;
        return AU_InstallSpamRules(m_pSession->m_pLog.get(), request, wRestore);
    }
};

// Runs the job in two parts: TransferRulePackage first, and the pass of steps only if a checked
// package is there. The scanners are therefore not paused for a transfer that brings nothing.
STATUS CVH_AU_Session::RunAntiSpamUpdate(const CVH_AU_UpdateSettings& rSettings) {
    SetStatusText(VHMSG_AU_SPAM_UPDATING);
    CVH_UT_String strName;
    const STATUS status = TransferRulePackage(rSettings, &strName);
    if (status != NOERROR) {
        // No pass follows a failed transfer, so its cleaning step will not run and the directory
        // is cleaned here, for normal ends as well.
        AU_CleanPackageDirectory(rSettings.strDestination);
        if (IsNormalEnd(status)) {
            m_pLog->SetStatus(status);
            return NOERROR;
        }
        if (status != VHERR_AU_BAD_SIGNATURE) // reported with its own text
            ReportUpdateFailure(VHMSG_AU_SPAM_TRANSFER_FAILED);
        return status;
    }
    // The object and the settings it refers to stay alive until the pass returns.
    SpamSteps steps(this, rSettings, strName);
    return AU_RunSpamPass(steps);
}

/*
 * Runs one spam package installation, from opening the package to telling the manager, through the
 * steps object it is given. The scanners are paused only after the package has opened, and once
 * paused they are resumed whatever the installation returned. The installation's outcome is kept
 * apart from that of pausing and resuming, and its failure takes precedence in what the caller
 * gets back.
 */
#include "autoupdate/Include/CVH_AU_SpamPass.h"

#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_InstallPass.h"
#include "autoupdate/Include/CVH_AU_Settings.h"
#include "autoupdate/Include/CVH_AU_SpamInstall.h"
#include "autoupdate/Include/CVH_AU_Transfer.h"
#include "codes/VH_Codes.h"

STATUS AU_RunSpamPass(CVH_AU_SpamSteps& rSteps) {
    CVH_UT_String strFiles;
    STATUS status = AU_OpenPackage(rSteps, VHMSG_AU_SPAM_INSTALLING, &strFiles);
    if (status != NOERROR)
        return status; // nothing is paused

    status = rSteps.Pause();
    if (status != NOERROR) {
        // With these two statuses the control queues are closed instead of resuming, and nothing
        // is reported.
        if (status == VHMSG_AU_NO_MEMORY || status == VHERR_AU_STOPPED) {
            rSteps.CloseControlQueues();
        } else {
            rSteps.Resume();
            rSteps.ReportFailure(status);
        }
        rSteps.CleanPackageDirectory();
        return status;
    }

    bool bFilesChanged = false;
    STATUS result = rSteps.Install(strFiles);
    rSteps.CleanPackageDirectory();
    if (result == NOERROR) {
        bFilesChanged = true;
    } else if (result == VHERR_AU_SPAM_BACKUP_FAILED) {
        rSteps.ReportFailure(result); // nothing changed: nothing to restore
    } else if (result == VHERR_AU_NO_SPAM_ENGINE_PATH) {
        // Ends like a failed backup, without rollback or failure mark, yet the caller still
        // receives the original status.
        rSteps.ReportFailure(VHERR_AU_COPY_FAILED);
    } else {
        rSteps.ReportFailure(VHERR_AU_COPY_FAILED);
        rSteps.MarkFailed(VHERR_AU_COPY_FAILED);
        rSteps.SetLogStatus(VHMSG_AU_ROLLING_BACK);
        if (rSteps.Restore(strFiles) == NOERROR)
            bFilesChanged = true;
        else
            rSteps.ReportFailure(VHERR_AU_COPY_FAILED);
        result = VHERR_AU_COPY_FAILED; // restored or not, the installation failed
    }

    // The scanners work again whatever the installation did.
    status = rSteps.Resume();
    // A late resume counts as done, so the manager can still be told.
    if (status != NOERROR && status != VHERR_AU_RESUME_LATE) {
        if (status != VHERR_AU_STOPPED)
            rSteps.ReportFailure(status);
        return result != NOERROR ? result : status;
    }
    // Also true after a successful restore, when result is still VHERR_AU_COPY_FAILED.
    if (bFilesChanged) {
        rSteps.SetLogStatus(VHMSG_AU_SPAM_TOLD);
        rSteps.TellManager();
    }
    return result;
}

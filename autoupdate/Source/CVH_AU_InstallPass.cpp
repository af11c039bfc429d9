#include "CVH_AU_InstallPass.h"

#include "CVH_AU_Defs.h"
#include "CVH_AU_PackageStore.h"
#include "CVH_AU_ScannerPause.h"

namespace {

bool ResumeSucceeded(STATUS status) {
    return status == NOERROR || status == VHERR_AU_RESUME_LATE;
}

// A failed resume is reported unless the task is stopping.
void ReportResume(CVH_AU_InstallSteps& rSteps, STATUS wResume) {
    if (!ResumeSucceeded(wResume) && wResume != VHERR_AU_STOPPED)
        rSteps.ReportFailure(wResume);
}

} // namespace

STATUS AU_RunInstallPass(CVH_AU_InstallSteps& rSteps, bool bRescanQuarantine, bool bRollback) {
    CVH_UT_String strFiles;
    STATUS status = AU_OpenPackage(rSteps, VHMSG_AU_INSTALLING_PACKAGE, &strFiles);
    if (status != NOERROR)
        return status; // nothing is paused

    status = rSteps.Pause();
    if (status == VHMSG_AU_NO_MEMORY) { // no queue: nobody was asked
        rSteps.CloseControlQueues();
        rSteps.CleanPackageDirectory();
        return status;
    }
    if (status != NOERROR) {
        // Scanners that did pause must not stay paused: the resume requests go out even when
        // the task stops.
        rSteps.Resume(AU_RESUME_AFTER_FAILED_PAUSE);
        if (status != VHERR_AU_STOPPED)
            rSteps.ReportFailure(status);
        rSteps.CleanPackageDirectory();
        return status;
    }

    status = rSteps.Install(strFiles);
    if (status != NOERROR) {
        rSteps.CleanPackageDirectory();
        rSteps.ReportFailure(status);
        STATUS wRollback = VHERR_AU_NO_STORED_PACKAGE;
        if (bRollback && !rSteps.Stopped()) {
            rSteps.SetLogStatus(VHMSG_AU_ROLLING_BACK);
            wRollback = rSteps.Rollback(); // its own pass pauses and resumes
        }
        // Without a rollback that ended well the scanners reload what is installed.
        if (wRollback != NOERROR)
            ReportResume(rSteps, rSteps.Resume(AU_RESUME_AFTER_INSTALL));
        return status;
    }

    if (!rSteps.Stopped())
        rSteps.RunProgram(false);
    status = rSteps.Resume(AU_RESUME_AFTER_INSTALL);
    if (!ResumeSucceeded(status)) {
        rSteps.CleanPackageDirectory();
        ReportResume(rSteps, status);
        return status;
    }
    if (rSteps.Stopped()) {
        rSteps.CleanPackageDirectory();
        return VHERR_AU_STOPPED;
    }
    rSteps.RunProgram(true);
    rSteps.CleanPackageDirectory();
    if (rSteps.Stopped())
        return VHERR_AU_STOPPED;
    status = rSteps.RecordVersions();
    if (status != NOERROR)
        rSteps.SetLogStatus(status);
    if (rSteps.Stopped())
        return VHERR_AU_STOPPED;
    if (bRescanQuarantine)
        rSteps.RequestQuarantineRescan();
    return NOERROR;
}

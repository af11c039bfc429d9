#include "autoupdate/Include/CVH_AU_InstallPass.h"

#include "autoupdate/Include/CVH_AU_Defs.h"
#include "autoupdate/Include/CVH_AU_PackageStore.h"
#include "autoupdate/Include/CVH_AU_ScannerPause.h"
#include "codes/VH_Codes.h"

namespace {

bool ResumeSucceeded(STATUS status) {
    return status == NOERROR || status == VHERR_AU_RESUME_LATE;
}

// A failed resume is reported unless the task is stopping.
void ReportResume(CVH_AU_InstallSteps& rSteps, STATUS wResume) {
    if (!ResumeSucceeded(wResume) && wResume != VHERR_AU_STOPPED)
        rSteps.ReportFailure(wResume);
}

// After a failed install or resume: the failure reported and, unless this pass installs a stored
// package itself, the stored package of the installed version reinstalled through a pass of its
// own, which pauses and resumes the scanners.  The rollback's result, VHERR_AU_NO_STORED_PACKAGE
// when none ran.
STATUS RollBack(CVH_AU_InstallSteps& rSteps, STATUS wFailure, bool bRollback) {
    rSteps.ReportFailure(wFailure);
    if (!bRollback || rSteps.Stopped())
        return VHERR_AU_NO_STORED_PACKAGE;
    rSteps.SetLogStatus(VHMSG_AU_ROLLING_BACK);
    const STATUS wRollback = rSteps.Rollback();
    if (wRollback != NOERROR)
        rSteps.SetLogStatus(wRollback); // why the installed version did not come back
    return wRollback;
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
        // Without a rollback that ended well the scanners reload what is installed.
        if (RollBack(rSteps, status, bRollback) != NOERROR)
            ReportResume(rSteps, rSteps.Resume(AU_RESUME_AFTER_INSTALL));
        return status;
    }

    if (!rSteps.Stopped())
        rSteps.RunProgram(false);
    status = rSteps.Resume(AU_RESUME_AFTER_INSTALL);
    if (!ResumeSucceeded(status)) {
        rSteps.CleanPackageDirectory();
        // The resume was tried; scanners that do not take the new files get the installed
        // version's package back.
        if (status != VHERR_AU_STOPPED)
            RollBack(rSteps, status, bRollback);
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

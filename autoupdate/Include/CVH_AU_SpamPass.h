// The installing part of an anti-spam update job, from the fetched rule package to the message
// that tells the configuration manager: verify, unpack, pause, install (restoring the backup when
// the install fails), resume.  Every job that paused the scanners resumes them, whatever failed.
#pragma once
#include "notesrt/global.h"
#include "CVH_AU_PackageSteps.h"
#include "base/text/CVH_UT_String.h"

// The steps the job adds to those on the package.
class CVH_AU_SpamSteps : public CVH_AU_PackageSteps {
  public:
    virtual STATUS Restore(const CVH_UT_String& strFiles) = 0;
    virtual STATUS Resume() = 0;
    // The update-log entry marked as failed with the status.
    virtual void MarkFailed(STATUS wStatus) = 0;
    // MSG_CM_ANTISPAM_CHANGED to the configuration manager.
    virtual void TellManager() = 0;
};

// 0, or the status of the step that failed; a failed install stays the result after a restore.
// The configuration manager is told once, after a resume that worked, when files changed.
STATUS AU_RunSpamPass(CVH_AU_SpamSteps& rSteps);

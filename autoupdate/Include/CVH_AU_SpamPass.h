// The installing part of an anti-spam update job, from the fetched rule package to the message
// that tells the configuration manager: verify, unpack, pause, install (restoring the backup when
// the install fails), resume.  Every job that paused the scanners resumes them, whatever failed.
#pragma once
#include "notesrt/global.h"
#include "CVH_UT_String.h"

inline constexpr WORD VHMSG_AU_SPAM_INSTALLING = 0x37C1;
inline constexpr WORD VHMSG_AU_SPAM_TOLD = 0x33E4;

// The steps the job runs; the session gives the real ones, tests their own.
class CVH_AU_SpamSteps {
  public:
    virtual ~CVH_AU_SpamSteps() = default;
    // The package's signature, checked again right before it is unpacked (reports its failure).
    virtual STATUS VerifyPackage() = 0;
    virtual STATUS Unpack(CVH_UT_String* pstrFiles) = 0;
    virtual STATUS Pause() = 0;
    virtual STATUS Install(const CVH_UT_String& strFiles) = 0;
    virtual STATUS Restore(const CVH_UT_String& strFiles) = 0;
    virtual STATUS Resume() = 0;
    virtual void CloseControlQueues() = 0;
    virtual void ReportFailure(STATUS wMessage) = 0;
    virtual void CleanPackageDirectory() = 0;
    virtual void SetLogStatus(WORD wMessage) = 0;
    // The update-log entry marked as failed with the status.
    virtual void MarkFailed(STATUS wStatus) = 0;
    virtual void SetStatusText(WORD wMessage) = 0;
    // MSG_CM_ANTISPAM_CHANGED to the configuration manager.
    virtual void TellManager() = 0;
};

// 0, or the status of the step that failed; a failed install stays the result after a restore.
// The configuration manager is told once, after a resume that worked, when files changed.
STATUS AU_RunSpamPass(CVH_AU_SpamSteps& rSteps);

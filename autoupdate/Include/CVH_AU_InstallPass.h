// The installing part of an anti-virus update pass, from the fetched package to the recorded
// versions: verify, unpack, pause, install, resume, record, ask for the quarantine rescan.  Every
// pass that paused the scanners resumes them before it ends, whatever failed.
#pragma once
#include "notesrt/global.h"
#include "CVH_AU_PackageSteps.h"
#include "base/text/CVH_UT_String.h"

inline constexpr WORD MSG_OD_QUARANTINE_RESCAN = 0x15;
inline constexpr const char AU_OD_QUEUE[] = "KVG$MQ_OD";

// The steps the pass adds to those on the package.
class CVH_AU_InstallSteps : public CVH_AU_PackageSteps {
  public:
    virtual STATUS Resume(DWORD dwMode) = 0;
    // The administrator's program, when the settings name one for this stage (result not used).
    virtual void RunProgram(bool bAfterResume) = 0;
    virtual STATUS RecordVersions() = 0;
    virtual void RequestQuarantineRescan() = 0;
    virtual bool Stopped() = 0;
    // After a failed install or resume: the stored package of the installed version through a
    // pass of its own; VHERR_AU_NO_STORED_PACKAGE when there is none.
    virtual STATUS Rollback() = 0;
};

// 0, or the status of the step that failed (0x3785 when the task stops); a failed install or
// resume stays the result after a rollback.  A pass that installs a stored package starts no
// rollback.
STATUS AU_RunInstallPass(CVH_AU_InstallSteps& rSteps, bool bRescanQuarantine, bool bRollback);

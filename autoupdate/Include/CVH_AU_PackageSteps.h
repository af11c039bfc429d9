// What the anti-virus and anti-spam install passes share: the steps on a fetched package and the
// opening of both passes, which checks the package's signature again and unpacks it.
#pragma once
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

// The steps of both passes; each pass adds its own.  The session gives the real ones, tests their own.
class CVH_AU_PackageSteps {
  public:
    virtual ~CVH_AU_PackageSteps() = default;
    // The package's signature, checked again right before it is unpacked (reports its failure).
    virtual STATUS VerifyPackage() = 0;
    virtual STATUS Unpack(CVH_UT_String* pstrFiles) = 0;
    virtual STATUS Pause() = 0;
    virtual STATUS Install(const CVH_UT_String& strFiles) = 0;
    virtual void CloseControlQueues() = 0;
    virtual void ReportFailure(STATUS wMessage) = 0;
    virtual void CleanPackageDirectory() = 0;
    virtual void SetLogStatus(WORD wMessage) = 0;
    virtual void SetStatusText(WORD wMessage) = 0;
};

// Shows the pass's status text, verifies the package and unpacks it, listing its files in
// *pstrFiles: 0, or the status of the step that failed, after which the package directory is
// cleaned (a failed unpack is reported as VHERR_AU_UNPACK_FAILED).  Nothing is paused yet.
STATUS AU_OpenPackage(CVH_AU_PackageSteps& rSteps, WORD wStatusText, CVH_UT_String* pstrFiles);

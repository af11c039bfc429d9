/*
 * Verifies a package before unpacking it and cleans the package directory when either step fails.
 */
#include "autoupdate/Include/CVH_AU_PackageSteps.h"
#include "codes/VH_Codes.h"

STATUS AU_OpenPackage(CVH_AU_PackageSteps& rSteps, WORD wStatusText, CVH_UT_String* pstrFiles) {
    rSteps.SetStatusText(wStatusText);
    rSteps.SetLogStatus(VHMSG_AU_UNPACKING);
    STATUS status = rSteps.VerifyPackage();
    if (status != NOERROR) {
        rSteps.CleanPackageDirectory();
        return status;
    }
    status = rSteps.Unpack(pstrFiles);
    if (status != NOERROR) {
        rSteps.CleanPackageDirectory();
        // Only a failed unpacking is reported here, under one fixed code, while the caller still
        // gets Unpack's own status.
        rSteps.ReportFailure(VHERR_AU_UNPACK_FAILED);
    }
    return status;
}

#include "CVH_AU_PackageCheck.h"

#include "CVH_UT_Session.h"
#include "CVH_UT_String.h"
#include "pkgsign.h"

namespace {

std::string KeyPath() {
    CVH_UT_String strKey;
    if (!CVH_UT_Session::GetEnvironmentString(CVH_UT_String(TALVEX_AU_PUBLIC_KEY), &strKey))
        return std::string();
    strKey.Trim();
    const char* psz = strKey.GetNative();
    return psz != nullptr ? psz : "";
}

} // namespace

BOOL AU_HasPackageKey() {
    return KeyPath().empty() ? FALSE : TRUE;
}

STATUS AU_CheckPackage(const std::string& strFile, std::string* pstrReason) {
    const pkgsign::Verdict verdict = pkgsign::VerifyFile(KeyPath(), strFile, pkgsign::SignaturePath(strFile));
    if (verdict == pkgsign::Verdict::Good)
        return NOERROR;
    if (pstrReason != nullptr)
        *pstrReason = pkgsign::VerdictText(verdict);
    return VHERR_AU_BAD_SIGNATURE;
}

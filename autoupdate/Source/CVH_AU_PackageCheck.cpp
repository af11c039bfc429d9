#include "autoupdate/Include/CVH_AU_PackageCheck.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>
#include <openssl/evp.h>

#include "base/store/CVH_UT_KeyedFields.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/store/CVH_UT_StampKey.h"
#include "base/text/CVH_UT_String.h"
#include "updatelibs/pkgsign/pkgsign.h"
#include "codes/VH_Codes.h"

namespace {

// The first field of every package MAC names its purpose, so no other keyed mark can pass for it.
constexpr char kSealPurpose[] = "talvex self-built update package 1";
// The length of a SHA-256 digest in bytes.
constexpr size_t kDigestSize = 32;

// Read anew on each call, so no key is cached here. An unset variable and one holding only blanks
// both give an empty path.
std::string KeyPath() {
    CVH_UT_String strKey;
    if (!CVH_UT_Session::GetEnvironmentString(CVH_UT_String(TALVEX_AU_PUBLIC_KEY), &strKey))
        return std::string();
    strKey.Trim();
    const char* psz = strKey.GetNative();
    return psz != nullptr ? psz : "";
}

bool FileDigest(const std::string& strFile, unsigned char (&digest)[kDigestSize]) {
    std::ifstream in(strFile, std::ios::binary);
    if (!in)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return false;
    std::vector<char> buffer(1 << 16);
    // The file is read in slices of 65536 bytes: 150000 bytes come as 65536, 65536 and 18928. The
    // short last read already puts the stream into a failed state, so gcount() tells whether there
    // are bytes left to hash.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0 &&
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1)
            return false;
    }
    // Reaching the end also sets the fail bit; only bad() tells a real read error from it.
    if (in.bad())
        return false;
    unsigned int nLength = 0;
    return EVP_DigestFinal_ex(context.get(), digest, &nLength) == 1 && nLength == kDigestSize;
}

// The MAC's text for the file, or empty when it cannot be made.
std::string SealText(const std::string& strFile) {
    unsigned char digest[kDigestSize];
    if (!FileDigest(strFile, digest))
        return std::string();
    // The name without its directory goes into the MAC in lower case. A sealed file can therefore
    // be moved or change case, but under another name its seal no longer fits.
    std::string strName = std::filesystem::path(strFile).filename().string();
    for (char& ch : strName)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // sizeof takes in the terminating 0, which is thus part of the MAC's input.
    std::string strData(kSealPurpose, sizeof kSealPurpose);
    VhAppendKeyedField(&strData, strName.data(), static_cast<DWORD>(strName.size()));
    VhAppendKeyedField(&strData, digest, kDigestSize);
    CVH_UT_StampKey key;
    BYTE mac[CVH_UT_StampKey::MAC_SIZE];
    if (key.GetStatus() != NOERROR || key.Mac(strData.data(), strData.size(), mac) != NOERROR)
        return std::string();
    return VhHexText(mac, sizeof mac);
}

bool SealFits(const std::string& strFile) {
    std::ifstream in(strFile + ".mac");
    std::string strStored;
    if (!in || !std::getline(in, strStored))
        return false;
    const std::string strExpected = SealText(strFile);
    // An empty expected text means that no MAC could be made, and it must not match an empty
    // stored line.
    return !strExpected.empty() && VhSameKeyedText(strStored.data(), strStored.size(), strExpected);
}

} // namespace

BOOL AU_HasPackageKey() {
    return KeyPath().empty() ? FALSE : TRUE;
}

STATUS AU_CheckSignature(const std::string& strFile, std::string* pstrReason) {
    const pkgsign::Verdict verdict = pkgsign::VerifyFile(KeyPath(), strFile, pkgsign::SignaturePath(strFile));
    if (verdict == pkgsign::Verdict::Good)
        return NOERROR;
    if (pstrReason != nullptr)
        *pstrReason = pkgsign::VerdictText(verdict);
    return VHERR_AU_BAD_SIGNATURE;
}

// *pstrReason is written only on failure. It gives the signature's verdict when there is no ".mac"
// file, and the seal's message when there is one that does not fit.
STATUS AU_CheckPackage(const std::string& strFile, std::string* pstrReason) {
    std::string strReason;
    if (AU_CheckSignature(strFile, &strReason) == NOERROR)
        return NOERROR;
    std::error_code error;
    if (std::filesystem::exists(strFile + ".mac", error)) {
        if (SealFits(strFile))
            return NOERROR;
        strReason = "the installation's seal does not fit";
    }
    if (pstrReason != nullptr)
        *pstrReason = strReason;
    return VHERR_AU_BAD_SIGNATURE;
}

// The MAC is made from the file as it is on disk, so the package must be completely written and
// have its final name before this call.
STATUS AU_SealPackage(const std::string& strFile) {
    const std::string strSeal = SealText(strFile);
    if (strSeal.empty())
        return VHERR_AU_PACKAGE_NOT_WRITTEN;
    std::ofstream out(strFile + ".mac", std::ios::trunc);
    out << strSeal << "\n";
    // Flushed before the stream is tested, since a write error may show only when the buffer goes
    // out.
    out.flush();
    return out ? NOERROR : VHERR_AU_PACKAGE_NOT_WRITTEN;
}

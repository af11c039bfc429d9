// Fetching update package files, noting incremental versions, and reading scan.dat's value.
#include "CVH_UT_DownloadHelper.h"
#include "base/fs/CVH_UT_FileHandle.h"

#include <cstring>
#include <string>

#include "base/diag/CVH_UT_Exception.h"
#include "winrt/fileapi.h"
#include "codes/VH_Codes.h"

namespace {

// The value occupies bytes 69 to 72, so 73 bytes are the least that must be read to have it whole;
// the two constants change together.
constexpr DWORD kScanDatBytes = 73;
constexpr DWORD kScanDatValueOffset = 69;
// The name of an incremental update: eight characters, the version in the last four, ".UPD".
constexpr size_t kUpdateStemLength = 8;
constexpr size_t kVersionStart = 4;
constexpr size_t kVersionLength = 4;

// At most uMax bytes of the text, not cutting a UTF-8 character in two.
std::string CutNative(const char* pszText, size_t uMax) {
    // The byte at uMax is the first one dropped. While it is a continuation byte, the cut would
    // fall inside a character, so it moves back. With uMax 3, "ab" followed by a two-byte
    // character has its second half at index 3, moves to 2, finds the lead byte there and gives
    // "ab".
    size_t length = std::strlen(pszText);
    if (length <= uMax)
        return std::string(pszText, length);
    while (uMax > 0 && (static_cast<unsigned char>(pszText[uMax]) & 0xC0) == 0x80)
        --uMax;
    return std::string(pszText, uMax);
}

void AsciiLower(std::string& text) {
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
}

// Only the first text is folded, so pszUpper must already be in upper case. Letters outside ASCII
// must match byte for byte.
bool EqualsUpper(const std::string& text, const char* pszUpper) {
    if (text.size() != std::strlen(pszUpper))
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
        if (ch != pszUpper[i])
            return false;
    }
    return true;
}

// Turning all separators into slashes first lets one test find a trailing one of either kind. A
// lone "/" becomes empty, and since callers add "/" before a file name, the root still gives
// "/scan.dat".
CVH_UT_String StoredDirectory(const CVH_UT_String& strDirectory) {
    CVH_UT_String strResult(strDirectory);
    strResult.ToForwardSlashes();
    UINT uLength = strResult.GetLength();
    if (uLength == 1 && strResult.GetAt(0) == L'/')
        strResult.Empty();
    else if (uLength > 1 && strResult.GetAt(uLength - 1) == L'/')
        strResult = strResult.Left(uLength - 1);
    strResult.ToBackslashes();
    return strResult;
}

std::string NativeText(CVH_UT_String& str) {
    const char* psz = str.GetNative();
    return psz != nullptr ? psz : "";
}

} // namespace

// Refusing null here lets FetchFile call the pointer without a test of its own.
CVH_UT_DownloadHelper::CVH_UT_DownloadHelper(ULKA_DOWNLOADSPECIFICFILE pfnDownload)
    : m_pfnDownload(pfnDownload) {
    if (pfnDownload == nullptr)
        throw CVH_UT_Exception(VHERR_MISSING_ARGUMENT);
}

CVH_UT_DownloadHelper::~CVH_UT_DownloadHelper() {}

// The start value comes last here but first in Update.
DWORD CVH_UT_DownloadHelper::UpdateCrc(const void* pData, DWORD dwLength, DWORD dwStart) {
    return CVH_UT_Crc32::Update(dwStart, pData, dwLength);
}

DWORD CVH_UT_DownloadHelper::GetScanDatValue() {
    return ScanDatValue(m_strPackageDirectory);
}

DWORD CVH_UT_DownloadHelper::GetWorkVersion() {
    return ScanDatValue(m_strWorkDirectory);
}

// Failure gives 0 as well, so a caller cannot tell it from a stored 0.
DWORD CVH_UT_DownloadHelper::ScanDatValue(const CVH_UT_String& strDirectory) {
    CVH_UT_String strPath = strDirectory + "/" + "scan.dat";
    CVH_UT_FileHandle file(CreateFileA(strPath.GetNative(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen())
        return 0;
    BYTE abHead[kScanDatBytes];
    DWORD dwHave = 0;
    // ReadFile may deliver fewer bytes than asked for, so reading goes on until the head is full.
    // A successful read of 0 bytes is the end of the file, and without that test a short file
    // would loop forever.
    while (dwHave < kScanDatBytes) {
        DWORD dwRead = 0;
        if (!ReadFile(file.Get(), abHead + dwHave, kScanDatBytes - dwHave, &dwRead, nullptr) || dwRead == 0)
            return 0;
        dwHave += dwRead;
    }
    const BYTE* p = abHead + kScanDatValueOffset;
    // Assembled byte by byte, the result depends neither on the machine's byte order nor on the
    // alignment of p. Bytes E1 10 00 00 give 0x10E1, which is 4321.
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

int CVH_UT_DownloadHelper::FetchFile(const char* pszFileName, char* pszPath) {
    if (pszFileName == nullptr || pszPath == nullptr)
        return 1;
    std::string strName = CutNative(pszFileName, DOWNLOADHELPER_PATH_SIZE - 1);
    AsciiLower(strName);

    CVH_UT_String strLocal = m_strWorkDirectory + "/" + strName.c_str();
    strLocal.ToBackslashes();
    std::string strLocalPath = strLocal.GetNative();
    // The caller's buffer has room for a path of at most 259 bytes: a longer one is not fetched.
    if (strLocalPath.size() >= DOWNLOADHELPER_PATH_SIZE)
        return 1;

    std::string strWork = m_strWorkDirectory.GetNative();
    if (m_pfnDownload(strName.c_str(), strWork.c_str()) != 0)
        return 1;
    // The buffer is written only after the download succeeded; the extra byte is the terminating
    // null.
    std::memcpy(pszPath, strLocalPath.c_str(), strLocalPath.size() + 1);
    return 0;
}

// The order matters: the signature has to be in the work directory before the check runs, because
// the check receives only the path of the file itself. A missing check is refused before anything
// is downloaded.
int CVH_UT_DownloadHelper::VerifyFetchedFile(const char* pszFileName, const char* pszPath) {
    if (pszFileName == nullptr || pszPath == nullptr || !m_FileCheck)
        return 1;
    char szSignature[DOWNLOADHELPER_PATH_SIZE] = {};
    if (FetchFile((std::string(pszFileName) + ".sig").c_str(), szSignature) != 0)
        return 1;
    std::string strPath(pszPath);
    for (char& ch : strPath)
        ch = ch == '\\' ? '/' : ch;
    return m_FileCheck(strPath) ? 0 : 1;
}

void CVH_UT_DownloadHelper::OnPatchApplied(const char* pszPatchName) {
    // Only what was applied counts: a patch fetched but refused later leaves the version reached.
    std::string strName(pszPatchName != nullptr ? pszPatchName : "");
    // A name without a dot gives npos, which differs from 8, so substr is never called with it.
    // "43204321.upd" has its dot at 8 and gives "4321"; a name with a directory in front normally
    // fails the test and clears the version.
    size_t dot = strName.rfind('.');
    if (dot != kUpdateStemLength || !EqualsUpper(strName.substr(dot), ".UPD")) {
        m_strNewestVersion.Empty();
        return;
    }
    m_strNewestVersion = strName.substr(kVersionStart, kVersionLength).c_str();
}

void CVH_UT_DownloadHelper::SetDirectories(const CVH_UT_String& strPackageDirectory,
                                           const CVH_UT_String& strWorkDirectory) {
    m_strPackageDirectory = StoredDirectory(strPackageDirectory);
    m_strWorkDirectory = StoredDirectory(strWorkDirectory);
    // These copies back the pointers that GetSourceDirectory and GetWorkDirectory hand out. A
    // pointer obtained earlier must not be used after this method runs again.
    m_strPackageNative = NativeText(m_strPackageDirectory);
    m_strWorkNative = NativeText(m_strWorkDirectory);
}

BOOL CVH_UT_DownloadHelper::GetResultVersion(CVH_UT_String* pstrVersion) const {
    if (pstrVersion == nullptr || m_strNewestVersion.IsEmpty())
        return FALSE;
    *pstrVersion = m_strNewestVersion;
    return TRUE;
}

// The version information of a file read through the Windows-side version calls.
#include "CVH_UT_FileVersion.h"

#include <cstdio>
#include <cstring>
#include <vector>
#include "winrt/version.h"
#include "base/text/CVH_UT_String.h"

namespace {

// At most dwSize - 1 bytes of a native text, never a partial character, terminated.
void CopyNative(char* pszOutput, DWORD dwSize, const WCHAR* pwszText) {
    size_t n = CVH_String::WideToNative(pszOutput, pwszText, dwSize - 1);
    // On a character that does not convert the part before it is kept, terminated within count.
    pszOutput[n == static_cast<size_t>(-1) ? dwSize - 1 : n] = 0;
}

} // namespace

BOOL CVH_UT_FileVersion::GetValue(const char* pszFileName, char* pszOutput, DWORD dwSize,
                                  const char* pszValueName) const {
    if (pszFileName == nullptr || pszOutput == nullptr || dwSize == 0 || *pszFileName == 0)
        return FALSE;
    pszOutput[0] = 0;
    CVH_UT_String strFile(pszFileName);
    DWORD dwHandle = 0;
    DWORD dwInfoSize = GetFileVersionInfoSizeW(strFile.GetWide(), &dwHandle);
    if (dwInfoSize == 0) {
        std::snprintf(pszOutput, dwSize, "%s", "Unknown");
        return FALSE;
    }
    std::vector<BYTE> info(dwInfoSize, 0);
    if (!GetFileVersionInfoW(strFile.GetWide(), dwHandle, dwInfoSize, info.data()))
        return FALSE;
    LPVOID pTranslation = nullptr;
    UINT uLength = 0;
    if (!VerQueryValueW(info.data(), u"\\VarFileInfo\\Translation", &pTranslation, &uLength) ||
        pTranslation == nullptr || uLength < 4)
        return FALSE;
    WORD wLanguage = 0;
    WORD wCodePage = 0;
    std::memcpy(&wLanguage, pTranslation, sizeof(WORD));
    std::memcpy(&wCodePage, static_cast<const BYTE*>(pTranslation) + sizeof(WORD), sizeof(WORD));
    char szPath[64];
    std::snprintf(szPath, sizeof(szPath), "\\StringFileInfo\\%04x%04x\\", static_cast<unsigned>(wLanguage),
                  static_cast<unsigned>(wCodePage));
    CVH_UT_String strPath = CVH_UT_String(szPath) + (pszValueName != nullptr ? pszValueName : "");
    LPVOID pValue = nullptr;
    if (!VerQueryValueW(info.data(), strPath.GetWide(), &pValue, &uLength) || pValue == nullptr)
        return FALSE;
    CopyNative(pszOutput, dwSize, static_cast<const WCHAR*>(pValue));
    return TRUE;
}

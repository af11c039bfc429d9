/*
 * Starts the scan engine found in a given directory just long enough to copy its version, virus
 * counts and extension list into the caller's buffers, then unloads it. The engine object belongs
 * to the one call. A null output pointer only skips that figure, so a caller may ask for a single
 * one.
 */
#include "CVH_EM_EngineInfo.h"
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include "avengine/CVH_UT_Corvane.h"

namespace {

// A wide text into a buffer of nSize characters, terminated within it.
void CopyWide(const CVH_UT_String& strText, wchar_t* pwszOut, int nSize, WORD wSeparator) {
    if (pwszOut == nullptr || nSize <= 0)
        return;
    const WCHAR* pwsz = strText.GetWide();
    const int nLength = static_cast<int>(strText.GetLength());
    int i = 0;
    // The last place is kept for the terminator: with nSize 4 and a text of 6 characters the loop
    // ends at i = 3, and pwszOut[3] takes the zero.
    for (; i < nLength && i < nSize - 1; ++i)
        pwszOut[i] = wSeparator != 0 && pwsz[i] == u':' ? static_cast<wchar_t>(wSeparator) : pwsz[i];
    pwszOut[i] = 0;
}

} // namespace

BOOL EMGetEngineInformation(const wchar_t* pwszEnginePath, char* pszEngineName, int nEngineNameSize,
                            DWORD* pdwEngineVersion, DWORD* pdwVirusCount, DWORD* pdwExtraVirusCount,
                            wchar_t* pwszExtensions, int nExtensionsSize, wchar_t* /*pwszExtraSignatures*/,
                            int /*nExtraSignaturesSize*/, WORD /*wSeparator*/) {
    if (pwszEnginePath == nullptr || *pwszEnginePath == 0)
        return FALSE;
    std::unique_ptr<CVH_UT_Corvane> pEngine;
    try {
        pEngine = std::make_unique<CVH_UT_Corvane>();
    } catch (...) {
        return FALSE;
    }
    std::u16string path;
    for (const wchar_t* p = pwszEnginePath; *p != 0; ++p)
        path += static_cast<char16_t>(*p);
    // back() needs a non-empty string, which the check on entry guarantees.
    if (path.back() != u'\\' && path.back() != u'/')
        path += u'\\';
    CVH_UT_String strLibrary(reinterpret_cast<const WCHAR*>(path.c_str()));
    strLibrary += EM_ENGINE_FILE;
    if (pEngine->Initialise(strLibrary, nullptr, nullptr) != 1)
        return FALSE;
    if (pszEngineName != nullptr && nEngineNameSize > 0) {
        // strncpy adds no terminator when the source fills the count, so the last byte is set
        // separately.
        std::strncpy(pszEngineName, pEngine->GetEngineVersion(), static_cast<size_t>(nEngineNameSize) - 1);
        pszEngineName[nEngineNameSize - 1] = '\0';
    }
    // The major revision goes into the high word: 9 and 5 give 0x00090005.
    if (pdwEngineVersion != nullptr)
        *pdwEngineVersion =
            static_cast<DWORD>(pEngine->GetRevisionMajor()) << 16 | pEngine->GetRevisionMinor();
    if (pdwVirusCount != nullptr)
        *pdwVirusCount = pEngine->GetVirusCount();
    if (pdwExtraVirusCount != nullptr)
        *pdwExtraVirusCount = pEngine->GetExtraVirusCount();
    // Separator 0 makes CopyWide keep the colons as they are.
    if (pwszExtensions != nullptr && pEngine->GetExtensionList() != nullptr)
        CopyWide(*pEngine->GetExtensionList(), pwszExtensions, nExtensionsSize, 0);
    // The engine reports no extra signature files of its own: that output stays as it is.
    pEngine->Unload();
    return TRUE;
}

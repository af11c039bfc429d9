// Loading and binding the outbreak transport: every failure leaves the link unbound, silently.
#include "CVH_UT_OutbreakLink.h"
#include <string>
#include "winrt/profile.h"

namespace {

// Follows the ini file to the transport library, resolves its entry points into the link's fields
// and starts it. Any step that fails ends the constructor with m_bInitialised still 0. That field,
// not the function pointers, tells whether the link may be used.
constexpr UINT kPath = 260;

template <typename T> void Bind(HMODULE hModule, const char* pszName, T* ppfn, int* piFound) {
    *ppfn = reinterpret_cast<T>(GetProcAddress(hModule, pszName));
    if (*ppfn != nullptr)
        ++*piFound;
}

} // namespace

CVH_UT_OutbreakLink::CVH_UT_OutbreakLink() {
    WCHAR wszWindows[kPath] = {};
    UINT uLength = GetWindowsDirectoryW(wszWindows, kPath);
    // A result above kPath is the size the call would have needed; the buffer then holds no usable
    // path.
    if (uLength == 0 || uLength > kPath)
        return;
    std::u16string strIni(wszWindows, uLength);
    // A root directory such as "C:\" already ends with the separator.
    if (strIni.back() != u'\\')
        strIni += u'\\';
    strIni += u"OUTBREAK.INI";
    WCHAR wszInstall[kPath] = {};
    DWORD dwInstall =
        GetPrivateProfileStringW(u"OUTBREAK", u"OBInstallPath", u"", wszInstall, kPath, strIni.c_str());
    if (dwInstall == 0)
        return;
    // No separator is added: the installation path ends with one.
    std::u16string strLibrary = std::u16string(wszInstall, dwInstall) + u"KVGShMem.dll";
    m_hModule = LoadLibraryW(strLibrary.c_str());
    if (m_hModule == nullptr)
        return;
    int iFound = 0;
    Bind(m_hModule, "PP_Initialize", &m_pfnInitialize, &iFound);
    Bind(m_hModule, "PP_Uninitialize", &m_pfnUninitialize, &iFound);
    Bind(m_hModule, "KVGMemAlloc", &m_pfnMemAlloc, &iFound);
    Bind(m_hModule, "KVGMemFree", &m_pfnMemFree, &iFound);
    Bind(m_hModule, "KVGMemHandle", &m_pfnMemHandle, &iFound);
    Bind(m_hModule, "KVGMemLock", &m_pfnMemLock, &iFound);
    Bind(m_hModule, "KVGMemReAlloc", &m_pfnMemReAlloc, &iFound);
    Bind(m_hModule, "KVGMemSize", &m_pfnMemSize, &iFound);
    Bind(m_hModule, "KVGMemUnlock", &m_pfnMemUnlock, &iFound);
    Bind(m_hModule, "PP_SubmitNewData", &m_pfnSubmitNewData, &iFound);
    // PP_Initialize is called only once all ten entry points are found.
    if (iFound == 10 && m_pfnInitialize() != 0)
        m_bInitialised = 1;
    if (!m_bInitialised) {
        // The destructor returns at once for an unbound link, so the library has to be released
        // here.
        FreeLibrary(m_hModule);
        m_hModule = nullptr;
    }
}

// Loading and freeing the archive libraries and the zip writer, and resolving their entry points.
#include "CVH_UT_ArchiveLib.h"

#include "base/diag/CVH_UT_Session.h"
#include "base/diag/vhDebug.h"
#include "base/diag/CVH_UT_Settings.h"
#include "codes/VH_Codes.h"

namespace {

// Binds the archive libraries and the zip writer at run time and keeps their handles and function
// pointers in step. Load finds the directory, loads the libraries in the order they depend on each
// other, and looks up each export through Resolve. Any failure frees everything loaded so far, so
// an object is either fully bound or empty. Unload returns it to the empty state, and the
// destructor relies on that.
template <typename Function> BOOL Resolve(HMODULE hModule, const char* pszName, Function& pfn) {
    FARPROC pProc = GetProcAddress(hModule, pszName);
    pfn = reinterpret_cast<Function>(pProc);
    return pProc != nullptr ? TRUE : FALSE;
}

// Takes the handle by reference and clears it, so freeing twice does nothing.
void Free(HMODULE& hModule) {
    if (hModule != nullptr)
        FreeLibrary(hModule);
    hModule = nullptr;
}

// The name is simply appended, so the directory has to end with a separator already.
HMODULE LoadFrom(const CVH_UT_String& strDirectory, const char* pszName) {
    CVH_UT_String strPath = strDirectory + pszName;
    HMODULE hModule = LoadLibraryW(strPath);
    if (hModule == nullptr)
        vhTrace(VHXUPDATE, DBG_ERROR, "CVH_UT_ArchiveLib::Load: cannot load %s (error %u)",
                CVH_UT_String(strPath).GetNative(), static_cast<unsigned>(GetLastError()));
    return hModule;
}

} // namespace

CVH_UT_ArchiveLib::CVH_UT_ArchiveLib()
    : m_hZipWright(nullptr), m_pfnCreateZIP(nullptr), m_hTxKrnl32(nullptr), m_hTxUtil32(nullptr),
      m_hTxArchiv(nullptr), m_pfnTxArcSetWorkSpace(nullptr), m_pfnTxArcGetTypeInfo(nullptr),
      m_pfnTxArcOpenArch(nullptr), m_pfnTxArcCloseArch(nullptr), m_pfnTxArcReplace(nullptr),
      m_pfnTxArcDelete(nullptr), m_pfnTxArcExtract2File(nullptr), m_pfnTxArcExtract(nullptr),
      m_pfnTxArcFindFirst(nullptr), m_pfnTxArcFindNext(nullptr) {}

CVH_UT_ArchiveLib::~CVH_UT_ArchiveLib() {
    Unload();
}

STATUS CVH_UT_ArchiveLib::Load() {
    // Loading again starts from nothing; otherwise the old handles would be overwritten and never
    // freed.
    Unload();
    CVH_UT_String strDirectory;
    // An empty setting names no directory either.
    if (!CVH_UT_Settings::Text(TxSetting::COMMON_PATH, &strDirectory) || strDirectory.IsEmpty())
        return VHERR_NO_COMMON_PATH;
    strDirectory.ToForwardSlashes();
    // Reading the last character is valid because an empty directory was refused above. "C:\tx"
    // becomes "C:\tx\".
    if (strDirectory.GetAt(strDirectory.GetLength() - 1) != L'/')
        strDirectory += "/";
    strDirectory.ToBackslashes();

    STATUS status = LoadArchiveLibraries(strDirectory);
    if (status != NOERROR)
        return status;
    m_hZipWright = LoadFrom(strDirectory, "zipwright.dll");
    if (m_hZipWright == nullptr || !Resolve(m_hZipWright, "CreateZIP", m_pfnCreateZIP)) {
        // Also frees the archive libraries, which had loaded successfully by then.
        Unload();
        return VHMSG_AU_ZIP_WRITER_LIBRARY;
    }
    return NOERROR;
}

// Each load is tried only if the one before it worked. A failure at any stage leaves m_hTxArchiv
// null, so one check covers all three; this relies on the handles being null on entry.
STATUS CVH_UT_ArchiveLib::LoadArchiveLibraries(const CVH_UT_String& strDirectory) {
    // txarchiv needs the other two loaded first.
    m_hTxKrnl32 = LoadFrom(strDirectory, "txkrnl32.dll");
    if (m_hTxKrnl32 != nullptr)
        m_hTxUtil32 = LoadFrom(strDirectory, "txutil32.dll");
    if (m_hTxUtil32 != nullptr)
        m_hTxArchiv = LoadFrom(strDirectory, "txarchiv.dll");
    if (m_hTxArchiv == nullptr || !ResolveArchiveEntryPoints()) {
        FreeArchiveLibraries();
        return VHMSG_AU_ARCHIVE_LIBRARIES;
    }
    return NOERROR;
}

// The chain stops at the first missing export, leaving the later pointers null. txArcFindNext
// comes last because IsLoaded depends on it.
BOOL CVH_UT_ArchiveLib::ResolveArchiveEntryPoints() {
    HMODULE h = m_hTxArchiv;
    BOOL bAll =
        Resolve(h, "txArcSetWorkSpace", m_pfnTxArcSetWorkSpace) &&
        Resolve(h, "txArcGetTypeInfo", m_pfnTxArcGetTypeInfo) &&
        Resolve(h, "txArcOpenArch", m_pfnTxArcOpenArch) &&
        Resolve(h, "txArcCloseArch", m_pfnTxArcCloseArch) && Resolve(h, "txArcReplace", m_pfnTxArcReplace) &&
        Resolve(h, "txArcDelete", m_pfnTxArcDelete) &&
        Resolve(h, "txArcExtract2File", m_pfnTxArcExtract2File) &&
        Resolve(h, "txArcExtract", m_pfnTxArcExtract) && Resolve(h, "txArcFindFirst", m_pfnTxArcFindFirst) &&
        Resolve(h, "txArcFindNext", m_pfnTxArcFindNext);
    if (!bAll)
        vhTrace(VHXUPDATE, DBG_ERROR, "CVH_UT_ArchiveLib::Load: txarchiv lacks an entry point");
    return bAll;
}

void CVH_UT_ArchiveLib::FreeArchiveLibraries() {
    // Freed in the reverse of the loading order, so txarchiv goes before the libraries it needs.
    // The pointers are then cleared, as they would lead into unloaded code.
    Free(m_hTxArchiv);
    Free(m_hTxUtil32);
    Free(m_hTxKrnl32);
    m_pfnTxArcSetWorkSpace = nullptr;
    m_pfnTxArcGetTypeInfo = nullptr;
    m_pfnTxArcOpenArch = nullptr;
    m_pfnTxArcCloseArch = nullptr;
    m_pfnTxArcReplace = nullptr;
    m_pfnTxArcDelete = nullptr;
    m_pfnTxArcExtract2File = nullptr;
    m_pfnTxArcExtract = nullptr;
    m_pfnTxArcFindFirst = nullptr;
    m_pfnTxArcFindNext = nullptr;
}

void CVH_UT_ArchiveLib::Unload() {
    FreeArchiveLibraries();
    Free(m_hZipWright);
    m_pfnCreateZIP = nullptr;
}

// The last pointer resolved stands for all ten: it is set only when the others were found. Keep it
// last if an export is added.
BOOL CVH_UT_ArchiveLib::IsLoaded() const {
    return m_pfnTxArcFindNext != nullptr ? TRUE : FALSE;
}

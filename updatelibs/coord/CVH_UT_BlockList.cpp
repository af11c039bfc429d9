// The delta update: DELTA.INI read, the patches resolved, fetched, checked and applied.
#include "CVH_UT_BlockList.h"

#include <cstdlib>
#include <new>
#include <string>

#include "winrt/profile.h"

namespace {

// Brings signature files from the installed version towards the newest by applying patches one
// after another. Prepare runs the steps in a fixed order: load the patch library, fetch and verify
// DELTA.INI, let ReadContents choose between a single patch and a chain, let ResolvePatches fetch
// and check the files, then apply them unless the run is check-only. The steps share the path of
// DELTA.INI, the chain limits and the patch list, and a result other than BLOCKLIST_DONE ends the
// run. The derived class supplies files, directories and version, and hears of progress through
// callbacks.
constexpr DWORD kSingleEntrySize = 255;
constexpr DWORD kResolverEntrySize = 260;

// Names from DELTA.INI become files of the work directory: plain names only.
bool IsPlainFileName(const std::string& strName) {
    if (strName.empty() || strName.size() >= kResolverEntrySize || strName[0] == '.')
        return false;
    for (char ch : strName) {
        const bool bAllowed = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                              (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-';
        if (!bAllowed)
            return false;
    }
    return true;
}

} // namespace

CVH_UT_BlockList::~CVH_UT_BlockList() {
    FreePatches();
    if (m_hPatchLibrary != nullptr)
        FreeLibrary(m_hPatchLibrary);
}

void CVH_UT_BlockList::OnProgress(DWORD, DWORD) {}

void CVH_UT_BlockList::OnPatchApplied(const char*) {}

// Clears just the counted slots. That is enough because AddPatch empties its own slot when it
// fails, before the count grows.
void CVH_UT_BlockList::FreePatches() {
    for (DWORD i = 0; i < m_dwPatchCount; ++i) {
        m_PatchPaths[i].reset();
        m_PatchNames[i].clear();
    }
    m_dwPatchCount = 0;
}

// Stage 1 opens and stage 7 closes the progress reports, the latter with the result, whichever way
// Prepare returned.
DWORD CVH_UT_BlockList::Run(BOOL bCheckOnly) {
    OnProgress(1, 0);
    const DWORD dwResult = Prepare(bCheckOnly);
    OnProgress(7, dwResult);
    return dwResult;
}

DWORD CVH_UT_BlockList::Prepare(BOOL bCheckOnly) {
    if (GetWorkDirectory() == nullptr || GetSourceDirectory() == nullptr)
        return BLOCKLIST_NO_DIRECTORY;
    if (DWORD dwResult = LoadPatchLibrary(); dwResult != BLOCKLIST_DONE)
        return dwResult;
    m_dwCurrentVersion = GetCurrentVersion();
    if (m_dwCurrentVersion == 0)
        return BLOCKLIST_NO_VERSION;
    const char* pszName = "DELTA.INI";
    if (FetchFile(pszName, m_szDescriptionPath) != 0) {
        // pszName keeps the spelling that worked, because the signature is fetched by the same
        // name.
        pszName = "delta.ini";
        if (FetchFile(pszName, m_szDescriptionPath) != 0)
            return BLOCKLIST_NO_DESCRIPTION;
    }
    // What DELTA.INI says decides which files are fetched next: it must come from the site's key.
    if (VerifyFetchedFile(pszName, m_szDescriptionPath) != 0)
        return BLOCKLIST_NOT_SIGNED;
    DWORD dwResult = ReadContents();
    if (dwResult == BLOCKLIST_DONE)
        dwResult = ResolvePatches();
    if (dwResult != BLOCKLIST_DONE || bCheckOnly)
        return dwResult;
    return ApplyPatches();
}

DWORD CVH_UT_BlockList::LoadPatchLibrary() {
    OnProgress(2, 0);
    // The library stays loaded for later runs; the destructor frees it.
    if (m_hPatchLibrary == nullptr) {
        m_hPatchLibrary = LoadLibraryA(m_strLibrary.c_str());
        if (m_hPatchLibrary == nullptr)
            return BLOCKLIST_NO_LIBRARY;
    }
    m_pfnUpdateOpen = reinterpret_cast<UPDATEOPEN>(GetProcAddress(m_hPatchLibrary, "UpdateOpen"));
    m_pfnUpdateClose = reinterpret_cast<UPDATECLOSE>(GetProcAddress(m_hPatchLibrary, "UpdateClose"));
    m_pfnUpdateApply = reinterpret_cast<UPDATEAPPLY>(GetProcAddress(m_hPatchLibrary, "UpdateApply"));
    if (m_pfnUpdateOpen == nullptr || m_pfnUpdateClose == nullptr || m_pfnUpdateApply == nullptr)
        return BLOCKLIST_NO_ENTRY_POINT;
    return BLOCKLIST_DONE;
}

std::string CVH_UT_BlockList::ReadText(const char* pszSection, const std::string& strKey, DWORD dwSize) {
    std::string strValue(dwSize, '\0');
    const DWORD dwLength = GetPrivateProfileStringA(pszSection, strKey.c_str(), "", strValue.data(), dwSize,
                                                    m_szDescriptionPath);
    // The returned length leaves out the closing zero. Without the cut the string would keep its
    // padding, and the callers' tests with empty() would not work.
    strValue.resize(dwLength);
    return strValue;
}

LONG CVH_UT_BlockList::ReadNumber(const char* pszSection, const std::string& strKey, LONG lDefault) {
    const std::string strValue = ReadText(pszSection, strKey, 64);
    if (strValue.empty())
        return lDefault;
    // As the ini reader of numbers does: the leading decimal digits, 0 for a value without any.
    return static_cast<LONG>(std::strtol(strValue.c_str(), nullptr, 10));
}

// A single patch for the installed version is preferred to a chain. The fields are reset first so
// that a second run does not see the values of the one before.
DWORD CVH_UT_BlockList::ReadContents() {
    m_lFirstIncremental = 0;
    m_lLatestIncremental = 0;
    m_bSinglePatch = FALSE;
    OnProgress(3, 0);
    if (ReadNumber("Contents", "CurrentVersion", -1) == static_cast<LONG>(m_dwCurrentVersion))
        return BLOCKLIST_UP_TO_DATE;
    const std::string strKey = std::to_string(m_dwCurrentVersion);
    if (!ReadText("Single Patch Table", strKey, kSingleEntrySize).empty()) {
        m_bSinglePatch = TRUE;
        OnProgress(4, 1);
        return BLOCKLIST_DONE;
    }
    m_lLatestIncremental = ReadNumber("Contents", "LatestIncremental", -1);
    if (m_lLatestIncremental == -1)
        return BLOCKLIST_NO_LATEST;
    m_lFirstIncremental = ReadNumber("Multiple Patch Table", strKey, 0);
    if (m_lFirstIncremental == 0)
        return BLOCKLIST_NO_CHAIN;
    // Both ends count: first 5 and latest 8 give 8 - 5 + 1 = 4 patches. A first number beyond the
    // latest still means one patch, as in ResolvePatches. The 64-bit type keeps the subtraction
    // from overflowing.
    const long long llCount = m_lFirstIncremental > m_lLatestIncremental
                                  ? 1
                                  : static_cast<long long>(m_lLatestIncremental) - m_lFirstIncremental + 1;
    // A chain the list cannot hold is refused before any of it is fetched.
    if (llCount > static_cast<long long>(MAX_PATCHES))
        return BLOCKLIST_CHAIN_TOO_LONG;
    OnProgress(4, static_cast<DWORD>(llCount));
    return BLOCKLIST_DONE;
}

// BLOCKLIST_DONE for a chain means that at least one patch is ready, not that the latest was
// reached; GetPatchCount tells how many there are.
DWORD CVH_UT_BlockList::ResolvePatches() {
    FreePatches();
    DWORD dwResult = BLOCKLIST_DONE;
    if (m_bSinglePatch) {
        const std::string strName =
            ReadText("Single Patch Table", std::to_string(m_dwCurrentVersion), kSingleEntrySize);
        if (strName.empty())
            return BLOCKLIST_NO_PATCH_ENTRY;
        OnProgress(5, m_dwPatchCount + 1);
        dwResult = AddPatch(strName, m_dwPatchCount);
        if (dwResult != BLOCKLIST_DONE)
            return dwResult;
        ++m_dwPatchCount;
        return BLOCKLIST_DONE;
    }
    for (LONG i = m_lFirstIncremental; m_dwPatchCount < MAX_PATCHES; ++i) {
        OnProgress(5, m_dwPatchCount + 1);
        const std::string strName = ReadText("Incremental Resolver", std::to_string(i), kResolverEntrySize);
        if (strName.empty()) {
            dwResult = BLOCKLIST_NO_PATCH_ENTRY;
            break;
        }
        dwResult = AddPatch(strName, m_dwPatchCount);
        if (dwResult != BLOCKLIST_DONE)
            break;
        ++m_dwPatchCount;
        // Tested after the patch is added, so the latest one is included, and before i grows, so i
        // cannot overflow.
        if (i >= m_lLatestIncremental)
            break;
    }
    // A chain cut short is applied as far as it was resolved.
    return m_dwPatchCount > 0 ? BLOCKLIST_DONE : dwResult;
}

// The caller raises the count after success, so a failed patch leaves neither a path nor a name in
// the list.
DWORD CVH_UT_BlockList::AddPatch(const std::string& strName, DWORD dwIndex) {
    if (dwIndex >= MAX_PATCHES)
        return BLOCKLIST_CHAIN_TOO_LONG;
    if (!IsPlainFileName(strName))
        return BLOCKLIST_NO_PATCH_ENTRY;
    m_PatchPaths[dwIndex].reset(new (std::nothrow) char[PATH_SIZE]());
    if (!m_PatchPaths[dwIndex])
        return BLOCKLIST_NO_MEMORY;
    m_PatchNames[dwIndex] = strName;
    const DWORD dwResult = FetchAndValidatePatch(strName, m_PatchPaths[dwIndex].get());
    if (dwResult != BLOCKLIST_DONE) {
        m_PatchPaths[dwIndex].reset();
        m_PatchNames[dwIndex].clear();
    }
    return dwResult;
}

DWORD CVH_UT_BlockList::FetchAndValidatePatch(const std::string& strName, char* pszPath) {
    if (FetchFile(strName.c_str(), pszPath) != 0)
        return BLOCKLIST_NO_LIBRARY;
    if (VerifyFetchedFile(strName.c_str(), pszPath) != 0)
        return BLOCKLIST_NOT_SIGNED;
    const std::string strExpected = ReadText("Patch Validation", strName, 64);
    const DWORD dwExpected = static_cast<DWORD>(std::strtoul(strExpected.c_str(), nullptr, 10));
    // An entry that reads as 0 means there is no CRC to compare; the signature check above has
    // already passed.
    if (dwExpected == 0)
        return BLOCKLIST_DONE;
    DWORD dwCrc = 0;
    if (CVH_UT_Crc32::ComputeFile(this, pszPath, &dwCrc, 0) != 0)
        return BLOCKLIST_NO_CRC;
    return dwCrc == dwExpected ? BLOCKLIST_DONE : BLOCKLIST_CRC_DIFFERS;
}

// Needs the entry points from LoadPatchLibrary and the directories that Prepare tested for null.
// The two library calls report differently: UpdateOpen returns 0 on failure, UpdateApply returns 0
// on success.
DWORD CVH_UT_BlockList::ApplyPatches() {
    if (m_pfnUpdateOpen(0) == 0)
        return BLOCKLIST_OPEN_FAILED;
    const std::string strSource = GetSourceDirectory();
    const std::string strWork = GetWorkDirectory();
    for (DWORD n = 0; n < m_dwPatchCount; ++n) {
        OnProgress(6, n + 1);
        // The first patch reads the installed files, and later ones read what the patch before
        // wrote to the work directory, so the list order must be kept.
        const std::string& strInput = n == 0 ? strSource : strWork;
        if (m_pfnUpdateApply(m_PatchPaths[n].get(), strInput.c_str(), strWork.c_str(), 0) != 0) {
            m_pfnUpdateClose();
            // The work directory holds the files of the last patch that applied.
            return n == 0 ? BLOCKLIST_FIRST_NOT_APPLIED : BLOCKLIST_DONE;
        }
        // Reached after a successful apply only. If the second of three patches fails, this has
        // been called once and the result is BLOCKLIST_DONE, so the derived class learns here
        // which version was reached.
        OnPatchApplied(m_PatchNames[n].c_str());
    }
    m_pfnUpdateClose();
    return BLOCKLIST_DONE;
}

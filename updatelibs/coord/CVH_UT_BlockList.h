// The delta update of the installed signature files: DELTA.INI of the update site names the patch,
// or the chain of patches, that leads from the installed version to the newest; each is fetched,
// its signature and CRC checked, and applied with the patch library PATCHWELL into the work
// directory.  The fetching, the directories and the installed version come from the derived class.
#pragma once
#include <array>
#include <memory>
#include <string>
#include "notesrt/global.h"
#include "winrt/libloader.h"
#include "CVH_UT_Crc32.h"

// Results of Run.
enum : DWORD {
    BLOCKLIST_DONE = 0,
    BLOCKLIST_NO_LIBRARY = 1, // also a patch that cannot be fetched
    BLOCKLIST_NO_ENTRY_POINT = 2,
    BLOCKLIST_NO_VERSION = 3,
    BLOCKLIST_NO_DESCRIPTION = 4,
    BLOCKLIST_NO_LATEST = 5,
    BLOCKLIST_NO_CHAIN = 6,
    BLOCKLIST_NO_PATCH_ENTRY = 7, // also a name that is not a plain file name
    BLOCKLIST_OPEN_FAILED = 9,
    BLOCKLIST_FIRST_NOT_APPLIED = 10,
    BLOCKLIST_NO_DIRECTORY = 11,
    BLOCKLIST_UP_TO_DATE = 12,
    BLOCKLIST_NO_MEMORY = 13,
    BLOCKLIST_CRC_DIFFERS = 14,
    BLOCKLIST_NO_CRC = 15,
    BLOCKLIST_NOT_SIGNED = 16,     // DELTA.INI or a patch without a signature that verifies
    BLOCKLIST_CHAIN_TOO_LONG = 17, // more patches than the list holds: nothing is fetched
};

class CVH_UT_BlockList : public CVH_UT_Crc32 {
  public:
    static constexpr DWORD MAX_PATCHES = 100;
    static constexpr DWORD PATH_SIZE = 260;

    CVH_UT_BlockList() = default;
    ~CVH_UT_BlockList() override;
    CVH_UT_BlockList(const CVH_UT_BlockList&) = delete;
    CVH_UT_BlockList& operator=(const CVH_UT_BlockList&) = delete;

    // The installed signature version, 0 when unknown.
    virtual DWORD GetCurrentVersion() = 0;
    // Fetches the file by name into the work directory and writes its local path into the buffer
    // of PATH_SIZE bytes: 0 on success.
    virtual int FetchFile(const char* pszFileName, char* pszPath) = 0;
    // 0 when the signature of the fetched file (fetched by its name with ".sig") verifies it.
    virtual int VerifyFetchedFile(const char* pszFileName, const char* pszPath) = 0;
    virtual const char* GetWorkDirectory() = 0;
    virtual const char* GetSourceDirectory() = 0;
    virtual void OnProgress(DWORD dwStage, DWORD dwValue);
    // One more patch applied: the version it leads to is the one reached so far.
    virtual void OnPatchApplied(const char* pszPatchName);

    // 0, or a result of the table above; in check-only mode the patches are fetched and checked only.
    DWORD Run(BOOL bCheckOnly);
    // Where the patch library is loaded from (standard search for "PATCHWELL.DLL" by default).
    void SetPatchLibrary(const std::string& strName) { m_strLibrary = strName; }
    DWORD GetPatchCount() const { return m_dwPatchCount; }

  private:
    typedef int (*UPDATEOPEN)(int);
    typedef int (*UPDATEAPPLY)(const char*, const char*, const char*, int);
    typedef int (*UPDATECLOSE)();

    DWORD Prepare(BOOL bCheckOnly);
    DWORD LoadPatchLibrary();
    DWORD ReadContents();
    DWORD ResolvePatches();
    DWORD ApplyPatches();
    DWORD AddPatch(const std::string& strName, DWORD dwIndex);
    DWORD FetchAndValidatePatch(const std::string& strName, char* pszPath);
    std::string ReadText(const char* pszSection, const std::string& strKey, DWORD dwSize);
    LONG ReadNumber(const char* pszSection, const std::string& strKey, LONG lDefault);
    void FreePatches();

    HMODULE m_hPatchLibrary = nullptr;
    UPDATEOPEN m_pfnUpdateOpen = nullptr;
    UPDATEAPPLY m_pfnUpdateApply = nullptr;
    UPDATECLOSE m_pfnUpdateClose = nullptr;
    char m_szDescriptionPath[PATH_SIZE] = {};
    DWORD m_dwCurrentVersion = 0;
    LONG m_lFirstIncremental = 0;
    LONG m_lLatestIncremental = 0;
    DWORD m_dwPatchCount = 0;
    BOOL m_bSinglePatch = FALSE;
    std::array<std::unique_ptr<char[]>, MAX_PATCHES> m_PatchPaths;
    std::array<std::string, MAX_PATCHES> m_PatchNames;
    std::string m_strLibrary = "PATCHWELL.DLL";
};

// The binding of the anti-virus scan engine library txscan32: load, initialise, read the versions,
// counts and file extensions, optionally collect the extra signatures' names, and unload.
#pragma once
#include <memory>
#include "notesrt/global.h"
#include "txscan32.h"
#include "winrt/libloader.h"
#include "base/text/CVH_UT_String.h"
#include "base/diag/CVH_UT_SettingsTable.h"

class CVH_UT_MsgString;

// Console messages of the engine's condition words.

#define VH_ENGINE_PATH_VAR TxSettingName(TxSetting::VHX_ENGINE_PATH)
#define VH_ENGINE_LIBRARY_NAME "txscan32.dll"
#define VH_ENGINE_LANGUAGE_VAR TxSettingName(TxSetting::LANGUAGE)
#define VH_ENGINE_NO_EXTRA_NAMES "no extra viruses found"
// How far the engine unpacks one object, and another directory of outside databases: unset or not
// positive, the engine's own defaults hold.
#define VH_ENGINE_MAX_DEPTH_VAR TxSettingName(TxSetting::ENGINE_MAX_DEPTH)
#define VH_ENGINE_MAX_MBYTES_VAR TxSettingName(TxSetting::ENGINE_MAX_MBYTES)
#define VH_ENGINE_MAX_MEMBERS_VAR TxSettingName(TxSetting::ENGINE_MAX_MEMBERS)
#define VH_ENGINE_MAX_SECONDS_VAR TxSettingName(TxSetting::ENGINE_MAX_SECONDS)
#define VH_ENGINE_DATABASES_VAR TxSettingName(TxSetting::ENGINE_DATABASES)
inline constexpr WORD VH_ENGINE_STATUS_CONDITIONS =
    12; // an initialise failure with meaningful condition words
inline constexpr size_t VH_ENGINE_VERSION_MAX = 32;

class CVH_UT_Corvane {
  public:
    CVH_UT_Corvane();
    ~CVH_UT_Corvane();
    CVH_UT_Corvane(const CVH_UT_Corvane&) = delete;
    CVH_UT_Corvane& operator=(const CVH_UT_Corvane&) = delete;

    // 1 when the library is loaded and the engine initialised, 0 otherwise (nothing is then held).
    // Without message texts no console messages are written; without a names text no names are
    // collected.
    int Initialise(const CVH_UT_String& strLibraryPath, CVH_UT_MsgString* pMessages,
                   CVH_UT_String* pstrNames);
    // Closes the engine, frees the library and clears everything; 1.
    int Unload();
    void Reset();
    static void GetLanguage(WORD* pwLanguage);
    // The engine directory of a library path: the text before its last slash (either separator,
    // given with forward slashes), or the whole path when no slash stands after its first character.
    static CVH_UT_String EngineDirectory(const CVH_UT_String& strLibraryPath);
    // The callback of the wrapper's own initialise and name query (AV_CALLBACK).
    static uint32_t EngineCallback(void* pRecord, uint16_t wMessage, uint32_t dwParam1, uintptr_t param2);

    // What the scanning sessions are handed: the scan entry point and the handle (as the engine's
    // first argument: reinterpret_cast<void*>(uintptr_t{GetHandle()})).
    AV_SCANOBJECT_FN GetScanEntryPoint() const { return m_pfnScanObject; }
    DWORD GetHandle() const { return m_dwHandle; }
    void* GetEngineHandle() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(m_dwHandle)); }
    WORD GetRevisionMajor() const { return m_wRevisionMajor; }
    WORD GetRevisionMinor() const { return m_wRevisionMinor; }
    DWORD GetDatVersion() const { return m_dwDatVersion; }
    const char* GetEngineVersion() const { return m_szEngineVersion; }
    DWORD GetVirusCount() const { return m_dwVirusCount; }
    DWORD GetExtraVirusCount() const { return m_dwExtraVirusCount; }
    // The engine's file extensions joined by ":", or NULL when the engine gave none.
    const CVH_UT_String* GetExtensionList() const { return m_pExtensionList.get(); }
    BOOL IsInitialised() const { return m_bInitialised != 0; }

  private:
    void WriteConsoleMessage(CVH_UT_MsgString* pMessages, STATUS wMessage);
    void ReadExtensionList(const EngineInitResult& result);

    AV_SCANOBJECT_FN m_pfnScanObject = nullptr;
    AV_INITIALISE_FN m_pfnInitialise = nullptr;
    AV_CLOSE_FN m_pfnClose = nullptr;
    AV_EXTENSIONLIST_FN m_pfnExtensionList = nullptr;
    DWORD m_dwHandle = 0;
    WORD m_wRevisionMajor = 0;
    WORD m_wRevisionMinor = 0;
    DWORD m_dwDatVersion = 0;
    char m_szEngineVersion[VH_ENGINE_VERSION_MAX + 1] = {};
    DWORD m_dwVirusCount = 0;
    DWORD m_dwExtraVirusCount = 0;
    HMODULE m_hModule = nullptr;
    DWORD m_bLoaded = 0;
    DWORD m_bInitialised = 0;
    std::unique_ptr<CVH_UT_String> m_pExtensionList;
};

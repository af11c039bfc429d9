// The anti-spam engine binding of the groupware side: loads libspamassassin from the engine directory,
// creates its policy, scores one mail text at a time and holds the server's anti-spam settings.
#pragma once
#include <memory>
#include "libspamassassin.h"
#include "notesrt/nsfdata.h"
#include "winrt/libloader.h"
#include "CVH_UT_SpamSettings.h"
#include "base/text/CVH_UT_String.h"

class CVH_CM_Config;
class CVH_UT_MsgString;
class CVH_UT_Mutex;
struct CVH_NS_ScanSpamData;

// Fixed names of the engine directory's contents and of the rule-documents policy.
inline constexpr const char VH_SPAM_LIBRARY_NAME[] = "libspamassassin.dll";
inline constexpr const char VH_SPAM_LOG_FILE[] = "zbx.log";
inline constexpr const char VH_SPAM_RULES_POLICY[] = "zbxforrules";
inline constexpr const char VH_SPAM_MUTEX_NAME[] = "SC";
inline constexpr DWORD VH_SPAM_MUTEX_WAIT = 10000;

// TALVEX_ZBX_DEBUG_DISPLAY bits.
inline constexpr DWORD VH_SPAM_DEBUG_CALLBACKS = 1; // the engine callbacks write console lines
inline constexpr DWORD VH_SPAM_DEBUG_ENGINE = 2;    // the engine runs with " -D"

class CVH_UT_ScanSpam {
  public:
    // Never fails: resets the settings record and reads the notes.ini settings.  The settings mutex
    // waits dwSettingsWait milliseconds at most (tests shorten the wait).
    explicit CVH_UT_ScanSpam(CVH_UT_MsgString* pMessages, DWORD dwSettingsWait = VH_SPAM_MUTEX_WAIT);
    ~CVH_UT_ScanSpam();
    CVH_UT_ScanSpam(const CVH_UT_ScanSpam&) = delete;
    CVH_UT_ScanSpam& operator=(const CVH_UT_ScanSpam&) = delete;

    // --- The engine -------------------------------------------------------------------------------
    // Loads the library, creates the policy and hands the engine its rule and profile directories.
    // A failure leaves what was reached for the destructor.
    STATUS Initialise(const CVH_UT_String& strEngineDir, BOOL forRules);
    // "unknown" for a version that the engine does not give.
    void GetVersions(CVH_UT_String& rstrEngineVersion, CVH_UT_String& rstrRulesVersion, BOOL bDotted);
    // Scores one terminated narrow text into the record: checker version, score and the fired rules.
    // Safe from several threads at once; each call writes only into its own record.
    STATUS ScanText(const char* pszText, CVH_NS_ScanSpamData* pData);

    // --- The engine's rule set as text: six lines a rule (CVH_UT_ScanSpamRules.cpp) ------------------
    // Fetches the whole rule set and puts the cursor at its start.
    STATUS LoadRulesText();
    // 0 with the next line (trimmed) appended to rstrLine, 1 at the end of the text.
    DWORD ReadRulesLine(CVH_UT_String& rstrLine);
    // 0 with the next complete rule, 1 (all outputs empty) when there is none.
    DWORD NextRule(CVH_UT_String& rstrName, CVH_UT_String& rstrDescription, CVH_UT_String& rstrApplyTo,
                   double* pdScore, CVH_UT_String& rstrRule, CVH_UT_String& rstrVersion);

    // --- Settings, lists and thresholds (defined in CVH_UT_ScanSpamSettings*.cpp) -------------------
    // Takes ownership of the document, loads the settings and writes the lists into the engine.
    STATUS SetServerLists(CVH_CM_Config* pServerDoc);
    // A heap copy of the settings record with its own prefix string; null until complete.
    void GetSettings(CVH_UT_SpamSettings** ppSettings);
    static void FreeSettings(CVH_UT_SpamSettings** ppSettings);
    DWORD IsEnabled();
    CVH_CM_Config* TakeServerDoc();

    // --- Scan text and result headers --------------------------------------------------------------
    BOOL IsScanCandidate(NOTEHANDLE hNote);
    STATUS BuildScanText(NOTEHANDLE hNote, char** ppszText);
    // Both say whether they wrote anything into the note.
    BOOL AddResultHeaders(const CVH_UT_SpamSettings* pSettings, NOTEHANDLE hNote,
                          const CVH_NS_ScanSpamData* pResult);
    BOOL MarkMessage(const CVH_UT_SpamSettings* pSettings, NOTEHANDLE hNote,
                     const CVH_NS_ScanSpamData* pResult);

    // --- State for the owners and the tests ---------------------------------------------------------
    BOOL IsLoaded() const { return m_hModule != nullptr; }
    const CVH_UT_String& GetEngineDirectory() const { return m_strEngineDir; }
    const CVH_UT_String& GetPolicyName() const { return m_strPolicyName; }
    sa_handle_t GetPolicyHandle() const { return m_hPolicy; }
    DWORD ArePrefsApplied() const { return m_dwPrefsApplied; }
    DWORD IsLogFileUsable() const { return m_dwLogFileUsable; }
    DWORD GetDebugDisplay() const { return m_dwDebugDisplay; }
    DWORD GetScanTimeout() const { return m_dwScanTimeout; }
    DWORD GetConnectionTimeout() const { return m_dwConnectionTimeout; }
    DWORD GetConnectionRetries() const { return m_dwConnectionRetries; }
    DWORD GetMaxMsgSize() const { return m_dwMaxMsgSize; }

    // The engine's callbacks: plain functions that find their binding through the handle's context.
    static void LogCallback(sa_handle_t hPolicy, const char* pszLogPath, int32_t nLevel,
                            const char* pszComponent, int32_t nReason, const char* pszMessage);
    static int32_t OverallResultCallback(sa_handle_t hScanner, void* pReserved, const char* pszCheckerVersion,
                                         double dScore);
    static int32_t EachRuleCallback(sa_handle_t hScanner, void* pReserved, double dScore, const char* pszName,
                                    const char16_t* pwszDescription);

  private:
    // What a scan's callbacks reach through the scanner's context.
    struct ScanContext {
        CVH_UT_ScanSpam* pScanSpam;
        CVH_NS_ScanSpamData* pData;
    };

    BOOL ResolveEntryPoints();
    void SdkInit();
    void SdkUninit();
    void ChoosePolicyName(BOOL forRules);
    STATUS SetEndpoint();
    // Appends one fired rule to the record; FALSE (the record unchanged) when it cannot be stored.
    static BOOL AddRule(CVH_NS_ScanSpamData* pData, const char* pszScore, double dScore, const char* pszName,
                        const char16_t* pwszDescription);

    // Settings internals (defined with the settings).
    void ReadIniSettings();
    void ResetSettings();
    void LoadSettings();
    static void NormaliseAddress(CVH_UT_String& rstrEntry);

    HMODULE m_hModule = nullptr;
    CVH_UT_String m_strPolicyName{0, 256};
    sa_handle_t m_hPolicy = 0;
    DWORD m_dwPrefsApplied = 0;
    DWORD m_dwLogFileUsable = 0;
    DWORD m_dwDebugDisplay = 0;
    DWORD m_dwScanTimeout = 0;
    DWORD m_dwConnectionTimeout = 0;
    DWORD m_dwConnectionRetries = 0;
    DWORD m_dwMaxMsgSize = 0;              // KB
    CVH_UT_String m_strEngineDir{0, 256};  // ends with a backslash after Initialise
    CVH_CM_Config* m_pServerDoc = nullptr; // owned
    CVH_UT_SpamSettings m_Settings{};
    std::unique_ptr<CVH_UT_Mutex> m_pSettingsMutex;
    DWORD m_dwSettingsWait;
    CVH_UT_MsgString* m_pMessages; // borrowed

    // The engine's rule set as text, read line by line.
    DWORD m_dwRulesCursor = 0;
    DWORD m_dwRulesLength = 0; // characters
    std::unique_ptr<WCHAR[]> m_pwszRules;

    // The 28 entry points, in the order in which they are resolved.
    sa_sdk_init_fn m_pfnSdkInit = nullptr;                                         // 1
    sa_sdk_uninit_fn m_pfnSdkUninit = nullptr;                                     // 2
    sa_get_version_part_fn m_pfnGetMajorVersion = nullptr;                         // 3, never called
    sa_get_version_part_fn m_pfnGetMinorVersion = nullptr;                         // 4, never called
    sa_get_version_part_fn m_pfnGetMicroVersion = nullptr;                         // 5, never called
    sa_prefs_get_version_fn m_pfnPrefsGetEngineVersion = nullptr;                  // 6
    sa_prefs_get_version_fn m_pfnPrefsGetRulesVersion = nullptr;                   // 7
    sa_policy_new_fn m_pfnPolicyNew = nullptr;                                     // 8
    sa_policy_set_log_callback_fn m_pfnPolicySetLogCallback = nullptr;             // 9
    sa_current_logging_impl_fn m_pfnCurrentLoggingImpl = nullptr;                  // 10
    sa_policy_set_spamd_endpoint_fn m_pfnPolicySetSpamdEndpoint = nullptr;         // 11
    sa_policy_set_number_fn m_pfnPolicySetConnectionTimeout = nullptr;             // 12
    sa_policy_set_number_fn m_pfnPolicySetConnectionRetries = nullptr;             // 13
    sa_scanner_new_fn m_pfnScannerNew = nullptr;                                   // 14
    sa_scanner_set_timeout_fn m_pfnScannerSetTimeout = nullptr;                    // 15
    sa_scanner_set_scan_data_fn m_pfnScannerSetScanData = nullptr;                 // 16
    sa_scanner_scan_data_wide_fn m_pfnScannerScanDataWide = nullptr;               // 17
    sa_handle_delete_fn m_pfnScannerDelete = nullptr;                              // 18
    sa_handle_delete_fn m_pfnPolicyDelete = nullptr;                               // 19
    sa_prefs_new_fn m_pfnPrefsNew = nullptr;                                       // 20
    sa_prefs_clear_list_fn m_pfnPrefsClearList = nullptr;                          // 21
    sa_prefs_set_list_fn m_pfnPrefsSetList = nullptr;                              // 22
    sa_prefs_handle_fn m_pfnPrefsRestoreDefaultRules = nullptr;                    // 23
    sa_prefs_get_rules_as_string_fn m_pfnPrefsGetRulesAsString = nullptr;          // 24, never called
    sa_prefs_get_rules_as_string_wide_fn m_pfnPrefsGetRulesAsStringWide = nullptr; // 25
    sa_prefs_disable_rule_fn m_pfnPrefsDisableRule = nullptr;                      // 26
    sa_prefs_handle_fn m_pfnPrefsSave = nullptr;                                   // 27
    sa_handle_delete_fn m_pfnPrefsDelete = nullptr;                                // 28

    // Our engine keeps the caller's context of a policy or scanner behind these.
    sa_set_context_fn m_pfnPolicySetContext = nullptr;
    sa_get_context_fn m_pfnPolicyGetContext = nullptr;
    sa_set_context_fn m_pfnScannerSetContext = nullptr;
    sa_get_context_fn m_pfnScannerGetContext = nullptr;
};

// The anti-spam binding's life: construction, loading and resolving the engine library, the policy
// with its endpoint arguments, the engine versions, and tearing it all down again.
#include "CVH_UT_ScanSpam.h"

#include <cstdio>
#include <new>
#include <string>
#include <type_traits>
#include "winrt/io.h"
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "CVH_UT_ScanSpamContext.h"
#include "base/diag/CVH_UT_Session.h"
#include "codes/VH_Codes.h"

// Resetting comes first so that it cannot undo what the INI read sets. The engine itself is not
// loaded until Initialise().
CVH_UT_ScanSpam::CVH_UT_ScanSpam(CVH_UT_MsgString* pMessages, DWORD dwSettingsWait)
    : m_dwSettingsWait(dwSettingsWait), m_pMessages(pMessages) {
    ResetSettings();
    ReadIniSettings();
}

// The order matters: deleting the policy and ending the SDK call into the engine library, so both
// must happen before FreeLibrary. The checks let this run after an Initialise() that stopped at
// any step.
CVH_UT_ScanSpam::~CVH_UT_ScanSpam() {
    m_pwszRules.reset();
    if (m_hPolicy != 0 && m_pfnPolicyDelete != nullptr)
        m_pfnPolicyDelete(m_hPolicy);
    m_hPolicy = 0;
    SdkUninit();
    if (m_hModule != nullptr)
        FreeLibrary(m_hModule);
    m_hModule = nullptr;
    delete m_pServerDoc;
    m_pServerDoc = nullptr;
    delete m_Settings.pstrSubjectPrefix;
    m_Settings.pstrSubjectPrefix = nullptr;
    m_pSettingsMutex.reset();
    m_strPolicyName.Empty();
    m_strEngineDir.Empty();
}

// Each step relies on the one before: library, entry points, SDK, policy name, mutex, policy,
// endpoint. A failure returns at once with its own status and leaves what was already acquired to
// the destructor.
STATUS CVH_UT_ScanSpam::Initialise(const CVH_UT_String& strEngineDir, BOOL forRules) {
    // Whatever form the directory comes in, it is kept with backslashes and one at the end.
    m_strEngineDir = strEngineDir;
    // With forward slashes throughout, one comparison covers both kinds of ending. "C:\Engine"
    // becomes "C:/Engine", then "C:/Engine/", and at last "C:\Engine\". The empty check comes
    // first because GetAt() would otherwise get an index below zero.
    m_strEngineDir.ToForwardSlashes();
    if (m_strEngineDir.IsEmpty() || m_strEngineDir.GetAt(m_strEngineDir.GetLength() - 1) != L'/')
        m_strEngineDir += "/";
    m_strEngineDir.ToBackslashes();

    // A log file that cannot be had only keeps the engine's messages from being written.
    CVH_UT_String strLogPath(m_strEngineDir);
    strLogPath += VH_SPAM_LOG_FILE;
    m_dwLogFileUsable = 0;
    // Opening is just a probe. Without a truncating flag an existing log keeps its content, and a
    // missing one is created.
    int hLog = _open(strLogPath.GetNative(), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (hLog != -1) {
        m_dwLogFileUsable = 1;
        _close(hLog);
    }

    CVH_UT_String strLibrary(m_strEngineDir);
    strLibrary += VH_SPAM_LIBRARY_NAME;
    m_hModule = LoadLibraryW(strLibrary.GetWide());
    if (m_hModule == nullptr)
        return VHERR_SPAM_NO_LIBRARY;
    if (!ResolveEntryPoints())
        return VHERR_SPAM_NO_ENTRY_POINT;
    SdkInit();

    ChoosePolicyName(forRules);

    // An existing mutex is kept. Creation can fail in two ways: the constructor throws a DWORD
    // status, which is returned as it is, or the nothrow allocation gives null, which has its own
    // code.
    if (!m_pSettingsMutex) {
        try {
            m_pSettingsMutex.reset(new (std::nothrow)
                                       CVH_UT_Mutex(CVH_UT_String(VH_SPAM_MUTEX_NAME), m_dwSettingsWait));
        } catch (DWORD dwStatus) {
            return static_cast<STATUS>(dwStatus);
        }
        if (!m_pSettingsMutex)
            return VHERR_SPAM_NO_MUTEX;
    }

    m_hPolicy = m_pfnPolicyNew(m_strPolicyName.GetNative());
    if (m_hPolicy == 0)
        return VHERR_SPAM_NO_POLICY;
    // The engine holds a raw pointer to this object, so the object must not go away before the
    // policy does; the destructor deletes the policy for that reason. The context is set before
    // the log callback, so it is in place by the first message.
    m_pfnPolicySetContext(m_hPolicy, this);

    m_pfnPolicySetConnectionTimeout(m_hPolicy, m_dwConnectionTimeout);
    m_pfnPolicySetConnectionRetries(m_hPolicy, m_dwConnectionRetries);
    m_pfnPolicySetLogCallback(m_hPolicy, &CVH_UT_ScanSpam::LogCallback);
    return SetEndpoint();
}

// All or nothing: addresses are gathered in local arrays, and the members are assigned only once
// all 32 are found. After a failure no member points into the library that was just freed.
BOOL CVH_UT_ScanSpam::ResolveEntryPoints() {
    static const char* const s_apszNames[] = {SA_ENTRY_POINT_NAMES};
    static const char* const s_apszContextNames[] = {"sa_policy_set_context", "sa_policy_get_context",
                                                     "sa_scanner_set_context", "sa_scanner_get_context"};
    // Ties the name table to the 28 slots of apProcs. It checks the number of names, not their
    // order.
    static_assert(sizeof(s_apszNames) / sizeof(s_apszNames[0]) == 28);

    FARPROC apProcs[28] = {};
    FARPROC apContextProcs[4] = {};
    BOOL bComplete = TRUE;
    for (size_t i = 0; bComplete && i < 28; ++i)
        bComplete = (apProcs[i] = GetProcAddress(m_hModule, s_apszNames[i])) != nullptr;
    for (size_t i = 0; bComplete && i < 4; ++i)
        bComplete = (apContextProcs[i] = GetProcAddress(m_hModule, s_apszContextNames[i])) != nullptr;
    if (!bComplete) {
        FreeLibrary(m_hModule);
        // Cleared so that the destructor does not free the module a second time.
        m_hModule = nullptr;
        return FALSE;
    }

    size_t n = 0;
    // Stores the next address under the member's own function type. The cast accepts any pairing,
    // so the calls below must follow the order of SA_ENTRY_POINT_NAMES exactly; a swapped pair
    // would compile and then call the wrong function. A new entry point needs its name, its call
    // and the count of 28 changed together.
    auto next = [&](auto& rpfn) {
        rpfn = reinterpret_cast<std::remove_reference_t<decltype(rpfn)>>(apProcs[n++]);
    };
    next(m_pfnSdkInit);
    next(m_pfnSdkUninit);
    next(m_pfnGetMajorVersion);
    next(m_pfnGetMinorVersion);
    next(m_pfnGetMicroVersion);
    next(m_pfnPrefsGetEngineVersion);
    next(m_pfnPrefsGetRulesVersion);
    next(m_pfnPolicyNew);
    next(m_pfnPolicySetLogCallback);
    next(m_pfnCurrentLoggingImpl);
    next(m_pfnPolicySetSpamdEndpoint);
    next(m_pfnPolicySetConnectionTimeout);
    next(m_pfnPolicySetConnectionRetries);
    next(m_pfnScannerNew);
    next(m_pfnScannerSetTimeout);
    next(m_pfnScannerSetScanData);
    next(m_pfnScannerScanDataWide);
    next(m_pfnScannerDelete);
    next(m_pfnPolicyDelete);
    next(m_pfnPrefsNew);
    next(m_pfnPrefsClearList);
    next(m_pfnPrefsSetList);
    next(m_pfnPrefsRestoreDefaultRules);
    next(m_pfnPrefsGetRulesAsString);
    next(m_pfnPrefsGetRulesAsStringWide);
    next(m_pfnPrefsDisableRule);
    next(m_pfnPrefsSave);
    next(m_pfnPrefsDelete);

    m_pfnPolicySetContext = reinterpret_cast<sa_set_context_fn>(apContextProcs[0]);
    m_pfnPolicyGetContext = reinterpret_cast<sa_get_context_fn>(apContextProcs[1]);
    m_pfnScannerSetContext = reinterpret_cast<sa_set_context_fn>(apContextProcs[2]);
    m_pfnScannerGetContext = reinterpret_cast<sa_get_context_fn>(apContextProcs[3]);
    VHSpamContextReaders::Publish(m_pfnPolicyGetContext, m_pfnScannerGetContext);
    return TRUE;
}

void CVH_UT_ScanSpam::SdkInit() {
    if (m_pfnSdkInit != nullptr)
        m_pfnSdkInit();
}

void CVH_UT_ScanSpam::SdkUninit() {
    if (m_pfnSdkUninit != nullptr)
        m_pfnSdkUninit();
}

// The rules policy replaces any name; otherwise a name already set is kept, and only an empty one
// is derived from the session's user name. Lower-casing at the end applies to all three.
void CVH_UT_ScanSpam::ChoosePolicyName(BOOL forRules) {
    if (forRules) {
        m_strPolicyName = VH_SPAM_RULES_POLICY;
    } else if (m_strPolicyName.IsEmpty()) {
        // The server's common name, made fit for a policy name.
        CVH_UT_String strName;
        if (CVH_UT_Session::GetUsername(&strName) != NOERROR)
            strName.Empty();
        if (strName.GetLength() > 255)
            strName = strName.Left(255);
        // For example "CN=Mail 01/O=Org" loses everything up to the first equals sign, giving
        // "Mail 01/O=Org", then everything from the first slash, giving "Mail 01". The
        // replacements make that "Mail_01" and the final step "mail_01".
        int iEquals = strName.Find(CVH_UT_String("="));
        if (iEquals >= 0)
            strName = strName.Mid(static_cast<UINT>(iEquals) + 1);
        int iSlash = strName.Find(CVH_UT_String("/"));
        if (iSlash >= 0)
            strName = strName.Left(static_cast<UINT>(iSlash));
        strName.Replace(CVH_Char(L'\\'), CVH_Char(L'_'));
        strName.Replace(CVH_Char(L'/'), CVH_Char(L'_'));
        strName.Replace(CVH_Char(L' '), CVH_Char(L'_'));
        m_strPolicyName = strName;
    }
    m_strPolicyName.MakeLower();
}

STATUS CVH_UT_ScanSpam::SetEndpoint() {
    std::string strDir(CVH_UT_String(m_strEngineDir).GetNative());
    // The directory already ends in a backslash, so the folder names are simply appended:
    // "C:\Engine\" gives "C:\Engine\Rules" and "C:\Engine\Profiles". The quotes keep a path with
    // spaces as one argument.
    std::string strArguments = "-C \"" + strDir + "Rules\" --profile-path \"" + strDir + "Profiles\"";
    strArguments += (m_dwDebugDisplay & VH_SPAM_DEBUG_ENGINE) != 0 ? " -D" : " --nodebug";

    sa_endpoint_t endpoint{};
    endpoint.arguments = strArguments.c_str();
    // The engine reports failure as 0 here, the reverse of STATUS, where 0 is NOERROR.
    if (m_pfnPolicySetSpamdEndpoint(m_hPolicy, &endpoint) == 0)
        return VHERR_SPAM_ENDPOINT;
    return NOERROR;
}

// Both texts start as "unknown", so the early returns and a failed read still leave the caller
// something to show.
void CVH_UT_ScanSpam::GetVersions(CVH_UT_String& rstrEngineVersion, CVH_UT_String& rstrRulesVersion,
                                  BOOL bDotted) {
    rstrEngineVersion = "unknown";
    rstrRulesVersion = "unknown";
    if (m_hPolicy == 0 || m_pfnPrefsNew == nullptr)
        return;
    sa_handle_t hPrefs = m_pfnPrefsNew(m_hPolicy);
    if (hPrefs == 0)
        return;

    // Each version is read on its own: the return on failure leaves just the lambda, so the other
    // is still tried and the preferences are still deleted. Dotted, 3002 becomes "3.002", the
    // padding keeping it apart from 3020 as "3.020"; undotted it stays "3002".
    auto read = [&](sa_prefs_get_version_fn pfnGet, CVH_UT_String& rstrOut) {
        sa_version_t version{0, 0};
        if (pfnGet(hPrefs, &version) == 0)
            return;
        char szText[32];
        if (bDotted)
            std::snprintf(szText, sizeof szText, "%d.%03d", static_cast<int>(version.version / 1000),
                          static_cast<int>(version.version % 1000));
        else
            std::snprintf(szText, sizeof szText, "%d", static_cast<int>(version.version));
        rstrOut = szText;
    };
    read(m_pfnPrefsGetEngineVersion, rstrEngineVersion);
    read(m_pfnPrefsGetRulesVersion, rstrRulesVersion);
    m_pfnPrefsDelete(hPrefs);
}

// Scoring one mail text: the engine scanner of one call, and the callbacks through which the engine
// reports its log messages, the overall result and every fired rule.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <new>
#include "notesrt/addin.h"
#include "CVH_NS_ScanSpamData.h"
#include "CVH_UT_ScanSpam.h"
#include "CVH_UT_ScanSpamContext.h"
#include "base/diag/CVH_UT_Session.h"
#include "codes/VH_Codes.h"

namespace {

// The engine's callbacks are static and receive only a handle, so the readers that lead from it to
// a binding are kept for the whole process. They are atomic because callbacks may load them on
// scanning threads while Publish stores new ones.
std::atomic<sa_get_context_fn> g_pfnPolicyGetContext{nullptr};
std::atomic<sa_get_context_fn> g_pfnScannerGetContext{nullptr};

// The engine's scores are kept with three decimals, as they are shown.
void FormatScore(double dScore, char (&szText)[64]) {
    std::snprintf(szText, sizeof szText, "%02.3f", dScore);
}

// pszFormat needs exactly one %s; a null text is shown as empty.
void WriteConsoleLine(const char* pszFormat, const char* pszText) {
    AddInLogMessageText(pszFormat, NOERROR, pszText != nullptr ? pszText : "");
}

} // namespace

namespace VHSpamContextReaders {

void Publish(sa_get_context_fn pfnPolicyGetContext, sa_get_context_fn pfnScannerGetContext) {
    g_pfnPolicyGetContext.store(pfnPolicyGetContext);
    g_pfnScannerGetContext.store(pfnScannerGetContext);
}

void* Policy(sa_handle_t hPolicy) {
    // Loaded once, so that the null test and the call use the same pointer even if Publish runs in
    // between.
    sa_get_context_fn pfnGet = g_pfnPolicyGetContext.load();
    return pfnGet != nullptr ? pfnGet(hPolicy) : nullptr;
}

void* Scanner(sa_handle_t hScanner) {
    sa_get_context_fn pfnGet = g_pfnScannerGetContext.load();
    return pfnGet != nullptr ? pfnGet(hScanner) : nullptr;
}

} // namespace VHSpamContextReaders

STATUS CVH_UT_ScanSpam::ScanText(const char* pszText, CVH_NS_ScanSpamData* pData) {
    if (pszText == nullptr || pData == nullptr)
        return VHERR_NULL_POINTER;
    // Without a loaded engine there is nothing that could give a scanner.
    if (m_pfnScannerNew == nullptr || m_hPolicy == 0)
        return VHERR_SPAM_NO_SCANNER;
    // The scanner belongs to this call alone; it is created from the shared policy and deleted
    // before returning.
    sa_handle_t hScanner = m_pfnScannerNew(m_hPolicy);
    if (hScanner == 0)
        return VHERR_SPAM_NO_SCANNER;

    // Each call has its own context, so that threads scanning at once never share one.
    ScanContext context{this, pData};
    // Must come before the scan, since the callbacks find pData only through it. The context lives
    // on this stack frame, which outlasts the scanner.
    m_pfnScannerSetContext(hScanner, &context);
    m_pfnScannerSetTimeout(hScanner, m_dwScanTimeout);
    m_pfnScannerSetScanData(hScanner, static_cast<uint32_t>(std::strlen(pszText)), pszText);
    // The callbacks fill pData while this call runs. It is not cleared after a failure, so the
    // record may then hold part of a result.
    sa_flag_t bScanned = m_pfnScannerScanDataWide(hScanner, &CVH_UT_ScanSpam::OverallResultCallback,
                                                  &CVH_UT_ScanSpam::EachRuleCallback);
    m_pfnScannerDelete(hScanner);
    return bScanned != 0 ? NOERROR : VHERR_SPAM_SCAN_FAILED;
}

void CVH_UT_ScanSpam::LogCallback(sa_handle_t hPolicy, const char* /*pszLogPath*/, int32_t nLevel,
                                  const char* pszComponent, int32_t nReason, const char* pszMessage) {
    auto* pThis = static_cast<CVH_UT_ScanSpam*>(VHSpamContextReaders::Policy(hPolicy));
    // Without a usable log file the message is dropped, and no debug line is written either.
    if (pThis == nullptr || pThis->m_dwLogFileUsable == 0)
        return;
    try {
        if ((pThis->m_dwDebugDisplay & VH_SPAM_DEBUG_CALLBACKS) != 0)
            AddInLogMessageText("Logging Callback - Failure Reason: %d", NOERROR, static_cast<int>(nReason));
        // The engine is a library of this system, not of the groupware platform: it takes the log path
        // in the operating system's own form.
        CVH_UT_String strLogPath(pThis->m_strEngineDir);
        // The directory ends with a backslash after Initialise, so the file name can follow
        // directly. The change is made to a copy, as the member keeps its own form.
        strLogPath += VH_SPAM_LOG_FILE;
        strLogPath.ToForwardSlashes();
        // The message is passed as an argument to "%s", so a percent sign in it is not taken for a
        // conversion.
        pThis->m_pfnCurrentLoggingImpl(hPolicy, strLogPath.GetNative(), nLevel, pszComponent, nReason, "%s",
                                       pszMessage);
    } catch (...) {
        // A message that cannot be written is lost; the engine must not see the failure.
    }
}

int32_t CVH_UT_ScanSpam::OverallResultCallback(sa_handle_t hScanner, void* /*pReserved*/,
                                               const char* pszCheckerVersion, double dScore) {
    auto* pContext = static_cast<ScanContext*>(VHSpamContextReaders::Scanner(hScanner));
    if (pContext == nullptr || pContext->pData == nullptr)
        return 0;
    // An exception ends here and becomes the return value 0, as it must not travel through the
    // engine's own frames.
    try {
        CVH_NS_ScanSpamData* pData = pContext->pData;
        // Without a version the field is emptied, so none from an earlier use of the record
        // remains.
        if (pszCheckerVersion != nullptr)
            pData->m_strCheckerVersion = pszCheckerVersion;
        else
            pData->m_strCheckerVersion.Empty();

        char szScore[64];
        FormatScore(dScore, szScore);
        // The score is read back from its text, so the stored number is exactly the one shown:
        // 4.9996 becomes "5.000" and then 5.0, and the comparison with the threshold uses that
        // value.
        pData->m_dScore = std::strtod(szScore, nullptr);
        if ((pContext->pScanSpam->m_dwDebugDisplay & VH_SPAM_DEBUG_CALLBACKS) != 0)
            WriteConsoleLine("OverAllResults Callback - Spam Score %s", szScore);
    } catch (...) {
        return 0;
    }
    return 1;
}

int32_t CVH_UT_ScanSpam::EachRuleCallback(sa_handle_t hScanner, void* /*pReserved*/, double dScore,
                                          const char* pszName, const char16_t* pwszDescription) {
    auto* pContext = static_cast<ScanContext*>(VHSpamContextReaders::Scanner(hScanner));
    if (pContext == nullptr || pContext->pData == nullptr)
        return 0;
    try {
        CVH_UT_ScanSpam* pThis = pContext->pScanSpam;
        CVH_NS_ScanSpamData* pData = pContext->pData;
        char szScore[64];
        FormatScore(dScore, szScore);
        if ((pThis->m_dwDebugDisplay & VH_SPAM_DEBUG_CALLBACKS) != 0) {
            // The rule is not in the record yet, hence the count plus one.
            AddInLogMessageText("EachRule Callback - Rules Triggered: %d", NOERROR,
                                static_cast<int>(pData->m_wRuleCount) + 1);
            // The name comes as narrow and the description as wide text; both pass through a
            // string object to reach the console as LMBCS.
            CVH_UT_String strName(pszName != nullptr ? pszName : "");
            CVH_UT_String strDescription(pwszDescription != nullptr ? pwszDescription : u"");
            WriteConsoleLine("EachRule Callback - Name: %s", strName.GetLMBCS());
            WriteConsoleLine("EachRule Callback - Desc: %s", strDescription.GetLMBCS());
            WriteConsoleLine("EachRule Callback - Score: %s", szScore);
        }
        // The rounded text goes into the details, while AddRule formats dScore itself for the
        // summary; both have three decimals.
        return pThis->AddRule(pData, szScore, dScore, pszName, pwszDescription) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

BOOL CVH_UT_ScanSpam::AddRule(CVH_NS_ScanSpamData* pData, const char* pszScore, double dScore,
                              const char* pszName, const char16_t* pwszDescription) {
    // The record stays as it was when a rule cannot be taken: the count only grows with all three texts.
    if (pData->m_wRuleCount == 0xFFFF)
        return FALSE;
    // Three slots a rule: with 2 rules present the array grows to 9, and the new rule takes slots
    // 6 to 8.
    size_t nSlots = 3 * (size_t(pData->m_wRuleCount) + 1);
    auto** ppDetails =
        static_cast<CVH_UT_String**>(std::realloc(pData->m_ppRuleDetails, nSlots * sizeof(CVH_UT_String*)));
    if (ppDetails == nullptr)
        return FALSE;
    // Stored at once, because realloc may have moved the block and the old pointer is then
    // invalid. If a later step fails, the array is merely larger than the count needs. Since it
    // comes from realloc, it has to be released with free.
    pData->m_ppRuleDetails = ppDetails;

    const char* pszRuleName = pszName != nullptr ? pszName : "";
    // Until all three exist the strings belong to these pointers, so a failure frees those already
    // made.
    std::unique_ptr<CVH_UT_String> pstrScore(new (std::nothrow) CVH_UT_String(pszScore));
    std::unique_ptr<CVH_UT_String> pstrName(new (std::nothrow) CVH_UT_String(pszRuleName));
    std::unique_ptr<CVH_UT_String> pstrDescription(
        new (std::nothrow) CVH_UT_String(pwszDescription != nullptr ? pwszDescription : u""));
    if (!pstrScore || !pstrName || !pstrDescription)
        return FALSE;

    std::string strEntry(pszRuleName);
    char szEntryScore[64];
    std::snprintf(szEntryScore, sizeof szEntryScore, "=%02.3f", dScore);
    strEntry += szEntryScore;
    // The separator goes only between entries, giving "A=1.000| B=2.500"; AddRulesHeader later
    // replaces the bar by a comma.
    if (!pData->m_strRuleSummary.IsEmpty())
        pData->m_strRuleSummary += "| ";
    pData->m_strRuleSummary += strEntry.c_str();

    size_t nFirst = nSlots - 3;
    // Nothing from here on can throw, so the record takes over all three strings together. The
    // count rises last, as readers go by it to know which slots are filled.
    ppDetails[nFirst] = pstrScore.release();
    ppDetails[nFirst + 1] = pstrName.release();
    ppDetails[nFirst + 2] = pstrDescription.release();
    ++pData->m_wRuleCount;
    return TRUE;
}

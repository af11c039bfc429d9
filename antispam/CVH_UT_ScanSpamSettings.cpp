// The binding's anti-spam settings record: reset, rebuilt from the server anti-spam document, copied
// for each mail, and the document handed over, all under the settings mutex "SC".
#include <cstdlib>
#include <cstring>
#include <new>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "CVH_UT_ScanSpam.h"
#include "CVH_UT_ScanSpamSettingsItems.h"
#include "CVH_UT_ScanSpamSettingsLock.h"

namespace {

using VHSpamSettingsItems::FirstNumber;
using VHSpamSettingsItems::FirstText;
using VHSpamSettingsItems::Texts;

inline constexpr double VH_SPAM_NO_THRESHOLD = 90000.0; // a score that no mail reaches
inline constexpr const char VH_SPAM_DEFAULT_PREFIX[] = "Spam";
inline constexpr int VH_SPAM_PASS_TAKEN = 2; // slots used; the last one always ends the list
inline constexpr int VH_SPAM_MARK_TAKEN = 4;
inline constexpr WORD VH_SPAM_CUSTOM_LEVEL = 4;

inline constexpr const char VH_ITEM_ENABLED[] = "AS_Enabled";
inline constexpr const char VH_ITEM_MARK_LEVEL[] = "AS_MarkToleranceLevel";
inline constexpr const char VH_ITEM_CUSTOM_MARK[] = "AS_CustomMarkLevel";
inline constexpr const char VH_ITEM_DISCARD_LEVEL[] = "AS_DiscardToleranceLevel";
inline constexpr const char VH_ITEM_CUSTOM_DISCARD[] = "AS_CustomDiscardLevel";
inline constexpr const char VH_ITEM_PASSED_THROUGH[] = "AS_EmailPassedThrough";
inline constexpr const char VH_ITEM_MARK_OPTIONS[] = "AS_MarkOptions";
inline constexpr const char VH_ITEM_SUBJECT_PREFIX[] = "AS_SubjectPrefix";
inline constexpr const char VH_ITEM_DISCARD_OPTIONS[] = "AS_DiscardOptions";

// The reset values; the record keeps its own prefix string, emptied (or made when there is none).
void ResetRecord(CVH_UT_SpamSettings& rSettings) {
    CVH_UT_String* pstrPrefix = rSettings.pstrSubjectPrefix;
    std::memset(&rSettings, 0, sizeof rSettings);
    rSettings.dMarkThreshold = VH_SPAM_NO_THRESHOLD;
    rSettings.dDiscardThreshold = VH_SPAM_NO_THRESHOLD;
    if (pstrPrefix == nullptr)
        pstrPrefix = new CVH_UT_String();
    pstrPrefix->Empty();
    rSettings.pstrSubjectPrefix = pstrPrefix;
}

BOOL TextIs(const CVH_UT_String* pText, const char* pszValue) {
    return pText != nullptr && *pText == pszValue;
}

// A tolerance "1" to "3" brings its fixed threshold; "4" the custom one, when the document has it.
void ReadTolerance(CVH_CM_Config& rDoc, const char* pszLevelItem, const char* pszCustomItem, WORD* pwLevel,
                   double* pdThreshold) {
    static const struct {
        const char* pszValue;
        WORD wLevel;
        double dThreshold;
    } s_levels[] = {{"1", 1, 5.0}, {"2", 2, 10.0}, {"3", 3, 15.0}};
    const CVH_UT_String* pLevel = FirstText(rDoc, pszLevelItem);
    for (const auto& level : s_levels) {
        if (TextIs(pLevel, level.pszValue)) {
            *pwLevel = level.wLevel;
            *pdThreshold = level.dThreshold;
            return;
        }
    }
    double dCustom = 0.0;
    if (TextIs(pLevel, "4") && FirstNumber(rDoc, pszCustomItem, &dCustom)) {
        *pwLevel = VH_SPAM_CUSTOM_LEVEL;
        *pdThreshold = dCustom;
    }
}

// The recognised values "1" to "wHighest", in their order, into at most nTaken slots.
void ReadOptions(CVH_CM_Config& rDoc, const char* pszItem, WORD wHighest, WORD* pwSlots, int nTaken) {
    int nUsed = 0;
    for (const CVH_UT_String* pValue : Texts(rDoc, pszItem)) {
        if (nUsed == nTaken)
            break;
        for (WORD wOption = 1; wOption <= wHighest; ++wOption) {
            const char szOption[2] = {static_cast<char>('0' + wOption), '\0'};
            if (TextIs(pValue, szOption)) {
                pwSlots[nUsed++] = wOption;
                break;
            }
        }
    }
}

BOOL HasOption(const WORD* pwSlots, int nSlots, WORD wOption) {
    for (int i = 0; i < nSlots && pwSlots[i] != 0; ++i)
        if (pwSlots[i] == wOption)
            return TRUE;
    return FALSE;
}

} // namespace

void CVH_UT_ScanSpam::ResetSettings() {
    ResetRecord(m_Settings);
}

void CVH_UT_ScanSpam::LoadSettings() {
    if (m_pServerDoc == nullptr)
        return;
    CVH_UT_ScanSpamSettingsLock lock(m_pSettingsMutex.get());
    CVH_CM_Config& rDoc = *m_pServerDoc;

    // Rebuilt aside and stored at the end, so that IsEnabled, which takes no lock, never sees the
    // record reset half way through a reload.
    CVH_UT_SpamSettings settings = m_Settings;
    ResetRecord(settings);
    if (TextIs(FirstText(rDoc, VH_ITEM_ENABLED), "1"))
        settings.dwEnabled = 1;
    ReadTolerance(rDoc, VH_ITEM_MARK_LEVEL, VH_ITEM_CUSTOM_MARK, &settings.wMarkLevel,
                  &settings.dMarkThreshold);
    ReadTolerance(rDoc, VH_ITEM_DISCARD_LEVEL, VH_ITEM_CUSTOM_DISCARD, &settings.wDiscardLevel,
                  &settings.dDiscardThreshold);
    ReadOptions(rDoc, VH_ITEM_PASSED_THROUGH, VH_SPAM_OPT_RULES, settings.wPassThroughOptions,
                VH_SPAM_PASS_TAKEN);
    ReadOptions(rDoc, VH_ITEM_MARK_OPTIONS, VH_SPAM_OPT_SUBJECT, settings.wMarkOptions, VH_SPAM_MARK_TAKEN);
    if (HasOption(settings.wMarkOptions, VH_SPAM_MARK_SLOTS, VH_SPAM_OPT_SUBJECT)) {
        const CVH_UT_String* pPrefix = FirstText(rDoc, VH_ITEM_SUBJECT_PREFIX);
        *settings.pstrSubjectPrefix = pPrefix != nullptr ? *pPrefix : CVH_UT_String(VH_SPAM_DEFAULT_PREFIX);
    }
    if (TextIs(FirstText(rDoc, VH_ITEM_DISCARD_OPTIONS), "1"))
        settings.wDiscardOption = 1;

    // A mail that reaches the discard threshold is discarded, never only marked.
    if (settings.dMarkThreshold > settings.dDiscardThreshold)
        settings.dMarkThreshold = settings.dDiscardThreshold;

    m_Settings = settings;
    lock.Release();
}

void CVH_UT_ScanSpam::GetSettings(CVH_UT_SpamSettings** ppSettings) {
    if (ppSettings == nullptr)
        return;
    *ppSettings = nullptr;
    CVH_UT_ScanSpamSettingsLock lock(m_pSettingsMutex.get());
    auto* pCopy = static_cast<CVH_UT_SpamSettings*>(std::malloc(sizeof(CVH_UT_SpamSettings)));
    if (pCopy == nullptr)
        return;
    std::memcpy(pCopy, &m_Settings, sizeof(CVH_UT_SpamSettings));
    pCopy->pstrSubjectPrefix = m_Settings.pstrSubjectPrefix != nullptr
                                   ? new (std::nothrow) CVH_UT_String(*m_Settings.pstrSubjectPrefix)
                                   : new (std::nothrow) CVH_UT_String();
    if (pCopy->pstrSubjectPrefix == nullptr) {
        std::free(pCopy);
        return;
    }
    try {
        lock.Release();
    } catch (DWORD) {
        FreeSettings(&pCopy);
        throw;
    }
    *ppSettings = pCopy;
}

void CVH_UT_ScanSpam::FreeSettings(CVH_UT_SpamSettings** ppSettings) {
    if (ppSettings == nullptr || *ppSettings == nullptr)
        return;
    delete (*ppSettings)->pstrSubjectPrefix;
    std::free(*ppSettings);
    *ppSettings = nullptr;
}

DWORD CVH_UT_ScanSpam::IsEnabled() {
    return m_pServerDoc != nullptr ? m_Settings.dwEnabled : 0;
}

CVH_CM_Config* CVH_UT_ScanSpam::TakeServerDoc() {
    CVH_UT_ScanSpamSettingsLock lock(m_pSettingsMutex.get());
    CVH_CM_Config* pServerDoc = m_pServerDoc;
    m_pServerDoc = nullptr;
    try {
        lock.Release();
    } catch (DWORD) {
        // The caller gets no document, so the binding keeps it.
        m_pServerDoc = pServerDoc;
        throw;
    }
    return pServerDoc;
}

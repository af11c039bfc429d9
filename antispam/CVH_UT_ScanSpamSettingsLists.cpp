// The server's white list, black list and disabled rules written into the engine's preferences, and
// the form in which a list entry reaches the engine.
#include <new>
#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "CVH_UT_ScanSpam.h"
#include "CVH_UT_ScanSpamSettingsItems.h"
#include "CVH_UT_ScanSpamText.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

inline constexpr const char VH_ITEM_WHITELIST[] = "AS_WhiteList";
inline constexpr const char VH_ITEM_BLACKLIST[] = "AS_BlackList";
inline constexpr const char VH_ITEM_DISABLED_RULES[] = "AS_DisabledRules";

// The text in the native code page; FALSE when a character does not convert.  Such an entry is left
// out rather than passed cut short: a cut glob can match far more senders than the one meant.
BOOL ToNative(const CVH_UT_String& strText, std::string* pstrNative) {
    const size_t nBytes = CVH_String::WideToNative(nullptr, strText.GetWide(), 0);
    if (nBytes == static_cast<size_t>(-1))
        return FALSE;
    pstrNative->assign(nBytes + 1, '\0');
    CVH_String::WideToNative(pstrNative->data(), strText.GetWide(), nBytes + 1);
    pstrNative->resize(nBytes);
    return TRUE;
}

void TraceSkipped(const char* pszItem, WORD wIndex) {
    vhTrace(
        CVH_NS_SCANDATA, DBG_WARNING,
        "CVH_UT_ScanSpam::SetServerLists: value %u of %s does not convert to the native code page; left out",
        static_cast<unsigned>(wIndex), pszItem);
}

// The engine's preferences handle, deleted however the writing ends.
class PrefsHandle {
  public:
    PrefsHandle(sa_handle_t hPrefs, sa_handle_delete_fn pfnDelete)
        : m_hPrefs(hPrefs), m_pfnDelete(pfnDelete) {}
    ~PrefsHandle() {
        if (m_hPrefs != 0)
            m_pfnDelete(m_hPrefs);
    }
    PrefsHandle(const PrefsHandle&) = delete;
    PrefsHandle& operator=(const PrefsHandle&) = delete;
    sa_handle_t Get() const { return m_hPrefs; }

  private:
    sa_handle_t m_hPrefs;
    sa_handle_delete_fn m_pfnDelete;
};

} // namespace

STATUS CVH_UT_ScanSpam::SetServerLists(CVH_CM_Config* pServerDoc) {
    // Nothing to take: the document held so far stays, with the settings and lists made from it.
    if (pServerDoc == nullptr)
        return VHERR_NULL_POINTER;
    if (pServerDoc != m_pServerDoc) {
        delete m_pServerDoc;
        m_pServerDoc = pServerDoc;
    }
    LoadSettings();

    if (m_hPolicy == 0 || m_pfnPrefsNew == nullptr)
        return VHERR_SPAM_NO_PREFS;
    PrefsHandle prefs(m_pfnPrefsNew(m_hPolicy), m_pfnPrefsDelete);
    if (prefs.Get() == 0)
        return VHERR_SPAM_NO_PREFS;

    // A list whose clearing fails keeps the engine's previous one; a missing or empty item leaves the
    // engine's list empty.
    auto writeList = [&](const char* pszList, const char* pszItem) {
        if (m_pfnPrefsClearList(prefs.Get(), pszList) == 0)
            return;
        std::vector<std::string> entries;
        WORD wIndex = 0;
        for (const CVH_UT_String* pValue : VHSpamSettingsItems::Texts(*m_pServerDoc, pszItem)) {
            CVH_UT_String strEntry(*pValue);
            NormaliseAddress(strEntry);
            std::string strNative;
            if (!ToNative(strEntry, &strNative))
                TraceSkipped(pszItem, wIndex);
            else if (!strNative.empty())
                entries.push_back(std::move(strNative));
            ++wIndex;
        }
        if (entries.empty())
            return;
        std::vector<const char*> pointers;
        pointers.reserve(entries.size());
        for (const std::string& strEntry : entries)
            pointers.push_back(strEntry.c_str());
        m_pfnPrefsSetList(prefs.Get(), static_cast<uint32_t>(pointers.size()), pointers.data(), pszList);
    };
    // Without memory for the entries nothing is saved: the engine keeps its preferences whole.
    try {
        writeList(SA_LIST_WHITELIST, VH_ITEM_WHITELIST);
        writeList(SA_LIST_BLACKLIST, VH_ITEM_BLACKLIST);

        if (m_pfnPrefsRestoreDefaultRules(prefs.Get()) != 0) {
            WORD wIndex = 0;
            for (const CVH_UT_String* pRule :
                 VHSpamSettingsItems::Texts(*m_pServerDoc, VH_ITEM_DISABLED_RULES)) {
                std::string strRule;
                if (!ToNative(*pRule, &strRule))
                    TraceSkipped(VH_ITEM_DISABLED_RULES, wIndex);
                else
                    m_pfnPrefsDisableRule(prefs.Get(), strRule.c_str());
                ++wIndex;
            }
        }
    } catch (const std::bad_alloc&) {
        return VHERR_SPAM_NO_MEMORY;
    }

    if (m_pfnPrefsSave(prefs.Get()) == 0)
        return VHERR_SPAM_PREFS_SAVE;
    m_dwPrefsApplied = 1;
    return NOERROR;
}

void CVH_UT_ScanSpam::NormaliseAddress(CVH_UT_String& rstrEntry) {
    rstrEntry.Trim(TRUE, TRUE);
    const UINT uLength = rstrEntry.GetLength();
    if (uLength == 0 || rstrEntry.GetAt(uLength - 1) != u'>')
        return;
    const int iOpen = rstrEntry.Find(CVH_UT_String("<"));
    if (iOpen < 0)
        return;
    // The text between the first "<" and the closing ">".
    const UINT uStart = static_cast<UINT>(iOpen) + 1;
    if (uStart >= uLength - 1)
        return;
    CVH_UT_String strAddress = rstrEntry.Mid(uStart, uLength - 1 - uStart);
    strAddress.Trim(TRUE, TRUE);
    // Only an address with a local part replaces the entry.
    BOOL bAddress = FALSE;
    for (UINT i = 1; i < strAddress.GetLength() && !bAddress; ++i)
        bAddress = strAddress.GetAt(i) == u'@';
    if (bAddress)
        rstrEntry = strAddress;
}

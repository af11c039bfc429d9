// The alert configurations of the mail alerts: loading them once per program, selecting the one of a
// finding, reading its switches and texts, preparing the memos and their recipients.
#include "CVH_UT_MailAlertTexts.h"

#include <new>
#include "CVH_UT_AlertKinds.h"
#include "base/text/CVH_UT_FormatCheck.h"
#include "CVH_UT_MailAlertState.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/vhDebug.h"
#include "winrt/registry.h"
#include "codes/VH_Codes.h"

namespace {

// Loads the alert configurations into a program-wide table, selects the one that fits a finding
// and turns its switches and texts into prepared memos. SelectAlertConfig must run before
// PrepareNotifications, which reads the four notify switches, drops those that cannot apply and
// calls PrepareTexts for the rest. PrepareTexts stores subject and message by memo kind and, for
// the administrators and the others, also puts recipients on the current memo. Everything is read
// through m_pCMInterface, which must be attached first. The server's own configuration is cached
// apart from the table and supplies the administrators' names.
struct MemoItems {
    const char* pszSubject;
    const char* pszMessage;
};
// Indexed by memo kind, like NOTIFY_FLAGS and PREPARE_FAILED: the three tables must keep the same
// order.
constexpr MemoItems MEMO_ITEMS[VH_EA_MEMO_KINDS] = {{"SenderSubject", "SenderMessage"},
                                                    {"RecipientSubject", "RecipientMessage"},
                                                    {"AdminSubject", "AdminMessage"},
                                                    {"OtherSubject", "OtherMessage"}};
constexpr const char* NOTIFY_FLAGS[VH_EA_MEMO_KINDS] = {"NotifySenderFlag", "NotifyRecipientFlag",
                                                        "NotifyAdminFlag", "NotifyOtherFlag"};
// Messages reporting a memo that cannot be prepared, by memo kind.
constexpr STATUS PREPARE_FAILED[VH_EA_MEMO_KINDS] = {0x3772, 0x3773, 0x3770, 0x3771};

} // namespace

BOOL CVH_UT_MailAlertTexts::IsAlvendInstalled() {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\CurrentVersion", 0,
                      KEY_READ, &hKey) != ERROR_SUCCESS)
        return FALSE;
    DWORD dwSize = 0;
    // With no data buffer the call only tells whether the value exists; its content is not read.
    LSTATUS lResult = RegQueryValueExW(hKey, u"szInstallDir", nullptr, nullptr, nullptr, &dwSize);
    RegCloseKey(hKey);
    return lResult == ERROR_SUCCESS ? TRUE : FALSE;
}

// Fills only the table rows that have no configuration yet, so a second mail-alert object finds
// them loaded and sends no requests. A failed row is reported and the loop goes on to the next.
STATUS CVH_UT_MailAlertTexts::LoadAlertConfigs() {
    if (!m_pCMInterface)
        return VHERR_MISSING_ARGUMENT;
    STATUS status = NOERROR;
    size_t uRows = 0;
    CVH_UT_AlertKindRow* pRows = CVH_UT_AlertKinds::Rows(&uRows);
    for (size_t i = 0; i < uRows; ++i) {
        CVH_UT_AlertKindRow& row = pRows[i];
        // This also passes over rows whose request failed earlier, as they hold an empty
        // configuration: a failure is not retried.
        if (row.pConfig)
            continue;
        std::shared_ptr<CVH_UT_AlertConfig> pConfig;
        try {
            pConfig = std::make_shared<CVH_UT_AlertConfig>();
        } catch (const std::bad_alloc&) {
            throw static_cast<DWORD>(VHERR_NO_MEMORY);
        }
        CVH_UT_String strKey;
        strKey.Format(16, u"%u", static_cast<unsigned>(row.wConfigKey));
        status = m_pCMInterface->GetAlertConfig(strKey, pConfig.get());
        if (status != NOERROR) {
            CVH_UT_String strDetail;
            CVH_UT_String strFormat = GetText(0x3782);
            // The format is a loaded text, so its placeholder is checked before use: one of
            // another type would make Format misread the argument. Otherwise the number is
            // appended, so "Kind" with key 5 becomes "Kind 5".
            if (vhFormatMatches(strFormat.GetWide(), "u"))
                strDetail.Format(1024, strFormat.GetWide(), static_cast<unsigned>(row.wConfigKey));
            else
                strDetail = strFormat + CVH_UT_String(" ") + static_cast<long>(row.wConfigKey);
            CVH_UT_String strLine = GetText(0x3781) + u" " + strDetail;
            ReportMessage(strLine);
            vhTrace(VHXREPORTER, DBG_ERROR, "%s", strLine.GetNative());
        }
        // A failed request leaves an empty configuration: every switch of that kind reads off.
        row.pConfig = std::move(pConfig);
    }
    CVH_UT_MailAlertState& state = vhMailAlertState();
    // A negative value means the registry has not been asked yet; after that, 0 or 1 holds for the
    // whole program.
    if (state.iAlvendInstalled < 0)
        state.iAlvendInstalled = IsAlvendInstalled() ? 1 : 0;
    m_bAlertingInstalled = state.iAlvendInstalled == 1;
    return status;
}

STATUS CVH_UT_MailAlertTexts::SelectAlertConfig() {
    if (!m_pCMInterface)
        return VHERR_MISSING_ARGUMENT;
    // The row depends on both the finding kind and the action, so the group's entries must have
    // been read before.
    CVH_UT_AlertKindRow* pRow = CVH_UT_AlertKinds::RowForFinding(m_wFindingKind, m_dwAction);
    if (!pRow)
        return VHERR_MISSING_ARGUMENT;
    // Shares ownership with the table row, so the configuration outlives this call without a copy.
    m_AlertConfig = pRow->pConfig;
    m_wEventID = pRow->wEventID;
    return NOERROR;
}

// Needs no configuration source, unlike SelectAlertConfig, and leaves m_AlertConfig alone;
// SendAlertEvent uses it to fix the event id just before sending.
STATUS CVH_UT_MailAlertTexts::SelectEventId() {
    CVH_UT_AlertKindRow* pRow = CVH_UT_AlertKinds::RowForFinding(m_wFindingKind, m_dwAction);
    if (!pRow)
        return VHERR_MISSING_ARGUMENT;
    m_wEventID = pRow->wEventID;
    return NOERROR;
}

// A missing item means off. Other read errors are thrown as a WORD, because the return value has
// no room for them; PrepareNotifications catches them.
BOOL CVH_UT_MailAlertTexts::IsFlagSet(const CVH_UT_String& strName) {
    if (!m_pCMInterface || !m_AlertConfig)
        throw static_cast<WORD>(VHERR_MISSING_ARGUMENT);
    std::vector<CVH_UT_String> values;
    STATUS status = m_AlertConfig->GetItem(strName, &values);
    if (status == VHERR_ITEM_NOT_FOUND)
        return FALSE;
    if (status != NOERROR)
        throw static_cast<WORD>(status);
    // Only the first value counts, and only "1" is on: "01" or "yes" reads as off.
    return !values.empty() && values.front() == "1";
}

STATUS CVH_UT_MailAlertTexts::GetConfigText(const CVH_UT_String& strName, CVH_UT_String& strOut) {
    if (!m_pCMInterface)
        return VHERR_MISSING_ARGUMENT;
    // Emptied first, so a missing item gives an empty text with NOERROR and never the caller's
    // former content.
    strOut.Empty();
    // Without a selected configuration there is nothing to read: the same as a missing item.
    if (!m_AlertConfig)
        return NOERROR;
    std::vector<CVH_UT_String> values;
    STATUS status = m_AlertConfig->GetItem(strName, &values);
    if (status == VHERR_ITEM_NOT_FOUND)
        return NOERROR;
    if (status != NOERROR)
        return status;
    if (!values.empty())
        strOut = values.front();
    return NOERROR;
}

STATUS CVH_UT_MailAlertTexts::PrepareTexts(WORD wMemo) {
    if (!m_pCMInterface)
        return VHERR_MISSING_ARGUMENT;
    try {
        STATUS status = NOERROR;
        // A subject already present is kept: with several groups in one record, the memo has the
        // subject of the first group that prepared it. The message below is built anew for each
        // group.
        if (!m_pSubject[wMemo]) {
            std::unique_ptr<CVH_UT_String> pSubject(new (std::nothrow) CVH_UT_String);
            if (!pSubject)
                return VHERR_NO_MEMORY;
            status = GetConfigText(CVH_UT_String(MEMO_ITEMS[wMemo].pszSubject), *pSubject);
            if (status != NOERROR)
                return status;
            m_pSubject[wMemo] = std::move(pSubject);
        }
        std::unique_ptr<CVH_UT_String> pMessage(new (std::nothrow) CVH_UT_String);
        if (!pMessage)
            return VHERR_NO_MEMORY;
        CVH_UT_String strRaw;
        status = GetConfigText(CVH_UT_String(MEMO_ITEMS[wMemo].pszMessage), strRaw);
        if (status != NOERROR)
            return status;
        SubstituteVariables(&strRaw, *pMessage);
        m_pMessage[wMemo] = std::move(pMessage);
        // The message is already stored when this fails. PrepareNotifications then switches the
        // kind off, which keeps the text out of the memo.
        if (wMemo == VH_EA_ADMIN && !AddAdministrators())
            return VHERR_EA_NO_ADMINISTRATOR;
        if (wMemo == VH_EA_OTHER)
            AddOtherRecipients(); // nobody further is not a failure
        return NOERROR;
    } catch (WORD wStatus) {
        // Takes the read errors AddOtherRecipients throws as a WORD. A handler for WORD does not
        // catch a DWORD, but the DWORD throws for a missing source cannot happen after the check
        // on entry.
        return wStatus;
    }
}

STATUS CVH_UT_MailAlertTexts::PrepareSenderTexts() {
    return PrepareTexts(VH_EA_SENDER);
}
STATUS CVH_UT_MailAlertTexts::PrepareRecipientTexts() {
    return PrepareTexts(VH_EA_RECIPIENT);
}
STATUS CVH_UT_MailAlertTexts::PrepareAdminTexts() {
    return PrepareTexts(VH_EA_ADMIN);
}
STATUS CVH_UT_MailAlertTexts::PrepareOtherTexts() {
    return PrepareTexts(VH_EA_OTHER);
}

// Works on the configuration last selected. A kind whose texts or recipients cannot be prepared is
// reported and switched off, while the other kinds go on.
STATUS CVH_UT_MailAlertTexts::PrepareNotifications() {
    if (!m_pCMInterface)
        return VHERR_MISSING_ARGUMENT;
    try {
        for (WORD wMemo = 0; wMemo < VH_EA_MEMO_KINDS; ++wMemo)
            m_bNotify[wMemo] = IsFlagSet(CVH_UT_String(NOTIFY_FLAGS[wMemo]));
        BOOL bNamesSender = m_pSender && !m_pSender->IsEmpty();
        // A sender memo needs an on-access scan and a named sender; a recipient memo needs an
        // on-access scan. This overrides what the configuration says.
        if (!m_bOnAccess || !bNamesSender)
            m_bNotify[VH_EA_SENDER] = FALSE;
        if (!m_bOnAccess)
            m_bNotify[VH_EA_RECIPIENT] = FALSE;

        STATUS senderStatus = NOERROR;
        // Records that a kind other than the sender was tried, whether or not it succeeded.
        BOOL bLaterStepRan = FALSE;
        for (WORD wMemo = 0; wMemo < VH_EA_MEMO_KINDS; ++wMemo) {
            if (!m_bNotify[wMemo])
                continue;
            if (wMemo != VH_EA_SENDER)
                bLaterStepRan = TRUE;
            STATUS status = PrepareTexts(wMemo);
            if (status == NOERROR)
                continue;
            if (wMemo == VH_EA_SENDER)
                senderStatus = status;
            CVH_UT_String strLine = GetText(PREPARE_FAILED[wMemo]);
            ReportMessage(strLine);
            m_bNotify[wMemo] = FALSE;
        }
        // A sender failure is returned only when it was the only kind tried. With sender and
        // administrator on and the sender failing, the result is NOERROR; with the sender alone,
        // it is the sender's status, which makes SendReport stop.
        return bLaterStepRan ? NOERROR : senderStatus;
    } catch (WORD wStatus) {
        return wStatus;
    }
}

// Returns null exactly when the status is an error. pStatus may be null for a caller that needs
// only the configuration.
std::shared_ptr<CVH_UT_AlertConfig> CVH_UT_MailAlertTexts::GetServerSpecificConfig(STATUS* pStatus) {
    STATUS ignored = NOERROR;
    STATUS& status = pStatus ? *pStatus : ignored;
    status = NOERROR;
    if (!m_pCMInterface) {
        status = VHERR_MISSING_ARGUMENT;
        return nullptr;
    }
    CVH_UT_MailAlertState& state = vhMailAlertState();
    if (state.pServerSpecific) {
        // Later calls get the shared object as the first request left it, without asking the
        // source again.
        if (state.bServerSpecificRequested)
            return state.pServerSpecific;
        // Set first: a failed first request is not repeated.
        state.bServerSpecificRequested = TRUE;
        status = m_pCMInterface->GetServerSpecificConfig(state.pServerSpecific.get());
        return status == NOERROR ? state.pServerSpecific : nullptr;
    }
    // With no shared object in the program state, each call makes its own request and the caller
    // gets its own result.
    auto pFresh = std::make_shared<CVH_UT_AlertConfig>();
    status = m_pCMInterface->GetServerSpecificConfig(pFresh.get());
    return status == NOERROR ? pFresh : nullptr;
}

BOOL CVH_UT_MailAlertTexts::AddAdministrators() {
    CVH_UT_AlertMemo* pMemo = GetCurrentMemo();
    // Called again for each group with an administrator memo; names already on the memo are not
    // added a second time, and no source is needed then.
    if (pMemo && pMemo->HasAdministrators())
        return TRUE;
    if (!m_pCMInterface)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
    // Without a memo there is no list to put names on.
    if (!pMemo)
        return FALSE;
    std::vector<CVH_UT_String> admins;
    std::shared_ptr<CVH_UT_AlertConfig> pServer = GetServerSpecificConfig(nullptr);
    if (pServer && pServer->GetItem(CVH_UT_String("AdminToNotify"), &admins) == NOERROR) {
        for (const CVH_UT_String& strAdmin : admins)
            pMemo->AddRecipient(VH_MEMO_ADMINISTRATORS, strAdmin);
        return TRUE;
    }
    CVH_UT_String strAdmin;
    // Fallback when the configuration has no administrator item or cannot be read: the "Admin"
    // environment setting.
    if (CVH_UT_Session::GetEnvironmentString(CVH_UT_String("Admin"), &strAdmin)) {
        pMemo->AddRecipient(VH_MEMO_ADMINISTRATORS, strAdmin);
        return TRUE;
    }
    return FALSE;
}

// FALSE means there was nothing to add from, which PrepareTexts accepts. A read error other than a
// missing item is thrown instead.
BOOL CVH_UT_MailAlertTexts::AddOtherRecipients() {
    if (!m_pCMInterface)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
    CVH_UT_AlertMemo* pMemo = GetCurrentMemo();
    if (!m_AlertConfig || !pMemo)
        return FALSE;
    std::vector<CVH_UT_String> names;
    STATUS status = m_AlertConfig->GetItem(CVH_UT_String("NotifyOtherName"), &names);
    if (status == VHERR_ITEM_NOT_FOUND)
        return FALSE;
    if (status != NOERROR)
        throw static_cast<WORD>(status);
    for (const CVH_UT_String& strName : names)
        pMemo->AddRecipient(VH_MEMO_OTHERS, strName);
    return TRUE;
}

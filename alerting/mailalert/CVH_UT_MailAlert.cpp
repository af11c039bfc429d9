// The mail-alert object's life, its configuration client and alert sender, the program-wide state
// the host sets, and the update alert.
#include "CVH_UT_MailAlert.h"

#include <new>
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "CVH_UT_AlertConfigCM.h"
#include "base/diag/CVH_UT_Exception.h"
#include "CVH_UT_MailMessageMemo.h"
#include "base/diag/CVH_UT_Session.h"
#include "codes/VH_Codes.h"

namespace {

// Connects a mail-alert object to the configuration manager, creates its alert sender, sends the
// update alert and keeps one state shared by the whole program. ConnectConfigManager logs a client
// on, wraps it as a configuration source and passes it to AttachConfigSource, which loads the
// alert configurations and message texts; a source owned by the caller can be attached directly
// instead. SendUpdateAlert works on the caller's source and a memo of its own, and puts the former
// source and memo back when it is done.
constexpr WORD PROGID_OTHER_CLIENT = 7;

struct MailAlertProgramState {
    CVH_UT_MailMessageMemo currentMemo;
    const ConfigSlotFileHeader* pSlotHeader = nullptr;
    // Set when a connected object finds the manager no longer ready; only ResetMailAlertState
    // clears it.
    DWORD bConfigManagerGone = FALSE;
    double dFindings = 0;
    DWORD dwFindings = 0;
};

MailAlertProgramState& ProgramState() {
    // Built on first use, so no caller depends on the order in which static objects are
    // constructed.
    static MailAlertProgramState state;
    return state;
}

} // namespace

CVH_UT_MailAlert::CVH_UT_MailAlert(CVH_UT_AUCommunication* lpAUComms, CVH_UT_SharedMemoryFile* lpCMSharedFile)
    : CVH_UT_MailMessage(lpAUComms, lpCMSharedFile), m_lpAUComms(lpAUComms),
      m_lpCMSharedFile(lpCMSharedFile) {}

CVH_UT_MailAlert::CVH_UT_MailAlert(CVH_CM_SlotFile* lpSMF, CVH_UT_AUCommunication* lpAUComms)
    : CVH_UT_MailMessage(lpAUComms, lpSMF), m_lpSlotFile(lpSMF), m_lpAUComms(lpAUComms),
      m_lpCMSharedFile(lpSMF) {
    if (!lpSMF)
        throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
}

// The alert-kind table's configurations stay: another mail-alert object of the program may still
// hold and use them.  The client is dropped before the source that wraps it.
CVH_UT_MailAlert::~CVH_UT_MailAlert() {
    m_pCMInterface = nullptr;
    m_pCMSource.reset();
    m_pCMClient.reset();
    // The object is itself a mail message and may be the registered memo; another object's
    // registration is left alone.
    if (GetCurrentMailMemo() == this)
        SetCurrentMailMemo(nullptr);
}

void CVH_UT_MailAlert::SetCurrentMailMemo(CVH_UT_MailMessage* pMemo) {
    MailAlertProgramState& state = ProgramState();
    state.currentMemo.Use(pMemo);
    // The notification code gets the address of the wrapper in the static state, which stays
    // valid, or null when there is no memo, so that a null test there is enough.
    SetCurrentMemo(pMemo ? &state.currentMemo : nullptr);
}
CVH_UT_MailMessage* CVH_UT_MailAlert::GetCurrentMailMemo() {
    return ProgramState().currentMemo.Get();
}
void CVH_UT_MailAlert::SetSlotFileHeader(const ConfigSlotFileHeader* pHeader) {
    ProgramState().pSlotHeader = pHeader;
}
BOOL CVH_UT_MailAlert::IsConfigManagerGone() {
    return ProgramState().bConfigManagerGone;
}
double CVH_UT_MailAlert::GetFindingsReported() {
    return ProgramState().dFindings;
}
DWORD CVH_UT_MailAlert::GetFindingCount() {
    return ProgramState().dwFindings;
}
void CVH_UT_MailAlert::ResetMailAlertState() {
    MailAlertProgramState& state = ProgramState();
    state.currentMemo.Use(nullptr);
    state.pSlotHeader = nullptr;
    state.bConfigManagerGone = FALSE;
    state.dFindings = 0;
    state.dwFindings = 0;
    ResetProgramState();
}

// Called once for each group SendReport reads, whether or not the group is complete.
void CVH_UT_MailAlert::CountFinding() {
    MailAlertProgramState& state = ProgramState();
    state.dFindings += 1;
    ++state.dwFindings;
}

// The host's header when it gave one, else that of the object's own slot file.
BOOL CVH_UT_MailAlert::IsConfigManagerReady() const {
    const ConfigSlotFileHeader* pHeader = ProgramState().pSlotHeader;
    if (!pHeader && m_lpSlotFile && m_lpSlotFile->GetView())
        pHeader = &m_lpSlotFile->GetView()->header;
    // With neither header present the manager counts as not ready.
    return pHeader && pHeader->bReady;
}

STATUS CVH_UT_MailAlert::ConnectConfigManager() {
    // An earlier connection is never logged on again: a repeated call only checks that the manager
    // is still ready.
    if (m_pCMInterface) {
        if (IsConfigManagerReady())
            return NOERROR;
        ProgramState().bConfigManagerGone = TRUE;
        return VHERR_CM_NOT_RUNNING;
    }
    // An object made for update alerts has no slot file and so cannot log on; it needs
    // AttachConfigSource.
    if (!m_lpSlotFile)
        return VHERR_MISSING_ARGUMENT;
    std::unique_ptr<CVH_CM_Interface> pClient;
    try {
        pClient.reset(new (std::nothrow) CVH_CM_Interface(m_lpSlotFile));
    } catch (DWORD dwStatus) {
        return static_cast<STATUS>(dwStatus);
    }
    if (!pClient)
        return VHERR_NO_MEMORY;
    STATUS status = pClient->Logon(PROGID_OTHER_CLIENT);
    if (status != NOERROR)
        return status;
    std::unique_ptr<CVH_UT_AlertConfigSource> pSource(new (std::nothrow) CVH_UT_AlertConfigCM(pClient.get()));
    if (!pSource)
        return VHERR_NO_MEMORY;
    // The members are filled only after the logon and both allocations succeeded, so a failed
    // attempt leaves the object unconnected and the next call starts afresh. Moving the pointer
    // does not move the client, so the address held by the source stays good.
    m_pCMClient = std::move(pClient);
    m_pCMSource = std::move(pSource);
    return AttachConfigSource(m_pCMSource.get());
}

STATUS CVH_UT_MailAlert::AttachConfigSource(CVH_UT_AlertConfigSource* pSource) {
    if (!pSource)
        return VHERR_MISSING_ARGUMENT;
    // Must be set before the loading, which refuses to run without a source. The pointer does not
    // own: the caller has to keep the source alive while it is attached.
    m_pCMInterface = pSource;
    // Their statuses are reported where they arise; the report goes on with what was loaded.
    LoadAlertConfigs();
    LoadMessageTexts();
    return NOERROR;
}

STATUS CVH_UT_MailAlert::CreateAlertSender(BOOL bUseSource, const CVH_UT_String& strSource) {
    // An existing sender is kept with the name it was created with, whatever source is passed this
    // time.
    if (m_pAlertSender)
        return NOERROR;
    CVH_UT_String strName = bUseSource    ? strSource
                            : m_bOnAccess ? CVH_UT_String("OnAccess Scanner")
                                          : CVH_UT_String("OnDemand Scanner");
    m_pAlertSender.reset(new (std::nothrow) CVH_UT_Alvend(strName.GetWide()));
    if (!m_pAlertSender)
        return VHERR_NO_MEMORY;
    STATUS status = m_pAlertSender->Initialise();
    // Without a configuration source the sender is usable, but carries no version variables.
    if (status != NOERROR || !m_pCMInterface)
        return status;
    std::shared_ptr<CVH_UT_AlertConfig> pServer = GetServerSpecificConfig(&status);
    if (!pServer)
        return status;
    std::vector<CVH_UT_String> values;
    if ((status = pServer->GetItem(CVH_UT_String("CurrentEngineVersion"), &values)) != NOERROR)
        return status;
    if (!values.empty() && !values.front().IsEmpty())
        m_pAlertSender->SetVariable(ALV_ENGINEVERSION, values.front());
    values.clear();
    if ((status = pServer->GetItem(CVH_UT_String("CurrentDATVersion"), &values)) != NOERROR)
        return status;
    if (!values.empty() && !values.front().IsEmpty()) {
        // "4.0." and the first, third and last two characters: "4321" gives "4.0.4221".
        const CVH_UT_String& strDat = values.front();
        UINT uLength = strDat.GetLength();
        CVH_UT_String strVersion("4.0.");
        strVersion += CVH_UT_String(strDat.GetAt(0));
        // One or two characters have no third one to take: "43" gives "4.0.4".
        if (uLength > 2)
            strVersion += CVH_UT_String(strDat.GetAt(2));
        strVersion += uLength > 2 ? strDat.Right(2) : CVH_UT_String();
        m_pAlertSender->SetVariable(ALV_DATVERSION, strVersion);
    }
    return m_pAlertSender->SetVariable(ALV_SOFTWAREVERSION, CVH_UT_String("5.3"));
}

STATUS CVH_UT_MailAlert::SendUpdateAlert(CVH_CM_Interface* pClient, CVH_UT_String& strSource,
                                         CVH_UT_String& strSubject, CVH_UT_String& strText, WORD wEventID) {
    if (!pClient)
        return VHERR_MISSING_ARGUMENT;
    // A local source is enough, since the other overload restores the former m_pCMInterface before
    // it returns.
    CVH_UT_AlertConfigCM source(pClient);
    return SendUpdateAlert(&source, strSource, strSubject, strText, wEventID);
}

STATUS CVH_UT_MailAlert::SendUpdateAlert(CVH_UT_AlertConfigSource* pSource, CVH_UT_String& strSource,
                                         CVH_UT_String& strSubject, CVH_UT_String& strText, WORD wEventID) {
    if (!pSource || strSource.IsEmpty() || strSubject.IsEmpty() || strText.IsEmpty())
        return VHERR_MISSING_ARGUMENT;
    CVH_UT_AlertConfigSource* pOwnSource = m_pCMInterface;
    CVH_UT_MailMessage* pOwnMemo = GetCurrentMailMemo();
    // CreateAlertSender and AddAdministrators both read through m_pCMInterface, so the caller's
    // source takes its place for this call.
    m_pCMInterface = pSource;
    m_strTaskName = strSource;
    if (m_strServerName.IsEmpty() && CVH_UT_Session::GetServerName(&m_strServerName) != NOERROR)
        m_strServerName.Empty();

    STATUS status = NOERROR;
    if (IsAlvendInstalled()) {
        status = CreateAlertSender(TRUE, strSource);
        if (status == NOERROR) {
            if (!m_strServerName.IsEmpty())
                m_pAlertSender->SetVariable(ALV_NOTESSERVERNAME, m_strServerName);
            DWORD dwResult = 0;
            // The outcome of the event is not looked at: the memo goes out either way.
            m_pAlertSender->SendEvent(wEventID, &dwResult);
        }
    }
    if (status == NOERROR) {
        std::unique_ptr<CVH_UT_MailMessage> pMemo;
        try {
            // A separate memo keeps this object's own subject, body and recipients out of the
            // update alert.
            pMemo.reset(new (std::nothrow) CVH_UT_MailMessage(m_lpAUComms, m_lpCMSharedFile));
            status = pMemo ? NOERROR : VHERR_NO_MEMO_MEMORY;
        } catch (const CVH_UT_Exception& e) {
            status = e.GetStatus();
        }
        if (pMemo) {
            // Has to come before AddAdministrators, which puts the names on the current memo and
            // not on one passed to it.
            SetCurrentMailMemo(pMemo.get());
            if (!AddAdministrators()) {
                status = VHERR_EA_NO_ADMINISTRATOR;
            } else {
                pMemo->m_dwReporterType = VH_REPORT_ADMIN;
                pMemo->SetSubject(strSubject);
                pMemo->AddBodyText(VH_BODY_ADMIN, strText);
                status = pMemo->Send();
            }
        }
    }
    // The client stays the caller's; the memo was this call's.
    SetCurrentMailMemo(pOwnMemo);
    m_pCMInterface = pOwnSource;
    return status;
}

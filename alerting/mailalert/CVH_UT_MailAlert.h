// The mail alerts: a finding record of a scanner's log becomes the notification memos and one alert
// event; the result of an update becomes a memo to the administrators and an alert event.
#pragma once
#include <memory>
#include "CVH_UT_AlertConfig.h"
#include "base/store/CVH_UT_Item.h"
#include "CVH_UT_MailAlertTexts.h"
#include "mail/CVH_UT_MailMessage.h"
#include "base/text/CVH_UT_String.h"
#include "notesrt/global.h"

class CVH_CM_Interface;
class CVH_CM_SlotFile;
struct ConfigSlotFileHeader;

// Record flags the caller sets.
inline constexpr WORD VH_EA_RECORD_NO_SENDER = 0x0001;
inline constexpr WORD VH_EA_RECORD_NO_RECIPIENT = 0x0002;

class CVH_UT_MailAlert : public CVH_UT_MailMessage, public CVH_UT_MailAlertTexts {
  public:
    // For update alerts: no slot file of its own.
    CVH_UT_MailAlert(CVH_UT_AUCommunication* lpAUComms, CVH_UT_SharedMemoryFile* lpCMSharedFile);
    // For reports: a null slot file throws VHERR_MISSING_ARGUMENT as a bare DWORD.
    CVH_UT_MailAlert(CVH_CM_SlotFile* lpSMF, CVH_UT_AUCommunication* lpAUComms);
    // Frees only what is this object's: the cached configurations are the program's.
    ~CVH_UT_MailAlert() override;

    // Reports the record whose fields the caller filled.
    STATUS SendReport();
    STATUS SendUpdateAlert(CVH_CM_Interface* pClient, CVH_UT_String& strSource, CVH_UT_String& strSubject,
                           CVH_UT_String& strText, WORD wEventID);
    // The same over any configuration client (tests, or a host with its own source).
    STATUS SendUpdateAlert(CVH_UT_AlertConfigSource* pSource, CVH_UT_String& strSource,
                           CVH_UT_String& strSubject, CVH_UT_String& strText, WORD wEventID);

    STATUS ConnectConfigManager();
    STATUS CreateAlertSender(BOOL bUseSource, const CVH_UT_String& strSource);
    STATUS AddReportHeader(WORD wMemo);
    // A configuration client the caller keeps, in place of the logon to the manager: the alert
    // configurations and texts are loaded as after a logon.
    STATUS AttachConfigSource(CVH_UT_AlertConfigSource* pSource);

    // --- Program-wide, set by the host ---
    static void SetCurrentMailMemo(CVH_UT_MailMessage* pMemo);
    static CVH_UT_MailMessage* GetCurrentMailMemo();
    static void SetSlotFileHeader(const ConfigSlotFileHeader* pHeader);
    static BOOL IsConfigManagerGone();
    static double GetFindingsReported();
    static DWORD GetFindingCount();
    // Clears these and the notification code's program-wide state (a new program run; tests).
    static void ResetMailAlertState();

    // --- The record, owned and filled by the caller; a missing value is a null pointer ---
    // m_bOnAccess, m_pSender, m_pDbPath, m_NoteID, m_RecordTime, m_wFindingKind and m_dwAction are
    // those of the notification code.
    WORD m_wRecordFlags = 0;
    const CVH_UT_String* m_pScanType = nullptr;
    const CVH_UT_String* m_pRecordSubject = nullptr;
    const CVH_UT_String* m_pRecordServer = nullptr;
    const CVH_UT_Item* m_pExceptionDetails = nullptr;
    const CVH_UT_String* m_pActionTaken = nullptr;

    // Content switches: the memo's body has received text.
    DWORD m_bContent[VH_EA_MEMO_KINDS] = {};

  private:
    struct Group;
    void ReadGroup(UINT* puEntry, UINT uCount, Group& group);
    BOOL IsComplete(const Group& group) const;
    void AddIncompleteTexts(CVH_UT_MailMessage& memo);
    void AppendVirusName(CVH_UT_MailMessage& memo);
    STATUS SendMemo(CVH_UT_MailMessage& memo, WORD wMemo);
    void ReportFailure(STATUS wDetail);
    BOOL IsConfigManagerReady() const;
    void DropReportTexts();
    static void CountFinding();

    CVH_CM_SlotFile* m_lpSlotFile = nullptr;
    CVH_UT_AUCommunication* m_lpAUComms = nullptr;
    CVH_UT_SharedMemoryFile* m_lpCMSharedFile = nullptr;
    std::unique_ptr<CVH_CM_Interface> m_pCMClient;
    std::unique_ptr<CVH_UT_AlertConfigSource> m_pCMSource;
    std::unique_ptr<CVH_UT_String> m_pRecipientsText;
    CVH_UT_String m_strActionText;
    CVH_UT_String m_strVirusName;
    CVH_UT_String m_strObjectName;
};

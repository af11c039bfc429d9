// The notification side of the mail alerts: which alert configuration a finding selects, whom its
// memos go to and in which words (%variables% substituted, the generic text for findings without a
// virus), the message texts of the reports, the report messages, and the finding's alert event.
// The mail-alert class adds the memo and the report around it.
#pragma once
#include <array>
#include <memory>
#include "notesrt/global.h"
#include "CVH_UT_AlertConfig.h"
#include "CVH_UT_AlertMemo.h"
#include "CVH_UT_Alvend.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/text/CVH_UT_String.h"

// Memo kinds, the index of the switches and texts.
inline constexpr WORD VH_EA_SENDER = 0;
inline constexpr WORD VH_EA_RECIPIENT = 1;
inline constexpr WORD VH_EA_ADMIN = 2;
inline constexpr WORD VH_EA_OTHER = 3;
inline constexpr WORD VH_EA_MEMO_KINDS = 4;

// The loaded texts: memo labels, exception-detail keywords, type texts and action texts.
inline constexpr STATUS VH_EA_LABELS[] = {0x3777, 0x3778, 0x3779, 0x377A, 0x377B,
                                          0x377C, 0x377D, 0x377E, 0x377F};
inline constexpr STATUS VH_EA_KEYWORDS[] = {0x337B, 0x3394, 0x3386, 0x338A, 0x3388};
inline constexpr STATUS VH_EA_TYPE_TEXTS[] = {0x3387, 0x337C, 0x337D, 0x3380, 0x3392, 0x3393,
                                              0x337F, 0x337E, 0x338D, 0x338E, 0x3383, 0x33B0};
inline constexpr STATUS VH_EA_ACTION_TEXTS[] = {0x3398, 0x3395, 0x3396, 0x3397, 0x3399, 0x339D};

class CVH_UT_MailAlertTexts {
  public:
    CVH_UT_MailAlertTexts();
    virtual ~CVH_UT_MailAlertTexts();
    CVH_UT_MailAlertTexts(const CVH_UT_MailAlertTexts&) = delete;
    CVH_UT_MailAlertTexts& operator=(const CVH_UT_MailAlertTexts&) = delete;

    // --- Configurations ---
    // Fills the cached configuration of every alert kind that has none; notes whether the alerting
    // product is installed.  The status of the last request made.
    STATUS LoadAlertConfigs();
    static BOOL IsAlvendInstalled();
    // m_AlertConfig and m_wEventID for the current finding; VHERR_MISSING_ARGUMENT without a client
    // or a matching row.
    STATUS SelectAlertConfig();
    // m_wEventID alone, from the current finding's kind and action; VHERR_MISSING_ARGUMENT without a
    // matching row (the event id is then left alone).
    STATUS SelectEventId();
    // TRUE when the item's first value is exactly "1"; failures are thrown as a bare WORD.
    BOOL IsFlagSet(const CVH_UT_String& strName);
    STATUS GetConfigText(const CVH_UT_String& strName, CVH_UT_String& strOut);

    // --- The memos ---
    STATUS PrepareSenderTexts();
    STATUS PrepareRecipientTexts();
    STATUS PrepareAdminTexts();
    STATUS PrepareOtherTexts();
    STATUS PrepareNotifications();
    BOOL AddAdministrators();
    BOOL AddOtherRecipients();

    // --- Variables ---
    // Consumes *pText.
    STATUS SubstituteVariables(CVH_UT_String* pText, CVH_UT_String& strOut);
    BOOL LookupVariable(const CVH_UT_String& strName, CVH_UT_String& strValue);
    BOOL BuildGenericText(CVH_UT_String& strOut);
    BOOL ApplyGenericAlertSwitch();

    // --- Texts and report messages ---
    // The object's own message texts (the e-mail alert part); VHERR_EA_NO_MESSAGE_TEXTS when
    // messages.drv cannot be used, so that no later step runs on missing texts.
    STATUS CreateMessageStrings();
    // VHERR_EA_NO_MESSAGE_TEXTS without the message texts.
    STATUS LoadMessageTexts();
    void FreeMessageTexts();
    // The text of a message number, empty without the message texts.
    CVH_UT_String GetText(STATUS wNumber);
    static void ReportMessage(CVH_UT_String& strText);

    // --- The alert event ---
    // Fills the event's variables from the finding and the record and sends the event id of the
    // finding's own kind and action; FALSE when nothing was sent.
    BOOL SendAlertEvent();

    // --- Program-wide state, set by the host ---
    static void SetReportMode(WORD wMode);
    static WORD GetReportMode();
    static void SetCurrentMemo(CVH_UT_AlertMemo* pMemo);
    static CVH_UT_AlertMemo* GetCurrentMemo();
    // A server-specific document to request once and keep; NULL: request a fresh one every time.
    static void SetServerSpecificCache(std::shared_ptr<CVH_UT_AlertConfig> pCache);
    // Forgets the remembered installed-product answer and the cached documents (a new program run).
    static void ResetProgramState();

    // This server's server-specific document as AddAdministrators and the alert sender take it: the
    // cached one when the host keeps one, else a fresh one.  NULL with the request's status when it
    // is not at hand.
    std::shared_ptr<CVH_UT_AlertConfig> GetServerSpecificConfig(STATUS* pStatus);

    // --- State ---
    CVH_UT_AlertConfigSource* m_pCMInterface = nullptr; // the client; not owned here
    std::shared_ptr<CVH_UT_AlertConfig> m_AlertConfig;
    WORD m_wEventID = 0;
    std::array<DWORD, VH_EA_MEMO_KINDS> m_bNotify{};
    std::array<std::unique_ptr<CVH_UT_String>, VH_EA_MEMO_KINDS> m_pSubject;
    std::array<std::unique_ptr<CVH_UT_String>, VH_EA_MEMO_KINDS> m_pMessage;
    DWORD m_bAlertingInstalled = FALSE;
    DWORD m_dwGenericAlert = FALSE;
    std::unique_ptr<CVH_UT_MsgString> m_pMessages;
    std::unique_ptr<CVH_UT_Alvend> m_pAlertSender;

    // The finding and the record (filled by the report; a missing value is a null pointer).
    CVH_UT_String m_strTypeText;
    CVH_UT_String m_strTaskName;
    CVH_UT_String m_strServerName;
    WORD m_wFindingKind = 0;
    DWORD m_dwAction = 0;
    DWORD m_bOnAccess = FALSE;
    const CVH_UT_String* m_pVirusName = nullptr;
    const CVH_UT_String* m_pObjectName = nullptr;
    const CVH_UT_String* m_pSender = nullptr;
    const CVH_UT_String* m_pDbPath = nullptr;
    NOTEID m_NoteID = 0;
    TIMEDATE m_RecordTime{};

    std::array<std::unique_ptr<CVH_UT_String>, std::size(VH_EA_LABELS)> m_pLabels;
    std::array<std::unique_ptr<CVH_UT_String>, std::size(VH_EA_KEYWORDS)> m_pKeywords;
    std::array<std::unique_ptr<CVH_UT_String>, std::size(VH_EA_TYPE_TEXTS)> m_pTypeTexts;
    std::array<std::unique_ptr<CVH_UT_String>, std::size(VH_EA_ACTION_TEXTS)> m_pActionTexts;

  private:
    STATUS PrepareTexts(WORD wMemo);
    CVH_UT_String VirusValue();
};

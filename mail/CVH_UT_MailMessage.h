// One notification memo: recipients, a subject, a body and an optional document link, deposited
// straight into a router mailbox of the mail server, stamped so that the hook knows it as ours.
#pragma once
#include <memory>
#include "notesrt/nsfdata.h"
#include "CVH_UT_MailBox.h"
#include "base/text/CVH_UT_String.h"
#include "base/text/CVH_UT_TextList.h"
#include "base/diag/CVH_UT_SettingsTable.h"

class CVH_UT_AUCommunication;
class CVH_UT_SharedMemoryFile;

#define VH_INI_MAILSERVER "MailServer"
#define VH_INI_ALERT_ORIGINATOR TxSettingName(TxSetting::VHX_REPORTER_ALERT_ORIGINATOR)
#define VH_DOCLINK_COMMENT "Document Link to Vorholt Log Entry"

// Recipient kinds of AddRecipient.
inline constexpr WORD VH_RECIPIENT_TO = 0;
inline constexpr WORD VH_RECIPIENT_CC = 1;
inline constexpr WORD VH_RECIPIENT_BCC = 2;
inline constexpr WORD VH_RECIPIENT_NOTES_ADMIN = 3;
inline constexpr WORD VH_RECIPIENT_OTHER = 4;
// Body kinds of AddBodyText, and reporter types by the body they use.
inline constexpr WORD VH_BODY_SENDER = 0;
inline constexpr WORD VH_BODY_RECIPIENT = 1;
inline constexpr WORD VH_BODY_ADMIN = 2;
inline constexpr WORD VH_BODY_OTHER = 3;
inline constexpr DWORD VH_REPORT_SENDER = 0;
inline constexpr DWORD VH_REPORT_RECIPIENT = 1;
inline constexpr DWORD VH_REPORT_ADMIN = 2;
inline constexpr DWORD VH_REPORT_OTHER = 3;

class CVH_UT_MailMessage {
  public:
    // Finds the mailbox and the originator; a failure there is thrown as CVH_UT_Exception.
    CVH_UT_MailMessage(CVH_UT_AUCommunication* lpAUComms, CVH_UT_SharedMemoryFile* lpCMSharedFile);
    virtual ~CVH_UT_MailMessage();
    CVH_UT_MailMessage(const CVH_UT_MailMessage&) = delete;
    CVH_UT_MailMessage& operator=(const CVH_UT_MailMessage&) = delete;

    // Kinds 0 to 2 also enter the name once into the recipients list (a name already there, in any
    // case, is not entered again); an unknown kind gives VHERR_MISSING_ARGUMENT.
    STATUS AddRecipient(WORD wKind, const CVH_UT_String& strName);
    STATUS AddBodyText(WORD wKind, const CVH_UT_String& strText);
    BOOL SetSubject(const CVH_UT_String& strSubject);
    void SetPriority(int nPriority);
    void SetReturnReceipt(BOOL bReceipt);
    // Frees the send-to, copy-to and blind-copy-to lists and the recipients list.
    void ClearLists();
    // Everything one memo was given, for the next one: every list, the bodies, the subject, the log
    // document and its link, and the defaults (normal priority, no return receipt, sender type).
    void Reset();
    // The send-to, copy-to and blind-copy-to names joined by ", ".
    STATUS GetRecipientText(CVH_UT_String* pstrText);
    // Whether the administrators list (kind 3) has names.
    BOOL HasNotesAdministrators() const { return m_NotesAdmins.GetCount() > 0; }
    STATUS Send();
    void Dump();

    // What the memo would be saved into ("server!!mail.box"); empty without MailServer.
    const CVH_UT_String& GetMailBoxPath() const { return m_strMailBoxPath; }
    const CVH_UT_String& GetOriginator() const { return m_strOriginator; }

    static void ReplaceParagraphMarks(CVH_UT_String* pstrText);

  protected:
    STATUS FindMailBox();
    STATUS AddHeaderItems();
    STATUS AddRecipientItems();
    STATUS AddBodyItem();

  private:
    STATUS SaveMessage();
    STATUS Trace(STATUS status, const char* pszWhere);
    const CVH_UT_TextList* BodyOfType() const;

    CVH_UT_TextList m_NotesAdmins;
    CVH_UT_TextList m_OtherRecipients;

  public:
    // Every send-to, copy-to and blind-copy-to name; its first entry names the recipient in texts.
    CVH_UT_TextList m_hRecipientList;
    // The open log document the memo reports; the mail-alert code appends to it.
    NOTEHANDLE m_hLogNote = NULLHANDLE;

  private:
    DBHANDLE m_hMailBox = NULLHANDLE;
    NOTEHANDLE m_hMessage = NULLHANDLE;
    WORD m_wMailBoxCount = 0;
    CVH_UT_String m_strMailBoxPath;
    TIMEDATE m_ComposedDate{};
    CVH_UT_TextList m_OtherBody;
    CVH_UT_TextList m_SenderBody;
    CVH_UT_TextList m_AdminBody;
    CVH_UT_TextList m_RecipientBody;
    CVH_UT_TextList m_SendTo;
    CVH_UT_TextList m_CopyTo;
    CVH_UT_TextList m_BlindCopyTo;
    CVH_UT_String m_strOriginator;
    std::unique_ptr<CVH_UT_String> m_pSubject;
    char m_szPriority[2] = "N";
    CVH_UT_String m_strReturnReceipt;

  public:
    // The log document that the administrators' memo links to (no link while m_hLogDb is 0).
    DBHANDLE m_hLogDb = NULLHANDLE;
    UNID m_LogEntryUNID{};

  private:
    std::unique_ptr<CVH_UT_MailBox> m_pMailBox;
    CVH_UT_AUCommunication* lpAUComms;

  public:
    DWORD m_dwReporterType = VH_REPORT_SENDER;

  private:
    CVH_UT_SharedMemoryFile* lpCMSharedFile;
};

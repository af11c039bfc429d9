// The report of one finding record: its exception details read group by group, the memos filled as
// the alert configurations say, the alert event, the virus names on the log document, the sending.
#include "CVH_UT_MailAlert.h"

#include <new>
#include "CVH_UT_MailMessageMemo.h"
#include "base/diag/CVH_UT_Session.h"
#include "notesrt/nsfitem.h"
#include "notesrt/ostime.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

namespace {

// Turns one finding record into notification memos, a single alert event and virus names on the
// log document. SendReport connects to the configuration manager, then lets ReadGroup take the
// exception details apart; the resulting kind and action select the configuration of each group.
// The texts prepared from it are added to the bodies of one shared memo, kept apart by memo kind.
// Only after the last group is that memo sent, once for each kind that received text. The current
// memo must be set and the record's fields filled before the call.
constexpr STATUS MSG_REPORT_PREFIX = 0x3781;
constexpr STATUS MSG_EVENT_FAILED = 0x376F;
constexpr STATUS MSG_SEND_FAILED = 0x3780;
constexpr STATUS MSG_NO_ALERT_SENDER = 0x3784;
constexpr STATUS MSG_NO_ALERT_CONFIG = 0x3785;
constexpr STATUS MSG_NO_LOG_VIRUS_NAME = 0x3786;
constexpr STATUS MSG_INCOMPLETE_1 = 0x3787;
constexpr STATUS MSG_INCOMPLETE_2 = 0x3788;
constexpr STATUS MSG_INCOMPLETE_3 = 0x3789;
constexpr STATUS MSG_NO_SENDER = 0x378A;
constexpr STATUS MSG_NO_RECIPIENT = 0x378B;

// Index of the loaded labels (VH_EA_LABELS).
enum Label { TITLE, SCAN_TYPE, TIME_SCANNED, SERVER, DATABASE, SENDER_ADMIN, RECIPIENTS, SENDER, SUBJECT };
// Index of the loaded keywords (VH_EA_KEYWORDS).
enum Keyword { KW_TYPE, KW_ACTION, KW_OBJECT, KW_FILE, KW_VIRUS };
// Finding kinds by the type texts, in the order of VH_EA_TYPE_TEXTS.
constexpr WORD TYPE_KINDS[] = {1, 2, 2, 3, 6, 6, 8, 7, 9, 9, 10, 3};
// Only the lengths are compared: when a type text is moved, its kind has to be moved by hand.
static_assert(std::size(TYPE_KINDS) == std::size(VH_EA_TYPE_TEXTS));
// Used when the type text matches none in the table; IsComplete asks nothing further of this kind.
constexpr WORD KIND_OTHER = 4;
// Action codes by the action texts, in the order of VH_EA_ACTION_TEXTS; 0 stands for "as the scan
// settings say", which the record's action-taken text decides.
constexpr DWORD ACTION_CODES[] = {2, 1, 4, 3, 0, 3};
static_assert(std::size(ACTION_CODES) == std::size(VH_EA_ACTION_TEXTS));
// An unknown action text still counts as a known action, under this code.
constexpr DWORD ACTION_OTHER = 3;

constexpr const char LOG_VIRUS_NAME[] = "LogVirusName";

// A text that was not loaded or is empty matches nothing, so an empty entry in the record cannot
// be taken for a keyword.
BOOL Equals(const std::unique_ptr<CVH_UT_String>& pText, const CVH_UT_String& strValue) {
    return pText && !pText->IsEmpty() && pText->Equals(strValue, TRUE);
}

CVH_UT_String Line(const CVH_UT_String& strLabel, const CVH_UT_String& strValue) {
    CVH_UT_String strLine(strLabel);
    strLine += strValue;
    strLine += "\n";
    return strLine;
}

} // namespace

// Tells which details the current group supplied. SendReport makes a new one for each group, so
// nothing found earlier counts for the next.
struct CVH_UT_MailAlert::Group {
    BOOL bActionKnown = FALSE;
    BOOL bObjectKnown = FALSE;
    BOOL bVirusKnown = FALSE;
};

// Writes the same line to the message log and the trace, and does not change the course of the
// report.
void CVH_UT_MailAlert::ReportFailure(STATUS wDetail) {
    CVH_UT_String strLine = GetText(MSG_REPORT_PREFIX) + u" " + GetText(wDetail);
    ReportMessage(strLine);
    vhTrace(VHXREPORTER, DBG_ERROR, "%s", strLine.GetNative());
}

// Reads the entries of one group from *puEntry on, and leaves *puEntry after the blank that ends it.
void CVH_UT_MailAlert::ReadGroup(UINT* puEntry, UINT uCount, Group& group) {
    // The position is the caller's and moves on across calls, so each call continues where the
    // last one ended. The last group needs no closing blank: running out of entries ends it too.
    for (; *puEntry < uCount; ++*puEntry) {
        CVH_UT_String strEntry = m_pExceptionDetails->GetText(*puEntry);
        if (strEntry.Equals(CVH_UT_String(" "), TRUE)) {
            ++*puEntry;
            return;
        }
        // The keyword ends at the first colon, but the value starts after the last tab.
        // "File:\tC:\\a.doc" thus gives "File" and "C:\\a.doc", with the colon in the path left
        // intact.
        int iColon = strEntry.Find(CVH_UT_String(":"));
        CVH_UT_String strKeyword = iColon < 0 ? strEntry : strEntry.Left(static_cast<UINT>(iColon));
        int iTab = strEntry.ReverseFind(CVH_UT_String("\t"));
        CVH_UT_String strValue = iTab < 0 ? strEntry : strEntry.Mid(static_cast<UINT>(iTab) + 1);
        // A tab at the very end means no value: in "File:\t" the tab is at 5 and the length is 6,
        // so 5 + 1 >= 6 and the value is emptied.
        if (iTab >= 0 && static_cast<UINT>(iTab) + 1 >= strEntry.GetLength())
            strValue.Empty();

        if (Equals(m_pKeywords[KW_TYPE], strKeyword)) {
            m_strTypeText = strValue;
            // Set before the search, so an unknown type does not leave the kind of the group
            // before it.
            m_wFindingKind = KIND_OTHER;
            for (size_t i = 0; i < std::size(TYPE_KINDS); ++i)
                if (Equals(m_pTypeTexts[i], strValue)) {
                    m_wFindingKind = TYPE_KINDS[i];
                    break;
                }
        } else if (Equals(m_pKeywords[KW_ACTION], strKeyword)) {
            m_strActionText = strValue;
            group.bActionKnown = TRUE;
            DWORD dwCode = ACTION_OTHER;
            for (size_t i = 0; i < std::size(ACTION_CODES); ++i)
                if (Equals(m_pActionTexts[i], strValue)) {
                    dwCode = ACTION_CODES[i];
                    break;
                }
            // Any code but 0 is final. Code 0 leaves the decision to the record's action-taken
            // text below.
            if (dwCode != 0) {
                m_dwAction = dwCode;
                continue;
            }
            const CVH_UT_String* pTaken = m_pActionTaken;
            auto taken = [pTaken](const char* psz) {
                return pTaken && pTaken->Equals(CVH_UT_String(psz), TRUE);
            };
            // "1" and "4" give action 5; "2", "6" and "8" give action 2. With any other text, or
            // none, the action counts as unknown, and the group is incomplete for the kinds that
            // require one.
            if (taken("1") || taken("4"))
                m_dwAction = 5;
            else if (taken("2") || taken("6") || taken("8"))
                m_dwAction = 2;
            else
                group.bActionKnown = FALSE;
        } else if (Equals(m_pKeywords[KW_OBJECT], strKeyword) || Equals(m_pKeywords[KW_FILE], strKeyword)) {
            m_strObjectName = strValue;
            // Points into this object's own string, which the next group overwrites; SendReport
            // clears the pointer after each group.
            m_pObjectName = &m_strObjectName;
            group.bObjectKnown = TRUE;
        } else if (Equals(m_pKeywords[KW_VIRUS], strKeyword)) {
            m_strVirusName = strValue;
            m_pVirusName = &m_strVirusName;
            group.bVirusKnown = TRUE;
        }
    }
}

// Decides whether SendReport selects a configuration for the group or falls back on the fixed
// texts. A kind 6 finding, for example, needs an action and an object but no virus name.
BOOL CVH_UT_MailAlert::IsComplete(const Group& group) const {
    switch (m_wFindingKind) {
    case 1:
    case 2:
        return group.bActionKnown && group.bObjectKnown && group.bVirusKnown;
    case 6:
        return group.bActionKnown && group.bObjectKnown;
    case 3:
    case 7:
    case 8:
    case 9:
    case 10:
        return group.bActionKnown;
    default:
        return TRUE;
    }
}

// What the memos say of a finding that cannot be reported in full.
void CVH_UT_MailAlert::AddIncompleteTexts(CVH_UT_MailMessage& memo) {
    CVH_UT_String strFirst = GetText(MSG_INCOMPLETE_1), strSecond = GetText(MSG_INCOMPLETE_2);
    CVH_UT_String strThird = GetText(MSG_INCOMPLETE_3);
    // These kinds get the first two texts straight into the body and the third as message; the
    // administrators' message below holds all three, each on its own line.
    for (WORD wMemo : {VH_EA_SENDER, VH_EA_RECIPIENT, VH_EA_OTHER}) {
        memo.AddBodyText(wMemo, CVH_UT_String(" "));
        memo.AddBodyText(wMemo, strFirst);
        memo.AddBodyText(wMemo, strSecond);
        m_pMessage[wMemo].reset(new (std::nothrow) CVH_UT_String(strThird));
    }
    CVH_UT_String strAdmin("\n");
    strAdmin += strFirst;
    strAdmin += "\n";
    strAdmin += strSecond;
    strAdmin += "\n";
    strAdmin += strThird;
    strAdmin += "\n";
    m_pMessage[VH_EA_ADMIN].reset(new (std::nothrow) CVH_UT_String(strAdmin));
}

// Takes the name from m_strVirusName, so it must run before the next group empties that string. A
// failure is reported and the report goes on.
void CVH_UT_MailAlert::AppendVirusName(CVH_UT_MailMessage& memo) {
    CVH_UT_String strName(m_strVirusName);
    const char* pszName = strName.GetLMBCS();
    // The last argument allows duplicates: a virus found in two groups is listed twice.
    STATUS status = pszName ? NSFItemAppendTextList(memo.m_hLogNote, LOG_VIRUS_NAME, pszName,
                                                    strName.GetLMBCSLength(), TRUE)
                            : VHERR_NO_MEMORY;
    if (status != NOERROR)
        ReportFailure(MSG_NO_LOG_VIRUS_NAME);
}

// Writes the title, the record's details and a closing blank line into one kind's body. SendReport
// calls it just before the first message of that kind.
STATUS CVH_UT_MailAlert::AddReportHeader(WORD wMemo) {
    CVH_UT_MailMessage* pMemo = GetCurrentMailMemo();
    if (!pMemo || wMemo >= VH_EA_MEMO_KINDS)
        return VHERR_MISSING_ARGUMENT;
    auto label = [this](Label which) { return m_pLabels[which] ? *m_pLabels[which] : CVH_UT_String(); };
    CVH_UT_String strTime;
    // One byte more than the 80 the conversion may fill, since it returns a length and no
    // terminator. With a length of 17 the zero goes to index 17, and never beyond index 80.
    char szTime[81] = {};
    WORD wLength = 0;
    BOOL bTime = ConvertTIMEDATEToText(nullptr, nullptr, &m_RecordTime, szTime, 80, &wLength) == NOERROR;
    if (bTime) {
        szTime[wLength < 80 ? wLength : 80] = '\0';
        strTime = szTime;
    }
    // The recipients' text is collected for on-access scans only; otherwise the line is left out.
    const CVH_UT_String* pRecipients = m_bOnAccess ? m_pRecipientsText.get() : nullptr;

    // Each line only when its value exists.
    STATUS status = NOERROR;
    // A null value skips its line, and after the first failure the remaining lines are skipped, so
    // the first error is the one returned.
    auto add = [&](Label which, const CVH_UT_String* pValue) {
        if (pValue && status == NOERROR)
            status = pMemo->AddBodyText(wMemo, Line(label(which), *pValue));
    };
    CVH_UT_String strTitle = GetText(VH_EA_LABELS[TITLE]);
    strTitle += "\n\n";
    status = pMemo->AddBodyText(wMemo, strTitle);
    const CVH_UT_String* pTime = bTime ? &strTime : nullptr;
    switch (wMemo) {
    case VH_EA_SENDER:
        add(DATABASE, m_pDbPath);
        add(SENDER, m_pSender);
        add(RECIPIENTS, pRecipients);
        add(SUBJECT, m_pRecordSubject);
        add(TIME_SCANNED, pTime);
        break;
    case VH_EA_RECIPIENT:
        add(SENDER, m_pSender);
        add(RECIPIENTS, pRecipients);
        add(SUBJECT, m_pRecordSubject);
        break;
    case VH_EA_ADMIN:
        add(SCAN_TYPE, m_pScanType);
        add(DATABASE, m_pDbPath);
        add(SERVER, m_pRecordServer);
        add(TIME_SCANNED, pTime);
        add(SENDER_ADMIN, m_pSender);
        add(RECIPIENTS, pRecipients);
        add(SUBJECT, m_pRecordSubject);
        break;
    default:
        add(SENDER, m_pSender);
        add(RECIPIENTS, pRecipients);
        add(SUBJECT, m_pRecordSubject);
        add(TIME_SCANNED, pTime);
        break;
    }
    if (status == NOERROR)
        status = pMemo->AddBodyText(wMemo, CVH_UT_String("\n"));
    return status;
}

STATUS CVH_UT_MailAlert::SendMemo(CVH_UT_MailMessage& memo, WORD wMemo) {
    // The same memo object is sent several times, so kind and subject are set anew before each
    // sending.
    memo.m_dwReporterType = wMemo;
    memo.SetSubject(CVH_UT_MailAlertTexts::m_pSubject[wMemo] ? *CVH_UT_MailAlertTexts::m_pSubject[wMemo]
                                                             : CVH_UT_String());
    STATUS status = memo.Send();
    if (status != NOERROR)
        ReportFailure(MSG_SEND_FAILED);
    return status;
}

// Run at the start and at the end of a report: PrepareTexts keeps a subject it finds, so one left
// over would appear in the next record's memos.
void CVH_UT_MailAlert::DropReportTexts() {
    for (WORD wMemo = 0; wMemo < VH_EA_MEMO_KINDS; ++wMemo) {
        CVH_UT_MailAlertTexts::m_pSubject[wMemo].reset();
        m_pMessage[wMemo].reset();
    }
    m_pRecipientsText.reset();
}

STATUS CVH_UT_MailAlert::SendReport() {
    for (WORD wMemo = 0; wMemo < VH_EA_MEMO_KINDS; ++wMemo) {
        m_bContent[wMemo] = FALSE;
        m_bNotify[wMemo] = FALSE;
    }
    DropReportTexts();
    BOOL bFirstHeader[VH_EA_MEMO_KINDS] = {TRUE, TRUE, TRUE, TRUE};
    BOOL bFirstEvent = TRUE;

    // The memo comes from the host through SetCurrentMailMemo; without one there is nowhere to put
    // the texts.
    CVH_UT_MailMessage* pMemo = GetCurrentMailMemo();
    if (!pMemo)
        return VHERR_MISSING_ARGUMENT;
    STATUS status = CreateMessageStrings();
    // The first connection also finds out whether Alvend is installed, so m_bAlertingInstalled can
    // be tested only after this.
    if (status == NOERROR)
        status = ConnectConfigManager();
    if (status != NOERROR)
        return status;

    if (m_bAlertingInstalled) {
        status = CreateAlertSender(FALSE, CVH_UT_String());
        if (status != NOERROR) {
            ReportFailure(MSG_NO_ALERT_SENDER);
            // Without a sender only the events are given up; the memos are still prepared and
            // sent.
            m_bAlertingInstalled = FALSE;
        }
    }
    if (m_strServerName.IsEmpty()) {
        if (CVH_UT_Session::GetServerName(&m_strServerName) != NOERROR)
            m_strServerName.Empty();
        status = NOERROR;
    }
    if (m_bOnAccess) {
        m_pRecipientsText.reset(new (std::nothrow) CVH_UT_String);
        if (!m_pRecipientsText)
            return VHERR_NO_MEMORY;
        // Read now, because ClearLists runs on this memo before the later memos are sent.
        pMemo->GetRecipientText(m_pRecipientsText.get());
    }

    UINT uCount = m_pExceptionDetails ? m_pExceptionDetails->GetNumEntries() : 0;
    UINT uEntry = 0;
    while (uEntry < uCount) {
        // Nothing of the previous group may show up in this group's texts or event when an entry
        // is missing.
        m_pVirusName = m_pObjectName = nullptr;
        m_strVirusName.Empty();
        m_strObjectName.Empty();
        m_strTypeText.Empty();
        m_strActionText.Empty();
        Group group;
        ReadGroup(&uEntry, uCount, group);
        CountFinding();

        BOOL bComplete = IsComplete(group);
        if (bComplete) {
            if (SelectAlertConfig() != NOERROR) {
                ReportFailure(MSG_NO_ALERT_CONFIG);
                pMemo->ClearLists();
                DropReportTexts();
                return VHERR_MISSING_ARGUMENT;
            }
            // An error ends the report before any memo is sent, as the sending starts only after
            // the loop.
            status = PrepareNotifications();
            if (status != NOERROR) {
                pMemo->ClearLists();
                DropReportTexts();
                return status;
            }
        } else {
            AddIncompleteTexts(*pMemo);
        }

        for (WORD wMemo = 0; wMemo < VH_EA_MEMO_KINDS; ++wMemo) {
            if (!m_bNotify[wMemo] || !m_pMessage[wMemo])
                continue;
            // One header for each memo kind, however many groups add text below it.
            if (bFirstHeader[wMemo]) {
                AddReportHeader(wMemo);
                bFirstHeader[wMemo] = FALSE;
            }
            *m_pMessage[wMemo] += "\n";
            pMemo->AddBodyText(wMemo, *m_pMessage[wMemo]);
            m_bContent[wMemo] = TRUE;
        }
        // One event for each record, taken from its first group; later groups add only to the
        // memos and the log document. It is sent here because the object and virus pointers it
        // reads are cleared just below.
        if (bFirstEvent) {
            bFirstEvent = FALSE;
            if (m_bAlertingInstalled && !SendAlertEvent()) {
                CVH_UT_String strLine = GetText(MSG_EVENT_FAILED);
                ReportMessage(strLine);
            }
        }
        m_pObjectName = nullptr;
        if (group.bVirusKnown)
            AppendVirusName(*pMemo);
        m_pVirusName = nullptr;
        // The messages belong to this group alone. The subjects stay until the report ends.
        for (auto& pMessage : m_pMessage)
            pMessage.reset();
        // The fixed texts stand for the rest of the record.
        if (!bComplete)
            break;
    }

    // Sent first, before ClearLists and before the record's sender is added as a recipient for the
    // sender memo.
    if (m_bContent[VH_EA_RECIPIENT])
        status = SendMemo(*pMemo, VH_EA_RECIPIENT);
    pMemo->ClearLists();
    if (m_bContent[VH_EA_SENDER] && m_pSender && !m_pSender->IsEmpty()) {
        pMemo->AddRecipient(VH_RECIPIENT_TO, *m_pSender);
        status = SendMemo(*pMemo, VH_EA_SENDER);
    }
    if (m_bContent[VH_EA_ADMIN]) {
        // These remarks on a missing sender or recipient are for the administrators only, and are
        // added just before sending so that they follow all the findings.
        if (m_wRecordFlags & VH_EA_RECORD_NO_SENDER)
            pMemo->AddBodyText(VH_BODY_ADMIN, GetText(MSG_NO_SENDER));
        if (m_wRecordFlags & VH_EA_RECORD_NO_RECIPIENT)
            pMemo->AddBodyText(VH_BODY_ADMIN, GetText(MSG_NO_RECIPIENT));
        status = SendMemo(*pMemo, VH_EA_ADMIN);
    }
    if (m_bContent[VH_EA_OTHER])
        status = SendMemo(*pMemo, VH_EA_OTHER);
    pMemo->ClearLists();
    DropReportTexts();
    return status;
}

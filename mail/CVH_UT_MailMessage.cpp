// Building a notification memo and depositing it into the mail server's router mailbox.
#include "CVH_UT_MailMessage.h"

#include <cstdio>
#include <new>
#include <string>
#include "notesrt/compound.h"
#include "notesrt/mail.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ostime.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/text/CVH_UT_NotesText.h"
#include "base/diag/CVH_UT_Session.h"
#include "base/diag/CVH_UT_Status.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "codes/VH_Codes.h"

namespace {

constexpr char kMemoForm[] = "Memo";
constexpr char kBodyItem[] = "Body";
constexpr char kStyleName[] = "Notes Style";
constexpr FONTID kBodyFont = 0x0A040004; // face 4, no attributes, colour 4, 10 points
constexpr char kLineDelimiter[] = "\r\n";

// The converted copy lives until the function returns, so the pointer handed to the mail call
// stays valid throughout it.
STATUS AddTextHeader(NOTEHANDLE hMessage, WORD wCode, const CVH_UT_String& strText) {
    CVH_UT_LMBCSText text(strText);
    return MailAddHeaderItem(hMessage, wCode, text.c_str(), text.length());
}

} // namespace

// Only a status returned by FindMailBox stops construction. Exceptions caught inside it, and a
// missing server setting, still give a usable object that may have no mailbox path; Send then
// refuses.
CVH_UT_MailMessage::CVH_UT_MailMessage(CVH_UT_AUCommunication* lpAUComms,
                                       CVH_UT_SharedMemoryFile* lpCMSharedFile)
    : m_strReturnReceipt("No"), lpAUComms(lpAUComms), lpCMSharedFile(lpCMSharedFile) {
    CVH_UT_TraceScope trace(CVH_UT_MAILMESSAGE, "CVH_UT_MailMessage::CVH_UT_MailMessage");
    m_pMailBox.reset(new (std::nothrow) CVH_UT_MailBox(lpAUComms, lpCMSharedFile));
    if (!m_pMailBox)
        throw CVH_UT_Exception(VHERR_QUEUE_ALLOC);
    if (STATUS status = FindMailBox(); status != NOERROR)
        throw CVH_UT_Exception(status);
    // Taken once for the object and not renewed by Reset, so it does not change between memos sent
    // through the same object. The posted date is taken anew in AddHeaderItems.
    OSCurrentTIMEDATE(&m_ComposedDate);
}

CVH_UT_MailMessage::~CVH_UT_MailMessage() {}

// Hands the status back unchanged, so a call can be wrapped in it within a return or an
// assignment. Success leaves no trace line.
STATUS CVH_UT_MailMessage::Trace(STATUS status, const char* pszWhere) {
    if (status != NOERROR) {
        vhTrace(CVH_UT_MAILMESSAGE, DBG_ERROR, "%s", pszWhere);
        vhTraceStatus(CVH_UT_MAILMESSAGE, status);
    }
    return status;
}

// Builds the path from the server setting and the mailbox count, then settles the sender's name.
// The handlers only trace and leave status as it was: when GetMailBoxCount throws, status is still
// NOERROR and the path is still empty, so the constructor succeeds and the problem shows up in
// Send as VHERR_NO_MAILBOX.
STATUS CVH_UT_MailMessage::FindMailBox() {
    STATUS status = NOERROR;
    try {
        CVH_UT_String strServer;
        if (!CVH_UT_Session::GetEnvironmentString(CVH_UT_String(VH_INI_MAILSERVER), &strServer) ||
            strServer.IsEmpty())
            return NOERROR; // Send says there is no mailbox
        m_wMailBoxCount = CVH_UT_MailBox::GetMailBoxCount(strServer);
        // With several mailboxes the first numbered one is used whatever the count: 0 or 1 gives
        // mail.box, 2 or 5 gives mail1.box.
        const char* pszFile = m_wMailBoxCount <= 1 ? "mail.box" : "mail1.box";
        CVH_UT_LMBCSText server(strServer);
        char szPath[MAXPATH + 1] = {};
        if ((status = OSPathNetConstruct(nullptr, server.c_str(), pszFile, szPath)) != NOERROR)
            return Trace(status, "FindMailBox: path");
        m_strMailBoxPath = vhStringFromLMBCS(szPath, DWORD(std::char_traits<char>::length(szPath)));
        CVH_UT_String strOriginator;
        if (CVH_UT_Session::GetEnvironmentString(CVH_UT_String(VH_INI_ALERT_ORIGINATOR), &strOriginator) &&
            !strOriginator.IsEmpty()) {
            // The setting is read into a buffer of 256 bytes.
            m_strOriginator = strOriginator.GetLength() > 255 ? strOriginator.Left(255) : strOriginator;
        } else {
            // Without the originator setting the session's user name becomes the sender. A failure
            // here is returned and makes the constructor throw, although the mailbox path is
            // already known.
            status = Trace(CVH_UT_Session::GetUsername(&m_strOriginator), "FindMailBox: user name");
        }
    } catch (WORD wStatus) {
        Trace(wStatus, "FindMailBox: mailbox count");
    } catch (DWORD dwStatus) {
        Trace(static_cast<STATUS>(dwStatus), "FindMailBox");
    } catch (const CVH_UT_Exception& e) {
        Trace(e.GetStatus(), "FindMailBox");
    } catch (...) {
        vhTrace(CVH_UT_MAILMESSAGE, DBG_ERROR, "%s", "FindMailBox: exception");
    }
    return status;
}

// Kinds 0 to 2 feed two lists: the combined one that becomes the recipients item, and the one for
// their own header. Administrators and other recipients are only set aside here; AddRecipientItems
// turns them into send-to names when the reporter type asks for them.
STATUS CVH_UT_MailMessage::AddRecipient(WORD wKind, const CVH_UT_String& strName) {
    CVH_UT_TraceScope trace(CVH_UT_MAILMESSAGE, "CVH_UT_MailMessage::AddRecipient");
    STATUS status = m_hRecipientList.Create();
    if (status != NOERROR)
        return Trace(status, "AddRecipient: recipients list");
    // The duplicate test covers the combined list only. A name added as send-to and again as
    // copy-to is entered there once, yet is still passed to both header lists.
    if (wKind != VH_RECIPIENT_NOTES_ADMIN && wKind != VH_RECIPIENT_OTHER &&
        !m_hRecipientList.Contains(strName))
        if ((status = m_hRecipientList.Add(strName)) != NOERROR)
            return Trace(status, "AddRecipient: recipients list");
    CVH_UT_TextList* pList = nullptr;
    switch (wKind) {
    case VH_RECIPIENT_TO:
        pList = &m_SendTo;
        break;
    case VH_RECIPIENT_CC:
        pList = &m_CopyTo;
        break;
    case VH_RECIPIENT_BCC:
        pList = &m_BlindCopyTo;
        break;
    case VH_RECIPIENT_NOTES_ADMIN:
        pList = &m_NotesAdmins;
        break;
    case VH_RECIPIENT_OTHER:
        pList = &m_OtherRecipients;
        break;
    default:
        return Trace(VHERR_MISSING_ARGUMENT, "AddRecipient: kind");
    }
    return Trace(pList->Add(strName), "AddRecipient");
}

// Each kind of reader has its own text, and m_dwReporterType picks one when the memo is sent. An
// unknown kind is ignored with NOERROR, unlike in AddRecipient, where it is an error.
STATUS CVH_UT_MailMessage::AddBodyText(WORD wKind, const CVH_UT_String& strText) {
    CVH_UT_TextList* pBody = nullptr;
    switch (wKind) {
    case VH_BODY_SENDER:
        pBody = &m_SenderBody;
        break;
    case VH_BODY_RECIPIENT:
        pBody = &m_RecipientBody;
        break;
    case VH_BODY_ADMIN:
        pBody = &m_AdminBody;
        break;
    case VH_BODY_OTHER:
        pBody = &m_OtherBody;
        break;
    default:
        return NOERROR;
    }
    return Trace(pBody->Add(strText), "AddBodyText");
}

// The new copy is complete before the old subject is replaced, so a failed allocation leaves the
// previous subject in place. That failure is thrown as a bare DWORD, not returned as FALSE.
BOOL CVH_UT_MailMessage::SetSubject(const CVH_UT_String& strSubject) {
    std::unique_ptr<CVH_UT_String> pSubject(new (std::nothrow) CVH_UT_String(strSubject));
    if (!pSubject)
        throw static_cast<DWORD>(VHERR_QUEUE_ALLOC);
    m_pSubject = std::move(pSubject);
    return TRUE;
}

// 0 is low and 2 is high; any other number, such as 1 or 7, means normal.
void CVH_UT_MailMessage::SetPriority(int nPriority) {
    m_szPriority[0] = nPriority == 0 ? 'L' : nPriority == 2 ? 'H' : 'N';
}

void CVH_UT_MailMessage::SetReturnReceipt(BOOL bReceipt) {
    m_strReturnReceipt = bReceipt ? "Yes" : "No";
}

// The administrator and other lists must survive this call, because AddRecipientItems clears the
// address lists here and then refills them from one of those two.
void CVH_UT_MailMessage::ClearLists() {
    m_SendTo.Free();
    m_CopyTo.Free();
    m_BlindCopyTo.Free();
    m_hRecipientList.Free();
}

// The log handles are only forgotten, not closed, so whoever opened them must still close them.
// The mailbox path, the originator and the composed date stay, which lets one object send several
// memos without looking up the mailbox again.
void CVH_UT_MailMessage::Reset() {
    ClearLists();
    m_NotesAdmins.Free();
    m_OtherRecipients.Free();
    m_SenderBody.Free();
    m_RecipientBody.Free();
    m_AdminBody.Free();
    m_OtherBody.Free();
    m_pSubject.reset();
    SetPriority(1);
    SetReturnReceipt(FALSE);
    m_hLogNote = NULLHANDLE;
    m_hLogDb = NULLHANDLE;
    m_LogEntryUNID = UNID{};
    m_dwReporterType = VH_REPORT_SENDER;
}

STATUS CVH_UT_MailMessage::GetRecipientText(CVH_UT_String* pstrText) {
    if (pstrText == nullptr)
        return VHERR_MISSING_ARGUMENT;
    pstrText->Empty();
    for (const CVH_UT_TextList* pList : {&m_SendTo, &m_CopyTo, &m_BlindCopyTo}) {
        for (WORD i = 0; i < pList->GetCount(); ++i) {
            CVH_UT_String strName;
            if (STATUS status = pList->GetEntry(i, &strName); status != NOERROR)
                return Trace(status, "GetRecipientText");
            *pstrText += strName;
            *pstrText += ", ";
        }
    }
    // Every name was followed by a separator, so the last two characters go: "A, B, " with 6
    // characters becomes "A, B" with 4. With no names the text stays empty.
    if (pstrText->GetLength() >= 2)
        *pstrText = pstrText->Left(pstrText->GetLength() - 2);
    return NOERROR;
}

void CVH_UT_MailMessage::ReplaceParagraphMarks(CVH_UT_String* pstrText) {
    std::u16string strText(pstrText->GetWide(), pstrText->GetLength());
    // The search resumes behind the two characters just written, not behind the three removed. In
    // "a<P>b" the mark is at 1, the text becomes a, CR, LF, b, and the search goes on at 3, the b;
    // a step of 3 could miss a mark that follows directly. Only the capital form is matched.
    for (size_t n = strText.find(u"<P>"); n != std::u16string::npos; n = strText.find(u"<P>", n + 2))
        strText.replace(n, 3, u"\r\n");
    *pstrText = reinterpret_cast<const WCHAR*>(strText.c_str());
}

// Needs the mailbox and message handles that Send opens. Each step runs only if the one before
// succeeded, so the first failure is the status returned and the remaining items are not added.
STATUS CVH_UT_MailMessage::AddHeaderItems() {
    if (m_hMailBox == NULLHANDLE || m_hMessage == NULLHANDLE)
        return VHERR_MISSING_ARGUMENT;
    STATUS status = AddTextHeader(m_hMessage, MAIL_FORM_ITEM_NUM, CVH_UT_String(kMemoForm));
    if (status == NOERROR)
        status = AddTextHeader(m_hMessage, MAIL_FROM_ITEM_NUM, m_strOriginator);
    // The length of 1 passes the priority letter without its terminating zero.
    if (status == NOERROR)
        status = MailAddHeaderItem(m_hMessage, MAIL_DELIVERYPRIORITY_ITEM_NUM, m_szPriority, 1);
    if (status == NOERROR)
        status = AddTextHeader(m_hMessage, MAIL_RETURNRECEIPT_ITEM_NUM, m_strReturnReceipt);
    if (status == NOERROR)
        status = MailAddHeaderItem(m_hMessage, MAIL_COMPOSEDDATE_ITEM_NUM, &m_ComposedDate, sizeof(TIMEDATE));
    if (status == NOERROR) {
        TIMEDATE Posted;
        OSCurrentTIMEDATE(&Posted);
        status = MailAddHeaderItem(m_hMessage, MAIL_POSTEDDATE_ITEM_NUM, &Posted, sizeof Posted);
    }
    // A missing or empty subject adds no subject item at all and is not an error.
    if (status == NOERROR && m_pSubject && !m_pSubject->IsEmpty())
        status = AddTextHeader(m_hMessage, MAIL_SUBJECT_ITEM_NUM, *m_pSubject);
    return Trace(status, "AddHeaderItems");
}

// For the administrator and other reporter types the address lists filled so far are thrown away
// and replaced by that type's names, all as send-to. For the sender and recipient types the lists
// go out as AddRecipient filled them.
STATUS CVH_UT_MailMessage::AddRecipientItems() {
    const CVH_UT_TextList* pNames = m_dwReporterType == VH_REPORT_ADMIN   ? &m_NotesAdmins
                                    : m_dwReporterType == VH_REPORT_OTHER ? &m_OtherRecipients
                                                                          : nullptr;
    if (pNames != nullptr) {
        ClearLists();
        for (WORD i = 0; i < pNames->GetCount(); ++i) {
            CVH_UT_String strName;
            STATUS status = pNames->GetEntry(i, &strName);
            // Going through AddRecipient puts the name into the recipients list as well as into
            // the send-to header; without the former the memo would fail the count test below.
            if (status == NOERROR)
                status = AddRecipient(VH_RECIPIENT_TO, strName);
            if (status != NOERROR)
                return Trace(status, "AddRecipientItems");
        }
    }
    if (m_hRecipientList.GetCount() == 0)
        return Trace(VHERR_MISSING_ARGUMENT, "AddRecipientItems: no recipients");
    const WORD wSize = m_hRecipientList.GetSize();
    STATUS status = MailAddRecipientsItem(m_hMessage, m_hRecipientList.GetHandle(), wSize);
    if (status != NOERROR)
        return Trace(status, "AddRecipientItems: recipients");
    // After success the message owns the memory behind the handle, so the list gives it up without
    // freeing it. On the failure path above the list still owns it.
    m_hRecipientList.Release();
    const struct {
        WORD wCode;
        CVH_UT_TextList* pList;
    } Headers[] = {{MAIL_SENDTO_ITEM_NUM, &m_SendTo},
                   {MAIL_COPYTO_ITEM_NUM, &m_CopyTo},
                   {MAIL_BLINDCOPYTO_ITEM_NUM, &m_BlindCopyTo}};
    for (const auto& Header : Headers) {
        // A list that never received memory has no handle to pass, so its header is left out.
        if (!Header.pList->IsAllocated())
            continue;
        status = MailAddHeaderItemByHandle(m_hMessage, Header.wCode, Header.pList->GetHandle(),
                                           Header.pList->GetSize(), 0);
        if (status != NOERROR)
            return Trace(status, "AddRecipientItems: address list");
        // Ownership moves one list at a time. If a later header fails, the lists before it already
        // belong to the message and the rest still belong to this object.
        Header.pList->Release();
    }
    return NOERROR;
}

const CVH_UT_TextList* CVH_UT_MailMessage::BodyOfType() const {
    switch (m_dwReporterType) {
    case VH_REPORT_SENDER:
        return &m_SenderBody;
    case VH_REPORT_RECIPIENT:
        return &m_RecipientBody;
    case VH_REPORT_ADMIN:
        return &m_AdminBody;
    case VH_REPORT_OTHER:
        return &m_OtherBody;
    default:
        return nullptr;
    }
}

// Writes the text chosen by BodyOfType as rich text. The count test adds up all four bodies, so it
// fails only when no text of any kind was given. A reporter type outside the four known ones adds
// no body and is no error.
STATUS CVH_UT_MailMessage::AddBodyItem() {
    if (m_SenderBody.GetCount() + m_RecipientBody.GetCount() + m_AdminBody.GetCount() +
            m_OtherBody.GetCount() ==
        0)
        return Trace(VHERR_MISSING_ARGUMENT, "AddBodyItem: no body");
    const CVH_UT_TextList* pBody = BodyOfType();
    if (pBody == nullptr)
        return NOERROR;
    // From a successful create on, the compound text context must be ended exactly once: discarded
    // after an error, or closed on success.
    DHANDLE hCompound = NULLHANDLE;
    STATUS status = CompoundTextCreate(m_hMessage, kBodyItem, &hCompound);
    if (status != NOERROR)
        return Trace(status, "AddBodyItem: create");
    COMPOUNDSTYLE Style;
    CompoundTextInitStyle(&Style);
    DWORD dwStyle = 0;
    status = CompoundTextDefineStyle(hCompound, kStyleName, &Style, &dwStyle);
    // The status is part of the condition, so a failed style definition skips the loop and reaches
    // the discard below.
    for (WORD i = 0; status == NOERROR && i < pBody->GetCount(); ++i) {
        CVH_UT_String strLine;
        status = pBody->GetEntry(i, &strLine);
        if (status != NOERROR)
            break;
        ReplaceParagraphMarks(&strLine);
        CVH_UT_LMBCSText line(strLine);
        // The delimiter is the same CR LF that ReplaceParagraphMarks puts in for each mark, so
        // every mark in an entry starts a new paragraph.
        status = CompoundTextAddTextExt(hCompound, dwStyle, kBodyFont, line.c_str(), line.length(),
                                        kLineDelimiter, COMP_PARA_LINE, nullptr);
    }
    if (status == NOERROR && m_dwReporterType == VH_REPORT_ADMIN && m_hLogDb != NULLHANDLE) {
        DBREPLICAINFO Replica{};
        // The link names its database by replica ID. If that cannot be read, status is left alone
        // and the memo goes out without the link; a failure to add the link itself does abandon
        // the memo.
        if (NSFDbReplicaInfoGet(m_hLogDb, &Replica) == NOERROR) {
            const UNID NoView{};
            status =
                CompoundTextAddDocLink(hCompound, Replica.ID, NoView, m_LogEntryUNID, VH_DOCLINK_COMMENT, 0);
        }
    }
    if (status != NOERROR) {
        CompoundTextDiscard(hCompound);
        return Trace(status, "AddBodyItem");
    }
    return Trace(CompoundTextClose(hCompound, nullptr, nullptr, nullptr, 0), "AddBodyItem: close");
}

// The order matters. All items are added first because the stamp covers the note's content, and
// the originator id is set before stamping because the stamp also covers the note's identity.
// Changing either after StampNote would leave a stamp that no longer matches the saved note.
STATUS CVH_UT_MailMessage::SaveMessage() {
    STATUS status = AddHeaderItems();
    if (status == NOERROR)
        status = AddRecipientItems();
    if (status == NOERROR)
        status = AddBodyItem();
    if (status != NOERROR)
        return status;
    ORIGINATORID Oid{};
    if ((status = NSFDbGenerateOID(m_hMailBox, &Oid)) != NOERROR)
        return Trace(status, "Send: originator id");
    NSFNoteSetInfo(m_hMessage, _NOTE_OID, &Oid);
    NSFNoteSetInfo(m_hMessage, _NOTE_DB, &m_hMailBox);
    // A note ID of 0 marks the note as not yet stored, so the update creates a new document in the
    // mailbox.
    const NOTEID NoId = 0;
    NSFNoteSetInfo(m_hMessage, _NOTE_ID, &NoId);
    if ((status = m_pMailBox->StampNote(m_hMessage, FALSE, FALSE)) != NOERROR)
        return Trace(status, "Send: stamp");
    // The marker is bound to the stamp the note carries now, so it must follow the call above. Its
    // failure is only traced and the memo is still saved, whereas a failed stamp stops the save.
    Trace(m_pMailBox->StampNote(m_hMessage, FALSE, TRUE), "Send: own-stamp marker");
    if ((status = NSFNoteUpdate(m_hMessage, UPDATE_NOCOMMIT)) != NOERROR) {
        Trace(status, "Send: update");
        // Any failure of the first update leads to one forced attempt, and only the result of that
        // second attempt counts.
        status = NSFNoteUpdate(m_hMessage, UPDATE_FORCE);
    }
    return Trace(status, "Send: update");
}

// Opens the mailbox, creates the message, lets SaveMessage fill, stamp and store it, and closes
// both again. Saving the note in the router's mailbox is what submits it; there is no separate
// send call. Recipients, body and reporter type must be set beforehand.
STATUS CVH_UT_MailMessage::Send() {
    CVH_UT_TraceScope trace(CVH_UT_MAILMESSAGE, "CVH_UT_MailMessage::Send");
    if (m_strMailBoxPath.IsEmpty())
        return Trace(VHERR_NO_MAILBOX, "Send: no mailbox");
    CVH_UT_LMBCSText path(m_strMailBoxPath);
    STATUS status = NSFDbOpen(path.c_str(), &m_hMailBox);
    if (status != NOERROR) {
        m_hMailBox = NULLHANDLE;
        return Trace(status, "Send: open mailbox");
    }
    if ((status = MailCreateMessage(m_hMailBox, &m_hMessage)) != NOERROR) {
        m_hMessage = NULLHANDLE;
        Trace(status, "Send: create message");
    } else {
        status = SaveMessage();
    }
    // The closing part runs after success and failure alike, the message before the database it
    // belongs to. An error from creating or saving is returned first, then one from closing the
    // message, then one from closing the mailbox.
    STATUS closeStatus = NOERROR;
    if (m_hMessage != NULLHANDLE)
        closeStatus = Trace(NSFNoteClose(m_hMessage), "Send: close message");
    STATUS dbStatus = Trace(NSFDbClose(m_hMailBox), "Send: close mailbox");
    // Cleared so that no later call works with closed handles; AddHeaderItems tests both for this
    // value.
    m_hMessage = NULLHANDLE;
    m_hMailBox = NULLHANDLE;
    if (status != NOERROR)
        return status;
    return closeStatus != NOERROR ? closeStatus : dbStatus;
}

void CVH_UT_MailMessage::Dump() {
    // Each format must take an int and then a string. nFirst sets the number of the first entry:
    // recipients count from 1, while body lines show their list index from 0.
    auto print = [this](const CVH_UT_TextList& List, const char* pszFormat, int nFirst) {
        CVH_UT_String strEntry;
        for (WORD i = 0; i < List.GetCount(); ++i) {
            Trace(List.GetEntry(i, &strEntry), "Dump");
            CVH_UT_String strCopy(strEntry);
            std::printf(pszFormat, i + nFirst, strCopy.GetNative());
        }
    };
    std::printf("=============== DUMP START ===================\n\n");
    print(m_NotesAdmins, "DUMP : Notes Admins (%d) = %s\n", 1);
    print(m_OtherRecipients, "DUMP : Other Recipient(%d) = %s\n", 1);
    print(m_SendTo, "DUMP : TO Recipient(%d) = %s\n", 1);
    print(m_CopyTo, "DUMP : CC Recipient(%d) = %s\n", 1);
    print(m_BlindCopyTo, "DUMP : BCC Recipient(%d) = %s\n", 1);
    if (m_pSubject) {
        CVH_UT_String strSubject(*m_pSubject);
        std::printf("DUMP : Mail Subject = %s\n", strSubject.GetNative());
    }
    if (m_szPriority[0] != 0)
        std::printf("DUMP : Mail Priority = %c\n", m_szPriority[0]);
    std::printf("DUMP : Mail Return Reciept = %s\n", m_strReturnReceipt.GetNative());
    std::printf("Mail Reporter Type = %d\n", static_cast<int>(m_dwReporterType));
    print(m_AdminBody, "DUMP : Admin Body Text = (%d) = %s\n", 0);
    print(m_RecipientBody, "DUMP : Recipient Body Text = (%d) = %s\n", 0);
    print(m_SenderBody, "DUMP : Sender Body Text = (%d) = %s\n", 0);
    print(m_OtherBody, "DUMP : Other Body Text = (%d) = %s\n", 0);
    std::printf("\n=============== DUMP END ===================\n");
    // Pushes the dump out at once, so it is not held in the buffer when output is redirected.
    std::fflush(stdout);
}

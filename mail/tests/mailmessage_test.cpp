// Notification memos: the mailbox of the mail server, the items of the deposited memo, its recipients
// without duplicates, its body and document link, and its stamp.
#include <functional>
#include <vector>
#include "base/diag/CVH_UT_Exception.h"
#include "mail/CVH_UT_MailMessage.h"
#include "tests/fixtures/mailbox_fixture.h"
#include "notesrt/compound.h"
#include "notesrt/nsfsearch.h"
#include "testsupport/nsf_handles.h"
#include "codes/VH_Codes.h"

namespace {

// Serves as the MailServer setting, as the key of the settings documents and as the sender
// expected when no originator is set.
constexpr const char* kServer = "CN=Srv1/O=Org1";

// Callback for NSFSearch that gathers note IDs. The parameter must point to a vector of NOTEID,
// and returning NOERROR lets the search go on to the next match.
STATUS CollectId(void* pParameter, SEARCH_MATCH* pMatch, ITEM_TABLE*) {
    static_cast<std::vector<NOTEID>*>(pParameter)->push_back(pMatch->ID.NoteID);
    return NOERROR;
}

// Copies a text list into strings in the order stored. An item with no entries gives an empty
// vector, so a missing item shows up as a difference in the comparison.
std::vector<std::string> ListEntries(NOTEHANDLE hNote, const char* pszItem) {
    std::vector<std::string> entries;
    for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, pszItem); ++i) {
        // Cleared for each entry, so that a failed read adds an empty string and not the text of
        // the entry before.
        char szText[256] = {};
        NSFItemGetTextListEntry(hNote, pszItem, i, szText, sizeof szText);
        entries.push_back(szText);
    }
    return entries;
}

using Names = std::vector<std::string>;

// Fixture with a directory and two mailboxes. Both mailboxes exist in each test, so a test can see
// which one a memo went to and that the other stayed empty.
class MailMessageTest : public MailBoxTest {
  protected:
    void SetUp() override {
        MailBoxTest::SetUp();
        SetIni("MailServer", kServer);
        m_hNames = CreateDb("names.nsf");
        // The mailbox count is looked up through this view, which lists the settings documents by
        // ServerName. Without it the lookup throws, as a later test shows.
        AddView(m_hNames, "Configurations", R"(SELECT Form = "Configuration")", {"ServerName"});
        m_hMailBox = CreateDb("mail.box");
        m_hMailBox1 = CreateDb("mail1.box");
    }

    // A new object for each memo, so recipients, texts and settings from an earlier one cannot
    // leak into the next.
    std::unique_ptr<CVH_UT_MailMessage> NewMemo() {
        return std::make_unique<CVH_UT_MailMessage>(&m_Comms, nullptr);
    }
    // A memo from the administrators' type with one recipient and a line of body.
    std::unique_ptr<CVH_UT_MailMessage> SimpleMemo() {
        // Recipient and body are both of the sender's kind, matching the reporter type a memo
        // starts with, so Send finds everything it needs without further settings.
        auto pMemo = NewMemo();
        EXPECT_EQ(pMemo->AddRecipient(VH_RECIPIENT_TO, CVH_UT_String("Ann Able")), NOERROR);
        EXPECT_EQ(pMemo->AddBodyText(VH_BODY_SENDER, CVH_UT_String("text")), NOERROR);
        return pMemo;
    }

    // Writes a settings document for one server and returns its ID so that the caller can delete
    // it. A negative count leaves the number item out altogether, which is not the same as a count
    // of 0.
    NOTEID AddSettings(const char* pszServer, double dCount) {
        NOTEHANDLE hNote = NewNote(m_hNames);
        NSFItemSetText(hNote, "Form", "Configuration", MAXWORD);
        NSFItemSetText(hNote, "ServerName", pszServer, MAXWORD);
        if (dCount >= 0)
            NSFItemSetNumber(hNote, "Mail_Number_Of_MailBoxes", &dCount);
        return Save(hNote);
    }

    // The memos in a mailbox, opened (closed at the end of the test).
    std::vector<NOTEHANDLE> Memos(DBHANDLE hDb) {
        std::vector<NOTEID> ids;
        EXPECT_EQ(
            NSFSearch(hDb, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectId, &ids, nullptr),
            NOERROR);
        std::vector<NOTEHANDLE> notes;
        for (NOTEID id : ids) {
            NOTEHANDLE hNote = NULLHANDLE;
            EXPECT_EQ(NSFNoteOpen(hDb, id, 0, &hNote), NOERROR);
            // m_Opened takes over closing the note, and the handle in the returned vector is only
            // borrowed. It must not be used once m_Opened has been cleared.
            m_Opened.emplace_back(hNote);
            notes.push_back(hNote);
        }
        return notes;
    }
    // Expects exactly one memo. The expectation does not stop the test, so an empty mailbox gives
    // a null handle in place of a read past the end of the vector.
    NOTEHANDLE OnlyMemo(DBHANDLE hDb) {
        std::vector<NOTEHANDLE> notes = Memos(hDb);
        EXPECT_EQ(notes.size(), 1u);
        return notes.empty() ? NULLHANDLE : notes[0];
    }
    // Returns the rich text of the body with a line break between paragraphs. Failures come back
    // as marked text in place of an error, so the comparison in the test shows what went wrong.
    static std::string BodyText(NOTEHANDLE hNote) {
        BLOCKID bidValue = NULLBLOCKID;
        DWORD dwLength = 0;
        WORD wType = 0;
        if (NSFItemInfo(hNote, "Body", 0, nullptr, &wType, &bidValue, &dwLength) != NOERROR ||
            wType != TYPE_COMPOSITE)
            return "<no rich text>";
        DHANDLE hText = NULLHANDLE;
        DWORD dwText = 0;
        if (ConvertItemToText(bidValue, dwLength, "\n", 0, &hText, &dwText, FALSE) != NOERROR)
            return "<unreadable>";
        // The text is copied by its length while the memory is locked. Unlocking and freeing come
        // after, since the pointer is good only until then.
        std::string strText(OSLock(char, hText), dwText);
        OSUnlock(hText);
        OSMemFree(hText);
        return strText;
    }
    // Counts the document links among the records of the body. A memo without a Body item counts
    // as having none.
    static int Links(NOTEHANDLE hNote, UNID* pNote = nullptr, DBID* pReplica = nullptr) {
        struct Context {
            int nLinks = 0;
            UNID* pNote;
            DBID* pReplica;
        } context{0, pNote, pReplica};
        BLOCKID bidValue = NULLBLOCKID;
        DWORD dwLength = 0;
        if (NSFItemInfo(hNote, "Body", 0, nullptr, nullptr, &bidValue, &dwLength) != NOERROR)
            return 0;
        // The callback must be a plain function pointer, so the lambda captures nothing and
        // reaches the counter through the context pointer.
        EnumCompositeBuffer(
            bidValue, dwLength,
            [](char*, WORD wType, DWORD, void* p) -> STATUS {
                if (wType == SIG_CD_LINK)
                    ++static_cast<Context*>(p)->nLinks;
                return NOERROR;
            },
            &context);
        return context.nLinks;
    }

    DBHANDLE m_hNames = NULLHANDLE, m_hMailBox = NULLHANDLE, m_hMailBox1 = NULLHANDLE;
    std::vector<testsupport::ScopedNote> m_Opened;
};

// Only a settings document for this very server with a count above one moves the memo to
// "mail1.box". No document, another server's document, no count and a count of 1 all lead to
// "mail.box".
TEST_F(MailMessageTest, TheMailboxFollowsTheServersConfigurationSettings) {
    const struct {
        const char* pszCase;
        const char* pszServer; // of the settings document; NULL: none
        double dCount;         // negative: no item
        const char* pszFile;
    } cases[] = {{"no document", nullptr, 0, "mail.box"},
                 {"another server's", "CN=Srv2/O=Org1", 3, "mail.box"},
                 {"no item", kServer, -1, "mail.box"},
                 {"one", kServer, 1, "mail.box"},
                 {"three", kServer, 3, "mail1.box"}};
    NOTEID Settings = 0;
    for (const auto& c : cases) {
        // Deletes the settings of the case before, so that each lookup finds at most one document.
        // The last one, with a count of 3, is left in place on purpose for the checks after the
        // loop.
        if (Settings != 0)
            NSFNoteDelete(m_hNames, Settings, 0);
        Settings = c.pszServer != nullptr ? AddSettings(c.pszServer, c.dCount) : 0;
        // Asks a new memo in each case, so the path is worked out from the present settings. It
        // has the form server, two exclamation marks, file name.
        CVH_UT_String strPath(NewMemo()->GetMailBoxPath());
        EXPECT_EQ(std::string(strPath.GetNative()), std::string(kServer) + "!!" + c.pszFile) << c.pszCase;
    }
    EXPECT_EQ(CVH_UT_MailBox::GetMailBoxCount(CVH_UT_String(kServer)), 3);
    auto pMemo = SimpleMemo();
    // Shows that Send uses the path just tested: the memo lands in the second mailbox and the
    // first stays empty.
    ASSERT_EQ(pMemo->Send(), NOERROR);
    EXPECT_EQ(Memos(m_hMailBox).size(), 0u);
    EXPECT_EQ(Memos(m_hMailBox1).size(), 1u);
}

TEST_F(MailMessageTest, WithoutAMailServerThereIsNothingToSendTo) {
    SetIni("MailServer", nullptr);
    auto pMemo = SimpleMemo();
    // The missing server shows first as an empty path, which Send then turns into VHERR_NO_MAILBOX
    // without depositing anything.
    EXPECT_TRUE(pMemo->GetMailBoxPath().IsEmpty());
    EXPECT_EQ(pMemo->Send(), VHERR_NO_MAILBOX);
    EXPECT_EQ(Memos(m_hMailBox).size(), 0u);
}

TEST_F(MailMessageTest, TheMemoCarriesItsHeadersAndIsStampedAsOurOwn) {
    SetIni("TALVEX_VHX_REPORTER_ALERT_ORIGINATOR", "Virus Alert/Org1");
    auto pMemo = NewMemo();
    ASSERT_EQ(pMemo->AddRecipient(VH_RECIPIENT_TO, CVH_UT_String("Ann Able")), NOERROR);
    ASSERT_EQ(pMemo->AddRecipient(VH_RECIPIENT_CC, CVH_UT_String("Bob Baker")), NOERROR);
    ASSERT_EQ(pMemo->AddRecipient(VH_RECIPIENT_BCC, CVH_UT_String("Cy Cole")), NOERROR);
    ASSERT_EQ(pMemo->AddBodyText(VH_BODY_SENDER, CVH_UT_String("first")), NOERROR);
    ASSERT_EQ(pMemo->AddBodyText(VH_BODY_SENDER, CVH_UT_String("a<P>b")), NOERROR);
    // This text must not appear in the memo. The reporter type stays at the sender's, and Send
    // takes only the body that belongs to that type.
    ASSERT_EQ(pMemo->AddBodyText(VH_BODY_ADMIN, CVH_UT_String("not for the sender")), NOERROR);
    pMemo->SetSubject(CVH_UT_String("Virus found"));
    // Priorities are numbers here and letters in the note: 2 is stored as "H", and 0 appears as
    // "L" in the dump test.
    pMemo->SetPriority(2);
    pMemo->SetReturnReceipt(TRUE);
    CVH_UT_String strRecipients;
    ASSERT_EQ(pMemo->GetRecipientText(&strRecipients), NOERROR);
    // One line of all recipients in the order to, copy, blind copy, separated by a comma and a
    // space.
    EXPECT_STREQ(strRecipients.GetNative(), "Ann Able, Bob Baker, Cy Cole");
    ASSERT_EQ(pMemo->Send(), NOERROR);

    NOTEHANDLE hMemo = OnlyMemo(m_hMailBox);
    EXPECT_EQ(Text(hMemo, "Form"), "Memo");
    EXPECT_EQ(Text(hMemo, "From"), "Virus Alert/Org1");
    EXPECT_EQ(Text(hMemo, "DeliveryPriority"), "H");
    EXPECT_EQ(Text(hMemo, "ReturnReceipt"), "Yes");
    EXPECT_EQ(Text(hMemo, "Subject"), "Virus found");
    TIMEDATE td;
    EXPECT_TRUE(NSFItemGetTime(hMemo, "ComposedDate", &td));
    EXPECT_TRUE(NSFItemGetTime(hMemo, "PostedDate", &td));
    // The extra parentheses keep the macro from splitting the list at its commas. Lists with a
    // single name do without them.
    EXPECT_EQ(ListEntries(hMemo, "Recipients"), (Names{"Ann Able", "Bob Baker", "Cy Cole"}));
    EXPECT_EQ(ListEntries(hMemo, "SendTo"), Names{"Ann Able"});
    EXPECT_EQ(ListEntries(hMemo, "CopyTo"), Names{"Bob Baker"});
    EXPECT_EQ(ListEntries(hMemo, "BlindCopyTo"), Names{"Cy Cole"});
    // Two added texts give three paragraphs, because the mark inside the second one splits it into
    // "a" and "b".
    EXPECT_EQ(BodyText(hMemo), "first\na\nb");
    EXPECT_EQ(Links(hMemo), 0);
    EXPECT_FALSE(Has(hMemo, "Importance"));
    CVH_UT_MailBox MailBox(&m_Comms, nullptr);
    BOOL bMarker = FALSE;
    // Checked through a separate mailbox object, as the scanner would see the memo. The stamp must
    // be current and its marker must count, so Send has to write both, and after the content they
    // cover.
    EXPECT_EQ(MailBox.CheckStamp(hMemo, &bMarker), 9);
    EXPECT_TRUE(bMarker);
}

// Covers the values used when nothing is set: the server as sender, normal priority and no
// receipt. An unset subject leaves no Subject item at all, not an empty one.
TEST_F(MailMessageTest, TheSenderIsTheServersIdWithoutAnOriginatorSetting) {
    auto pMemo = SimpleMemo();
    EXPECT_STREQ(CVH_UT_String(pMemo->GetOriginator()).GetNative(), kServer);
    ASSERT_EQ(pMemo->Send(), NOERROR);
    EXPECT_EQ(Text(OnlyMemo(m_hMailBox), "From"), kServer);
    EXPECT_EQ(Text(OnlyMemo(m_hMailBox), "DeliveryPriority"), "N");
    EXPECT_EQ(Text(OnlyMemo(m_hMailBox), "ReturnReceipt"), "No");
    EXPECT_FALSE(Has(OnlyMemo(m_hMailBox), "Subject"));
}

// Names are compared without regard to case and the first spelling is kept, so three forms of "Ann
// Able" give one entry. Only Recipients is cleaned in this way for administrators: SendTo keeps
// both spellings. The reporter type also picks the names, so "Zed" as a send-to name is left out
// of the memo for others.
TEST_F(MailMessageTest, ARecipientStandsInTheRecipientsItemOnce) {
    const struct {
        const char* pszCase;
        DWORD dwType;
        std::vector<std::pair<WORD, const char*>> adds;
        Names recipients;
        Names sendTo;
    } cases[] = {
        {"to and cc in another case",
         VH_REPORT_SENDER,
         {{VH_RECIPIENT_TO, "Ann Able"}, {VH_RECIPIENT_CC, "ANN ABLE"}, {VH_RECIPIENT_BCC, "ann able"}},
         {"Ann Able"},
         {"Ann Able"}},
        {"other recipients",
         VH_REPORT_OTHER,
         {{VH_RECIPIENT_OTHER, "Ann Able"}, {VH_RECIPIENT_OTHER, "Bob Baker"}, {VH_RECIPIENT_TO, "Zed"}},
         {"Ann Able", "Bob Baker"},
         {"Ann Able", "Bob Baker"}},
        {"administrators named twice",
         VH_REPORT_ADMIN,
         {{VH_RECIPIENT_NOTES_ADMIN, "Admin One"}, {VH_RECIPIENT_NOTES_ADMIN, "admin one"}},
         {"Admin One"},
         {"Admin One", "admin one"}},
    };
    for (const auto& c : cases) {
        auto pMemo = NewMemo();
        for (const auto& [wKind, pszName] : c.adds)
            ASSERT_EQ(pMemo->AddRecipient(wKind, CVH_UT_String(pszName)), NOERROR);
        // Gives the memo a text of every kind, so that Send finds a body whichever reporter type
        // the case sets.
        for (WORD wBody : {VH_BODY_SENDER, VH_BODY_ADMIN, VH_BODY_OTHER})
            pMemo->AddBodyText(wBody, CVH_UT_String("body"));
        pMemo->m_dwReporterType = c.dwType;
        ASSERT_EQ(pMemo->Send(), NOERROR) << c.pszCase;
        std::vector<NOTEHANDLE> memos = Memos(m_hMailBox);
        NOTEHANDLE hMemo = memos.back();
        EXPECT_EQ(ListEntries(hMemo, "Recipients"), c.recipients) << c.pszCase;
        EXPECT_EQ(ListEntries(hMemo, "SendTo"), c.sendTo) << c.pszCase;
        m_Opened.clear();
        NOTEID id = 0;
        NSFNoteGetInfo(hMemo, _NOTE_ID, &id);
        NSFNoteDelete(m_hMailBox, id, 0);
    }
}

TEST_F(MailMessageTest, TheAdministratorsMemoLinksToTheLogDocument) {
    DBHANDLE hLog = CreateDb("log.nsf");
    auto pMemo = NewMemo();
    ASSERT_EQ(pMemo->AddRecipient(VH_RECIPIENT_NOTES_ADMIN, CVH_UT_String("Admin One")), NOERROR);
    ASSERT_EQ(pMemo->AddBodyText(VH_BODY_ADMIN, CVH_UT_String("see the log")), NOERROR);
    pMemo->m_dwReporterType = VH_REPORT_ADMIN;
    ASSERT_EQ(pMemo->Send(), NOERROR);
    // Without a log database the administrators' memo is still sent, only without a link.
    EXPECT_EQ(Links(OnlyMemo(m_hMailBox)), 0);
    EXPECT_EQ(BodyText(OnlyMemo(m_hMailBox)), "see the log");
    // The database handle and the entry's ID together make the link. The same memo object is sent
    // again, so only these two fields differ between the deposits.
    pMemo->m_hLogDb = hLog;
    pMemo->m_LogEntryUNID.Note.Innards[0] = 42;
    ASSERT_EQ(pMemo->Send(), NOERROR); // the administrators and the body survive a send
    std::vector<NOTEHANDLE> memos = Memos(m_hMailBox);
    ASSERT_EQ(memos.size(), 2u);
    // The order in which the search returns the two memos is not relied on, so their links are
    // added up: none in the first sent, one in the second.
    EXPECT_EQ(Links(memos[0]) + Links(memos[1]), 1);
}

// A reset memo carries nothing of the one before: a second record's memo must not repeat the
// first one's people, text or link.
TEST_F(MailMessageTest, AResetMemoKeepsNothingOfTheLastOne) {
    // Fills lists, text, headers and log fields before the reset, so that anything it forgets
    // shows up in the second memo.
    DBHANDLE hLog = CreateDb("log.nsf");
    auto pMemo = NewMemo();
    ASSERT_EQ(pMemo->AddRecipient(VH_RECIPIENT_TO, CVH_UT_String("Ann Able")), NOERROR);
    ASSERT_EQ(pMemo->AddRecipient(VH_RECIPIENT_NOTES_ADMIN, CVH_UT_String("Admin One")), NOERROR);
    ASSERT_EQ(pMemo->AddBodyText(VH_BODY_ADMIN, CVH_UT_String("first record")), NOERROR);
    pMemo->SetSubject(CVH_UT_String("first"));
    pMemo->SetPriority(2);
    pMemo->SetReturnReceipt(TRUE);
    pMemo->m_hLogDb = hLog;
    // Just a value other than null, with no open note behind it; the test needs to see only that
    // Reset clears the field.
    pMemo->m_hLogNote = 77;
    pMemo->m_dwReporterType = VH_REPORT_ADMIN;
    pMemo->Reset();
    EXPECT_FALSE(pMemo->HasNotesAdministrators());
    // Reset gives up the recipient list itself and does not merely empty it. The next AddRecipient
    // has to create it again, which the second half of the test relies on.
    EXPECT_FALSE(pMemo->m_hRecipientList.IsAllocated());
    EXPECT_EQ(pMemo->m_hLogDb, DBHANDLE(NULLHANDLE));
    EXPECT_EQ(pMemo->m_hLogNote, NOTEHANDLE(NULLHANDLE));
    EXPECT_EQ(pMemo->m_dwReporterType, VH_REPORT_SENDER);

    // Only the recipient, body and type are set again. Subject, priority, receipt and link are
    // left alone, so whatever they show in the sent memo comes from the reset.
    ASSERT_EQ(pMemo->AddRecipient(VH_RECIPIENT_NOTES_ADMIN, CVH_UT_String("Bob Baker")), NOERROR);
    ASSERT_EQ(pMemo->AddBodyText(VH_BODY_ADMIN, CVH_UT_String("second record")), NOERROR);
    pMemo->m_dwReporterType = VH_REPORT_ADMIN;
    ASSERT_EQ(pMemo->Send(), NOERROR);
    NOTEHANDLE hMemo = OnlyMemo(m_hMailBox);
    EXPECT_EQ(ListEntries(hMemo, "SendTo"), Names{"Bob Baker"});
    EXPECT_EQ(BodyText(hMemo), "second record");
    EXPECT_FALSE(Has(hMemo, "Subject"));
    EXPECT_EQ(Text(hMemo, "DeliveryPriority"), "N");
    EXPECT_EQ(Text(hMemo, "ReturnReceipt"), "No");
    EXPECT_EQ(Links(hMemo), 0);
}

// Each case leaves out one thing that Send needs, and all are answered with the same status. The
// results of the fill calls are not looked at; only Send is judged here.
TEST_F(MailMessageTest, MissingPartsAreReportedAndNothingIsSaved) {
    const struct {
        const char* pszCase;
        std::function<void(CVH_UT_MailMessage&)> fill;
    } cases[] = {
        {"no recipient", [](CVH_UT_MailMessage& m) { m.AddBodyText(VH_BODY_SENDER, CVH_UT_String("x")); }},
        {"no body", [](CVH_UT_MailMessage& m) { m.AddRecipient(VH_RECIPIENT_TO, CVH_UT_String("Ann")); }},
        {"other type without other recipients",
         [](CVH_UT_MailMessage& m) {
             // A recipient is there, but of the wrong kind: the type for others looks only at the
             // other recipients, so the send-to name does not help.
             m.AddRecipient(VH_RECIPIENT_TO, CVH_UT_String("Ann"));
             m.AddBodyText(VH_BODY_OTHER, CVH_UT_String("x"));
             m.m_dwReporterType = VH_REPORT_OTHER;
         }},
    };
    for (const auto& c : cases) {
        auto pMemo = NewMemo();
        c.fill(*pMemo);
        EXPECT_EQ(pMemo->Send(), VHERR_MISSING_ARGUMENT) << c.pszCase;
    }
    auto pMemo = NewMemo();
    // A recipient kind outside the known ones is turned down with the same status as a missing
    // part.
    EXPECT_EQ(pMemo->AddRecipient(9, CVH_UT_String("Ann")), VHERR_MISSING_ARGUMENT);
    EXPECT_EQ(pMemo->m_hRecipientList.GetCount(), 1);
    // Counts the memos after all the failures, so a memo saved by any one of them would be seen
    // here.
    EXPECT_EQ(Memos(m_hMailBox).size(), 0u);
}

// Two settings documents stand in the directory together, so the lookup must pick by server name,
// and it does so without regard to case. A server with no document of its own gets a count of 1.
TEST_F(MailMessageTest, TheMailboxCountComesFromTheDirectoryOfTheServerOrTheLocalOne) {
    AddSettings(kServer, 3);
    AddSettings("CN=Far/O=Org1", 2);
    const struct {
        const char* pszServer;
        WORD wCount;
    } cases[] = {{kServer, 3}, {"cn=srv1/o=org1", 3}, {"CN=Far/O=Org1", 2}, {"CN=Near/O=Org1", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(CVH_UT_MailBox::GetMailBoxCount(CVH_UT_String(c.pszServer)), c.wCount) << c.pszServer;
}

TEST_F(MailMessageTest, ADirectoryWithoutTheConfigurationsViewLeavesTheMemoWithoutAMailbox) {
    std::vector<NOTEID> ids;
    // Searches for view notes rather than documents. The fixture made one view, and the check on
    // the count makes sure that the right note is deleted.
    NSFSearch(m_hNames, NULLHANDLE, nullptr, 0, NOTE_CLASS_VIEW, nullptr, CollectId, &ids, nullptr);
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_EQ(NSFNoteDelete(m_hNames, ids[0], 0), NOERROR);
    // The count lookup throws a WORD, but the memo does not pass this on: its path comes back
    // empty and Send returns VHERR_NO_MAILBOX. Code that calls GetMailBoxCount directly has to
    // catch the exception itself.
    EXPECT_THROW(CVH_UT_MailBox::GetMailBoxCount(CVH_UT_String(kServer)), WORD);
    auto pMemo = SimpleMemo();
    EXPECT_TRUE(pMemo->GetMailBoxPath().IsEmpty());
    EXPECT_EQ(pMemo->Send(), VHERR_NO_MAILBOX);
}

TEST_F(MailMessageTest, DumpPrintsTheMemo) {
    auto pMemo = NewMemo();
    pMemo->AddRecipient(VH_RECIPIENT_NOTES_ADMIN, CVH_UT_String("Admin One"));
    pMemo->AddRecipient(VH_RECIPIENT_TO, CVH_UT_String("Ann"));
    pMemo->AddRecipient(VH_RECIPIENT_CC, CVH_UT_String("Bob"));
    pMemo->AddBodyText(VH_BODY_ADMIN, CVH_UT_String("line one"));
    pMemo->AddBodyText(VH_BODY_ADMIN, CVH_UT_String("line two"));
    pMemo->SetSubject(CVH_UT_String("Subject"));
    pMemo->SetPriority(0);
    pMemo->m_dwReporterType = VH_REPORT_ADMIN;
    // Capturing starts just before Dump, so that nothing printed while the memo was filled gets
    // into the comparison.
    testing::internal::CaptureStdout();
    pMemo->Dump();
    // The comparison is exact, down to spelling and blank lines. The number after a recipient
    // heading is its count, while the number after a body heading is the line's index from 0. Of
    // the bodies, the one for the administrators is printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "=============== DUMP START ===================\n\n"
                                                      "DUMP : Notes Admins (1) = Admin One\n"
                                                      "DUMP : TO Recipient(1) = Ann\n"
                                                      "DUMP : CC Recipient(1) = Bob\n"
                                                      "DUMP : Mail Subject = Subject\n"
                                                      "DUMP : Mail Priority = L\n"
                                                      "DUMP : Mail Return Reciept = No\n"
                                                      "Mail Reporter Type = 2\n"
                                                      "DUMP : Admin Body Text = (0) = line one\n"
                                                      "DUMP : Admin Body Text = (1) = line two\n"
                                                      "\n=============== DUMP END ===================\n");
}

// Only the upper-case mark is replaced, so "<p>" stays as text. Marks are not merged: two in a row
// give two line breaks and so an empty line.
TEST(MailMessageText, ParagraphMarksBecomeLineBreaks) {
    CVH_UT_String strText("a<P>b<P><P>c<p>");
    CVH_UT_MailMessage::ReplaceParagraphMarks(&strText);
    EXPECT_STREQ(strText.GetNative(), "a\r\nb\r\n\r\nc<p>");
}

} // namespace

// Administrators are kept in a list apart from the send lists. ClearLists empties the send lists
// and leaves the administrators, so one memo object can serve several reports; Reset is the call
// that drops them too.
TEST_F(MailMessageTest, TheAdministratorsListReportsWhetherItHasNames) {
    auto pMemo = NewMemo();
    EXPECT_FALSE(pMemo->HasNotesAdministrators());
    ASSERT_EQ(pMemo->AddRecipient(VH_RECIPIENT_TO, CVH_UT_String("Ann Able")), NOERROR);
    EXPECT_FALSE(pMemo->HasNotesAdministrators()) << "a send-to name is no administrator";
    ASSERT_EQ(pMemo->AddRecipient(VH_RECIPIENT_NOTES_ADMIN, CVH_UT_String("Ada Admin")), NOERROR);
    EXPECT_TRUE(pMemo->HasNotesAdministrators());
    pMemo->ClearLists();
    EXPECT_TRUE(pMemo->HasNotesAdministrators()) << "clearing the send lists keeps the administrators";
}

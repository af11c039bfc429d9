// An instance for the mail-alert reports (mailbox, log document, alert event library double, a fake
// configuration client with a configuration per key) and readers of the deposited memos.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "alerting/mailalert/CVH_UT_MailAlert.h"
#include "alvend_fixture.h"
#include "mailalert_fakes.h"
#include "notesrt/compound.h"
#include "notesrt/nif.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"

namespace mailalerttest {

// One deposited memo, read back.
struct Memo {
    std::string strSubject;
    std::vector<std::string> sendTo;
    // Holds the text RichText returns, so on a failed read it is "<no rich text>" or
    // "<unreadable>" instead of the body.
    std::string strBody;
};

// Copies the entries out by index up to the count the item reports, so an item that is absent
// gives an empty vector. An entry longer than the 1024-byte buffer cannot come back whole, so
// expected values must stay shorter than that.
inline std::vector<std::string> TextList(NOTEHANDLE hNote, const char* pszItem) {
    std::vector<std::string> entries;
    for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, pszItem); ++i) {
        char szText[1024] = {};
        NSFItemGetTextListEntry(hNote, pszItem, i, szText, sizeof szText);
        entries.push_back(szText);
    }
    return entries;
}

// Failures come back as marker texts, not as test failures: a check that searches the body then
// fails and prints the marker, which shows what went wrong.
inline std::string RichText(NOTEHANDLE hNote, const char* pszItem) {
    BLOCKID bidValue = NULLBLOCKID;
    DWORD dwLength = 0;
    WORD wType = 0;
    // The type is checked as well as the status because the conversion below works on composite
    // records; a plain text item of the same name ends here.
    if (NSFItemInfo(hNote, pszItem, 0, nullptr, &wType, &bidValue, &dwLength) != NOERROR ||
        wType != TYPE_COMPOSITE)
        return "<no rich text>";
    DHANDLE hText = NULLHANDLE;
    DWORD dwText = 0;
    // The conversion allocates the result and hands over its handle, so it has to be freed here
    // once the text is copied.
    if (ConvertItemToText(bidValue, dwLength, "\n", 0, &hText, &dwText, FALSE) != NOERROR)
        return "<unreadable>";
    // The string is built with the returned length, as the buffer is not taken to end in a zero.
    // The copy must be made before the unlock and the free.
    std::string strText(OSLock(char, hText), dwText);
    OSUnlock(hText);
    OSMemFree(hText);
    return strText;
}

// Callback for NSFSearch, run once per match. It must return NOERROR, since another status ends
// the search early and later memos would be missing. The parameter has to be the vector of ids
// that ReadMemos passes.
inline STATUS CollectNoteId(void* pParameter, SEARCH_MATCH* pMatch, ITEM_TABLE*) {
    static_cast<std::vector<NOTEID>*>(pParameter)->push_back(pMatch->ID.NoteID);
    return NOERROR;
}

// The memos of a database, in the order they were saved.
inline std::vector<Memo> ReadMemos(const char* pszDb) {
    std::vector<Memo> memos;
    DBHANDLE hDb = NULLHANDLE;
    // A database that cannot be opened looks the same as one without memos, which matters to tests
    // that expect an empty result. SetUp creates mail.box under an assertion for that reason.
    if (NSFDbOpen(pszDb, &hDb) != NOERROR)
        return memos;
    std::vector<NOTEID> ids;
    NSFSearch(hDb, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectNoteId, &ids, nullptr);
    // A search promises no order. Note ids rise as notes are added to a fresh database, so sorting
    // them gives the saving order that tests rely on when they index memos by position.
    std::sort(ids.begin(), ids.end());
    for (NOTEID id : ids) {
        NOTEHANDLE hNote = NULLHANDLE;
        if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
            continue;
        Memo memo;
        char szSubject[1024] = {};
        NSFItemGetText(hNote, "Subject", szSubject, sizeof szSubject);
        memo.strSubject = szSubject;
        memo.sendTo = TextList(hNote, "SendTo");
        memo.strBody = RichText(hNote, "Body");
        memos.push_back(memo);
        NSFNoteClose(hNote);
    }
    NSFDbClose(hDb);
    return memos;
}

// Matches the whole subject and gives the first memo that has it. The pointer leads into the
// caller's vector, so the vector must outlive it and stay unchanged; null means no such memo.
inline const Memo* FindMemo(const std::vector<Memo>& memos, const std::string& strSubject) {
    for (const Memo& memo : memos)
        if (memo.strSubject == strSubject)
            return &memo;
    return nullptr;
}

// The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice in
// "aaa". An empty strWhat is found at each position and counts length plus one, so a missing
// message text cannot pass as one occurrence in a body with text.
inline size_t Occurrences(const std::string& strText, const std::string& strWhat) {
    size_t n = 0;
    for (size_t pos = strText.find(strWhat); pos != std::string::npos; pos = strText.find(strWhat, pos + 1))
        ++n;
    return n;
}

// Every alert configuration key of the program's table.
inline constexpr int kAlertKeys[] = {1, 2, 3, 5, 7, 8, 101, 102, 201, 202, 301, 302, 401, 501};

// Reporters and the static state of CVH_UT_MailAlert receive raw pointers to members of this
// fixture. A reporter must therefore be a local of the test body, which ends before TearDown and
// the members do.
class MailAlertReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The mail-alert state is static and would carry over from an earlier test in the same
        // process.
        CVH_UT_MailAlert::ResetMailAlertState();
        CVH_UT_MailAlertTexts::SetReportMode(1);
        m_Env.UseDouble();
        ASSERT_EQ(m_Comms.Create(), NOERROR);
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
        // A failed ASSERT inside CreateDirectory only leaves that function; this wrapper makes
        // SetUp stop too.
        ASSERT_NO_FATAL_FAILURE(CreateDirectory());
        ASSERT_EQ(NSFDbCreate("log.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen("log.nsf", &m_hLogDb), NOERROR);
        ASSERT_EQ(NSFNoteCreate(m_hLogDb, &m_hLogNote), NOERROR);
        m_Header.bReady = 1;
        // The header is handed over by address, so a test can still change bReady later and the
        // reporter sees it.
        CVH_UT_MailAlert::SetSlotFileHeader(&m_Header);
        m_Source.m_pServer = MakeConfig({{"AdminToNotify", {"Ada Admin"}},
                                         {"CurrentEngineVersion", {"6.0.1"}},
                                         {"CurrentDATVersion", {"4321"}}});
        // By default only the administrators are notified, so a finding gives one memo unless a
        // test calls ConfigureKey again.
        for (int key : kAlertKeys)
            ConfigureKey(key, {"0", "0", "1", "0"});
        m_pMemo = std::make_unique<CVH_UT_MailMessage>(&m_Comms, nullptr);
        m_pMemo->m_hLogNote = m_hLogNote;
        CVH_UT_MailAlert::SetCurrentMailMemo(m_pMemo.get());
    }
    void TearDown() override {
        // The static state goes first because it holds the raw pointer to the memo that the next
        // line frees.
        CVH_UT_MailAlert::ResetMailAlertState();
        m_pMemo.reset();
        // The handles are checked because TearDown also runs after a SetUp that stopped at a
        // failed assertion. The note is closed before its database.
        if (m_hLogNote)
            NSFNoteClose(m_hLogNote);
        if (m_hLogDb)
            NSFDbClose(m_hLogDb);
    }

    // A directory with the view the mailbox count is looked up in, and no settings: one mailbox.
    static void CreateDirectory() {
        ASSERT_EQ(NSFDbCreate("names.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        DBHANDLE hNames = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("names.nsf", &hNames), NOERROR);
        NOTEHANDLE hView = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(hNames, &hView), NOERROR);
        WORD wClass = NOTE_CLASS_VIEW;
        // Without this class the note would be an ordinary document and not a view.
        NSFNoteSetInfo(hView, _NOTE_CLASS, &wClass);
        NSFItemSetText(hView, VIEW_TITLE_ITEM, "Configurations", MAXWORD);
        NSFItemSetText(hView, VIEW_FORMULA_ITEM, R"(SELECT Form = "Configuration")", MAXWORD);
        NSFItemAppendTextList(hView, VIEW_SORT_COLUMNS_ITEM, "ServerName", MAXWORD, TRUE);
        // EXPECT and not ASSERT, so that the note and the database are still closed after a
        // failure.
        EXPECT_EQ(NSFNoteUpdate(hView, 0), NOERROR);
        NSFNoteClose(hView);
        NSFDbClose(hNames);
    }

    // The alert configuration of a key: the four notification flags (sender, recipient,
    // administrators, other), subjects "<memo> <key>" and messages "<memo> message <key>".
    void ConfigureKey(int key, const std::vector<std::string>& flags,
                      const std::string& strAdminMessage = "") {
        std::string k = std::to_string(key);
        // Replaces the whole configuration of the key. The flags vector must have four entries, as
        // they are read unchecked. An empty strAdminMessage selects the default text, so an empty
        // administrators' message cannot be configured this way.
        m_Source.m_Alerts[k] =
            MakeConfig({{"NotifySenderFlag", {flags[0]}},
                        {"NotifyRecipientFlag", {flags[1]}},
                        {"NotifyAdminFlag", {flags[2]}},
                        {"NotifyOtherFlag", {flags[3]}},
                        {"SenderSubject", {"sender " + k}},
                        {"SenderMessage", {"sender message " + k}},
                        {"RecipientSubject", {"recipient " + k}},
                        {"RecipientMessage", {"recipient message " + k}},
                        {"AdminSubject", {"admin " + k}},
                        {"AdminMessage", {strAdminMessage.empty() ? "admin message " + k : strAdminMessage}},
                        {"OtherSubject", {"other " + k}},
                        {"OtherMessage", {"other message " + k}},
                        {"NotifyOtherName", {"Otto Other", "Olga Other"}}});
    }

    // A reporter object on the fake client.
    std::unique_ptr<CVH_UT_MailAlert> NewReporter() {
        auto pAlert = std::make_unique<CVH_UT_MailAlert>(&m_SlotFile, &m_Comms);
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_EQ(pAlert->CreateMessageStrings(), NOERROR);
        EXPECT_EQ(pAlert->AttachConfigSource(&m_Source), NOERROR);
        return pAlert;
    }

    // The exception details of the record: entries "keyword:\tvalue", " " between findings.
    void SetDetails(CVH_UT_MailAlert& alert, const std::vector<std::string>& entries) {
        m_DetailTexts.clear();
        for (const std::string& entry : entries)
            m_DetailTexts.push_back(std::make_unique<CVH_UT_String>(entry.c_str()));
        std::vector<CVH_UT_String*> pointers;
        for (auto& p : m_DetailTexts)
            pointers.push_back(p.get());
        m_pDetails = std::make_unique<CVH_UT_Item>(m_hLogNote, CVH_UT_String("ExceptionDetails"),
                                                   pointers.data(), WORD(pointers.size()), 0);
        // No entries gives a null pointer, which stands for a record without the field. The
        // fixture owns one item at a time: a second call frees the item that an earlier reporter
        // still points to.
        alert.m_pExceptionDetails = entries.empty() ? nullptr : m_pDetails.get();
    }
    // The record of an on-access finding in a mail to Rita Recipient.
    void FillOnAccessRecord(CVH_UT_MailAlert& alert) {
        alert.m_bOnAccess = TRUE;
        alert.m_pSender = &m_strSender;
        alert.m_pRecordSubject = &m_strSubject;
        alert.m_pDbPath = &m_strDbPath;
        alert.m_pScanType = &m_strScanType;
        alert.m_pRecordServer = &m_strServer;
        alert.m_NoteID = 0x8F6;
        OSCurrentTIMEDATE(&alert.m_RecordTime);
        // The recipients live in the shared memo, not in the reporter. Tests that report again
        // later add the name again first.
        m_pMemo->AddRecipient(VH_RECIPIENT_TO, CVH_UT_String("Rita Recipient"));
    }
    // Text of a message of the object's own message texts.
    static std::string Text(CVH_UT_MailAlert& alert, STATUS wNumber) {
        return Native(alert.GetText(wNumber));
    }
    static std::vector<std::string> VirusGroup(const std::string& strType, const std::string& strAction,
                                               const std::string& strVirus = "EICAR",
                                               const std::string& strObject = "invoice.zip") {
        return {"Type:\t" + strType, "Object name:\t" + strObject, "Virus name:\t" + strVirus,
                "Action:\t" + strAction};
    }
    // Reads the open note in memory, so the names show up without the log document being saved.
    std::vector<std::string> LogVirusNames() { return TextList(m_hLogNote, "LogVirusName"); }

    // Declared first, so the instance exists before the other members are built and is removed
    // after they are gone.
    testsupport::TempInstance m_Instance{
        testsupport::IniLines{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}, {"MailServer", "CN=Srv1/O=Org1"}}};
    alvendtest::AlvendEnvironment m_Env;
    CVH_UT_AUCommunication m_Comms;
    CVH_CM_SlotFile m_SlotFile;
    ConfigSlotFileHeader m_Header{};
    FakeConfigSource m_Source;
    std::unique_ptr<CVH_UT_MailMessage> m_pMemo;
    DBHANDLE m_hLogDb = NULLHANDLE;
    NOTEHANDLE m_hLogNote = NULLHANDLE;
    std::vector<std::unique_ptr<CVH_UT_String>> m_DetailTexts;
    std::unique_ptr<CVH_UT_Item> m_pDetails;
    CVH_UT_String m_strSender{"CN=Jane Doe/OU=Sales/O=Org1"};
    CVH_UT_String m_strSubject{"Quarterly figures"};
    CVH_UT_String m_strDbPath{"mail/rita.nsf"};
    CVH_UT_String m_strScanType{"On-access"};
    CVH_UT_String m_strServer{"CN=Srv1/O=Org1"};
};

} // namespace mailalerttest

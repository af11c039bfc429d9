// A finding record reported on a running server: its memos are delivered by the router into the
// mail files of the administrator, the sender and the recipient, and one alert event is sent.
#include "testsupport/server_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "alerting/mailalert/CVH_UT_MailAlert.h"
#include "alerting/mailalert/tests/alvend_fixture.h"
#include "notesrt/compound.h"
#include "notesrt/notesrt.h"

namespace {

using testsupport::InstanceOptions;
using testsupport::ServerInstance;
using namespace std::chrono_literals;

// The directory lists both names for each person. The mail file is kept with a forward slash and
// no extension: ".nsf" is added to open it, and MakeDirectory turns the slash round for the person
// document.
struct Person {
    const char* pszFullName;
    const char* pszCommonName;
    const char* pszMailFile; // without ".nsf"
};
constexpr Person kAdmin{"CN=Ada Admin/O=Org1", "Ada Admin", "mail/aadmin"};
constexpr Person kSender{"CN=Sam Sender/O=Org1", "Sam Sender", "mail/ssender"};
constexpr Person kRecipient{"CN=Rita Recipient/O=Org1", "Rita Recipient", "mail/rrecip"};

// The configuration manager's answers: one alert configuration for every key that notifies the
// sender, the recipients and the administrators; the server-specific document names the
// administrator and the engine versions.
class ConfigSource : public CVH_UT_AlertConfigSource {
  public:
    // The key is ignored, so each lookup gets the same answers. The names between percent signs
    // are filled in when the memos are written; the test checks the administrator's text for the
    // result.
    STATUS GetAlertConfig(const CVH_UT_String&, CVH_UT_AlertConfig* pConfig) override {
        // Stores each value as a list of one entry.
        auto set = [pConfig](const char* pszName, const char* pszValue) {
            pConfig->SetItem(CVH_UT_String(pszName), {CVH_UT_String(pszValue)});
        };
        set("NotifySenderFlag", "1");
        set("NotifyRecipientFlag", "1");
        set("NotifyAdminFlag", "1");
        set("NotifyOtherFlag", "0");
        set("SenderSubject", "Your mail carried a virus");
        set("SenderMessage", "%VirusName% was found in %FileName% of the mail you sent.");
        set("RecipientSubject", "A mail to you carried a virus");
        set("RecipientMessage", "%VirusName% was found in %FileName%, sent by %Sender%.");
        set("AdminSubject", "Virus found");
        set("AdminMessage", "%VirusName% in %FileName%, from %Sender% to %Recipient%.");
        return NOERROR;
    }
    STATUS GetServerSpecificConfig(CVH_UT_AlertConfig* pConfig) override {
        // The administrator is given by common name, which MakeDirectory also lists in the person
        // document, so the name can be resolved there.
        pConfig->SetItem(CVH_UT_String("AdminToNotify"), {CVH_UT_String(kAdmin.pszCommonName)});
        pConfig->SetItem(CVH_UT_String("CurrentEngineVersion"), {CVH_UT_String("6.0.1")});
        pConfig->SetItem(CVH_UT_String("CurrentDATVersion"), {CVH_UT_String("4321")});
        return NOERROR;
    }
};

// Two sides work on one data directory: this process, whose runtime is initialised from the
// instance's ini file, and the server with its router. SetUp creates the databases before the
// server starts, the test sends memos from this process, and the helpers read the mail files once
// the console shows the delivery.
class MailAlertE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.iniLines = {"ServerTasks=Router", "MailServer=CN=Srv1/O=Org1",
                            std::string("TALVEX_COMMON_PATH=") + TALVEX_BIN_DIR};
        m_pInstance = std::make_unique<ServerInstance>(options);
        // The runtime takes an argument of the form "=path" as its ini file. The string stays a
        // named local because argv points into its buffer.
        std::string arg = "=" + m_pInstance->IniPath().string();
        char* argv[] = {const_cast<char*>("e2e_mailalert"), arg.data(), nullptr};
        ASSERT_EQ(NotesInitExtended(2, argv), NOERROR);
        m_pEnv = std::make_unique<alvendtest::AlvendEnvironment>();
        // The alert events go to a double, which records them; the test reads them back through
        // Sends.
        m_pEnv->UseDouble();
        m_pEnv->MarkAlvendInstalled();
        ASSERT_EQ(m_Comms.Create(), NOERROR);
        // An ASSERT inside the helper only returns from the helper, so the failure has to be
        // looked for here to stop SetUp.
        ASSERT_NO_FATAL_FAILURE(MakeDirectory());
        // The folder has to be there before the mail files are created in it.
        std::filesystem::create_directories(m_pInstance->DataDirectory() / "mail");
        for (const Person& person : {kAdmin, kSender, kRecipient})
            ASSERT_EQ(
                NSFDbCreate((std::string(person.pszMailFile) + ".nsf").c_str(), DBCLASS_NOTEFILE, FALSE),
                NOERROR);
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("talvexlog.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        // Comes after the directory, the mail files and mail.box have been created, so the router
        // finds all of them when it starts.
        m_pInstance->Start();
        // Keeps the test from running before the router is up. On failure the console log becomes
        // part of the message.
        ASSERT_TRUE(m_pInstance->WaitForLine("Router: started", 10s)) << m_pInstance->ConsoleLog();
    }
    void TearDown() override {
        // The server goes first, while the runtime of this process is still there. The other
        // objects are closed before NotesTerm; m_Comms is a plain member whose destructor would
        // run only after this method.
        m_pInstance.reset();
        m_Comms.Close();
        m_pEnv.reset();
        NotesTerm();
    }

    // names.nsf with the three people and the view of configuration settings documents (none).
    static void MakeDirectory() {
        ASSERT_EQ(NSFDbCreate("names.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        DBHANDLE hNames = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("names.nsf", &hNames), NOERROR);
        for (const Person& person : {kAdmin, kSender, kRecipient}) {
            NOTEHANDLE hPerson = NULLHANDLE;
            ASSERT_EQ(NSFNoteCreate(hNames, &hPerson), NOERROR);
            NSFItemSetText(hPerson, "Form", "Person", MAXWORD);
            // The list starts with the full name and gets the common name as its second entry, so
            // mail addressed either way finds the person. MAXWORD tells the calls to take the
            // length from the terminating zero.
            NSFItemCreateTextList(hPerson, "FullName", person.pszFullName, MAXWORD);
            NSFItemAppendTextList(hPerson, "FullName", person.pszCommonName, MAXWORD, FALSE);
            std::string strMailFile(person.pszMailFile);
            // Turns "mail/aadmin" into "mail\aadmin". The name must contain a slash: without one,
            // find returns npos and replace throws.
            strMailFile.replace(strMailFile.find('/'), 1, "\\");
            NSFItemSetText(hPerson, "MailFile", strMailFile.c_str(), MAXWORD);
            // EXPECT rather than ASSERT, so that the note is closed even if the save failed.
            EXPECT_EQ(NSFNoteUpdate(hPerson, 0), NOERROR);
            NSFNoteClose(hPerson);
        }
        NOTEHANDLE hView = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(hNames, &hView), NOERROR);
        // A new note is a document unless told otherwise, so the class has to be set before the
        // save for the note to count as a view.
        WORD wClass = NOTE_CLASS_VIEW;
        NSFNoteSetInfo(hView, _NOTE_CLASS, &wClass);
        NSFItemSetText(hView, VIEW_TITLE_ITEM, "Configurations", MAXWORD);
        NSFItemSetText(hView, VIEW_FORMULA_ITEM, "SELECT Form = \"Configuration\"", MAXWORD);
        NSFItemAppendTextList(hView, VIEW_SORT_COLUMNS_ITEM, "ServerName", MAXWORD, TRUE);
        EXPECT_EQ(NSFNoteUpdate(hView, 0), NOERROR);
        NSFNoteClose(hView);
        NSFDbClose(hNames);
    }

    // The subject of the memo the router delivered to the person, waited for on the console.
    std::string Delivered(const std::string& strSubject, const Person& person) {
        // The subject goes into the pattern unescaped and must therefore hold no characters
        // special to regular expressions. The pattern does not name the person; the subjects read
        // from that person's mail file show who got the memo.
        std::optional<std::string> line = m_pInstance->WaitForLine(
            "Router: delivered message [0-9A-F]+ \"" + strSubject + "\" from mail.box to", 15s);
        EXPECT_TRUE(line) << strSubject << " in:\n" << m_pInstance->ConsoleLog();
        return MailFileSubjects(person);
    }
    static std::string BodyText(NOTEHANDLE hNote) {
        BLOCKID bidValue = NULLBLOCKID;
        DWORD dwLength = 0;
        // Failures come back as a text in angle brackets, which then shows up in the message of
        // the comparison that fails.
        if (NSFItemInfo(hNote, "Body", 0, nullptr, nullptr, &bidValue, &dwLength) != NOERROR)
            return "<no body>";
        DHANDLE hText = NULLHANDLE;
        DWORD dwText = 0;
        if (ConvertItemToText(bidValue, dwLength, "\n", 0, &hText, &dwText, FALSE) != NOERROR)
            return "<unreadable>";
        // Built from pointer and length, so no terminating zero is needed, and copied before the
        // unlock. The conversion hands over a memory handle, which is freed here.
        std::string strText(OSLock(char, hText), dwText);
        OSUnlock(hText);
        OSMemFree(hText);
        return strText;
    }
    // The subjects of the documents of a person's mail file, joined by "|".
    static std::string MailFileSubjects(const Person& person, std::string* pstrBody = nullptr) {
        std::string strSubjects;
        DBHANDLE hDb = NULLHANDLE;
        if (NSFDbOpen((std::string(person.pszMailFile) + ".nsf").c_str(), &hDb) != NOERROR)
            return "<no mail file>";
        std::vector<NOTEID> ids;
        // The search only collects note ids; the notes are opened afterwards. A lambda without
        // captures converts to the callback pointer, so the vector travels through the void
        // pointer argument.
        NSFSearch(
            hDb, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* p, SEARCH_MATCH* pMatch, ITEM_TABLE*) -> STATUS {
                static_cast<std::vector<NOTEID>*>(p)->push_back(pMatch->ID.NoteID);
                return NOERROR;
            },
            &ids, nullptr);
        for (NOTEID id : ids) {
            NOTEHANDLE hNote = NULLHANDLE;
            if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
                continue;
            // Zeroed for each note, so a document without a subject adds an empty text and not the
            // subject of the one before.
            char szSubject[256] = {};
            NSFItemGetText(hNote, "Subject", szSubject, sizeof szSubject);
            // One memo gives "Virus found", two would give "Virus found|Virus found". Comparing
            // with the plain subject therefore also shows that no second memo arrived.
            strSubjects += (strSubjects.empty() ? "" : "|") + std::string(szSubject);
            // Overwritten for each note, so with several documents the body of the last one opened
            // remains.
            if (pstrBody)
                *pstrBody = BodyText(hNote);
            NSFNoteClose(hNote);
        }
        NSFDbClose(hDb);
        return strSubjects;
    }

    std::unique_ptr<ServerInstance> m_pInstance;
    std::unique_ptr<alvendtest::AlvendEnvironment> m_pEnv;
    CVH_UT_AUCommunication m_Comms;
};

TEST_F(MailAlertE2ETest, AFindingRecordBecomesDeliveredMemosAndOneEvent) {
    ConfigSource source;
    CVH_CM_SlotFile slotFile;
    // A header of the test's own, zero but for the ready flag. Its address is handed to the class,
    // so it has to outlive the report.
    ConfigSlotFileHeader header{};
    header.bReady = 1;
    // This state belongs to the class and not to an object, so it is reset both before and after
    // the test.
    CVH_UT_MailAlert::ResetMailAlertState();
    CVH_UT_MailAlert::SetSlotFileHeader(&header);

    DBHANDLE hLogDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvexlog.nsf", &hLogDb), NOERROR);
    NOTEHANDLE hLog = NULLHANDLE;
    // The log document stays open and is not saved by the test; the result is read from the open
    // note before it is closed.
    ASSERT_EQ(NSFNoteCreate(hLogDb, &hLog), NOERROR);
    NSFItemSetText(hLog, "Form", "Log", MAXWORD);
    {
        // The reporter's record memo: the record's recipients and the log document.
        CVH_UT_MailMessage memo(&m_Comms, nullptr);
        memo.m_hLogNote = hLog;
        // Added by common name, and the administrator's memo shows this recipient in the same
        // form.
        ASSERT_EQ(memo.AddRecipient(VH_RECIPIENT_TO, CVH_UT_String(kRecipient.pszCommonName)), NOERROR);
        CVH_UT_MailAlert::SetCurrentMailMemo(&memo);

        CVH_UT_MailAlert alert(&slotFile, &m_Comms);
        ASSERT_EQ(alert.CreateMessageStrings(), NOERROR);
        ASSERT_EQ(alert.AttachConfigSource(&source), NOERROR);
        // The alert is given the addresses of these strings, so they have to live until SendReport
        // has returned.
        CVH_UT_String strSender(kSender.pszFullName), strSubject("Invoice"), strDb("mail/rrecip.nsf"),
            strScanType("On-access"), strServer("CN=Srv1/O=Org1");
        std::vector<CVH_UT_String> entries = {
            CVH_UT_String("Type:\tInfected attachment"), CVH_UT_String("Object name:\tinvoice.zip"),
            CVH_UT_String("Virus name:\tEICAR"), CVH_UT_String("Action:\tCleaned")};
        // The item takes an array of pointers to the strings. The entries vector must not grow
        // after this, since a reallocation would leave the pointers dangling.
        std::vector<CVH_UT_String*> pointers;
        for (CVH_UT_String& entry : entries)
            pointers.push_back(&entry);
        // The virus and object names reach the report only through these details: the "EICAR" and
        // "invoice.zip" looked for in the administrator's memo come from here.
        CVH_UT_Item details(hLog, CVH_UT_String("ExceptionDetails"), pointers.data(), WORD(pointers.size()),
                            0);
        alert.m_bOnAccess = TRUE;
        alert.m_pSender = &strSender;
        alert.m_pRecordSubject = &strSubject;
        alert.m_pDbPath = &strDb;
        alert.m_pScanType = &strScanType;
        alert.m_pRecordServer = &strServer;
        alert.m_pExceptionDetails = &details;
        OSCurrentTIMEDATE(&alert.m_RecordTime);
        // EXPECT rather than ASSERT, so that the current memo is cleared on the next line even
        // after a failure. The pointer must not outlast the memo, which ends with this block.
        EXPECT_EQ(alert.SendReport(), NOERROR);
        CVH_UT_MailAlert::SetCurrentMailMemo(nullptr);
    }
    // The test does not set this item itself, so its one entry was put on the log document while
    // the report was made.
    EXPECT_EQ(NSFItemGetTextListEntries(hLog, "LogVirusName"), 1);
    NSFNoteClose(hLog);
    NSFDbClose(hLogDb);

    // Each mail file must hold exactly its own subject, so a memo that went to the wrong person or
    // to several would fail one of these checks.
    EXPECT_EQ(Delivered("Virus found", kAdmin), "Virus found");
    EXPECT_EQ(Delivered("Your mail carried a virus", kSender), "Your mail carried a virus");
    EXPECT_EQ(Delivered("A mail to you carried a virus", kRecipient), "A mail to you carried a virus");
    std::string strBody;
    MailFileSubjects(kAdmin, &strBody);
    // The template "%VirusName% in %FileName%, from %Sender% to %Recipient%." with the values
    // above. The sender appears by full name and the recipient by common name, just as they were
    // passed in.
    EXPECT_NE(strBody.find("EICAR in invoice.zip, from CN=Sam Sender/O=Org1 to Rita Recipient."),
              std::string::npos)
        << strBody;
    std::vector<KVEventUDoubleCall> sends = m_pEnv->Sends();
    // Three memos but a single event. Fatal when it fails, because the next line reads the first
    // element.
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].iEventId, 1804);
    CVH_UT_MailAlert::ResetMailAlertState();
}

} // namespace

// The whole road with the reporter at its end: router mail with the test file, saved by this hooked
// process, is held, scanned and logged by the on-access scanner; the reporter turns the log document
// the scanning session wrote into the memos of the alert configuration, which the router delivers,
// and into the alert event that the real alert event library hands to the alerting service, which
// mails the administrator.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include "tools/nsffixture/fixture_writer.h"
#include "notesrt/attach.h"
#include "notesrt/notesrt.h"
#include "testsupport/nsf_handles.h"
#include "testsupport/server_instance.h"
#include "testsupport/test_objects.h"
#include "testsupport/wait.h"
#include "testsupport/win_instance.h"
#include "platform/outside/alvsrvc/include/alvsrvc/journal.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr const char* kAlice = "CN=Alice Adams/O=Org1";
constexpr const char* kBob = "CN=Bob Baker/O=Org1"; // the administrator of the server document

STATUS CollectId(void* pContext, SEARCH_MATCH* pMatch, ITEM_TABLE*) {
    static_cast<std::vector<NOTEID>*>(pContext)->push_back(pMatch->ID.NoteID);
    return NOERROR;
}

class ReporterRoadE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.iniLines = {"ServerTasks=Router,TalvexConfig all",
                            "MailServer=CN=Srv1/O=Org1",
                            "TALVEX_INSTALLED_PRODUCTS=1",
                            "TALVEX_COMMON_PATH=" TALVEX_BIN_DIR,
                            "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
                            "TALVEX_DBDIRECTORY=talvex",
                            "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
                            "TALVEX_VHX_LOGDB=vhxlog.nsf",
                            "TALVEX_VHX_QUARANTINEDB=vhxquar.nsf",
                            "TALVEX_VHX_ENGINE_PATH=" TALVEX_BIN_DIR "/engine",
                            "TALVEX_CMLOGON_TIMEOUT=30",
                            "TALVEX_VHX_REPORTER_PROBE_INTERVAL=1"};
        m_pServer = std::make_unique<ServerInstance>(options);
        // The Windows side of every process of the server.
        m_pWin = std::make_unique<WinInstance>((m_pServer->DataDirectory() / ".win").string());
        ::unsetenv("TALVEX_PROGRAM_DIR");
        Init();
        // Written before notes.ini names the hook: they are no saves to judge.
        for (const char* pszFixture : {"names.json", "reporter.json", "vhxlog.json", "vhxquar.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture, &error),
                      NOERROR)
                << error;
        }
        std::filesystem::create_directories(m_pServer->DataDirectory() / "mail");
        for (const char* pszFile : {"mail/aadams.nsf", "mail/bbaker.nsf", "mail.box"})
            ASSERT_EQ(NSFDbCreate(pszFile, DBCLASS_NOTEFILE, FALSE), NOERROR);
        std::ofstream(m_pServer->IniPath(), std::ios::app) << "EXTMGR_ADDINS=vhxem\n";
        ASSERT_TRUE(m_pWin->StartScm());
        ASSERT_TRUE(m_pWin->InstallAlerting());
        ASSERT_TRUE(m_pWin->InstallAlertingService(
            m_pServer->IniPath().string(),
            {std::string(" Priority Level:\"1\" Type:\"E-Mail\" Recipient:\"") + kBob + "\" "}));
        Init(); // now with the hook, as every served process of the server
        m_pServer->Start();
        ASSERT_TRUE(Wait("Router: started"));
        ASSERT_TRUE(Wait("Talvex On-Access Scanner: Started"));
        ASSERT_TRUE(Wait("Talvex Reporter: Started"));
    }
    void TearDown() override {
        m_pWin.reset(); // first: its root goes with the server's data directory
        m_pServer.reset();
        NotesTerm();
    }
    void Init() { ASSERT_EQ(m_pServer->InitRuntime("e2e_reporter_road"), NOERROR); }
    bool Wait(const std::string& pattern) {
        const bool bFound = m_pServer->WaitForLine(pattern, 30s).has_value();
        EXPECT_TRUE(bFound) << "no console line /" << pattern << "/ in:\n" << m_pServer->ConsoleLog();
        return bFound;
    }

    // A message from Bob to Alice with the test file, saved into mail.box as the mail listener does.
    void Deposit(const std::string& subject) {
        const std::filesystem::path file = m_pServer->DataDirectory() / "eicar.com";
        std::ofstream(file, std::ios::binary) << TestFile();
        ScopedDb box("mail.box");
        ScopedNote message;
        ASSERT_EQ(MailCreateMessage(box.get(), message.out()), NOERROR);
        MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM_NUM, subject.c_str(), WORD(subject.size()));
        MailAddHeaderItem(message.get(), MAIL_SENDTO_ITEM_NUM, kAlice, WORD(std::strlen(kAlice)));
        MailAddHeaderItem(message.get(), MAIL_FROM_ITEM_NUM, kBob, WORD(std::strlen(kBob)));
        NSFItemCreateTextList(message.get(), MAIL_RECIPIENTS_ITEM, kAlice, MAXWORD);
        ASSERT_EQ(NSFNoteAttachFile(message.get(), "$FILE", 5, file.c_str(), "eicar.com", HOST_STREAM),
                  NOERROR);
        ORIGINATORID oid{};
        NSFNoteGetInfo(message.get(), _NOTE_OID, &oid);
        if (oid.File.Innards[0] == 0 && oid.File.Innards[1] == 0) {
            ASSERT_EQ(NSFDbGenerateOID(box.get(), &oid), NOERROR);
            NSFNoteSetInfo(message.get(), _NOTE_OID, &oid);
        }
        ASSERT_EQ(NSFNoteUpdate(message.get(), 0), NOERROR);
    }

    std::unique_ptr<ServerInstance> m_pServer;
    std::unique_ptr<WinInstance> m_pWin;
};

TEST_F(ReporterRoadE2E, TheScannersLogDocumentBecomesDeliveredMemosAndIsMarkedProcessed) {
    ASSERT_NO_FATAL_FAILURE(Deposit("test file"));
    ASSERT_TRUE(
        Wait("Router: delivered message [0-9A-F]+ \"test file\" from mail.box to CN=Alice Adams/O=Org1"));
    EXPECT_TRUE(
        Wait("Router: delivered message [0-9A-F]+ \"Virus found\" from mail.box to CN=Bob Baker/O=Org1"));
    EXPECT_TRUE(Wait("Router: delivered message [0-9A-F]+ \"A mail to you carried a virus\" from mail.box to "
                     "CN=Alice Adams/O=Org1"));
    EXPECT_TRUE(Wait("Router: delivered message [0-9A-F]+ \"Your mail carried a virus\" from mail.box to "
                     "CN=Bob Baker/O=Org1"));

    // The alerting service got the reporter's event with its values and expanded text, and mailed it.
    std::vector<alvsrvc::JournalEntry> journal;
    ASSERT_TRUE(WaitUntil([&] {
        journal = alvsrvc::ReadJournal(m_pWin->Root());
        return !journal.empty();
    }));
    ASSERT_EQ(journal.size(), 1u);
    const alvsrvc::JournalEntry& alert = journal[0];
    ASSERT_TRUE(alert.accepted) << alert.reason;
    const std::string id = alert.Field("TRAPID");
    EXPECT_TRUE(id >= "1804" && id <= "1818" && id.size() == 4) << id;
    EXPECT_EQ(alert.Field("FILENAME"), "eicar.com");
    EXPECT_EQ(alert.Field("NOTESSERVERNAME"), "CN=Srv1/O=Org1");
    const std::string virus = alert.Field("VIRUSNAME");
    EXPECT_FALSE(virus.empty());
    EXPECT_NE(alert.text.find("The virus " + virus + " was found in eicar.com"), std::string::npos)
        << alert.text;
    EXPECT_EQ(alert.text.find('%'), std::string::npos) << alert.text;
    ASSERT_EQ(alert.deliveries.size(), 1u);
    EXPECT_EQ(alert.deliveries[0].outcome, "delivered");
    EXPECT_TRUE(Wait("Router: delivered message [0-9A-F]+ \"Alert " + id +
                     ": The virus .*\" from mail.box to "
                     "CN=Bob Baker/O=Org1"));

    ScopedDb log("talvex/vhxlog.nsf");
    std::vector<NOTEID> ids;
    NSFSearch(log.get(), NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectId, &ids, nullptr);
    ASSERT_EQ(ids.size(), 1u);
    ScopedNote note;
    ASSERT_EQ(NSFNoteOpen(log.get(), ids[0], 0, note.out()), NOERROR);
    EXPECT_FALSE(NSFItemIsPresent(note.get(), "UnprocessedRecord", 17));
    char text[256] = {};
    NSFItemGetText(note.get(), "Form", text, sizeof text);
    EXPECT_STREQ(text, "(LogEntry)");
}

} // namespace

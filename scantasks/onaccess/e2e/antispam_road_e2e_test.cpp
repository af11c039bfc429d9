// The road with the anti-spam product installed alone: router mail saved by this hooked process is
// held, checked for spam by a worker of nTalvexOAScan (no anti-virus engine, no virus scan), marked as
// the anti-spam settings say, released and delivered by the router; an opening of a message waits for
// its check, also when a second save of the message waits behind the first.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>
#include "base/ipc/CVH_UT_MessageQ.h"
#include "taskservices/CVH_UT_ThreadMgrControl.h"
#include "taskservices/CVH_UT_ThreadMgrDefs.h"
#include "tools/nsffixture/fixture_writer.h"
#include "tools/mailsubmit/mailsubmit_core.h"
#include "tools/nsfdump/nsfdump_core.h"
#include "notesrt/notesrt.h"
#include "testsupport/nsf_handles.h"
#include "testsupport/server_instance.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr const char* kAlice = "CN=Alice Adams/O=Org1";
constexpr const char* kAliceMailFile = "mail/aadams.nsf";
constexpr const char kScanner[] = "Talvex On-Access Scanner: ";
constexpr const char kSpamSubject[] = "FREE CASH PRIZE FOR YOU!!!";

class AntiSpamRoadE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.iniLines = {"ServerTasks=Router,TalvexConfig all",
                            "MailServer=CN=Srv1/O=Org1",
                            "TALVEX_INSTALLED_PRODUCTS=2",
                            "TALVEX_COMMON_PATH=" TALVEX_BIN_DIR,
                            "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
                            "TALVEX_DBDIRECTORY=talvex",
                            "TALVEX_ZBX_CONFIGDB=zbxconfig.nsf",
                            "TALVEX_ZBX_REPOSITORY=zbxrepo.nsf",
                            "TALVEX_ZBX_ENGINE_PATH=" TALVEX_BIN_DIR "/antispam",
                            "TALVEX_CMLOGON_TIMEOUT=30"};
        m_pServer = std::make_unique<ServerInstance>(options);
        ::setenv("TALVEX_WINROOT", (m_pServer->DataDirectory() / ".win").c_str(), 1);
        ::unsetenv("TALVEX_PROGRAM_DIR");
        Init();
        // Written before notes.ini names the hook: they are no saves to judge.
        for (const char* pszFixture : {"names.json", "antispamconfig.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture, &error),
                      NOERROR)
                << error;
        }
        ASSERT_EQ(NSFDbCreate("talvex/zbxrepo.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        std::filesystem::create_directories(m_pServer->DataDirectory() / "mail");
        ASSERT_EQ(NSFDbCreate(kAliceMailFile, DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
        std::ofstream(m_pServer->IniPath(), std::ios::app) << "EXTMGR_ADDINS=vhxem\n";
        Init(); // now with the hook, as every served process of the server

        m_pServer->Start();
        ASSERT_TRUE(WaitFor("Router: started"));
        ASSERT_TRUE(WaitFor(std::string(kScanner) + "Started"));
    }
    void TearDown() override {
        m_pServer.reset();
        NotesTerm();
    }
    void Init() { ASSERT_EQ(m_pServer->InitRuntime("e2e_antispam_road"), NOERROR); }
    bool WaitFor(const std::string& pattern, size_t from = 0) {
        const bool found = m_pServer->WaitForLine(pattern, 30s, from).has_value();
        EXPECT_TRUE(found) << "no console line /" << pattern << "/ in:\n" << m_pServer->ConsoleLog();
        return found;
    }

    // A sample message of data/fixtures/samples saved into mail.box by this hooked process.
    mailsubmit::Submitted Submit(const char* pszSample) {
        const std::filesystem::path files = m_pServer->DataDirectory() / "files";
        std::filesystem::create_directories(files);
        std::ofstream(files / "clean.txt") << "nothing to see here\n";
        nsffixture::Fixture fixture;
        std::string error;
        std::vector<mailsubmit::Submitted> submitted;
        EXPECT_EQ(nsffixture::ReadFixtureFile(std::string(TALVEX_SOURCE_DIR "/data/fixtures/samples/") +
                                                  pszSample + ".json",
                                              files.string(), &fixture, &error),
                  NOERROR)
            << error;
        EXPECT_EQ(mailsubmit::Submit(fixture, "", &submitted, &error), NOERROR) << error;
        EXPECT_EQ(submitted.size(), 1u);
        return submitted.empty() ? mailsubmit::Submitted{} : submitted.front();
    }
    bool WaitDelivered(const std::string& unid) {
        const bool bDelivered =
            m_pServer->WaitForLine("Router: delivered message " + unid + " .* to " + kAlice, 30s).has_value();
        EXPECT_TRUE(bDelivered) << unid
                                << " not delivered; in mail.box: " << ItemOf("mail.box", unid, "RoutingState")
                                << " " << ItemOf("mail.box", unid, "DeadFailureReason") << "\n"
                                << m_pServer->ConsoleLog();
        return bDelivered;
    }
    // An item's text of the message in a database (an Internet-text header by its value), or "<gone>".
    static std::string ItemOf(const char* pszDb, const std::string& unid, const char* pszItem) {
        ScopedDb db(pszDb);
        std::vector<std::string> lines;
        nsfdump::DumpDocuments(db.get(), {pszItem}, &lines);
        const std::string strItem = std::string(" ") + pszItem + "=";
        for (const std::string& line : lines)
            if (line.find(" " + unid + strItem) != std::string::npos)
                return line.substr(line.find(strItem) + strItem.size());
        return "<gone>";
    }
    // The workers paused or resumed through the thread-control queue, as an anti-spam update does.
    static bool ControlWorkers(WORD wRequest, WORD wAnswer) {
        CVH_UT_MessageQ replies(CVH_UT_String(THREADMGR_REPLY_QUEUE), 0);
        CVH_UT_MessageQ control(CVH_UT_String(THREADMGR_CONTROL_QUEUE_OA), 0);
        if (control.MQSendStructMsg(&wRequest, sizeof wRequest, THREADMGR_REPLY_PRIORITY) != NOERROR)
            return false;
        for (int i = 0; i < 300; ++i) {
            THREADMGR_REPLY reply{};
            WORD wLength = sizeof reply;
            if (replies.MQGetStructMsg(MQ_WAIT_FOR_MSG, 100, &reply, &wLength) == NOERROR &&
                reply.wMsgId == wAnswer)
                return reply.wResult != 0;
        }
        return false;
    }

    std::unique_ptr<ServerInstance> m_pServer;
};

TEST_F(AntiSpamRoadE2E, SpamLookingMailIsMarkedAndDeliveredAndCleanMailIsDeliveredUnchanged) {
    const mailsubmit::Submitted spam = Submit("spam");
    const mailsubmit::Submitted clean = Submit("clean");
    EXPECT_EQ(spam.routingState, "DEAD") << "held for its check";
    EXPECT_EQ(clean.routingState, "DEAD");
    ASSERT_TRUE(WaitDelivered(spam.unid));
    ASSERT_TRUE(WaitDelivered(clean.unid));
    EXPECT_EQ(ItemOf(kAliceMailFile, spam.unid, "Subject"), std::string("[SPAM] ") + kSpamSubject);
    EXPECT_EQ(ItemOf(kAliceMailFile, clean.unid, "Subject"), "clean");
    EXPECT_EQ(ItemOf(kAliceMailFile, clean.unid, "KVG101567"), "-") << "no virus scan, no scan stamp";
    EXPECT_EQ(ItemOf("mail.box", spam.unid, "Subject"), "<gone>");
    EXPECT_EQ(ItemOf("mail.box", clean.unid, "Subject"), "<gone>");
}

// While the workers are paused (as for an anti-spam update) a message is saved twice, its second
// request waiting behind the first, and opened.  Once they resume, the message is checked, released and
// delivered once, and the opening goes on, well within the hook's bound of 40 s.
TEST_F(AntiSpamRoadE2E, AnOpeningBehindTheSavesOfAMessageEndsOnceItIsCheckedAndItIsDeliveredOnce) {
    ASSERT_TRUE(ControlWorkers(MSG_TM_PAUSE_SPAM, MSG_TM_PAUSED_SPAM));
    ScopedDb box("mail.box");
    NOTEID id = 0;
    std::string unid;
    {
        ScopedNote message;
        ASSERT_EQ(MailCreateMessage(box.get(), message.out()), NOERROR);
        const std::string subject = "saved twice";
        MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM_NUM, subject.c_str(), WORD(subject.size()));
        MailAddHeaderItem(message.get(), MAIL_SENDTO_ITEM_NUM, kAlice, WORD(std::strlen(kAlice)));
        NSFItemCreateTextList(message.get(), MAIL_RECIPIENTS_ITEM, kAlice, MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(message.get(), 0), NOERROR);
        NSFItemSetText(message.get(), "Comment", "saved again", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(message.get(), 0), NOERROR);
        char szState[16] = {};
        NSFItemGetText(message.get(), "RoutingState", szState, sizeof szState);
        EXPECT_STREQ(szState, "DEAD") << "held for its check";
        ORIGINATORID oid{};
        NSFNoteGetInfo(message.get(), _NOTE_ID, &id);
        NSFNoteGetInfo(message.get(), _NOTE_OID, &oid);
        unid = UnidText(UNID{oid.File, oid.Note});
    }
    // Not read before: an opening waits for the check.
    std::future<STATUS> opened = std::async(std::launch::async, [&] {
        ScopedNote note;
        return NSFNoteOpen(box.get(), id, 0, note.out());
    });
    ASSERT_TRUE(ControlWorkers(MSG_TM_RESUME_SPAM, MSG_TM_RESUMED_SPAM));
    ASSERT_TRUE(WaitDelivered(unid));
    EXPECT_EQ(opened.wait_for(30s), std::future_status::ready) << "the opening waits for the check only";
    EXPECT_EQ(ItemOf(kAliceMailFile, unid, "Comment"), "saved again");
    const std::string log = m_pServer->ConsoleLog();
    const std::string delivered = "Router: delivered message " + unid;
    size_t deliveries = 0;
    for (size_t at = log.find(delivered); at != std::string::npos; at = log.find(delivered, at + 1))
        ++deliveries;
    EXPECT_EQ(deliveries, 1u) << log;
}

} // namespace

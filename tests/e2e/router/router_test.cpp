// The router on a running server: mail held with RoutingState "DEAD" stays in mail.box, released mail
// reaches the recipient's mail file, an unknown recipient leaves the message dead with its reason, and a
// delivery cut short finishes without a second copy, and attachments arrive byte for byte.  A hook library
// named in EXTMGR_ADDINS sees, in the process that saves a message, the callbacks before and after the save,
// and holds the message.
#include "testsupport/attachments.h"
#include "testsupport/nsf_handles.h"
#include "testsupport/server_instance.h"

#include "notesrt/notesrt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::InstanceOptions;
using testsupport::RunProcess;
using testsupport::ScopedDb;
using testsupport::ServerInstance;
using testsupport::UnidOf;
using testsupport::UnidText;
using namespace std::chrono_literals;

constexpr const char* kAnn = "CN=Ann Able/O=Org1";
constexpr const char* kAnnMailFile = "mail/aable.nsf";

class RouterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.iniLines = {"ServerTasks=Router", "EXTMGR_ADDINS=TestHook"};
        instance_ = std::make_unique<ServerInstance>(options);
        instance_->AddProgram("nTestHook.so", TALVEX_TEST_HOOK);
        std::string arg = "=" + instance_->IniPath().string();
        char* argv[] = {const_cast<char*>("e2e_router"), arg.data(), nullptr};
        ASSERT_EQ(NotesInitExtended(2, argv), NOERROR);
        MakeDirectory();
        std::filesystem::create_directories(instance_->DataDirectory() / "mail");
        ASSERT_EQ(NSFDbCreate(kAnnMailFile, DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
    }
    void TearDown() override {
        instance_.reset();
        NotesTerm();
    }

    // names.nsf with one person, whose mail file the directory names without its extension.
    void MakeDirectory() {
        ASSERT_EQ(NSFDbCreate("names.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ScopedDb names("names.nsf");
        NOTEHANDLE person = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(names.get(), &person), NOERROR);
        NSFItemSetText(person, "Form", "Person", MAXWORD);
        NSFItemCreateTextList(person, "FullName", kAnn, MAXWORD);
        NSFItemAppendTextList(person, "FullName", "Ann Able", MAXWORD, FALSE);
        NSFItemSetText(person, "MailFile", "mail\\aable", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(person, 0), NOERROR);
        NSFNoteClose(person);
    }

    void StartServer() {
        instance_->Start();
        ASSERT_TRUE(instance_->WaitForLine("Router: started", 10s)) << instance_->ConsoleLog();
    }

    struct Deposited {
        std::string pid;
        std::string unid;
    };
    // A message saved into mail.box by a process of its own, which loads the hook library too.
    Deposited Deposit(const std::string& subject, const std::string& recipient,
                      const std::string& mode = "") {
        std::filesystem::path programs = instance_->Root() / "programs"; // where AddProgram put the hook
        std::vector<std::string> argv{"/usr/bin/env",
                                      "TALVEX_PROGRAM_DIR=" + programs.string(),
                                      std::string(TALVEX_TEST_BIN_DIR) + "/txmaildeposit",
                                      "=" + instance_->IniPath().string(),
                                      subject,
                                      recipient};
        if (!mode.empty())
            argv.push_back(mode);
        testsupport::ProcessResult result = RunProcess(argv, 20s);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        Deposited out;
        char pid[16] = {}, unid[40] = {};
        const char* line = std::strstr(result.output.c_str(), "pid ");
        if (line == nullptr || std::sscanf(line, "pid %15s unid %39s", pid, unid) != 2)
            ADD_FAILURE() << "no unid from the deposit: " << result.output;
        out.pid = pid;
        out.unid = unid;
        return out;
    }

    std::optional<std::string> WaitFor(const std::string& pattern, std::chrono::milliseconds timeout = 15s) {
        std::optional<std::string> line = instance_->WaitForLine(pattern, timeout);
        EXPECT_TRUE(line) << "no console line /" << pattern << "/ in:\n" << instance_->ConsoleLog();
        return line;
    }

    // NOERROR when the database holds the note, else why not.
    static STATUS Holds(const char* path, const std::string& unid, NOTEID* retId = nullptr) {
        ScopedDb db(path);
        UNID id = UnidOf(unid);
        NOTEID noteId = 0;
        STATUS status = NSFDbGetNoteInfoByUNID(db.get(), &id, &noteId, nullptr, nullptr, nullptr);
        if (retId != nullptr)
            *retId = noteId;
        return status;
    }

    static std::string ItemText(const char* path, const std::string& unid, const char* item) {
        ScopedDb db(path);
        UNID id = UnidOf(unid);
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpenByUNID(db.get(), &id, 0, &note) != NOERROR)
            return "<no note>";
        char text[256] = {};
        if (!NSFItemIsPresent(note, item, 0))
            std::strcpy(text, "<absent>");
        else
            NSFItemGetText(note, item, text, sizeof text);
        NSFNoteClose(note);
        return text;
    }

    // A new message to Ann in the open mailbox, not saved yet.
    static NOTEHANDLE NewMessage(DBHANDLE mailbox, const std::string& subject) {
        NOTEHANDLE message = NULLHANDLE;
        EXPECT_EQ(MailCreateMessage(mailbox, &message), NOERROR);
        EXPECT_EQ(MailAddHeaderItem(message, MAIL_SUBJECT_ITEM_NUM, subject.c_str(),
                                    static_cast<WORD>(subject.size())),
                  NOERROR);
        EXPECT_EQ(MailAddHeaderItem(message, MAIL_SENDTO_ITEM_NUM, kAnn, static_cast<WORD>(strlen(kAnn))),
                  NOERROR);
        return message;
    }
    static std::string UnidOfNote(NOTEHANDLE note) {
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        return UnidText(UNID{oid.File, oid.Note});
    }

    // Releases a held message as a scanner does ("UNDEAD"), or clears its routing state.
    static void Release(const std::string& unid, bool clear) {
        ScopedDb mailbox("mail.box");
        UNID id = UnidOf(unid);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpenByUNID(mailbox.get(), &id, 0, &note), NOERROR);
        if (clear) {
            NSFItemDelete(note, "RoutingState", 0);
        } else {
            NSFItemSetText(note, "RoutingState", "UNDEAD", MAXWORD);
            NSFItemSetText(note, "DeadFailureReason", "", 0);
        }
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
    }

    std::unique_ptr<ServerInstance> instance_;
};

TEST_F(RouterTest, HeldMailStaysUntilReleasedThenReachesTheMailFile) {
    StartServer();
    Deposited held = Deposit("held by hook", "Ann Able/Org1", "hold");
    Deposited dead = Deposit("deposited dead", kAnn, "dead");
    Deposited plain = Deposit("plain", "ann able");

    // The hook ran in the depositing process, before and after its save.
    WaitFor("TestHook: before update of \"held by hook\" in mail.box by process " + held.pid + "$");
    WaitFor("TestHook: after update of \"held by hook\" in mail.box by process " + held.pid + ", status 0$");
    std::vector<std::string> lines = instance_->ConsoleLines();
    auto at = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_LT(at("before update of \"held by hook\""), at("after update of \"held by hook\""));

    // The pass that delivered the later message saw the two held ones and left them.
    WaitFor("Router: delivered message " + plain.unid +
            " \"plain\" from mail.box to ann able \\(mail.aable\\.nsf\\)");
    EXPECT_EQ(Holds(kAnnMailFile, plain.unid), NOERROR);
    EXPECT_NE(Holds("mail.box", plain.unid), NOERROR);
    for (const Deposited& d : {held, dead}) {
        EXPECT_EQ(Holds("mail.box", d.unid), NOERROR) << d.unid;
        EXPECT_EQ(ItemText("mail.box", d.unid, "RoutingState"), "DEAD");
        EXPECT_NE(Holds(kAnnMailFile, d.unid), NOERROR) << d.unid;
    }
    EXPECT_EQ(ItemText("mail.box", held.unid, "DeadFailureReason"), "TestHook - held");

    Release(held.unid, false);
    Release(dead.unid, true);
    WaitFor("Router: delivered message " + held.unid + " ");
    WaitFor("Router: delivered message " + dead.unid + " ");
    for (const Deposited& d : {held, dead}) {
        EXPECT_EQ(Holds(kAnnMailFile, d.unid), NOERROR) << d.unid;
        EXPECT_EQ(ERR(Holds("mail.box", d.unid)), ERR_NOTE_DELETED) << d.unid;
        EXPECT_EQ(ItemText(kAnnMailFile, d.unid, "RoutingState"), "<absent>");
    }
    EXPECT_EQ(ItemText(kAnnMailFile, held.unid, "Subject"), "held by hook");

    // The router ends with the server.
    EXPECT_EQ(instance_->Stop(), 0);
    EXPECT_NE(instance_->ConsoleLog().find("Router: shutdown"), std::string::npos);
}

TEST_F(RouterTest, UnknownRecipientLeavesTheMessageDeadWithTheReason) {
    StartServer();
    Deposited lost = Deposit("nobody here", "Zed Zero/Org1");
    WaitFor("Router: message " + lost.unid +
            " \"nobody here\" left dead in mail.box: Router: no person "
            "document for Zed Zero/Org1");
    EXPECT_EQ(Holds("mail.box", lost.unid), NOERROR);
    EXPECT_EQ(ItemText("mail.box", lost.unid, "RoutingState"), "DEAD");
    EXPECT_EQ(ItemText("mail.box", lost.unid, "DeadFailureReason"),
              "Router: no person document for Zed Zero/Org1");
}

// A copy already in the mail file under the message's UNID (the router stopped between copying and
// removing): the next router finishes by removing the message, and the mail file keeps one copy.
TEST_F(RouterTest, InterruptedDeliveryFinishesWithoutASecondCopy) {
    std::string unid;
    {
        ScopedDb mailbox("mail.box");
        NOTEHANDLE message = NewMessage(mailbox.get(), "half done");
        ASSERT_EQ(NSFNoteUpdate(message, 0), NOERROR);
        unid = UnidOfNote(message);
        // The copy, as the interrupted router wrote it.
        ScopedDb mailFile(kAnnMailFile);
        DBHANDLE target = mailFile.get();
        NOTEID none = 0;
        NSFNoteSetInfo(message, _NOTE_DB, &target);
        NSFNoteSetInfo(message, _NOTE_ID, &none);
        ASSERT_EQ(NSFNoteUpdate(message, 0), NOERROR);
        NSFNoteClose(message);
    }
    NOTEID before = 0;
    ASSERT_EQ(Holds(kAnnMailFile, unid, &before), NOERROR);

    StartServer();
    WaitFor("Router: delivered message " + unid + " ");
    EXPECT_EQ(ERR(Holds("mail.box", unid)), ERR_NOTE_DELETED);
    NOTEID after = 0;
    EXPECT_EQ(Holds(kAnnMailFile, unid, &after), NOERROR);
    EXPECT_EQ(after, before) << "the copy stays the one written before";
    EXPECT_EQ(ItemText(kAnnMailFile, unid, "DeliveredDate"), "<absent>") << "not copied a second time";
}

TEST_F(RouterTest, AttachmentsArriveInTheMailFileByteForByte) {
    // Every byte value; one compressed; one large enough to be stored and read in chunks.
    testsupport::AttachedFiles sent{{"every-byte.bin", testsupport::PatternBytes(70000)},
                                    {"compressed.txt", ""},
                                    {"large.bin", testsupport::PatternBytes(3u << 20, 5)}};
    for (int i = 0; i < 4000; ++i)
        sent[1].second += "line " + std::to_string(i) + " of the report\r\n";
    std::string unid;
    {
        ScopedDb mailbox("mail.box");
        NOTEHANDLE message = NewMessage(mailbox.get(), "attached");
        for (const auto& [name, bytes] : sent) {
            const std::filesystem::path file = instance_->Root() / name;
            std::ofstream(file, std::ios::binary) << bytes;
            const WORD encoding = name == "compressed.txt" ? COMPRESS_LZ1 : COMPRESS_NONE;
            ASSERT_EQ(NSFNoteAttachFile(message, "$FILE", 5, file.c_str(), name.c_str(), encoding), NOERROR);
        }
        ASSERT_EQ(NSFNoteUpdate(message, 0), NOERROR);
        unid = UnidOfNote(message);
        NSFNoteClose(message);
    }
    StartServer();
    WaitFor("Router: delivered message " + unid + " ");
    NOTEID delivered = 0;
    ASSERT_EQ(Holds(kAnnMailFile, unid, &delivered), NOERROR);
    ScopedDb mailFile(kAnnMailFile);
    EXPECT_TRUE(testsupport::SameFiles(testsupport::Attachments(mailFile.get(), delivered), sent));
}

} // namespace

// The road with every part real: router mail saved by this hooked process is held by the hook,
// scanned by nTalvexOAScan through the scanning session, acted on, stamped, released and delivered
// by the router, while another process may read the mailbox all the time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <csignal>
#include <future>
#include "notesrt/attach.h"
#include "notesrt/notesrt.h"
#include "CVH_CM_SlotFile.h"
#include "CVH_UT_MailBox.h"
#include "CVH_UT_MessageQ.h"
#include "CVH_UT_ThreadMgrControl.h"
#include "CVH_UT_ThreadMgrDefs.h"
#include "CVH_UT_WipShared.h"
#include "fixture_writer.h"
#include "testsupport/child_process.h"
#include "testsupport/nsf_handles.h"
#include "testsupport/nsf_search.h"
#include "testsupport/server_instance.h"
#include "testsupport/test_objects.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr const char* kAlice = "CN=Alice Adams/O=Org1";
constexpr const char* kAliceMailFile = "mail/aadams.nsf";
constexpr const char kScanner[] = "Talvex On-Access Scanner: ";
constexpr const char kStampItem[] = "KVG101567";

UNID UnidOf(const std::string& text) {
    UNID id{};
    std::sscanf(text.c_str(), "%8X%8X%8X%8X", &id.File.Innards[1], &id.File.Innards[0], &id.Note.Innards[1],
                &id.Note.Innards[0]);
    return id;
}

STATUS CountNote(void* pContext, SEARCH_MATCH*, ITEM_TABLE*) {
    ++*static_cast<size_t*>(pContext);
    return NOERROR;
}

class RoadE2E : public ::testing::Test {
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
                            "TALVEX_CMLOGON_TIMEOUT=30"};
        instance_ = std::make_unique<ServerInstance>(options);
        ::setenv("TALVEX_WINROOT", (instance_->DataDirectory() / ".win").c_str(), 1);
        ::unsetenv("TALVEX_PROGRAM_DIR");
        // The engine's slow marker holds a scan up for two seconds instead of its 90.
        ::setenv("TALVEX_TXSCAN_SLOW_MS", "2000", 1);
        Init();
        // The fixtures are written before notes.ini names the hook: they are no saves to judge.
        for (const char* pszFixture : {"names.json", "road.json", "vhxlog.json", "vhxquar.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture, &error),
                      NOERROR)
                << error;
        }
        std::filesystem::create_directories(instance_->DataDirectory() / "mail");
        ASSERT_EQ(NSFDbCreate(kAliceMailFile, DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
        std::ofstream(instance_->IniPath(), std::ios::app) << "EXTMGR_ADDINS=vhxem\n";
        Init(); // now with the hook, as every served process of the server

        instance_->Start();
        ASSERT_TRUE(WaitFor("Router: started"));
        ASSERT_TRUE(WaitFor(std::string(kScanner) + "Started"));
        // A fresh instance had no run before: the manager's table, still all zeros when the scanner
        // may look first, tells of none.  (The on-demand scanner's own line is its own matter.)
        EXPECT_EQ(
            instance_->ConsoleLog().find(std::string(kScanner) + "The on-access scanner that ran before"),
            std::string::npos)
            << instance_->ConsoleLog();
    }
    void TearDown() override {
        poller_.reset();
        instance_.reset();
        NotesTerm();
    }

    void Init() { ASSERT_EQ(instance_->InitRuntime("e2e_road"), NOERROR); }

    bool WaitFor(const std::string& pattern, size_t from = 0) {
        const bool found = instance_->WaitForLine(pattern, 30s, from).has_value();
        EXPECT_TRUE(found) << "no console line /" << pattern << "/ in:\n" << instance_->ConsoleLog();
        return found;
    }

    // A file under the data directory to attach.
    std::string File(const std::string& name, const std::string& bytes) {
        const std::filesystem::path dir = instance_->DataDirectory() / "files";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }

    // A message for Alice saved into mail.box as the mail listener saves it; its UNID.
    std::string Deposit(const std::string& subject,
                        const std::vector<std::pair<std::string, std::string>>& files = {}) {
        ScopedDb box("mail.box");
        ScopedNote message;
        EXPECT_EQ(MailCreateMessage(box.get(), message.out()), NOERROR);
        MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM_NUM, subject.c_str(), WORD(subject.size()));
        MailAddHeaderItem(message.get(), MAIL_SENDTO_ITEM_NUM, kAlice, WORD(std::strlen(kAlice)));
        NSFItemCreateTextList(message.get(), MAIL_RECIPIENTS_ITEM, kAlice, MAXWORD);
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(NSFNoteAttachFile(message.get(), "$FILE", 5, File(name, bytes).c_str(), name.c_str(),
                                        HOST_STREAM),
                      NOERROR);
        ORIGINATORID oid{};
        NSFNoteGetInfo(message.get(), _NOTE_OID, &oid);
        if (oid.File.Innards[0] == 0 && oid.File.Innards[1] == 0) {
            EXPECT_EQ(NSFDbGenerateOID(box.get(), &oid), NOERROR);
            NSFNoteSetInfo(message.get(), _NOTE_OID, &oid);
        }
        EXPECT_EQ(NSFNoteUpdate(message.get(), 0), NOERROR);
        NSFNoteGetInfo(message.get(), _NOTE_OID, &oid);
        return UnidText(UNID{oid.File, oid.Note});
    }

    bool WaitDelivered(const std::string& unid, const std::string& subject) {
        const bool bDelivered = instance_
                                    ->WaitForLine("Router: delivered message " + unid + " \"" + subject +
                                                      "\" from mail.box to " + kAlice,
                                                  30s)
                                    .has_value();
        EXPECT_TRUE(bDelivered) << subject << " not delivered; in mail.box: " << InMailBox(unid) << "\n"
                                << instance_->ConsoleLog();
        return bDelivered;
    }
    // What mail.box holds of a message: its routing state, reason and stamp.
    static std::string InMailBox(const std::string& unid) {
        ScopedDb db("mail.box");
        const UNID id = UnidOf(unid);
        ScopedNote note;
        if (NSFNoteOpenByUNID(db.get(), &id, 0, note.out()) != NOERROR)
            return "<gone>";
        std::string text;
        for (const char* pszItem : {"RoutingState", "DeadFailureReason", kStampItem, "$FILE"}) {
            char value[128] = {};
            NSFItemGetText(note.get(), pszItem, value, sizeof value);
            text += std::string(pszItem) + "=" + value + " ";
        }
        return text;
    }

    // The delivered copy in Alice's mail file: its stamp and whether it carries an attachment.
    struct Delivered {
        bool bFound = false;
        size_t stampLength = 0;
        bool bAttachment = false;
    };
    static Delivered DeliveredCopy(const std::string& unid) {
        ScopedDb db(kAliceMailFile);
        const UNID id = UnidOf(unid);
        ScopedNote note;
        Delivered copy;
        if (NSFNoteOpenByUNID(db.get(), &id, 0, note.out()) != NOERROR)
            return copy;
        copy.bFound = true;
        char text[64] = {};
        copy.stampLength = NSFItemGetText(note.get(), kStampItem, text, sizeof text);
        copy.bAttachment = NSFItemIsPresent(note.get(), "$FILE", 5) != FALSE;
        return copy;
    }
    static size_t Documents(const char* pszPath) {
        ScopedDb db(pszPath);
        size_t count = 0;
        NSFSearch(db.get(), NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CountNote, &count, nullptr);
        return count;
    }

    // The on-access workers paused or resumed through the thread-control queue, as an update does;
    // whether the scanner answered that it did.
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
    pid_t ScannerProcess() const { return instance_->LastTaskProcess("talvexoascan"); }
    // The number of on-access entries of the work table, as the hook and the scanner share it.
    static DWORD OnAccessEntries() {
        CVH_UT_WipShared shared;
        return shared.Open(TRUE) == NOERROR ? shared.Header()->dwOACount : 0;
    }
    // The on-access completions the work table counted (the throughput monitor's count).
    static DWORD OnAccessCompletions() {
        CVH_UT_WipShared shared;
        return shared.Open(TRUE) == NOERROR ? shared.Header()->dwOACompleted : 0;
    }
    // Whether a worker has taken an on-access entry for its scan, as the work table shows it.
    static bool AScanIsUnderway() {
        CVH_UT_WipShared shared;
        if (shared.Open(TRUE) != NOERROR)
            return false;
        CVH_UT_WipTable table(WIP_TYPE_HOOK, shared.Header(), shared.Mutex(), nullptr, nullptr, nullptr);
        WipTicket ticket = shared.Header()->EntryHead;
        for (int i = 0; i < 1000 && ticket.hBlock != 0; ++i) {
            WipEntry entry{};
            table.ReadEntry(&ticket, &entry);
            if (entry.wKind < 3 && entry.wState == WIP_TAKEN)
                return true;
            ticket = entry.Next;
        }
        return false;
    }
    // The bytes of the note's first attachment.
    static std::string Attachment(DBHANDLE hDb, NOTEID id) {
        ScopedNote note;
        if (NSFNoteOpen(hDb, id, 0, note.out()) != NOERROR)
            return "<no note>";
        BLOCKID item{};
        if (NSFItemInfo(note.get(), "$FILE", 5, &item, nullptr, nullptr, nullptr) != NOERROR)
            return "<no attachment>";
        std::string bytes;
        NSFNoteExtractWithCallback(
            note.get(), item, nullptr, 0,
            [](const BYTE* pBytes, DWORD dwLength, void* pContext) -> STATUS {
                static_cast<std::string*>(pContext)->append(reinterpret_cast<const char*>(pBytes), dwLength);
                return NOERROR;
            },
            &bytes);
        return bytes;
    }

    std::unique_ptr<ServerInstance> instance_;
    std::unique_ptr<ChildProcess> poller_;
};

TEST_F(RoadE2E, CleanMailIsHeldScannedStampedReleasedAndDelivered) {
    const std::string clean = Deposit("clean", {{"report.txt", "nothing to see here"}});
    ASSERT_TRUE(WaitDelivered(clean, "clean"));
    const Delivered copy = DeliveredCopy(clean);
    ASSERT_TRUE(copy.bFound);
    EXPECT_EQ(copy.stampLength, 16u) << "delivered with this installation's stamp";
    EXPECT_TRUE(copy.bAttachment);
}

TEST_F(RoadE2E, AnUncleanableAttachmentIsRemovedLoggedAndTheRestDelivered) {
    const std::string infected = Deposit("test file", {{"eicar.com", TestFile()}});
    ASSERT_TRUE(WaitDelivered(infected, "test file"));
    const Delivered copy = DeliveredCopy(infected);
    ASSERT_TRUE(copy.bFound);
    EXPECT_EQ(copy.stampLength, 16u);
    EXPECT_FALSE(copy.bAttachment) << "the test file cannot be cleaned: it is removed";
    EXPECT_GE(Documents("talvex/vhxlog.nsf"), 1u) << "the finding is logged";
    // Named as the user knows it: the temporary file the scanner wrote it to shows nowhere.
    std::vector<std::string> names;
    ScopedDb db("talvex/vhxlog.nsf");
    testsupport::ForEachDocument(db.get(), [&](NOTEHANDLE hNote, NOTEID) {
        for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, "LogExceptionDetails"); ++i) {
            char szLine[400] = {};
            const WORD wLength =
                NSFItemGetTextListEntry(hNote, "LogExceptionDetails", i, szLine, sizeof szLine - 1);
            const std::string line(szLine, wLength);
            if (line.find('\t') != std::string::npos && line.find("eicar") != std::string::npos)
                names.push_back(line.substr(line.find('\t') + 1));
        }
        return true;
    });
    EXPECT_EQ(names, std::vector<std::string>{"eicar.com"});
}

// A second process reading the mailbox all the time, as the router and pollers do, takes nothing
// from the road: every message is scanned, stamped, released and delivered once.  (The scanner,
// which opens the mailbox again for each scan beside its cached handle, once lost sight of later
// saves and left the messages held until something opened them.)
TEST_F(RoadE2E, MessagesSavedWhileAnotherProcessReadsTheMailboxAreAllDelivered) {
    poller_ = std::make_unique<ChildProcess>(
        TALVEX_TEST_BIN_DIR "/road_mailboxpoller",
        std::vector<std::string>{"=" + instance_->IniPath().string(), "mail.box"});
    ASSERT_EQ(poller_->ReadLine(), "ready");
    std::vector<std::pair<std::string, std::string>> sent;
    for (int i = 0; i < 10; ++i) {
        const std::string subject = "message " + std::to_string(i);
        sent.emplace_back(Deposit(subject, {{"note" + std::to_string(i) + ".txt", "plain text " + subject}}),
                          subject);
    }
    for (const auto& [unid, subject] : sent) {
        ASSERT_TRUE(WaitDelivered(unid, subject));
        EXPECT_EQ(DeliveredCopy(unid).stampLength, 16u) << subject;
    }
    poller_->CloseInput();
    EXPECT_EQ(poller_->Wait(), 0);
}

// Ten messages held while the workers are paused for an update wait parked; the scanner is killed
// with them and loaded again: the new run takes over, and every message is scanned, stamped,
// released and delivered once.
TEST_F(RoadE2E, MessagesParkedBehindPausedWorkersAreDeliveredOnceAfterTheScannerIsKilled) {
    ASSERT_TRUE(ControlWorkers(MSG_TM_PAUSE_AV, MSG_TM_PAUSED_AV));
    std::vector<std::pair<std::string, std::string>> sent;
    for (int i = 0; i < 10; ++i) {
        const std::string subject = "parked " + std::to_string(i);
        sent.emplace_back(Deposit(subject, {{"p" + std::to_string(i) + ".txt", "text of " + subject}}),
                          subject);
    }
    const pid_t scanner = ScannerProcess();
    ASSERT_GT(scanner, 0);
    ASSERT_EQ(::kill(scanner, SIGKILL), 0);
    for (int i = 0; i < 10000 && ::kill(scanner, 0) == 0; ++i)
        std::this_thread::sleep_for(1ms);

    const size_t from = instance_->Command("load talvexoascan");
    ASSERT_TRUE(WaitFor(std::string(kScanner) + "The on-access scanner that ran before ended", from));
    ASSERT_TRUE(WaitFor(std::string(kScanner) + "Started", from));
    for (const auto& [unid, subject] : sent) {
        ASSERT_TRUE(WaitDelivered(unid, subject));
        EXPECT_EQ(DeliveredCopy(unid).stampLength, 16u) << subject;
    }
    EXPECT_EQ(Documents(kAliceMailFile), sent.size()) << "each delivered once";
    EXPECT_EQ(Documents("mail.box"), 0u);
}

// A message whose scan is under way (the engine's slow marker holds it up) when the scanner is killed:
// the new run scans it again, releases it and the router delivers it once.  A second log document is
// allowed, a second delivery never.
TEST_F(RoadE2E, AMessageScannedWhenTheScannerIsKilledIsScannedAgainAndDeliveredOnce) {
    const std::string slow = Deposit("slow", {{"slow.txt", "held up by " + SlowMarker() + "\n"}});
    bool bUnderway = false;
    for (int i = 0; i < 10000 && !(bUnderway = AScanIsUnderway()); ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(bUnderway) << "no worker took the message; in mail.box: " << InMailBox(slow);
    const pid_t scanner = ScannerProcess();
    ASSERT_GT(scanner, 0);
    ASSERT_EQ(::kill(scanner, SIGKILL), 0);
    for (int i = 0; i < 10000 && ::kill(scanner, 0) == 0; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(DeliveredCopy(slow).bFound, false) << "not released by the killed scan";

    const size_t from = instance_->Command("load talvexoascan");
    ASSERT_TRUE(WaitFor(std::string(kScanner) + "The on-access scanner that ran before ended", from));
    ASSERT_TRUE(WaitFor(std::string(kScanner) + "Started", from));
    ASSERT_TRUE(WaitDelivered(slow, "slow"));
    EXPECT_EQ(DeliveredCopy(slow).stampLength, 16u) << "delivered with a current stamp";
    EXPECT_EQ(Documents(kAliceMailFile), 1u) << "delivered once";
    EXPECT_EQ(Documents("mail.box"), 0u);
    const size_t logged = Documents("talvex/vhxlog.nsf");
    EXPECT_LE(logged, 2u) << "a second log document at most";
}

// The entries linked in the configuration manager's request queue, head first, read under "SL".
std::vector<WORD> ManagerQueue(CVH_CM_SlotFile& file) {
    CVH_UT_Mutex mutex(CVH_UT_String(CM_SLOTFILE_MUTEX), 10000);
    mutex.Lock();
    std::vector<WORD> queue;
    for (WORD w = file.GetView()->header.wQueueHead; w != 0 && queue.size() <= MAX_NUM_SLOTS;
         w = file.GetView()->slots[w - 1].wNextIndex)
        queue.push_back(w);
    mutex.Unlock();
    return queue;
}

// The manager killed while this hooked process saves router mail: the saves ask nothing of it and
// the mail stays held.  Loaded again, the manager takes over the scanners that still run (one
// process of each), and the held mail is scanned, stamped and delivered with its attachment intact.
TEST_F(RoadE2E, MailSavedWhileTheManagerIsKilledStaysHeldAndItsReloadScansIt) {
    const std::string before = Deposit("before", {{"before.txt", "sent while the manager serves"}});
    ASSERT_TRUE(WaitDelivered(before, "before")) << "the hook's client is logged on";
    const pid_t manager = instance_->LastTaskProcess("[Tt]alvex[Cc]onfig"); // as ServerTasks names it
    ASSERT_GT(manager, 0);
    ASSERT_EQ(::kill(manager, SIGKILL), 0);
    for (int i = 0; i < 10000 && ::kill(manager, 0) == 0; ++i)
        std::this_thread::sleep_for(1ms);
    CVH_CM_SlotFile slotFile;
    ASSERT_EQ(slotFile.Open(), NOERROR);
    ASSERT_EQ(slotFile.GetView()->header.bReady, 1) << "a killed manager leaves its ready byte";

    // Each save would have waited out the client's time-out for a manager that never answers,
    // its request linked in the queue; none is.
    const std::vector<WORD> queued = ManagerQueue(slotFile);
    std::vector<std::pair<std::string, std::string>> sent; // UNID, subject
    for (int i = 0; i < 5; ++i) {
        const std::string subject = "held " + std::to_string(i);
        sent.emplace_back(Deposit(subject, {{"held" + std::to_string(i) + ".txt", "the text of " + subject}}),
                          subject);
    }
    EXPECT_EQ(ManagerQueue(slotFile), queued) << "the saves asked the dead manager nothing";
    for (const auto& [unid, subject] : sent) {
        EXPECT_EQ(InMailBox(unid).rfind("RoutingState=DEAD DeadFailureReason=" VH_REASON_VIRUS " ", 0), 0u)
            << subject << ": " << InMailBox(unid);
        ScopedDb box("mail.box");
        const UNID id = UnidOf(unid);
        NOTEID held = 0;
        ASSERT_EQ(NSFDbGetNoteInfoByUNID(box.get(), &id, &held, nullptr, nullptr, nullptr), NOERROR);
        EXPECT_EQ(Attachment(box.get(), held), "the text of " + subject) << "held whole";
    }

    const size_t from = instance_->Command("load talvexconfig all");
    ASSERT_TRUE(WaitFor("Talvex Configuration Manager: Started", from));
    ASSERT_TRUE(WaitFor(std::string(kScanner) + "A configuration manager started beside this scanner", from));
    for (const auto& [unid, subject] : sent) {
        ASSERT_TRUE(WaitDelivered(unid, subject));
        const Delivered copy = DeliveredCopy(unid);
        EXPECT_EQ(copy.stampLength, 16u) << subject;
        EXPECT_TRUE(copy.bAttachment) << subject;
    }
    EXPECT_EQ(Documents(kAliceMailFile), sent.size() + 1) << "each delivered once";
    EXPECT_EQ(Documents("mail.box"), 0u);
    EXPECT_EQ(instance_->TaskProcesses("talvexoascan").size(), 1u) << instance_->ConsoleLog();
    EXPECT_EQ(instance_->TaskProcesses("talvexodscan").size(), 1u) << instance_->ConsoleLog();
    EXPECT_EQ(instance_->ConsoleLog().find("Another on-access scanner is running"), std::string::npos);
}

// An opening of a note whose scan is still to come waits for it and gets the note once scanned, and
// cleaned: the workers are paused while the note is written and opened, and resumed once the opening
// waits.  The note is saved by this hooked process (its save asks for a scan too) or written by a
// program the hook leaves alone, so that only the opening asks.
enum class Writer { HookedSave, UnhookedProgram };

class RoadOpeningE2E : public RoadE2E, public ::testing::WithParamInterface<Writer> {
  protected:
    // A document of the database carrying the cleanable signature in its attachment; its note id.
    NOTEID WriteInfectedDocument(const std::string& strDb = "docs.nsf") {
        const std::string infected = "before " + CleanableVirus() + " after";
        if (GetParam() == Writer::HookedSave) {
            ScopedDb db(strDb.c_str());
            ScopedNote note;
            EXPECT_EQ(NSFNoteCreate(db.get(), note.out()), NOERROR);
            NSFItemSetText(note.get(), "Form", "Document", MAXWORD);
            EXPECT_EQ(NSFNoteAttachFile(note.get(), "$FILE", 5, File("doc.txt", infected).c_str(), "doc.txt",
                                        HOST_STREAM),
                      NOERROR);
            EXPECT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
            NOTEID id = 0;
            NSFNoteGetInfo(note.get(), _NOTE_ID, &id);
            return id;
        }
        File("doc.txt", infected);
        const std::string fixture = File(strDb + ".json", R"({"databases": [{"path": ")" + strDb +
                                                              R"(", "notes": [{"items": [
            {"name": "Form", "text": "Document"}, {"name": "$FILE", "attachment": "doc.txt", "as": "doc.txt"}]}]}]})");
        ChildProcess writer(TALVEX_BIN_DIR "/nsffixture", {"=" + instance_->IniPath().string(), fixture},
                            SharedStreams());
        EXPECT_EQ(writer.Wait(), 0);
        ScopedDb db(strDb.c_str());
        std::vector<NOTEID> ids;
        NSFSearch(
            db.get(), NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* pContext, SEARCH_MATCH* pMatch, ITEM_TABLE*) -> STATUS {
                static_cast<std::vector<NOTEID>*>(pContext)->push_back(pMatch->ID.NoteID);
                return NOERROR;
            },
            &ids, nullptr);
        EXPECT_EQ(ids.size(), 1u);
        return ids.empty() ? 0 : ids.front();
    }
    // The LogDatabase and LogActionTaken of every log document.
    static std::vector<std::string> LogDocuments() {
        ScopedDb db("talvex/vhxlog.nsf");
        std::pair<DBHANDLE, std::vector<std::string>> found{db.get(), {}};
        NSFSearch(
            db.get(), NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* pContext, SEARCH_MATCH* pMatch, ITEM_TABLE*) -> STATUS {
                auto* pFound = static_cast<std::pair<DBHANDLE, std::vector<std::string>>*>(pContext);
                ScopedNote note;
                if (NSFNoteOpen(pFound->first, pMatch->ID.NoteID, 0, note.out()) == NOERROR) {
                    char szDb[256] = {}, szAction[256] = {};
                    NSFItemGetText(note.get(), "LogDatabase", szDb, sizeof szDb);
                    NSFItemGetText(note.get(), "LogActionTaken", szAction, sizeof szAction);
                    pFound->second.push_back(std::string(szDb) + ": " + szAction);
                }
                return NOERROR;
            },
            &found, nullptr);
        return found.second;
    }
};

TEST_P(RoadOpeningE2E, AnOpeningWaitsForTheScanAndGetsTheCleanedNoteAndItsLogDocument) {
    if (GetParam() == Writer::HookedSave) {
        ASSERT_EQ(NSFDbCreate("docs.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    }
    ASSERT_TRUE(ControlWorkers(MSG_TM_PAUSE_AV, MSG_TM_PAUSED_AV));
    const NOTEID id = WriteInfectedDocument();
    ASSERT_NE(id, 0u);
    ScopedDb db("docs.nsf");
    const DWORD dwSaved = OnAccessEntries();
    std::future<std::string> opened =
        std::async(std::launch::async, [&] { return Attachment(db.get(), id); });
    bool bWaiting = false;
    for (int i = 0; i < 10000 && !bWaiting; ++i) {
        bWaiting = OnAccessEntries() > dwSaved;
        if (!bWaiting)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(bWaiting) << "the opening asks for its scan";
    EXPECT_EQ(opened.wait_for(0s), std::future_status::timeout) << "and waits for it";
    ASSERT_TRUE(ControlWorkers(MSG_TM_RESUME_AV, MSG_TM_RESUMED_AV));
    ASSERT_EQ(opened.wait_for(30s), std::future_status::ready) << "the scan done, the opening goes on";
    const std::string bytes = opened.get();
    EXPECT_NE(bytes.find("before"), std::string::npos) << "the note, after its scan: " << bytes;
    EXPECT_NE(bytes.find("after"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find(CleanableVirus()), std::string::npos) << "cleaned: " << bytes;
    const std::vector<std::string> logged = LogDocuments();
    EXPECT_EQ(std::count_if(
                  logged.begin(), logged.end(),
                  [](const std::string& entry) { return entry.find("/docs.nsf: ") != std::string::npos; }),
              1)
        << "one log document of the finding: " << ::testing::PrintToString(logged);
}

// road.json's "All databases" document includes every database but excludes excluded.nsf, which does
// not exist when the manager indexes the document: a note there is opened (and saved) without a scan
// while the workers are paused, and only the other databases' openings wait (the test above).
TEST_P(RoadOpeningE2E, AnOpeningInTheExcludedDatabaseIsNotHeldForAScan) {
    if (GetParam() == Writer::HookedSave) {
        ASSERT_EQ(NSFDbCreate("excluded.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    }
    ASSERT_TRUE(ControlWorkers(MSG_TM_PAUSE_AV, MSG_TM_PAUSED_AV));
    const DWORD dwBefore = OnAccessEntries();
    const NOTEID id = WriteInfectedDocument("excluded.nsf");
    ASSERT_NE(id, 0u);
    ScopedDb db("excluded.nsf");
    std::future<std::string> opened =
        std::async(std::launch::async, [&] { return Attachment(db.get(), id); });
    const bool bOpened = opened.wait_for(30s) == std::future_status::ready;
    EXPECT_EQ(OnAccessEntries(), dwBefore) << "neither the save nor the opening asks for a scan";
    ASSERT_TRUE(ControlWorkers(MSG_TM_RESUME_AV, MSG_TM_RESUMED_AV));
    ASSERT_TRUE(bOpened) << "the opening waited for the paused workers";
    EXPECT_NE(opened.get().find(CleanableVirus()), std::string::npos) << "the note as written, unscanned";
    const std::vector<std::string> logged = LogDocuments();
    EXPECT_EQ(std::count_if(
                  logged.begin(), logged.end(),
                  [](const std::string& entry) { return entry.find("excluded.nsf") != std::string::npos; }),
              0)
        << ::testing::PrintToString(logged);
}

// Each request counts one on-access completion: the save's (when a hooked process saved the note)
// and one per opening, whether the opening was scanned or completed on the strength of the save's
// scan it waited behind; the opener's own release of its entry counts none.  Only the first scan
// finds the signature: one log document.
TEST_P(RoadOpeningE2E, EachOpeningCountsOneScanAndTheFindingOneLogDocument) {
    if (GetParam() == Writer::HookedSave) {
        ASSERT_EQ(NSFDbCreate("docs.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    }
    const DWORD dwBefore = OnAccessCompletions();
    const NOTEID id = WriteInfectedDocument();
    ASSERT_NE(id, 0u);
    constexpr int kOpenings = 3;
    ScopedDb db("docs.nsf");
    for (int i = 0; i < kOpenings; ++i) {
        const std::string bytes = Attachment(db.get(), id);
        EXPECT_NE(bytes.find("before"), std::string::npos) << i << ": " << bytes;
        EXPECT_EQ(bytes.find(CleanableVirus()), std::string::npos) << i << " cleaned: " << bytes;
    }
    const DWORD dwSaves = GetParam() == Writer::HookedSave ? 1 : 0;
    EXPECT_EQ(OnAccessCompletions() - dwBefore, dwSaves + kOpenings);
    const std::vector<std::string> logged = LogDocuments();
    EXPECT_EQ(std::count_if(
                  logged.begin(), logged.end(),
                  [](const std::string& entry) { return entry.find("/docs.nsf: ") != std::string::npos; }),
              1)
        << ::testing::PrintToString(logged);
}

INSTANTIATE_TEST_SUITE_P(Writers, RoadOpeningE2E,
                         ::testing::Values(Writer::HookedSave, Writer::UnhookedProgram),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                             return info.param == Writer::HookedSave ? "SavedByAHookedProcess"
                                                                     : "WrittenUnscanned";
                         });

} // namespace

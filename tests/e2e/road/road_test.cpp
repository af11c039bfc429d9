// The road with every part real: router mail saved by this hooked process is held by the hook,
// scanned by nTalvexOAScan through the scanning session, acted on, stamped, released and delivered
// by the router, while another process may read the mailbox all the time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>
#include <csignal>
#include <future>
#include <zlib.h>
#include <dlfcn.h>
#include "notesrt/attach.h"
#include "notesrt/compound.h"
#include "notesrt/kfm.h"
#include "notesrt/notesrt.h"
#include "notesrt/addin.h"
#include "winrt/registry.h"
#include "winrt/synchapi.h"
#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "taskservices/CVH_UT_ThreadMgrControl.h"
#include "taskservices/CVH_UT_ThreadMgrDefs.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "tools/nsffixture/fixture_writer.h"
#include "settingsxfer/Source/Export_Import_Configuration.h"
#include "plproc.h"
#include "platform/outside/txscan32/tests/ole2_builder.h"
#include "road_batch.h"
#include "update/CCWDatabaseUpd.h"
#include "testsupport/attachments.h"
#include "testsupport/child_process.h"
#include "testsupport/lmbcs_text.h"
#include "testsupport/nsf_damage.h"
#include "testsupport/mail_encodings.h"
#include "testsupport/mail_sample.h"
#include "testsupport/content_rules.h"
#include "testsupport/nsf_handles.h"
#include "testsupport/nsf_search.h"
#include "testsupport/server_instance.h"
#include "testsupport/temp_instance.h"
#include "testsupport/test_objects.h"
#include "testsupport/wait.h"
#include "testsupport/win_instance.h"
#include "logservice/logserver/tests/log_service_fixture.h"
#include "outbreak/service/testfixture/ObServiceRoot.h"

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
        options.iniLines.insert(options.iniLines.end(), extraIni_.begin(), extraIni_.end());
        instance_ = std::make_unique<ServerInstance>(options);
        ::setenv("TALVEX_WINROOT", (instance_->DataDirectory() / ".win").c_str(), 1);
        ::unsetenv("TALVEX_PROGRAM_DIR");
        // The engine's slow marker holds a scan up for two seconds instead of its 90.
        ::setenv("TALVEX_TXSCAN_SLOW_MS", "2000", 1);
        Init();
        // The fixtures are written before notes.ini names the hook: they are no saves to judge.
        for (const std::string& fixture : fixtures_) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + fixture,
                                                   &error),
                      NOERROR)
                << error;
        }
        ASSERT_NO_FATAL_FAILURE(ConfigureDatabases());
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
    // What a fixture changes in the fixture databases, as an administrator would, before the server starts.
    virtual void ConfigureDatabases() {}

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

    // A message for Alice saved into mail.box as the mail listener saves it, with a rich-text body
    // when one is given, or as an internet mail (its headers and body) kept as MIME parts; its UNID.
    // lastSave_ is how long the hooked save took.
    std::string Deposit(const std::string& subject, const AttachedFiles& files = {},
                        const std::string& body = {}, std::string* pBodyValue = nullptr,
                        const std::string& internetMail = {}) {
        ScopedDb box("mail.box");
        ScopedNote message;
        EXPECT_EQ(MailCreateMessage(box.get(), message.out()), NOERROR);
        // An internet mail without a subject of its own here brings its Subject header.
        if (!subject.empty() || internetMail.empty())
            MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM_NUM, subject.c_str(), WORD(subject.size()));
        MailAddHeaderItem(message.get(), MAIL_SENDTO_ITEM_NUM, kAlice, WORD(std::strlen(kAlice)));
        NSFItemCreateTextList(message.get(), MAIL_RECIPIENTS_ITEM, kAlice, MAXWORD);
        if (!internetMail.empty()) {
            NSFItemSetText(message.get(), "$NoteHasNativeMIME", "1", MAXWORD);
            AppendInternetMailParts(message.get(), internetMail);
        }
        if (!body.empty()) {
            DHANDLE hCompound = NULLHANDLE;
            EXPECT_EQ(CompoundTextCreate(message.get(), "Body", &hCompound), NOERROR);
            EXPECT_EQ(CompoundTextAddTextExt(hCompound, STYLE_ID_DEFAULT, 0, body.c_str(), MAXDWORD, nullptr,
                                             COMP_PARA_LINE, nullptr),
                      NOERROR);
            EXPECT_EQ(CompoundTextClose(hCompound, nullptr, nullptr, nullptr, 0), NOERROR);
        }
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
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(NSFNoteUpdate(message.get(), 0), NOERROR);
        lastSave_ =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (pBodyValue != nullptr)
            *pBodyValue = ItemValue(message.get(), "Body");
        NSFNoteGetInfo(message.get(), _NOTE_OID, &oid);
        return UnidText(UNID{oid.File, oid.Note});
    }
    // The raw value of an item of the note, its type word first.
    static std::string ItemValue(NOTEHANDLE hNote, const char* pszItem) {
        BLOCKID value{};
        DWORD dwLength = 0;
        if (NSFItemInfo(hNote, pszItem, WORD(std::strlen(pszItem)), nullptr, nullptr, &value, &dwLength) !=
            NOERROR)
            return "<no " + std::string(pszItem) + ">";
        std::string bytes(OSLockBlock(const char, value), dwLength);
        OSUnlockBlock(value);
        return bytes;
    }

    // A message deposited with its files, to be checked on delivery.
    struct Sent {
        std::string unid;
        std::string subject;
        AttachedFiles files;
    };
    Sent Send(const std::string& subject, const AttachedFiles& files) {
        return Sent{Deposit(subject, files), subject, files};
    }
    // Delivered once scanned, with this installation's stamp and every attachment as it was sent.
    void ExpectDeliveredAsSent(const Sent& message) {
        ASSERT_TRUE(WaitDelivered(message.unid, message.subject));
        const Delivered copy = DeliveredCopy(message.unid);
        EXPECT_EQ(copy.stampLength, 16u) << message.subject;
        EXPECT_TRUE(SameFiles(copy.files, message.files)) << message.subject;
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

    // The delivered copy in Alice's mail file: its stamp and its attachments as they extract.
    struct Delivered {
        bool bFound = false;
        size_t stampLength = 0;
        AttachedFiles files;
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
        copy.files = Attachments(note.get());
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
    // kill -9 of a task, and a wait for its end.
    static void KillTask(pid_t pid) {
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        for (int i = 0; i < 10000 && ::kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(1ms);
    }
    void KillScanner() { KillTask(ScannerProcess()); }
    // A new server on the data directory of a server group killed with its tasks.  This process's
    // runtime ends with the old one, as the server's own mail listener's would, and starts again.
    void StartKilledServerAgain() {
        NotesTerm();
        const size_t from = instance_->ConsoleLineCount();
        instance_->Start();
        ASSERT_TRUE(WaitFor("Router: started", from));
        ASSERT_TRUE(WaitFor(std::string(kScanner) + "Started", from));
        Init();
    }
    // "load talvexoascan" after a kill: the new run takes over from the dead one and starts.
    void LoadScannerAgain() {
        const size_t from = instance_->Command("load talvexoascan");
        ASSERT_TRUE(WaitFor(std::string(kScanner) + "The on-access scanner that ran before ended", from));
        ASSERT_TRUE(WaitFor(std::string(kScanner) + "Started", from));
    }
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
    // What a fixture writes into the databases, and the notes.ini lines it adds.
    std::vector<std::string> fixtures_{"names.json", "road.json", "vhxlog.json", "vhxquar.json"};
    std::vector<std::string> extraIni_;
    std::unique_ptr<ServerInstance> instance_;
    std::unique_ptr<ChildProcess> poller_;
    std::chrono::milliseconds lastSave_{0};
};

TEST_F(RoadE2E, CleanMailIsHeldScannedStampedReleasedAndDelivered) {
    const AttachedFiles files{{"report.txt", "nothing to see here"}, {"every-byte.bin", PatternBytes(70000)}};
    const std::string clean = Deposit("clean", files);
    ASSERT_TRUE(WaitDelivered(clean, "clean"));
    const Delivered copy = DeliveredCopy(clean);
    ASSERT_TRUE(copy.bFound);
    EXPECT_EQ(copy.stampLength, 16u) << "delivered with this installation's stamp";
    EXPECT_TRUE(SameFiles(copy.files, files));
}

TEST_F(RoadE2E, AnUncleanableAttachmentIsRemovedLoggedAndTheRestDelivered) {
    const std::string infected =
        Deposit("test file", {{"eicar.com", TestFile()}, {"notes.txt", "the minutes, unharmed"}});
    ASSERT_TRUE(WaitDelivered(infected, "test file"));
    const Delivered copy = DeliveredCopy(infected);
    ASSERT_TRUE(copy.bFound);
    EXPECT_EQ(copy.stampLength, 16u);
    EXPECT_TRUE(SameFiles(copy.files, {{"notes.txt", "the minutes, unharmed"}}))
        << "the test file cannot be cleaned: it is removed, the rest delivered as sent";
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

// The values of the MIME part items of an open note, in order, type word first.
std::vector<std::string> MimeParts(NOTEHANDLE hNote) {
    std::vector<std::string> parts;
    BLOCKID item{}, value{};
    DWORD dwLength = 0;
    for (STATUS status = NSFItemInfo(hNote, "Body", 4, &item, nullptr, &value, &dwLength); status == NOERROR;
         status = NSFItemInfoNext(hNote, item, "Body", 4, &item, nullptr, &value, &dwLength)) {
        parts.emplace_back(OSLockBlock(const char, value), dwLength);
        OSUnlockBlock(value);
    }
    return parts;
}

// Whether any file of the directory holds the bytes.
bool AnyFileHolds(const std::filesystem::path& dir, const std::string& bytes) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.find(bytes) != std::string::npos)
            return true;
    }
    return false;
}

// The log documents of the mailbox's scans by subject: the action taken, then the detail lines, in
// native text.  What the delivered copies meet in the mail file is their own.
std::map<std::string, std::vector<std::string>> MailboxLogEntries() {
    std::map<std::string, std::vector<std::string>> logged;
    ScopedDb log("talvex/vhxlog.nsf");
    testsupport::ForEachDocument(log.get(), [&](NOTEHANDLE hNote, NOTEID) {
        char szSubject[256] = {}, szAction[16] = {}, szDb[256] = {};
        NSFItemGetText(hNote, "LogDatabase", szDb, sizeof szDb);
        if (!std::string(szDb).ends_with("mail.box"))
            return true;
        NSFItemGetText(hNote, "LogSubject", szSubject, sizeof szSubject);
        NSFItemGetText(hNote, "LogActionTaken", szAction, sizeof szAction);
        std::string entry = std::string(szAction) + " ";
        for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, "LogExceptionDetails"); ++i) {
            char szLine[400] = {};
            entry += NativeText(std::string(szLine, NSFItemGetTextListEntry(hNote, "LogExceptionDetails", i,
                                                                            szLine, sizeof szLine - 1))) +
                     "\n";
        }
        logged[NativeText(szSubject)].push_back(entry);
        return true;
    });
    return logged;
}

// The MIME parts of the mail as this process stores them, in a note never saved.
std::vector<std::string> SentParts(const std::string& mail) {
    ScopedDb box("mail.box");
    ScopedNote scratch;
    EXPECT_EQ(NSFNoteCreate(box.get(), scratch.out()), NOERROR);
    AppendInternetMailParts(scratch.get(), mail);
    return MimeParts(scratch.get());
}

// The MIME parts of the copy delivered to Alice.
std::vector<std::string> DeliveredParts(const std::string& unid) {
    ScopedDb db(kAliceMailFile);
    const UNID id = UnidOf(unid);
    ScopedNote copy;
    EXPECT_EQ(NSFNoteOpenByUNID(db.get(), &id, 0, copy.out()), NOERROR);
    return MimeParts(copy.get());
}

// The log entry of a finding of the test file in an object of this name, handled as the settings say.
std::string InfectedEntry(const std::string& objectName) {
    return "1 Type:\tInfected attachment\nObject name:\t" + objectName +
           "\nVirus name:\tEICAR-Test-File\nAction:\t\tHandled as the scan settings say\n \n";
}

// A gzip stream of the bytes that stores the file name, as gzip does for a file it packs.
std::string GzipWithName(const std::string& bytes, const std::string& name) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header header{};
    std::string stored = name;
    header.name = reinterpret_cast<Bytef*>(stored.data());
    deflateSetHeader(&zs, &header);
    std::string out(deflateBound(&zs, bytes.size()) + stored.size() + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The test file inside an archive, a gzip stream that stores its name and an Office document's
// embedded object: the log document names it by its path inside what holds it, as the user would
// look for it.
TEST_F(RoadE2E, AFindingInsideAnAttachmentIsLoggedWithItsPathInside) {
    const std::string file = TestFile();
    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        {"in a zip", {"bundle.zip", ziptest::Build({{"docs/eicar.com", file, 8}})}},
        {"in a gzip", {"eicar.com.gz", GzipWithName(file, "eicar.com")}},
        {"in a document",
         {"report.doc", ole2test::Build({{"WordDocument", std::string(5000, 'w')}}, "ObjectPool",
                                        {{"\x01Ole10Native", file}})}},
    };
    // The log gives the path inside after the attachment's name, in lower case.
    const std::map<std::string, std::string> where = {
        {"in a zip", "bundle.zip (docs/eicar.com)"},
        {"in a gzip", "eicar.com.gz (eicar.com)"},
        {"in a document", "report.doc (objectpool/ole10native)"}};
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& [subject, attachment] : cases)
        sent.emplace_back(Deposit(subject, {attachment}), subject);
    for (const auto& [unid, subject] : sent)
        ASSERT_TRUE(WaitDelivered(unid, subject));
    std::map<std::string, std::vector<std::string>> logged;
    WaitUntil(
        [&] {
            logged = MailboxLogEntries();
            return logged.size() >= std::size(cases);
        },
        30s);
    for (const auto& [subject, attachment] : cases)
        EXPECT_EQ(logged[subject], std::vector<std::string>{InfectedEntry(where.at(subject))}) << subject;
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find("\r\n"));
}

// Internet mail kept as MIME parts, each carrying the test file a way that once went past the scan: a
// quoted-printable attachment, an unnamed attached message holding it, a part holding a nested
// multipart, a uuencoded text body.  Each is acted on and logged, and no mail file holds the test file
// in any form; the clean control arrives with every part as it was sent.
TEST_F(RoadE2E, EveryPartOfInternetMailIsScannedAndTheCleanMailArrivesWhole) {
    const std::string file = TestFile();
    const std::string top = "From: sender@example.com\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"top\"\r\n\r\n";
    const std::string text = "--top\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n";
    const std::string base64File = "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"
                                   "Content-Transfer-Encoding: base64\r\n\r\n" +
                                   Base64(file);
    const std::string nested = "Content-Type: multipart/mixed; boundary=\"in\"\r\n\r\n--in\r\n"
                               "Content-Type: text/plain\r\n\r\nhere\r\n--in\r\n" +
                               base64File + "--in--\r\n";
    const std::pair<std::string, std::string> infected[] = {
        {"quoted-printable attachment",
         top + text +
             "--top\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
             "QUOTED-PRINTABLE\r\n\r\n" +
             QuotedPrintable(file) + "--top--\r\n"},
        {"attached message", top + text +
                                 "--top\r\nContent-Type: message/rfc822\r\n\r\nFrom: other@example.com\r\n"
                                 "Subject: forwarded\r\nMIME-Version: 1.0\r\n" +
                                 nested + "--top--\r\n"},
        {"nested multipart", top + text + "--top\r\n" + nested + "--top--\r\n"},
        {"uuencoded text", "From: sender@example.com\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n"
                           "the file:\r\n" +
                               Uuencode(file, "eicar.com")},
    };
    const std::string report = "quarterly figures, nothing else\r\n";
    const std::string clean = top + text +
                              "--top\r\nContent-Type: application/octet-stream; name=\"report.txt\"\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n" +
                              Base64(report) +
                              "--top\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: "
                              "quoted-printable\r\n\r\n" +
                              QuotedPrintable("signed, the sender") + "--top--\r\n";

    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& [subject, mail] : infected)
        sent.emplace_back(Deposit(subject, {}, {}, nullptr, mail), subject);
    const std::string control = Deposit("clean control", {}, {}, nullptr, clean);
    for (const auto& [unid, subject] : sent)
        ASSERT_TRUE(WaitDelivered(unid, subject));
    ASSERT_TRUE(WaitDelivered(control, "clean control"));

    // The clean control arrives scanned and part for part; of each infected mail, all but the part with
    // the file: a multipart's third (after its prolog and text), or the only one.
    EXPECT_EQ(DeliveredCopy(control).stampLength, 16u);
    EXPECT_EQ(DeliveredParts(control), SentParts(clean));
    for (size_t i = 0; i < sent.size(); ++i) {
        std::vector<std::string> parts = SentParts(infected[i].second);
        parts.erase(parts.begin() + (parts.size() == 1 ? 0 : 2));
        EXPECT_EQ(DeliveredParts(sent[i].first), parts) << sent[i].second;
    }

    // One log document of each infected mail's scan, naming the test file's detection.  The scan saves
    // it after the release: it may come after the delivery.
    std::map<std::string, std::vector<std::string>> logged;
    for (int i = 0; i < 3000 && logged.size() < std::size(infected); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(10ms);
        logged = MailboxLogEntries();
    }
    for (const auto& [subject, mail] : infected)
        EXPECT_EQ(logged[subject], std::vector<std::string>{InfectedEntry(
                                       subject == "nested multipart" ? "eicar.com" : "/ embedded")})
            << subject;
    EXPECT_EQ(logged.count("clean control"), 0u) << ::testing::PrintToString(logged["clean control"]);

    // No mail file holds the test file, decoded or encoded; the byte search finds what was delivered.
    const std::filesystem::path mailFiles = instance_->DataDirectory() / "mail";
    const std::string uuencoded = Uuencode(file, "eicar.com");
    const std::string uuencodedLine = FirstLine(uuencoded.substr(uuencoded.find("\r\n") + 2));
    for (const std::string& form :
         {file, FirstLine(Base64(file)), FirstLine(QuotedPrintable(file)), uuencodedLine})
        EXPECT_FALSE(AnyFileHolds(mailFiles, form)) << form;
    EXPECT_TRUE(AnyFileHolds(mailFiles, FirstLine(Base64(report))));
}

// The road with the reporter at its end: the alert configurations of the reporter's fixture, and
// Bob, the administrator they notify, with a mail file of his own.
// Outbreak response on the road: obhost plays an IdAttCountInTime rule (limit 3, three steps of a
// five-second poll) with BlockAll over the records the scanner publishes.
class RoadOutbreakE2E : public RoadE2E {
  protected:
    RoadOutbreakE2E() { extraIni_ = {"KeyFilename=server.id"}; }
    void ConfigureDatabases() override {
        const std::string data = instance_->DataDirectory().string();
        ASSERT_EQ(SECKFMCreateIDFile((data + "/server.id").c_str(), "CN=Srv1/O=Org1"), NOERROR);
        WriteOutbreakIni(data + "/.win");
        std::filesystem::create_directories(data + "/outbreak-state");
    }
    std::unique_ptr<ChildProcess> StartHost() {
        const std::string data = instance_->DataDirectory().string();
        ChildOptions options;
        options.setEnv = {"TALVEX_WINROOT=" + data + "/.win", "NOTES_INI=" + instance_->IniPath().string(),
                          "TALVEX_PROGRAM_DIR=" + data + "/outbreak-state"};
        return std::make_unique<ChildProcess>(
            TALVEX_BIN_DIR "/obhost",
            std::vector<std::string>{"--trigger", TALVEX_BIN_DIR "/VHQObTrg.so", "IdAttCountInTime",
                                     "<BN>3<EN><BH>0 x 1<EH>", "--action", TALVEX_BIN_DIR "/vhxobact.so",
                                     "BlockAll", "--poll-ms", "5000", "--state-dir",
                                     data + "/outbreak-state"},
            options);
    }
    // The server-specific document's outbreak items and the marks of the on-access documents.
    static std::string OutbreakState() {
        ScopedDb db("talvex/vhxconfig.nsf");
        std::string state;
        size_t marked = 0;
        std::pair<std::string*, size_t*> found{&state, &marked};
        NSFSearch(
            db.get(), NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* context, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
                auto* found = static_cast<std::pair<std::string*, size_t*>*>(context);
                ScopedDb inner("talvex/vhxconfig.nsf");
                ScopedNote note;
                if (NSFNoteOpen(inner.get(), match->ID.NoteID, 0, note.out()) != NOERROR)
                    return NOERROR;
                char form[64] = {}, flag[16] = {};
                NSFItemGetText(note.get(), "Form", form, sizeof form - 1);
                if (NSFItemGetTextListEntries(note.get(), "OB_OutbreakOnServer") > 0)
                    ++*found->second;
                if (std::string(form) == "VHXConfig" &&
                    NSFItemGetText(note.get(), "ServerName", flag, 15) > 0 && std::string(flag) == "Srv1") {
                    double status = -1, count = -1;
                    flag[0] = 0;
                    NSFItemGetText(note.get(), "OA_BlockAttachmentNumberFlag", flag, sizeof flag - 1);
                    NSFItemGetNumber(note.get(), "OB_OutbreakStatus", &status);
                    NSFItemGetNumber(note.get(), "OA_MaxNoOfAttachments", &count);
                    *found->first = "flag '" + std::string(flag) + "' max " + std::to_string(int(count)) +
                                    " status " + std::to_string(int(status));
                }
                return NOERROR;
            },
            &found, nullptr);
        return state + " marked " + std::to_string(marked);
    }
    // Items of the e-mail configuration as the manager serves it to the scanner: each one's first
    // value, text or number, after a blank.
    static std::string Served(CVH_CM_Interface& rClient, const std::vector<const char*>& items) {
        const NOTEID mail = testsupport::FirstSelectedIn(
            "talvex/vhxconfig.nsf", R"(SELECT Form = "OASConfig" & ConfigName = "Mail")");
        CVH_CM_Config served;
        if (rClient.GetConfigByNoteID(mail, &served, 1) != NOERROR)
            return "<not served>";
        std::string values;
        for (const char* pszItem : items) {
            CVH_CM_Item* pItem = nullptr;
            if (served.GetItem(CVH_UT_String(pszItem), &pItem) != NOERROR || pItem->GetCount() == 0)
                return "<no " + std::string(pszItem) + ">";
            if (pItem->GetType() == CM_ITEM_NUMBER || pItem->GetType() == CM_ITEM_NUMBERLIST)
                values += " " + std::to_string(int(pItem->GetNumberValue(0)));
            else
                values += " " + std::string(CVH_UT_String(*pItem->GetTextValue(0)).GetNative());
        }
        return values.substr(1);
    }
    // Waits until the manager serves the values, as the scanner of the next mail will get them.
    void WaitServed(const std::string& expected, const std::vector<const char*>& items = {
                                                     "BlockAttachmentNumberFlag", "MaxNoOfAttachments"}) {
        CVH_CM_SlotFile file;
        ASSERT_EQ(file.Open(), NOERROR);
        CVH_CM_Interface client(&file);
        ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
        std::string served;
        EXPECT_TRUE(testsupport::WaitUntil([&] { return (served = Served(client, items)) == expected; }))
            << "served " << served << "\n"
            << instance_->ConsoleLog();
    }
    // A mail with one clean attachment during the outbreak is quarantined and deleted.
    void ExpectOneAttachmentBlocked() {
        const Sent blocked = Send("one attachment too many", {{"figures.txt", "clean quarterly figures"}});
        NoteTexts log;
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            log = DocumentWith("talvex/vhxlog.nsf", "LogSubject", blocked.subject,
                               {"LogExceptionType", "LogActionTaken", "LogQuarantineID"});
            return !log["LogActionTaken"].empty();
        })) << instance_->ConsoleLog();
        EXPECT_EQ(log["LogExceptionType"], std::vector<std::string>{"6"})
            << "blocked by the number of attachments";
        EXPECT_EQ(log["LogActionTaken"], std::vector<std::string>{"2"}) << "deleted";
        EXPECT_EQ(InMailBox(blocked.unid), "<gone>");
        EXPECT_FALSE(DeliveredCopy(blocked.unid).bFound);
        NOTEID copyId = 0;
        ASSERT_FALSE(DocumentWith("talvex/vhxquar.nsf", "Subject", blocked.subject, {}, &copyId).empty())
            << "quarantined";
        ScopedDb quarantine("talvex/vhxquar.nsf");
        EXPECT_EQ(FirstAttachment(quarantine.get(), copyId), "clean quarterly figures");
    }
};

TEST_F(RoadOutbreakE2E, ThreeEqualAttachmentsFireBlockAllAndThePassedWindowUndoesIt) {
    auto host = StartHost();
    ASSERT_EQ(host->ReadUntil("ready"), "ready IdAttCountInTime instance 1");
    const std::string doc(1234, 'r');
    for (int i = 1; i <= 3; ++i)
        ExpectDeliveredAsSent(Send("report " + std::to_string(i), {{"report.doc", doc}}));
    EXPECT_EQ(host->ReadUntil("fired"), "fired IdAttCountInTime REPORT.DOC 1234");
    EXPECT_EQ(host->ReadLine(), "do BlockAll 1");
    EXPECT_EQ(OutbreakState(), "flag '1' max 0 status 1 marked 2") << "both on-access documents";
    // The e-mail configuration takes the server's values: no attachment at all.
    ASSERT_NO_FATAL_FAILURE(WaitServed("1 0"));
    // A manager started again during the outbreak serves its values too, though its walk takes the
    // scan documents before the server-specific one.
    KillTask(instance_->LastTaskProcess("TalvexConfig"));
    const size_t restarted = instance_->Command("load talvexconfig");
    ASSERT_TRUE(WaitFor("Talvex Configuration Manager: Started", restarted));
    ASSERT_TRUE(
        WaitFor(std::string(kScanner) + "A configuration manager started beside this scanner", restarted));
    ASSERT_NO_FATAL_FAILURE(WaitServed("1 0"));
    ExpectOneAttachmentBlocked();

    EXPECT_EQ(host->ReadUntil("undo", 60000), "undo BlockAll 1");
    EXPECT_EQ(OutbreakState(), "flag '' max -1 status -1 marked 0");
    // The e-mail configuration's own limit of three again, and mail with an attachment gets through.
    ASSERT_NO_FATAL_FAILURE(WaitServed("1 3"));
    ExpectDeliveredAsSent(Send("after the outbreak", {{"figures.txt", "clean quarterly figures"}}));
    host->Send("quit");
    EXPECT_EQ(host->ReadUntil("ended"), "ended, saved 1");
}

// The road with the Outbreak service itself in the host's place: installed on the server's root
// under winscm beside the log service, its catalogue's product running rule A (IdAttCountInTime,
// limit 3, a window of three polls, BlockAll at once), its waits shortened fourfold (a 5 s poll).
class RoadServiceE2E : public RoadOutbreakE2E {
  protected:
    void SetUp() override {
        RoadOutbreakE2E::SetUp();
        if (HasFatalFailure())
            return;
        const std::string root = (instance_->DataDirectory() / ".win").string();
        win_ = std::make_unique<WinInstance>(root);
        product_ = std::filesystem::path(root) / "product";
        ASSERT_NO_FATAL_FAILURE(logtest::PrepareLogService(*win_, win_->Path("log.mdb"), 100));
        const obrules::RuleItem rule = Rule();
        obfixture::WriteServiceRoot(root, product_, {&rule});
        ASSERT_NO_FATAL_FAILURE(
            logtest::StartLogService(*win_, {"TALVEX_LOG_WAIT_DIVISOR=100", "TALVEX_OUTBREAK_TIME_DIVISOR=4",
                                             "NOTES_INI=" + instance_->IniPath().string()}));
        ASSERT_EQ(RunProcess({(product_ / "Outbreak").string(), "-i"}).output, "Pellix installed\n");
        ASSERT_EQ(Winsc({"start", "Pellix"}), "Pellix RUNNING\n");
        ASSERT_TRUE(LogHas("3 The outbreak service is running.", 1));
    }
    // Rule A: IdAttCountInTime, limit 3, a window of three polls, with BlockAll.
    virtual obrules::RuleItem Rule() const {
        return obfixture::IdAttRule(u"A", u"<BN>3<EN><BH>0 x 1<EH>", {u"BlockAll"}, u"a11ce");
    }
    void TearDown() override {
        if (win_ != nullptr) {
            Winsc({"stop", "Pellix"});
            win_.reset();
        }
        RoadOutbreakE2E::TearDown();
    }
    std::string Winsc(const std::vector<std::string>& args) {
        std::vector<std::string> argv{TALVEX_BIN_DIR "/winsc", "--root", win_->Root()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, std::chrono::seconds(90)).output;
    }
    std::vector<std::string> Rows() const {
        return logtest::ExchangeRows((product_ / "OutbreakLog.mdb").string());
    }
    long Occurrences(const std::string& row) const {
        const std::vector<std::string> rows = Rows();
        return std::count(rows.begin(), rows.end(), row);
    }
    // Waits until the service's log holds the row `times` times.
    bool LogHas(const std::string& row, long times) {
        const bool found = WaitUntil([&] { return Occurrences(row) == times; }, 60s);
        EXPECT_TRUE(found) << row << " x" << times << " in\n" << ::testing::PrintToString(Rows());
        return found;
    }
    static bool InProgress() {
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, u"Talvex_Outbreak_Inprogress");
        if (event == nullptr)
            return false;
        const bool set = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
        CloseHandle(event);
        return set;
    }
    // Three mails with one report.doc fire rule A at the next poll, and its action is performed once.
    void FireRuleA(const std::string& action = "BlockAll") {
        const std::string doc(1234, 'r');
        for (int i = 1; i <= 3; ++i)
            ExpectDeliveredAsSent(Send("report " + std::to_string(i), {{"report.doc", doc}}));
        ASSERT_TRUE(LogHas("3 Action " + action + " of rule A has been performed.", 1));
        EXPECT_EQ(Occurrences("3 Rule A has fired."), 1);
        EXPECT_EQ(Occurrences("3 Performing action " + action + " of rule A."), 1);
        EXPECT_TRUE(WaitUntil(InProgress)) << "set while the rule holds";
    }
    // The window passes: A is taken back once, and mail with an attachment gets through again.
    void ExpectUndoneOnce() {
        // With GenerateReport on, the end of an action is reported at the error level.
        ASSERT_TRUE(LogHas("1 Action BlockAll has been taken back.", 1));
        EXPECT_EQ(Occurrences("3 Rule A: taking back its actions."), 1);
        EXPECT_EQ(Occurrences("3 Taking back action BlockAll."), 1);
        EXPECT_EQ(OutbreakState(), "flag '' max -1 status -1 marked 0");
        EXPECT_TRUE(WaitUntil([] { return !InProgress(); }));
        ASSERT_NO_FATAL_FAILURE(WaitServed("1 3"));
        ExpectDeliveredAsSent(Send("after the outbreak", {{"figures.txt", "clean quarterly figures"}}));
    }

    std::unique_ptr<WinInstance> win_;
    std::filesystem::path product_;
};

TEST_F(RoadServiceE2E, ThreeEqualAttachmentsFireRuleABlockingMailUntilItsWindowHasPassed) {
    ASSERT_NO_FATAL_FAILURE(FireRuleA());
    EXPECT_EQ(OutbreakState(), "flag '1' max 0 status 1 marked 2");
    ASSERT_NO_FATAL_FAILURE(WaitServed("1 0"));
    ExpectOneAttachmentBlocked();
    ExpectUndoneOnce();
    EXPECT_EQ(Occurrences("3 Performing action BlockAll of rule A."), 1) << "no second Do";
    EXPECT_EQ(Winsc({"stop", "Pellix"}), "Pellix STOPPED exit 0\n");
    EXPECT_TRUE(LogHas("3 The outbreak service has ended.", 1));
}

TEST_F(RoadServiceE2E, AServiceKilledWhileRuleAHoldsRestoresItFiredAndUndoesItOnce) {
    ASSERT_NO_FATAL_FAILURE(FireRuleA());
    EXPECT_EQ(OutbreakState(), "flag '1' max 0 status 1 marked 2");
    const pid_t pid = obfixture::RunningProgram(product_ / "Outbreak");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return Winsc({"query", "Pellix"}).rfind("Pellix STOPPED", 0) == 0; }));
    ASSERT_EQ(Winsc({"start", "Pellix"}), "Pellix RUNNING\n");
    const std::string unclean =
        "1 The outbreak service did not end cleanly last time; the action locks have been cleared.";
    ASSERT_TRUE(LogHas(unclean, 2)) << "the first start had no clean end before it either";
    ASSERT_TRUE(LogHas("3 The outbreak service is running.", 2));
    EXPECT_EQ(OutbreakState(), "flag '1' max 0 status 1 marked 2") << "the outbreak holds";
    ExpectUndoneOnce();
    EXPECT_EQ(Occurrences("3 Performing action BlockAll of rule A."), 1) << "no second Do";
    EXPECT_EQ(Occurrences("3 Rule A has fired."), 1);
}

// Rule A stored disabled, so the running service does not play it; RuleWiz, offscreen and scripted,
// enables it, saves the rule file and restarts the service, which then fires A on the road's mails.
class RoadRuleWizE2E : public RoadServiceE2E {
  protected:
    obrules::RuleItem Rule() const override {
        obrules::RuleItem rule = RoadServiceE2E::Rule();
        rule.enabled = 0;
        return rule;
    }
};

TEST_F(RoadRuleWizE2E, ARuleEnabledAndSavedInRuleWizFiresOnceRuleWizRestartedTheService) {
    std::filesystem::copy_file(TALVEX_BIN_DIR "/RWIZ0409.so", product_ / "RWIZ0409.so");
    ChildOptions options;
    options.mergeErrors = true;
    options.setEnv = {"QT_QPA_PLATFORM=offscreen", "TALVEX_UI_COMMANDS=1010", "TALVEX_UI_MESSAGEBOX=ok"};
    ChildProcess& wizard = win_->Start((product_ / "RuleWiz").string(), {}, options);
    std::string output, line;
    while (!(line = wizard.ReadLine(90000)).empty())
        output += line + "\n";
    ASSERT_EQ(wizard.Wait(), 0) << output;
    EXPECT_EQ(output.find("messagebox:"), std::string::npos) << "no failure told:\n" << output;
    ASSERT_TRUE(LogHas("3 The outbreak service has ended.", 1)) << "stopped by RuleWiz";
    ASSERT_TRUE(LogHas("3 The outbreak service is running.", 2)) << "and started again";
    EXPECT_EQ(Winsc({"query", "Pellix"}).rfind("Pellix RUNNING", 0), 0u);
    ASSERT_NO_FATAL_FAILURE(FireRuleA());
    EXPECT_EQ(OutbreakState(), "flag '1' max 0 status 1 marked 2");
    ASSERT_NO_FATAL_FAILURE(WaitServed("1 0"));
    ExpectOneAttachmentBlocked();
}

// Rule A with FAMDAM: the e-mail configuration carries the macro switches (off); while the rule
// holds the manager serves them on, and the undo turns them off again.
class RoadFamDamE2E : public RoadServiceE2E {
  protected:
    obrules::RuleItem Rule() const override {
        return obfixture::IdAttRule(u"A", u"<BN>3<EN><BH>0 x 1<EH>", {u"FAMDAM"}, u"fa3da3");
    }
    void ConfigureDatabases() override {
        RoadOutbreakE2E::ConfigureDatabases();
        const NOTEID mail =
            FirstSelectedIn("talvex/vhxconfig.nsf", R"(SELECT Form = "OASConfig" & ConfigName = "Mail")");
        ASSERT_NE(mail, 0u);
        ScopedDb db("talvex/vhxconfig.nsf");
        ScopedNote note;
        ASSERT_EQ(NSFNoteOpen(db.get(), mail, 0, note.out()), NOERROR);
        for (const char* item : {"OA_FindAllMacrosFlag", "OA_DeleteAllMacrosFlag"})
            ASSERT_EQ(NSFItemSetText(note.get(), item, "0", 1), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    }
};

TEST_F(RoadFamDamE2E, ThreeEqualAttachmentsTurnTheMacroSwitchesOnUntilTheWindowHasPassed) {
    const std::vector<const char*> switches = {"FindAllMacrosFlag", "DeleteAllMacrosFlag"};
    ASSERT_NO_FATAL_FAILURE(WaitServed("0 0", switches));
    ASSERT_NO_FATAL_FAILURE(FireRuleA("FAMDAM"));
    ASSERT_NO_FATAL_FAILURE(WaitServed("1 1", switches));
    ASSERT_TRUE(LogHas("1 Action FAMDAM has been taken back.", 1));
    EXPECT_EQ(Occurrences("3 Performing action FAMDAM of rule A."), 1) << "no second Do";
    ASSERT_NO_FATAL_FAILURE(WaitServed("0 0", switches));
    ExpectDeliveredAsSent(Send("after the outbreak", {{"figures.txt", "clean quarterly figures"}}));
}

// The road on an instance whose configuration database was imported: the road's configuration is
// exported from another database and imported into the design alone (its views, and forms whose
// fields declare the items' types), as an administrator sets up a new server from a settings file.
class RoadImportedE2E : public RoadE2E {
  protected:
    RoadImportedE2E() { fixtures_ = {"names.json", "vhxlog.json", "vhxquar.json"}; }
    void ConfigureDatabases() override {
        nsffixture::Fixture source;
        std::string error;
        std::ifstream in(TALVEX_SOURCE_DIR "/data/fixtures/road.json", std::ios::binary);
        const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(nsffixture::ParseFixture(json, "", &source, &error)) << error;
        nsffixture::Fixture design = source;
        nsffixture::DatabaseSpec& db = design.databases.at(0);
        source.databases.at(0).path = "elsewhere/vhxconfig.nsf";
        ASSERT_EQ(nsffixture::WriteFixture(source, &error), NOERROR) << error;
        // The design: the views, the import's own, and a form per document form with its items' types.
        std::map<std::string, nsffixture::ItemSpec> forms;
        std::vector<nsffixture::NoteSpec> notes;
        for (const nsffixture::NoteSpec& note : db.notes) {
            if (note.noteClass != NOTE_CLASS_DOCUMENT) {
                notes.push_back(note);
                continue;
            }
            std::string form;
            for (const nsffixture::ItemSpec& item : note.items)
                if (item.name == "Form")
                    form = item.texts.at(0);
            nsffixture::ItemSpec& body = forms[form];
            body.name = "$Body";
            body.kind = nsffixture::ItemKind::Fields;
            for (const nsffixture::ItemSpec& item : note.items) {
                const WORD type = item.kind == nsffixture::ItemKind::Number     ? TYPE_NUMBER
                                  : item.kind == nsffixture::ItemKind::TextList ? TYPE_TEXT_LIST
                                                                                : TYPE_TEXT;
                if (std::none_of(body.fields.begin(), body.fields.end(),
                                 [&](const nsffixture::FieldSpec& f) { return f.name == item.name; }))
                    body.fields.push_back({item.name, false, type, ""});
            }
        }
        for (const auto& [form, body] : forms) {
            nsffixture::NoteSpec note;
            note.noteClass = NOTE_CLASS_FORM;
            nsffixture::ItemSpec title;
            title.name = "$TITLE";
            title.texts = {form};
            note.items = {title, body};
            notes.push_back(note);
        }
        const char* const serverDocuments =
            R"json({"databases": [{"path": "v.nsf", "notes": [{"class": "view", "title": "(ServerDocuments)",
                "selection": "SELECT (Form = \"VHXConfig\" | (Form = \"OASConfig\" & OA_DefaultDocFlag = \"2\"))"}]}]})json";
        nsffixture::Fixture views;
        ASSERT_TRUE(nsffixture::ParseFixture(serverDocuments, "", &views, &error)) << error;
        notes.push_back(views.databases.at(0).notes.at(0));
        db.notes = notes;
        ASSERT_EQ(nsffixture::WriteFixture(design, &error), NOERROR) << error;
        void* library = dlopen(TALVEX_BIN_DIR "/TalvexExpImp.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto exportSettings = reinterpret_cast<PFN_ExportSettings>(dlsym(library, "ExportSettings"));
        auto importSettings = reinterpret_cast<PFN_ImportSettings>(dlsym(library, "ImportSettings"));
        const std::string data = instance_->DataDirectory().string();
        const std::string file = data + "/settings.ini", log = data + "/settings.log";
        EXPECT_EQ(exportSettings("elsewhere/vhxconfig.nsf", nullptr, file.c_str(), "Vorholt for Lotus Domino",
                                 "5.3.0", nullptr, 1, log.c_str(), 0, 1, 1),
                  0);
        EXPECT_EQ(importSettings("talvex/vhxconfig.nsf", nullptr, file.c_str(), 0, "CN=Srv1/O=Org1", 1,
                                 log.c_str(), 0, 1, 1),
                  0);
        dlclose(library);
    }
};

TEST_F(RoadImportedE2E, AnUncleanableAttachmentIsRemovedAndTheRestDeliveredAsOnTheSourceServer) {
    EXPECT_EQ(Documents("talvex/vhxconfig.nsf"), Documents("elsewhere/vhxconfig.nsf"));
    const std::string infected =
        Deposit("test file", {{"eicar.com", TestFile()}, {"notes.txt", "the minutes, unharmed"}});
    ASSERT_TRUE(WaitDelivered(infected, "test file"));
    const Delivered copy = DeliveredCopy(infected);
    ASSERT_TRUE(copy.bFound);
    EXPECT_EQ(copy.stampLength, 16u);
    EXPECT_TRUE(SameFiles(copy.files, {{"notes.txt", "the minutes, unharmed"}}));
    EXPECT_GE(Documents("talvex/vhxlog.nsf"), 1u) << "the finding is logged";
}

// Reactions on the running server, each played by obhost behind the test module's switch trigger,
// which fires while a file exists: the test says when Do and Undo run.
class RoadReactionsE2E : public RoadOutbreakE2E {
  protected:
    std::unique_ptr<ChildProcess> StartSwitched(const std::string& reaction) {
        const std::string data = instance_->DataDirectory().string();
        switch_ = data + "/outbreak-state/fire";
        // The switch trigger keeps no counter files: no program directory of its own, which a server
        // the reactions start would take for its programs' directory.
        ChildOptions options;
        options.setEnv = {"TALVEX_WINROOT=" + data + "/.win", "NOTES_INI=" + instance_->IniPath().string()};
        auto host = std::make_unique<ChildProcess>(
            TALVEX_BIN_DIR "/obhost",
            std::vector<std::string>{"--trigger", TALVEX_TEST_BIN_DIR "/obmodules/obtestmodule.so", "Switch",
                                     switch_, "--action", TALVEX_BIN_DIR "/vhxobact.so", reaction,
                                     "--poll-ms", "100", "--state-dir", data + "/outbreak-state"},
            options);
        EXPECT_EQ(host->ReadUntil("ready"), "ready Switch instance 8");
        return host;
    }
    void Fire(bool on) {
        if (on)
            std::ofstream(switch_) << "on";
        else
            std::filesystem::remove(switch_);
    }
    static NOTEID OutbreakScan() {
        return testsupport::FirstSelectedIn("talvex/vhxconfig.nsf",
                                            R"(SELECT Form = "ODSConfig" & ConfigName = "Outbreak Scan")");
    }
    std::string switch_;
};

TEST_F(RoadReactionsE2E, OnDemandScanHasTheScannerRunItsDocumentAndTheUndoDeletesIt) {
    ASSERT_TRUE(WaitFor("Talvex On-Demand Scanner: Started"));
    auto host = StartSwitched("OnDemandScan");
    const size_t from = instance_->ConsoleLineCount();
    Fire(true);
    EXPECT_NE(host->ReadUntil("do OnDemandScan"), "do OnDemandScan 0");
    const NOTEID scan = OutbreakScan();
    EXPECT_NE(scan, 0u) << "the outbreak's on-demand document";
    // The scanner names a configuration by its OD_ConfigName, which the outbreak's document lacks.
    EXPECT_TRUE(WaitFor("On-demand scan of the configuration .* started", from));
    EXPECT_TRUE(WaitFor("Scanning .*/data/names.nsf", from)) << "every database of the data directory";
    EXPECT_TRUE(WaitFor("On-demand scan of the configuration .* ended", from));
    EXPECT_EQ(OutbreakState(), "flag '' max -1 status 1 marked 0");
    Fire(false);
    EXPECT_EQ(host->ReadUntil("undo"), "undo OnDemandScan 1");
    EXPECT_EQ(OutbreakScan(), 0u);
    EXPECT_EQ(OutbreakState(), "flag '' max -1 status -1 marked 0");
    host->Send("quit");
    EXPECT_EQ(host->ReadUntil("ended").rfind("ended, saved", 0), 0u);
}

// IncScan's values reach the scanner of mail through the server values, and its undo takes them back.
TEST_F(RoadReactionsE2E, IncScanWidensTheServedMailScanUntilItsUndo) {
    const std::vector<const char*> items = {"AttachScanAction", "ScanAllAttachments", "WhatToScan",
                                            "ScanCompressedFlag"};
    ASSERT_NO_FATAL_FAILURE(WaitServed("C A F 1", items));
    auto host = StartSwitched("IncScan");
    Fire(true);
    EXPECT_EQ(host->ReadUntil("do IncScan"), "do IncScan 0");
    ASSERT_NO_FATAL_FAILURE(WaitServed("MD A F 1", items));
    EXPECT_EQ(OutbreakState(), "flag '' max -1 status 1 marked 2");
    Fire(false);
    EXPECT_EQ(host->ReadUntil("undo"), "undo IncScan 1");
    ASSERT_NO_FATAL_FAILURE(WaitServed("C A F 1", items));
    EXPECT_EQ(OutbreakState(), "flag '' max -1 status -1 marked 0");
    host->Send("quit");
    EXPECT_EQ(host->ReadUntil("ended").rfind("ended, saved", 0), 0u);
}

TEST_F(RoadReactionsE2E, ShutDownRouterEndsTheRouterAndTheUndoLoadsItAgain) {
    auto host = StartSwitched("ShutDownRouter");
    size_t from = instance_->ConsoleLineCount();
    Fire(true);
    EXPECT_EQ(host->ReadUntil("do ShutDownRouter"), "do ShutDownRouter 0");
    EXPECT_TRUE(WaitFor("^Router: shutdown$", from));
    EXPECT_EQ(OutbreakState(), "flag '' max -1 status 1 marked 0");
    // Mail waits in mail.box meanwhile.
    const Sent waiting = Send("while the router is down", {{"notes.txt", "kept for later"}});
    from = instance_->ConsoleLineCount();
    Fire(false);
    EXPECT_EQ(host->ReadUntil("undo"), "undo ShutDownRouter 1");
    EXPECT_TRUE(WaitFor("^Router: started$", from));
    EXPECT_EQ(OutbreakState(), "flag '' max -1 status -1 marked 0");
    ExpectDeliveredAsSent(waiting);
    host->Send("quit");
    EXPECT_EQ(host->ReadUntil("ended").rfind("ended, saved", 0), 0u);
}

// ShutDownServer ends the server; its undo starts the server program again from the installation's
// program directory on the partition's notes.ini, and the road works again.  That server is no
// child of this test: it is asked to quit at the end, also when the test fails.
class RoadServerReactionE2E : public RoadReactionsE2E {
  protected:
    void TearDown() override {
        if (restarted_) {
            if (runtimeDown_)
                Init();
            QuitRestartedServer();
        }
        RoadReactionsE2E::TearDown();
    }
    void QuitRestartedServer() {
        restarted_ = false;
        const size_t from = instance_->ConsoleLineCount();
        MEMHANDLE hReply = NULLHANDLE;
        if (NSFRemoteConsole("CN=Srv1/O=Org1", "QUIT", &hReply) == NOERROR)
            instance_->WaitForLine("^Server shutdown complete$", 60s, from);
        if (hReply != NULLHANDLE)
            OSMemFree(hReply);
    }
    bool restarted_ = false;
    bool runtimeDown_ = false;
};

TEST_F(RoadServerReactionE2E, ShutDownServerEndsTheServerAndTheUndoStartsItAgain) {
    const std::string data = instance_->DataDirectory().string();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelvara Group\\Vorholt 5.2 for Lotus Domino", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"No Partitions Installed", "1"}, {"PARTITION1", data}, {"Notes Directory", TALVEX_BIN_DIR}})
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    auto host = StartSwitched("ShutDownServer");
    size_t from = instance_->ConsoleLineCount();
    Fire(true);
    EXPECT_EQ(host->ReadUntil("do ShutDownServer"), "do ShutDownServer 0");
    ASSERT_TRUE(WaitFor("^Server shutdown complete$", from));
    ASSERT_TRUE(WaitUntil([&] { return !instance_->IsRunning(); }, 30s));
    NotesTerm(); // this process's runtime ends with its server, as the server's own listener's would
    runtimeDown_ = true;

    from = instance_->ConsoleLineCount();
    Fire(false);
    EXPECT_EQ(host->ReadUntil("undo"), "undo ShutDownServer 1");
    restarted_ = true;
    ASSERT_TRUE(WaitFor("Server CN=Srv1/O=Org1 started on " + data, from));
    ASSERT_TRUE(WaitFor("^Router: started$", from));
    ASSERT_TRUE(WaitFor(std::string(kScanner) + "Started", from));
    Init();
    runtimeDown_ = false;
    ExpectDeliveredAsSent(Send("after the restart", {{"notes.txt", "the road again"}}));
    QuitRestartedServer();
    EXPECT_FALSE(restarted_);
    host->Send("quit");
    EXPECT_EQ(host->ReadUntil("ended").rfind("ended, saved", 0), 0u);
}

// DATUpdate asks the update task for this server's signature update: the task runs the job of the
// auto-update document the (AutoUpdate) view keys by the server's common name and "D".
class RoadUpdateReactionE2E : public RoadReactionsE2E {
  protected:
    RoadUpdateReactionE2E() {
        extraIni_.push_back("TALVEX_VHX_UPDATEDB=vhxupdate.nsf");
        extraIni_.push_back("TALVEX_TEMP_DIRECTORY=" + temp_.Path());
    }
    void ConfigureDatabases() override {
        RoadReactionsE2E::ConfigureDatabases();
        const std::string data = instance_->DataDirectory().string();
        std::filesystem::create_directories(data + "/au-share");
        ASSERT_EQ(NSFDbCreate("talvex/vhxupdate.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ScopedDb db("talvex/vhxconfig.nsf");
        ScopedNote note;
        ASSERT_EQ(NSFNoteCreate(db.get(), note.out()), NOERROR);
        const std::map<std::string, std::string> items = {{"Form", "(AUConfig)"},
                                                          {"ConfigName", "Signatures from the share"},
                                                          {"AU_ViewKey", "Srv1D"},
                                                          {"AU_ServerName", "Srv1/Org1"},
                                                          {"AU_ConfigStatus", "1"},
                                                          {"AU_TransferMethod", "N"},
                                                          {"AU_DATEngineUpdSwitch", "D"},
                                                          {"AU_SelectPlatform", "1"},
                                                          {"AU_DestinationPath", data + "/au-dest"},
                                                          {"AU_NetworkPath", data + "/au-share"}};
        for (const auto& [name, value] : items)
            NSFItemSetText(note.get(), name.c_str(), value.c_str(), static_cast<WORD>(value.size()));
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    }
    static std::vector<std::string> UpdateLog() { return testsupport::UpdateLogLines("talvex/vhxlog.nsf"); }
    testsupport::TempDir temp_{"talvex-au-temp"};
};

TEST_F(RoadUpdateReactionE2E, DATUpdateHasTheUpdateTaskRunTheSignatureJob) {
    ASSERT_TRUE(WaitFor("Talvex Auto-Update: Started"));
    EXPECT_EQ(UpdateLog(), std::vector<std::string>{});
    auto host = StartSwitched("DATUpdate");
    Fire(true);
    EXPECT_EQ(host->ReadUntil("do DATUpdate"), "do DATUpdate 0");
    // The document's job: its packages from the network path, none newer than what is installed.
    std::vector<std::string> log;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return !(log = UpdateLog()).empty() && log.back().rfind("Update ended", 0) == 0; }, 60s))
        << instance_->ConsoleLog();
    EXPECT_EQ(log, (std::vector<std::string>{"Update started", "Copying the package from the network path",
                                             "No package newer than the installed version was found",
                                             "Update ended: Completed"}));
    Fire(false);
    EXPECT_EQ(host->ReadUntil("undo"), "undo DATUpdate 1");
    host->Send("quit");
    EXPECT_EQ(host->ReadUntil("ended").rfind("ended, saved", 0), 0u);
}

class RoadReporterE2E : public RoadE2E {
  protected:
    RoadReporterE2E() {
        fixtures_ = {"names.json", "reporter.json", "vhxlog.json", "vhxquar.json"};
        extraIni_ = {"TALVEX_VHX_REPORTER_PROBE_INTERVAL=1"};
    }
    void ConfigureDatabases() override {
        ASSERT_EQ(NSFDbCreate("mail/bbaker.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    }
};

// Internet mail whose subject and attachment name are encoded words of charsets far from the system's
// (ISO-2022-JP and KOI8-R, each way round, and a subject of both side by side) carrying the test file:
// its log document and the administrator's memo show both as the sender wrote them.
TEST_F(RoadReporterE2E, EncodedSubjectsAndFileNamesAreReadableInTheLogAndTheMemo) {
    struct Case {
        std::string subjectWords, subject, nameWords, name;
    };
    const Case cases[] = {
        {"=?ISO-2022-JP?B?GyRCQEE1YT1xJE4kKkNOJGkkOxsoQg==?=",
         "\u8acb\u6c42\u66f8\u306e\u304a\u77e5\u3089\u305b",
         "=?KOI8-R?B?896j1C5jb20=?=", "\u0421\u0447\u0451\u0442.com"},
        {"=?KOI8-R?B?79Teo9Qg2sEgy9fB0tTBzA==?=",
         "\u041e\u0442\u0447\u0451\u0442 \u0437\u0430 \u043a\u0432\u0430\u0440\u0442\u0430\u043b",
         "=?ISO-2022-JP?B?GyRCSnM5cBsoQi5jb20=?=", "\u5831\u544a.com"},
        {"=?ISO-2022-JP?B?GyRCSnM5cBsoQg==?= =?KOI8-R?Q?=EF=D4=DE=A3=D4?=",
         "\u5831\u544a\u041e\u0442\u0447\u0451\u0442",
         "=?KOI8-R?B?79Teo9QuY29t?=", "\u041e\u0442\u0447\u0451\u0442.com"},
    };
    std::vector<std::string> unids;
    for (const Case& mail : cases)
        unids.push_back(Deposit(
            "", {}, {}, nullptr,
            "From: sender@example.com\r\nSubject: " + mail.subjectWords +
                "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"top\"\r\n\r\n"
                "--top\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
                "--top\r\nContent-Type: application/octet-stream; name=\"" +
                mail.nameWords + "\"\r\nContent-Disposition: attachment; filename=\"" + mail.nameWords +
                "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(TestFile()) + "--top--\r\n"));
    for (const std::string& unid : unids)
        ASSERT_TRUE(WaitDelivered(unid, ""));

    std::map<std::string, std::vector<std::string>> logged;
    std::vector<std::string> memos;
    ASSERT_TRUE(WaitUntil(
        [&] {
            logged = MailboxLogEntries();
            memos = BodyTextsWithSubject("mail/bbaker.nsf", "Virus found");
            return logged.size() >= std::size(cases) && memos.size() >= std::size(cases);
        },
        60s))
        << ::testing::PrintToString(logged) << ::testing::PrintToString(memos) << instance_->ConsoleLog();
    for (const Case& mail : cases) {
        SCOPED_TRACE(mail.subject);
        EXPECT_EQ(logged[mail.subject], std::vector<std::string>{InfectedEntry(mail.name)});
        const auto memo = std::find_if(memos.begin(), memos.end(), [&](const std::string& body) {
            return body.find("\nSubject: " + mail.subject + "\n") != std::string::npos;
        });
        ASSERT_NE(memo, memos.end()) << ::testing::PrintToString(memos);
        EXPECT_NE(memo->find("\nEICAR-Test-File in " + mail.name + ", from sender@example.com to " + kAlice +
                             ".\n"),
                  std::string::npos)
            << *memo;
    }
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
    std::vector<Sent> sent;
    for (int i = 0; i < 10; ++i) {
        const std::string subject = "message " + std::to_string(i);
        sent.push_back(Send(subject, {{"note" + std::to_string(i) + ".txt", "plain text " + subject}}));
    }
    for (const Sent& message : sent)
        ExpectDeliveredAsSent(message);
    poller_->CloseInput();
    EXPECT_EQ(poller_->Wait(), 0);
}

// Ten messages held while the workers are paused for an update wait parked; the scanner is killed
// with them and loaded again: the new run takes over, and every message is scanned, stamped,
// released and delivered once.
TEST_F(RoadE2E, MessagesParkedBehindPausedWorkersAreDeliveredOnceAfterTheScannerIsKilled) {
    ASSERT_TRUE(ControlWorkers(MSG_TM_PAUSE_AV, MSG_TM_PAUSED_AV));
    std::vector<Sent> sent;
    for (int i = 0; i < 10; ++i) {
        const std::string subject = "parked " + std::to_string(i);
        sent.push_back(Send(subject, {{"p" + std::to_string(i) + ".txt", "text of " + subject}}));
    }
    KillScanner();
    LoadScannerAgain();
    for (const Sent& message : sent)
        ExpectDeliveredAsSent(message);
    EXPECT_EQ(Documents(kAliceMailFile), sent.size()) << "each delivered once";
    EXPECT_EQ(Documents("mail.box"), 0u);
}

// A message whose scan is under way (the engine's slow marker holds it up) when the scanner, or the
// whole server group with it, is killed: the new run scans it again, releases it and the router
// delivers it once.  A second log document is allowed, a second delivery never.
enum class Killed { Scanner, ServerGroup };

class RoadKilledScanE2E : public RoadE2E, public ::testing::WithParamInterface<Killed> {};

TEST_P(RoadKilledScanE2E, AMessageWhoseScanIsUnderwayIsScannedAgainAndDeliveredOnce) {
    const AttachedFiles files{{"slow.txt", "held up by " + SlowMarker() + "\n"}};
    const std::string slow = Deposit("slow", files);
    bool bUnderway = false;
    for (int i = 0; i < 10000 && !(bUnderway = AScanIsUnderway()); ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(bUnderway) << "no worker took the message; in mail.box: " << InMailBox(slow);
    // A hooked process that outlives the server keeps the work table, the dead run's claim in it.
    CVH_UT_WipShared kept;
    ASSERT_EQ(kept.Open(TRUE), NOERROR);
    if (GetParam() == Killed::Scanner)
        KillScanner();
    else
        instance_->KillServerGroup();
    EXPECT_EQ(DeliveredCopy(slow).bFound, false) << "not released by the killed scan";

    if (GetParam() == Killed::Scanner)
        LoadScannerAgain();
    else
        ASSERT_NO_FATAL_FAILURE(StartKilledServerAgain());
    ExpectDeliveredAsSent({slow, "slow", files});
    EXPECT_EQ(Documents(kAliceMailFile), 1u) << "delivered once";
    EXPECT_EQ(Documents("mail.box"), 0u);
    const size_t logged = Documents("talvex/vhxlog.nsf");
    EXPECT_LE(logged, 2u) << "a second log document at most";
}

INSTANTIATE_TEST_SUITE_P(Kills, RoadKilledScanE2E, ::testing::Values(Killed::Scanner, Killed::ServerGroup),
                         [](const ::testing::TestParamInfo<Killed>& info) {
                             return info.param == Killed::Scanner ? "TheScanner" : "TheServerGroup";
                         });

// A held message whose items cannot be read (a value damaged in mail.box's file) is never released
// unread: it stays held, its log document says it was not scanned and why, and the console tells of
// it once per run.  The scanner's next start tries it again; once the file is mended, it is scanned
// and delivered.
TEST_F(RoadE2E, AMessageThatCannotBeReadStaysHeldAndIsTriedAgainAtTheNextStart) {
    ASSERT_TRUE(ControlWorkers(MSG_TM_PAUSE_AV, MSG_TM_PAUSED_AV));
    const std::string bytes = std::string("kept as written\r\n") + '\0' + "\xff after a NUL";
    const std::string unid = Deposit("unreadable", {{"report.bin", bytes}});
    NOTEID id = 0;
    {
        ScopedDb box("mail.box");
        const UNID key = UnidOf(unid);
        ASSERT_EQ(NSFDbGetNoteInfoByUNID(box.get(), &key, &id, nullptr, nullptr, nullptr), NOERROR);
    }
    const std::filesystem::path boxFile = instance_->DataDirectory() / "mail.box";
    const std::string sound = DamageItemValue(boxFile, id, "SendTo");
    const std::string notRead = std::string(kScanner) +
                                "A document could not be read for its scan and is left unscanned: mail\\.box "
                                "note [0-9A-F]+ \\(UNID " +
                                unid + "\\): Invalid item value \\(0x249\\)";
    size_t from = instance_->ConsoleLineCount();
    ASSERT_TRUE(ControlWorkers(MSG_TM_RESUME_AV, MSG_TM_RESUMED_AV));
    ASSERT_TRUE(WaitFor(notRead, from));

    // The log document of the message: written once its scan is over.
    std::vector<std::string> details, actions;
    for (int i = 0; i < 30000 && actions.empty(); ++i) {
        ScopedDb log("talvex/vhxlog.nsf");
        ForEachDocument(log.get(), [&](NOTEHANDLE hNote, NOTEID) {
            char szSubject[64] = {}, szAction[8] = {};
            NSFItemGetText(hNote, "LogSubject", szSubject, sizeof szSubject);
            if (std::string(szSubject) != "unreadable" ||
                NSFItemGetText(hNote, "LogActionTaken", szAction, sizeof szAction) == 0)
                return true;
            actions.push_back(szAction);
            for (WORD j = 0; j < NSFItemGetTextListEntries(hNote, "LogExceptionDetails"); ++j) {
                char szLine[400] = {};
                const WORD wLength =
                    NSFItemGetTextListEntry(hNote, "LogExceptionDetails", j, szLine, sizeof szLine - 1);
                details.emplace_back(szLine, wLength);
            }
            return true;
        });
        if (actions.empty())
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(actions, std::vector<std::string>{"3"}) << "one log document, the message left as it is";
    EXPECT_NE(std::find(details.begin(), details.end(), "Reason:\tInvalid item value (0x249)"), details.end())
        << ::testing::PrintToString(details);
    EXPECT_EQ(NoteItemText("mail.box", id, "RoutingState"), "DEAD") << "still held";
    EXPECT_EQ(NoteItemText("mail.box", id, kStampItem), "") << "never stamped";
    EXPECT_FALSE(DeliveredCopy(unid).bFound);
    {
        ScopedDb box("mail.box");
        EXPECT_TRUE(SameFiles(Attachments(box.get(), id), {{"report.bin", bytes}}))
            << "the held message keeps its attachment as sent";
    }
    // Each of the readings above asked for a scan of the held message again: none told of it again.
    const std::vector<std::string> lines = instance_->ConsoleLines();
    const std::regex pattern(notRead);
    EXPECT_EQ(std::count_if(lines.begin() + static_cast<long>(from), lines.end(),
                            [&](const std::string& line) { return std::regex_search(line, pattern); }),
              1);

    // The next start tries it again, and tells of it again.
    KillScanner();
    from = instance_->ConsoleLineCount();
    LoadScannerAgain();
    ASSERT_TRUE(WaitFor(notRead, from));
    EXPECT_FALSE(DeliveredCopy(unid).bFound);

    // Mended, it goes at the start after.
    WriteStoredItemValue(boxFile, id, "SendTo", sound);
    KillScanner();
    LoadScannerAgain();
    ASSERT_TRUE(WaitDelivered(unid, "unreadable"));
    const Delivered copy = DeliveredCopy(unid);
    EXPECT_EQ(copy.stampLength, 16u);
    EXPECT_TRUE(SameFiles(copy.files, {{"report.bin", bytes}}));
}

// Content rules as an administrator makes them in the anti-virus configuration database (form
// "ContentRules"), named by the e-mail configuration's banned-content list: held mail that a rule
// matches is acted on as the configuration says and logged; other mail goes on unchanged.
constexpr const char kLogDb[] = "talvex/vhxlog.nsf";
constexpr const char kQuarantineDb[] = "talvex/vhxquar.nsf";

const ContentRuleSpec kContentRules[] = {
    {"Code names", true, true, false, {"project falcon", "osprey"}, ""},
    {"Programs", false, false, true, {}, "*.exe"},
};

// What one message holds and which rule, if any, it breaks.
struct ContentCase {
    std::string subject;
    std::string body;
    std::vector<std::pair<std::string, std::string>> files;
    std::string rule;       // the description of the rule it breaks; empty for none
    std::string objectName; // the attachment a name rule matched
};

const std::vector<ContentCase>& ContentCases() {
    static const std::vector<ContentCase> cases = {
        {"Project Falcon budget", "", {{"budget.txt", "figures for the quarter"}}, "Code names", ""},
        {"minutes", "We spoke of osprey at length.", {}, "Code names", ""},
        {"tools", "", {{"setup.exe", "MZ an installer of no harm"}}, "Programs", "setup.exe"},
        // Whole words only: falconry is no falcon.
        {"lunch", "Shall we meet at noon? Project Falconry is off the menu.", {}, "", ""},
    };
    return cases;
}

class RoadContentE2E : public RoadE2E {
  protected:
    // The e-mail configuration's action on content hits ("L": log only).
    virtual const char* BannedScanAction() const { return "MD"; }

    void ConfigureDatabases() override { WriteRules(); }

    // The rule documents, and the e-mail configuration made to ban them; the configuration's note id.
    NOTEID WriteRules() {
        ScopedDb db("talvex/vhxconfig.nsf");
        std::vector<std::string> unids;
        std::vector<NOTEID> ids;
        for (const ContentRuleSpec& rule : kContentRules) {
            ids.emplace_back();
            unids.push_back(WriteContentRule(db.get(), rule, &ids.back()));
            EXPECT_EQ(unids.back().size(), 32u) << rule.description;
        }
        const NOTEID mail =
            testsupport::FirstSelected(db.get(), R"(SELECT Form = "OASConfig" & ConfigName = "Mail")");
        EXPECT_NE(mail, 0u);
        EXPECT_EQ(BanContent(db.get(), mail, "OA_", unids, ids, BannedScanAction()), NOERROR);
        return mail;
    }

    // The message was delivered with this installation's stamp and its body and subject as sent.
    void ExpectDeliveredAsSent(const std::string& unid, const ContentCase& mail, const std::string& body) {
        ASSERT_TRUE(WaitDelivered(unid, mail.subject));
        EXPECT_EQ(DeliveredCopy(unid).stampLength, 16u);
        ScopedDb db(kAliceMailFile);
        const UNID id = UnidOf(unid);
        ScopedNote delivered;
        ASSERT_EQ(NSFNoteOpenByUNID(db.get(), &id, 0, delivered.out()), NOERROR);
        EXPECT_EQ(ItemValue(delivered.get(), "Body"), body);
        EXPECT_EQ(TextsOf(delivered.get(), {"Subject"}).at("Subject"),
                  std::vector<std::string>{mail.subject});
        NOTEID deliveredId = 0;
        NSFNoteGetInfo(delivered.get(), _NOTE_ID, &deliveredId);
        for (const auto& [name, bytes] : mail.files)
            EXPECT_EQ(FirstAttachment(db.get(), deliveredId), bytes) << name;
    }

    // The log document of the message once its scan completed it (its action taken written).
    NoteTexts CompletedLog(const std::string& subject) {
        NoteTexts log;
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            log = DocumentWith(kLogDb, "LogSubject", subject,
                               {"LogTypeOfScan", "LogExceptionType", "LogExceptionDetails", "LogActionTaken",
                                "LogQuarantineID"});
            return !log.empty() && !log["LogActionTaken"].empty();
        })) << subject
            << " not logged\n"
            << instance_->ConsoleLog();
        return log;
    }

    // The lines of the message's content finding, ending with the action's text.
    static std::vector<std::string> FindingLines(const ContentCase& mail, const std::string& action) {
        return {"Type:\tContent rule", "Object name:\t\t" + mail.objectName, "Rule:\t\t" + mail.rule,
                "Action:\t\t" + action, " "};
    }
};

TEST_F(RoadContentE2E, MailARuleMatchesIsQuarantinedDeletedAndLoggedAndOtherMailIsDeliveredUnchanged) {
    std::vector<std::pair<std::string, std::string>> sent; // UNID and Body value
    for (const ContentCase& mail : ContentCases()) {
        std::string body;
        const std::string unid = Deposit(mail.subject, mail.files, mail.body, &body);
        sent.emplace_back(unid, body);
    }
    for (size_t i = 0; i < sent.size(); ++i) {
        const ContentCase& mail = ContentCases()[i];
        const auto& [unid, body] = sent[i];
        SCOPED_TRACE(mail.subject);
        if (mail.rule.empty()) {
            ExpectDeliveredAsSent(unid, mail, body);
            // No content finding, whatever else its scan may have logged.
            NoteTexts log = DocumentWith(kLogDb, "LogSubject", mail.subject, {"LogExceptionType"});
            const std::vector<std::string>& types = log["LogExceptionType"];
            EXPECT_EQ(std::count(types.begin(), types.end(), "4"), 0) << ::testing::PrintToString(log);
            continue;
        }
        NoteTexts log = CompletedLog(mail.subject);
        EXPECT_EQ(InMailBox(unid), "<gone>");
        EXPECT_FALSE(DeliveredCopy(unid).bFound);
        EXPECT_EQ(log["LogTypeOfScan"], std::vector<std::string>{"5"});
        EXPECT_EQ(log["LogExceptionType"], std::vector<std::string>{"4"});
        EXPECT_EQ(log["LogActionTaken"], std::vector<std::string>{"2"}) << "deleted";
        EXPECT_EQ(log["LogExceptionDetails"], FindingLines(mail, "Deleted"));
        // The quarantine document the log names, and its copy of the message as it was sent.
        ASSERT_EQ(log["LogQuarantineID"].size(), 1u);
        ScopedDb quarantine(kQuarantineDb);
        const UNID quarantineId = UnidOf(log["LogQuarantineID"][0]);
        ScopedNote document;
        ASSERT_EQ(NSFNoteOpenByUNID(quarantine.get(), &quarantineId, 0, document.out()), NOERROR);
        const NoteTexts kept = TextsOf(document.get(), {"QN_TypeOfException", "QN_UNIDOfOriginal"});
        EXPECT_EQ(kept.at("QN_TypeOfException"), std::vector<std::string>{"4"});
        EXPECT_EQ(kept.at("QN_UNIDOfOriginal"), std::vector<std::string>{unid});
        NOTEID copyId = 0;
        ASSERT_FALSE(DocumentWith(kQuarantineDb, "Subject", mail.subject, {}, &copyId).empty())
            << "the copy is kept";
        ScopedNote copy;
        ASSERT_EQ(NSFNoteOpen(quarantine.get(), copyId, 0, copy.out()), NOERROR);
        EXPECT_EQ(ItemValue(copy.get(), "Body"), body);
        for (const auto& [name, bytes] : mail.files)
            EXPECT_EQ(FirstAttachment(quarantine.get(), copyId), bytes) << name;
    }
}

// With the content action "log only" a message that breaks a rule is logged (no action taken), kept
// nowhere and delivered as it was sent.
class RoadContentLogOnlyE2E : public RoadContentE2E {
  protected:
    const char* BannedScanAction() const override { return "L"; }
};

TEST_F(RoadContentLogOnlyE2E, AMessageARuleMatchesIsLoggedAndDeliveredUnchanged) {
    for (const ContentCase& mail : ContentCases()) {
        if (mail.rule.empty() || !mail.files.empty())
            continue; // the rules on attachments are shown above, where the quarantine copy keeps them
        SCOPED_TRACE(mail.subject);
        std::string body;
        const std::string unid = Deposit(mail.subject, mail.files, mail.body, &body);
        ExpectDeliveredAsSent(unid, mail, body);
        NoteTexts log = CompletedLog(mail.subject);
        EXPECT_EQ(log["LogExceptionType"], std::vector<std::string>{"4"});
        EXPECT_EQ(log["LogActionTaken"], std::vector<std::string>{"3"}) << "released";
        EXPECT_EQ(log["LogExceptionDetails"], FindingLines(mail, "No action"));
        EXPECT_EQ(log["LogQuarantineID"], std::vector<std::string>{});
    }
    EXPECT_EQ(Documents(kQuarantineDb), 0u);
}

// Rules an administrator saves while the server runs: the manager takes them from the saves (this
// process is a hooked one), and the next message that breaks one is kept from its recipient.
class RoadContentLiveE2E : public RoadContentE2E {
  protected:
    void ConfigureDatabases() override {}

    // Whether the manager serves the configuration with both rules in its banned-content list, as a
    // scanner asks for it.
    static bool ServesBothRules(CVH_CM_Interface& rClient, NOTEID config) {
        CVH_CM_Config served;
        CM_CONFIG_LIST* pList = nullptr;
        if (rClient.GetConfigByNoteID(config, &served, 1) != NOERROR ||
            rClient.GetBanContentConfigs(served, &pList) != NOERROR)
            return false;
        const bool bBoth = pList != nullptr && pList->wCount == std::size(kContentRules);
        CVH_CM_Interface::FreeConfigList(&pList);
        return bBoth;
    }
};

TEST_F(RoadContentLiveE2E, RulesSavedWhileTheServerRunsActOnTheNextMessage) {
    const NOTEID mail = WriteRules();
    ASSERT_NE(mail, 0u);
    CVH_CM_SlotFile file;
    ASSERT_EQ(file.Open(), NOERROR);
    CVH_CM_Interface client(&file);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ServesBothRules(client, mail); }))
        << instance_->ConsoleLog();
    const ContentCase& mailCase = ContentCases()[2]; // the attachment rule
    const std::string unid = Deposit(mailCase.subject, mailCase.files, mailCase.body);
    NoteTexts log = CompletedLog(mailCase.subject);
    EXPECT_EQ(InMailBox(unid), "<gone>");
    EXPECT_FALSE(DeliveredCopy(unid).bFound);
    EXPECT_EQ(log["LogExceptionDetails"], FindingLines(mailCase, "Deleted"));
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
    std::vector<Sent> sent;
    for (int i = 0; i < 5; ++i) {
        const std::string subject = "held " + std::to_string(i);
        const AttachedFiles files{{"held" + std::to_string(i) + ".txt", "the text of " + subject}};
        sent.push_back(Sent{Deposit(subject, files), subject, files});
    }
    EXPECT_EQ(ManagerQueue(slotFile), queued) << "the saves asked the dead manager nothing";
    for (const Sent& message : sent) {
        EXPECT_EQ(
            InMailBox(message.unid).rfind("RoutingState=DEAD DeadFailureReason=" VH_REASON_VIRUS " ", 0), 0u)
            << message.subject << ": " << InMailBox(message.unid);
        ScopedDb box("mail.box");
        const UNID id = UnidOf(message.unid);
        NOTEID held = 0;
        ASSERT_EQ(NSFDbGetNoteInfoByUNID(box.get(), &id, &held, nullptr, nullptr, nullptr), NOERROR);
        EXPECT_TRUE(SameFiles(Attachments(box.get(), held), message.files)) << "held whole";
    }

    const size_t from = instance_->Command("load talvexconfig all");
    ASSERT_TRUE(WaitFor("Talvex Configuration Manager: Started", from));
    ASSERT_TRUE(WaitFor(std::string(kScanner) + "A configuration manager started beside this scanner", from));
    for (const Sent& message : sent)
        ExpectDeliveredAsSent(message);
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
        std::async(std::launch::async, [&] { return AttachmentBytes(db.get(), id, "doc.txt"); });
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
        std::async(std::launch::async, [&] { return AttachmentBytes(db.get(), id, "doc.txt"); });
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
        const std::string bytes = AttachmentBytes(db.get(), id, "doc.txt");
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

// The road under a batch of 100 mails with kills: clean mail with attachments, the test file plain,
// zipped and in a zip within a zip, MIME files in base64 named in capitals and a note that cannot be
// read whole, saved by this hooked process while the on-access scanner, the configuration manager and
// the whole server group are killed with SIGKILL and brought back.  Afterwards every clean mail arrived
// once and whole, no mail file holds the test file, the unreadable note is still held and logged,
// mail.box holds nothing else, and no save waited on the dead manager.
constexpr const char kManager[] = "Talvex Configuration Manager: ";
// A save whose hook meets a dead manager is answered within one poll round of the manager's client,
// a matter of milliseconds; 5 s is a generous margin over that and still far below the 30 s the
// client would wait for an answer that never comes.
constexpr auto kSaveBound = 5s;
// How long the road may take to deliver what is sent: generous, so that only a stalled road fails.
constexpr auto kDeliveryLimit = 90s;

using namespace roadbatch;

// A delivered copy as the reader finds it.
struct Arrived {
    std::string unid;
    AttachedFiles files;
    std::vector<std::string> mimeParts;
    std::string stamp;
};

class RoadBatchE2E : public RoadE2E {
  protected:
    void SendMail(Mail& mail) {
        mail.unid = Deposit(mail.subject, mail.files, {}, nullptr, mail.internetMail);
        saves_.emplace_back(mail.subject, lastSave_);
    }
    void SendRange(int first, int end) {
        for (int i = first; i < end; ++i)
            SendMail(mails_[static_cast<size_t>(i)]);
    }

    // The UNIDs of the documents in the mail file: a router killed after its delivery but before its
    // console line has still delivered.  The search opens no note, so the hook asks for no scan.
    std::set<std::string> DeliveredUnids() const {
        std::set<std::string> unids;
        ScopedDb db(kAliceMailFile);
        NSFSearch(
            db.get(), NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* pContext, SEARCH_MATCH* pMatch, ITEM_TABLE*) -> STATUS {
                static_cast<std::set<std::string>*>(pContext)->insert(
                    UnidText(UNID{pMatch->OriginatorID.File, pMatch->OriginatorID.Note}));
                return NOERROR;
            },
            &unids, nullptr);
        return unids;
    }
    // The mails sent so far, but the unreadable one, that are not delivered.
    std::vector<const Mail*> Undelivered() const {
        const std::set<std::string> delivered = DeliveredUnids();
        std::vector<const Mail*> left;
        for (const Mail& mail : mails_)
            if (!mail.unid.empty() && mail.kind != Kind::Unreadable && !delivered.contains(mail.unid))
                left.push_back(&mail);
        return left;
    }
    bool WaitAllDelivered(std::chrono::milliseconds limit = kDeliveryLimit) {
        return WaitUntil([&] { return Undelivered().empty(); }, limit);
    }
    std::string UndeliveredText() const {
        std::string text;
        // Only whether mail.box still has it: an opening here would wait for the scan it asks for.
        ScopedDb box("mail.box");
        for (const Mail* mail : Undelivered()) {
            const UNID id = UnidOf(mail->unid);
            NOTEID noteId = 0;
            const bool bThere =
                NSFDbGetNoteInfoByUNID(box.get(), &id, &noteId, nullptr, nullptr, nullptr) == NOERROR;
            text += mail->subject + (bThere ? " (in mail.box)\n" : " (gone from mail.box)\n");
        }
        return text + instance_->ConsoleLog();
    }
    // The running processes of the task's starts.
    size_t Running(const std::string& task) const {
        const std::vector<pid_t> pids = instance_->TaskProcesses(task);
        return std::count_if(pids.begin(), pids.end(),
                             [](pid_t pid) { return !plproc::StartTime(pid).empty(); });
    }
    static NOTEID NoteIdInMailBox(const std::string& unid) {
        ScopedDb box("mail.box");
        const UNID key = UnidOf(unid);
        NOTEID id = 0;
        EXPECT_EQ(NSFDbGetNoteInfoByUNID(box.get(), &key, &id, nullptr, nullptr, nullptr), NOERROR) << unid;
        return id;
    }

    // This process as a program the hook leaves alone (notes.ini TALVEX_APPLNS_EXCLUDE names it) for
    // reading what the road left: no scan on opening changes a note before it is read.
    void BecomeReader() {
        char szList[MAXENVVALUE + 1] = {};
        OSGetEnvironmentString("TALVEX_APPLNS_EXCLUDE", szList, sizeof szList);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
        OSSetEnvironmentVariable("TALVEX_APPLNS_EXCLUDE", (std::string(szList) + "," + self).c_str());
        Init();
    }

    // Every document of Alice's mail file, by subject.
    static std::multimap<std::string, Arrived> ArrivedBySubject() {
        std::multimap<std::string, Arrived> arrived;
        ScopedDb db(kAliceMailFile);
        ForEachDocument(db.get(), [&](NOTEHANDLE hNote, NOTEID) {
            ORIGINATORID oid{};
            NSFNoteGetInfo(hNote, _NOTE_OID, &oid);
            arrived.emplace(ItemText(hNote, "Subject"),
                            Arrived{UnidText(UNID{oid.File, oid.Note}), Attachments(hNote), MimeParts(hNote),
                                    ItemText(hNote, kStampItem)});
            return true;
        });
        return arrived;
    }
    static std::string ItemText(NOTEHANDLE hNote, const char* pszItem) {
        char text[512] = {};
        return std::string(text, NSFItemGetText(hNote, pszItem, text, sizeof text));
    }
    bool MustBeLogged(const Mail& mail) const {
        return mail.kind == Kind::Unreadable ||
               (mail.IsInfected() && !unloggedAtAKill_.contains(mail.subject));
    }
    // The mail.box log documents, once every mail that must have one has it: the scan saves them after
    // the release, so they may come after the delivery.
    std::map<std::string, std::vector<std::string>> WaitLogged() const {
        std::map<std::string, std::vector<std::string>> logged;
        WaitUntil(
            [&] {
                logged = MailboxLogEntries();
                return std::all_of(mails_.begin(), mails_.end(), [&](const Mail& mail) {
                    return !MustBeLogged(mail) || logged.contains(mail.subject);
                });
            },
            30s);
        return logged;
    }

    // The unreadable note: still held in mail.box, never stamped.
    static void CheckHeld(const Mail& mail) {
        ScopedDb box("mail.box");
        const UNID unid = UnidOf(mail.unid);
        ScopedNote held;
        if (NSFNoteOpenByUNID(box.get(), &unid, 0, held.out()) != NOERROR) {
            ADD_FAILURE() << "not kept in mail.box";
            return;
        }
        EXPECT_TRUE(CVH_UT_MailBox::IsHeldDead(held.get())) << InMailBox(mail.unid);
        EXPECT_EQ(ItemText(held.get(), kStampItem), "") << "never stamped as scanned";
    }
    // A delivered mail: stamped, its clean attachments byte for byte and nothing infected, a clean MIME
    // mail part for part as sent, a cleaned one with its alert.
    static void CheckArrived(const Mail& mail, const Arrived& copy) {
        EXPECT_EQ(copy.unid, mail.unid);
        EXPECT_EQ(copy.stamp.size(), VH_STAMP_LENGTH) << "delivered with this installation's stamp";
        AttachedFiles clean;
        std::copy_if(mail.files.begin(), mail.files.end(), std::back_inserter(clean),
                     [&](const auto& file) { return !mail.infected.contains(file.first); });
        // MIME mail that was changed tells its reader so in an attached text.
        AttachedFiles arrived = copy.files;
        if (mail.kind == Kind::InfectedMime) {
            EXPECT_EQ(std::erase_if(arrived, [](const auto& file) { return file.first == "Alert.txt"; }), 1u);
        }
        EXPECT_TRUE(SameFiles(arrived, clean)) << "every clean attachment as sent, nothing infected";
        if (mail.kind == Kind::CleanMime) {
            EXPECT_TRUE(copy.mimeParts == SentParts(mail.internetMail)) << "the MIME parts as sent";
        }
    }
    // Where the test file shows: in the notes of the mail files and of mail.box (every item, every
    // attachment's bytes), and in the mail files' own bytes, objects no note names included.
    std::vector<std::string> TestFileInMail() const {
        std::vector<std::string> found;
        const std::filesystem::path mailFiles = instance_->DataDirectory() / "mail";
        std::vector<std::string> databases = {"mail.box"};
        for (const auto& entry : std::filesystem::directory_iterator(mailFiles))
            if (entry.path().extension() == ".nsf")
                databases.push_back("mail/" + entry.path().filename().string());
        for (const std::string& path : databases) {
            ScopedDb db(path.c_str());
            ForEachDocument(db.get(), [&](NOTEHANDLE hNote, NOTEID) {
                for (const std::string& where : TestFileInNote(hNote))
                    found.push_back(path + " \"" + ItemText(hNote, "Subject") + "\": " + where);
                return true;
            });
        }
        for (const std::string& form : {TestFile(), FirstLine(Base64(TestFile()))})
            if (AnyFileHolds(mailFiles, form))
                found.push_back("a file of mail/ holds " + form);
        return found;
    }
    // The subjects of what is left in mail.box.
    static std::vector<std::string> LeftInMailBox() {
        std::vector<std::string> subjects;
        ScopedDb box("mail.box");
        ForEachDocument(box.get(), [&](NOTEHANDLE hNote, NOTEID) {
            subjects.push_back(ItemText(hNote, "Subject"));
            return true;
        });
        return subjects;
    }

    // The mails not logged yet when the scanner is about to be killed.  A scan writes its log document
    // last, after the release: one killed in between leaves its finding unlogged.  Every other finding
    // is logged, once logged it stays, and the unreadable note, tried again at each start, always is.
    void NoteUnlogged() {
        const std::map<std::string, std::vector<std::string>> logged = MailboxLogEntries();
        for (const Mail& mail : mails_)
            if (!mail.unid.empty() && !logged.contains(mail.subject))
                unloggedAtAKill_.insert(mail.subject);
    }

    std::vector<Mail> mails_;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> saves_;
    std::set<std::string> unloggedAtAKill_;
};

TEST_F(RoadBatchE2E, ABatchWithKilledScannerManagerAndServerArrivesWholeAndCleanOnce) {
    for (int i = 0; i < kMails; ++i)
        mails_.push_back(BatchMail(i));

    // The scanner killed with mail in flight; more is saved while none runs, the unreadable note among
    // it, damaged before any scan could read it.
    SendRange(0, 25);
    NoteUnlogged();
    KillScanner();
    SendRange(25, 40);
    DamageItemValue(instance_->DataDirectory() / "mail.box", NoteIdInMailBox(mails_[kUnreadableMail].unid),
                    "SendTo");
    LoadScannerAgain();

    // The manager killed with mail in flight; saves go on while it is dead.  A save that waits on it
    // ends that part early, so that a stalled road costs one wait and not fifteen.
    SendRange(40, 55);
    KillTask(instance_->LastTaskProcess("TalvexConfig")); // as ServerTasks names it
    int next = 55;
    while (next < 70) {
        SendMail(mails_[static_cast<size_t>(next++)]);
        if (lastSave_ > kSaveBound)
            break;
    }
    const size_t from = instance_->Command("load talvexconfig all");
    ASSERT_TRUE(WaitFor(std::string(kManager) + "Started", from));
    SendRange(next, 70);
    EXPECT_TRUE(WaitAllDelivered(60s)) << "the reloaded manager left a scanner that works; not delivered:\n"
                                       << UndeliveredText();
    EXPECT_EQ(Running("talvexoascan"), 1u) << instance_->ConsoleLog();

    // The whole server group killed with mail in flight, and a new server on the same data directory.
    SendRange(70, 85);
    NoteUnlogged();
    instance_->KillServerGroup();
    ASSERT_NO_FATAL_FAILURE(StartKilledServerAgain());
    SendRange(85, kMails);

    EXPECT_TRUE(WaitAllDelivered()) << "not delivered:\n" << UndeliveredText();
    EXPECT_TRUE(WaitUntil([] { return Documents("mail.box") <= 1; }, 30s)) << Documents("mail.box");
    for (const auto& [subject, duration] : saves_)
        EXPECT_LE(duration, kSaveBound) << subject << " took " << duration.count() << " ms to save";

    BecomeReader();
    const std::map<std::string, std::vector<std::string>> logged = WaitLogged();
    const std::multimap<std::string, Arrived> arrived = ArrivedBySubject();
    for (const Mail& mail : mails_) {
        SCOPED_TRACE(mail.subject);
        const auto [first, end] = arrived.equal_range(mail.subject);
        if (mail.kind == Kind::Unreadable) {
            EXPECT_EQ(std::distance(first, end), 0) << "an unreadable note is never released";
            CheckHeld(mail);
        } else if (std::distance(first, end) != 1) {
            ADD_FAILURE() << "delivered " << std::distance(first, end) << " times";
        } else {
            CheckArrived(mail, first->second);
        }
        if (MustBeLogged(mail)) {
            EXPECT_TRUE(logged.contains(mail.subject)) << "logged";
        }
    }
    EXPECT_EQ(TestFileInMail(), std::vector<std::string>{}) << "the test file is nowhere";
    EXPECT_EQ(LeftInMailBox(), std::vector<std::string>{mails_[kUnreadableMail].subject});
}

// The configuration wizard applies its settings before the server starts, as after an installation,
// in the database the manager serves.  The wizard's mail level decides how the scanner started after it
// handles a zip holding the test file.  The mail document names the server in full, as road.json has it, and
// starts with the archive flag the level does not write, so only the wizard's rewrite can give the outcome;
// the "All databases" document, which opens archives, must not decide for mail.box.
struct WizardMailCase {
    const char* name;
    int32_t level;
    const char* archives; // what the level writes
    bool removed;         // the zip is found and removed
};

class RoadWizardE2E : public RoadE2E, public ::testing::WithParamInterface<WizardMailCase> {
  protected:
    void ConfigureDatabases() override {
        const char* const config = "talvex/vhxconfig.nsf";
        NOTEID mail =
            testsupport::FirstSelectedIn(config, R"(SELECT Form = "OASConfig" & OA_DefaultDocFlag = "2")");
        ASSERT_NE(mail, 0u);
        {
            ScopedDb db(config);
            NOTEHANDLE hNote = NULLHANDLE;
            ASSERT_EQ(NSFNoteOpen(db.get(), mail, 0, &hNote), NOERROR);
            ASSERT_EQ(NoteText(hNote, "OA_DatabaseNames"), "CN=Srv1/O=Org1");
            NSFItemSetText(hNote, "OA_ScanArchivedFlag", std::string(GetParam().archives) == "1" ? "0" : "1",
                           MAXWORD);
            ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
            NSFNoteClose(hNote);
            // The design's view of the server documents, which the wizard searches.
            ASSERT_EQ(NSFNoteCreate(db.get(), &hNote), NOERROR);
            WORD viewClass = NOTE_CLASS_VIEW;
            NSFNoteSetInfo(hNote, _NOTE_CLASS, &viewClass);
            NSFItemSetText(hNote, VIEW_TITLE_ITEM, "(ServerDocuments)", MAXWORD);
            NSFItemSetText(hNote, VIEW_FORMULA_ITEM,
                           R"(SELECT (Form = "VHXConfig" | (Form = "OASConfig" & OA_DefaultDocFlag = "2")))",
                           MAXWORD);
            NSFItemSetText(hNote, VIEW_SORT_COLUMNS_ITEM, "Form", MAXWORD);
            ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
            NSFNoteClose(hNote);
        }
        // The delivered copy is scanned again in the mail file under "All databases"; there it opens
        // no archives, so what mail.box does is the mail document's alone.
        ASSERT_NO_FATAL_FAILURE(
            SetText(config, testsupport::FirstSelectedIn(config, R"(SELECT ConfigName = "All databases")"),
                    "OA_ScanArchivedFlag", "0"));
        CCWSettings settings;
        settings.m_wOptions = CW_OPTION_MAIL;
        settings.m_nMailLevel = GetParam().level;
        const std::string data = instance_->DataDirectory().string();
        CCWDatabaseUpd updater;
        ASSERT_EQ(updater.Initialise(data, data + "/" + config, TALVEX_BIN_DIR "/vhxconfigwizard.cfg",
                                     "CN=Srv1/O=Org1", &settings),
                  NOERROR);
        EXPECT_EQ(updater.UpdateBase(), NOERROR);
        updater.UnInitialise();
        mail_ = mail;
    }
    static void SetText(const char* pszDb, NOTEID id, const char* pszItem, const char* pszValue) {
        ScopedDb db(pszDb);
        NOTEHANDLE hNote = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(db.get(), id, 0, &hNote), NOERROR);
        NSFItemSetText(hNote, pszItem, pszValue, MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NSFNoteClose(hNote);
    }
    static std::string NoteText(NOTEHANDLE hNote, const char* pszItem) {
        char text[256] = {};
        NSFItemGetText(hNote, pszItem, text, sizeof text);
        return text;
    }
    NOTEID mail_ = 0;
};

TEST_P(RoadWizardE2E, TheWizardRewritesTheMailDocumentAndTheScannerStartedAfterHandlesMail) {
    const WizardMailCase& c = GetParam();
    for (auto [item, value] :
         {std::pair{"OA_AttachScanAction", "C"}, std::pair{"OA_AttachScanActionOnFail", "D"},
          std::pair{"OA_ScanArchivedFlag", c.archives}})
        EXPECT_EQ(NoteItemText("talvex/vhxconfig.nsf", mail_, item), value) << item;
    const AttachedFiles files{{"bundle.zip", ziptest::Build({{"docs/eicar.com", TestFile(), 8}})},
                              {"notes.txt", "the minutes, unharmed"}};
    const Sent sent = Send("wizard test", files);
    if (!c.removed) {
        ExpectDeliveredAsSent(sent);
        EXPECT_EQ(Documents("talvex/vhxlog.nsf"), 0u) << "nothing found: the zip is not opened";
        return;
    }
    ASSERT_TRUE(WaitDelivered(sent.unid, sent.subject));
    const Delivered copy = DeliveredCopy(sent.unid);
    ASSERT_TRUE(copy.bFound);
    EXPECT_TRUE(SameFiles(copy.files, {files[1]}))
        << "the test file inside the zip is found, so the zip is removed and the rest delivered";
    EXPECT_GE(Documents("talvex/vhxlog.nsf"), 1u) << "the finding is logged";
}

INSTANTIATE_TEST_SUITE_P(MailLevels, RoadWizardE2E,
                         ::testing::Values(WizardMailCase{"Low", 2, "0", false},
                                           WizardMailCase{"Medium", 1, "1", true}),
                         [](const ::testing::TestParamInfo<WizardMailCase>& info) {
                             return info.param.name;
                         });

} // namespace

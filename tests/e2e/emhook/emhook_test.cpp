// The hook in served processes of a running server: router mail saved by this process is held and
// handed to a double of the on-access scanner, which stamps and releases it for the router; what the
// hook releases itself and what it holds whatever the message claims; openings that wait for their
// scan; control documents that become messages to the tasks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include "notesrt/attach.h"
#include "notesrt/notesrt.h"
#include "plclock.h"
#include "scantasks/emhook/CVH_EM_OwnNoteMark.h"
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/mime/CVH_UT_Mime.h"
#include "base/ipc/CVH_UT_SharedMemoryFile.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "antispam/CVH_UT_SpamMark.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "scantasks/common/OnAccessRequest.h"
#include "tools/nsffixture/fixture_writer.h"
#include "testsupport/attachments.h"
#include "testsupport/child_process.h"
#include "testsupport/nsf_handles.h"
#include "testsupport/server_instance.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr const char* kAlice = "CN=Alice Adams/O=Org1";
constexpr const char* kAliceMailFile = "mail/aadams.nsf";
constexpr const char kManager[] = "Talvex Configuration Manager: ";

// Gives upper-case hex without padding, so 10 becomes "A". That is the form the double prints, as
// in "request 0xA ", and the expectations compare text, so zero padding or lower case here would
// match nothing.
std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

// Turns the 32 digits that UnidText wrote back into an id. The words are read high half first
// (index 1, then 0), file part before note part; another order would name a different note. Text
// with too few digits leaves the remaining words zero.
UNID UnidOf(const std::string& text) {
    UNID id{};
    std::sscanf(text.c_str(), "%8X%8X%8X%8X", &id.File.Innards[1], &id.File.Innards[0], &id.Note.Innards[1],
                &id.Note.Innards[0]);
    return id;
}

// A MIME part value's payload (after the type word): record, headers, body.
std::string MimePart(const std::string& headers, const std::string& body) {
    // Value-initialised, so the fields not set below are zero in the bytes that go into the item.
    VH_MIME_PART_REC rec{};
    rec.wVersion = 2;
    rec.cPartType = 2;
    // Counts headers and body but not the record itself: 80 bytes of headers and a body of 6 give
    // 86. Both lengths are WORDs, so the two together have to stay below 65536.
    rec.wByteCount = static_cast<WORD>(headers.size() + body.size());
    rec.wHeadersLen = static_cast<WORD>(headers.size());
    // The length is passed with the pointer because the record holds zero bytes, at which a plain
    // C string would end.
    return std::string(reinterpret_cast<const char*>(&rec), sizeof rec) + headers + body;
}

class HookE2E : public ::testing::Test {
  protected:
    // The order matters: fixtures, databases and versions come first, then the hook is named and
    // loaded here, then the server, the manager and the double start one after another, each
    // waited for.
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.iniLines = {"ServerTasks=Router",
                            "MailServer=CN=Srv1/O=Org1",
                            "TALVEX_INSTALLED_PRODUCTS=0001",
                            "TALVEX_COMMON_PATH=" TALVEX_BIN_DIR,
                            "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
                            "TALVEX_DBDIRECTORY=talvex",
                            "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
                            "TALVEX_CMLOGON_TIMEOUT=30",
                            "TALVEX_APPLNS_EXCLUDE=emhook_scannerdouble, nsffixture"};
        // The instance comes before the environment and Init because both use its paths. The
        // Windows root lies inside its data directory.
        instance_ = std::make_unique<ServerInstance>(options);
        ::setenv("TALVEX_WINROOT", (instance_->DataDirectory() / ".win").c_str(), 1);
        ::unsetenv("TALVEX_PROGRAM_DIR");
        // A first start of the runtime without the hook, needed because the fixtures and databases
        // below are written through the API of this process.
        Init();
        // The fixtures are written before notes.ini names the hook: they are no saves to judge.
        for (const char* pszFixture : {"names.json", "onaccess.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture, &error),
                      NOERROR)
                << error;
        }
        std::filesystem::create_directories(instance_->DataDirectory() / "mail");
        ASSERT_EQ(NSFDbCreate(kAliceMailFile, DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("docs.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        PublishVersions();
        // Opened for appending, so the settings the instance already wrote to the file stay.
        std::ofstream(instance_->IniPath(), std::ios::app) << "EXTMGR_ADDINS=vhxem\n";
        Init(); // now with the hook, as every served process of the server
        // Has to follow the second Init, since the library is only looked up and not loaded. The
        // bound becomes 250 rounds of 4 ms, about one second, so a test with a silent scanner ends
        // soon.
        ShortenWaits(250, 4);

        instance_->Start();
        ASSERT_TRUE(instance_->WaitForLine("Router: started", 15s)) << instance_->ConsoleLog();
        // The returned position limits the wait to console text that follows the command.
        const size_t from = instance_->Command("load talvexconfig");
        ASSERT_TRUE(instance_->WaitForLine(std::string(kManager) + "Started", 30s, from))
            << instance_->ConsoleLog();
        StartDouble();
    }
    // The double goes before the server, and this process gives up its shared memory before it
    // leaves the runtime. The clock is put back because one test moves it forward, and a later
    // test in the same process would otherwise start six minutes ahead.
    void TearDown() override {
        double_.reset();
        instance_.reset();
        comms_.Close();
        view_.Close();
        NotesTerm();
        plclock::ResetTestClock();
    }

    void Init() { ASSERT_EQ(instance_->InitRuntime("e2e_emhook"), NOERROR); }

    // The hook loaded into this process waits this many rounds for a scan.
    static void ShortenWaits(DWORD dwWaits, DWORD dwWaitMs) {
        // RTLD_NOLOAD yields a handle only if the library is already in the process, so the limits
        // are set in the very copy that the runtime calls. A null handle means that the second
        // Init did not bring the hook in.
        void* library = dlopen(TALVEX_BIN_DIR "/nTalvexEm.so", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(library, nullptr) << "the hook is not loaded into the test";
        using SetLimits = void (*)(DWORD, DWORD, DWORD, DWORD);
        // Found by name at run time, so the compiler cannot compare SetLimits with the real
        // function. A change of its parameters has to be repeated here by hand.
        auto set = reinterpret_cast<SetLimits>(dlsym(library, "TalvexEmSetLimits"));
        ASSERT_NE(set, nullptr);
        set(dwWaits, dwWaitMs, 20, 1);
        // Gives back only the reference taken by dlopen above; the runtime's own keeps the hook
        // loaded.
        dlclose(library);
    }

    // Blocks until the double says "ready", so no test saves a note or sends a command before the
    // double can take it. The ini path is passed in the "=path" form.
    void StartDouble() {
        double_ =
            std::make_unique<ChildProcess>(TALVEX_TEST_BIN_DIR "/emhook_scannerdouble",
                                           std::vector<std::string>{"=" + instance_->IniPath().string()});
        ASSERT_EQ(double_->ReadLine(), "ready");
    }

    // Puts engine and signature versions into shared memory before the hook is loaded and the
    // server starts. The same comms_ object later serves the test that stamps a message itself.
    void PublishVersions() {
        ASSERT_EQ(comms_.Create(), NOERROR);
        void* data = nullptr;
        BOOL first = FALSE;
        // The mapping belongs to a member and not to a local, so the block stays mapped until
        // TearDown closes it.
        ASSERT_EQ(view_.Create(CVH_UT_String("vhx$aucomm"), sizeof(AUCOMM_BLOCK), &data, &first), NOERROR);
        auto* block = static_cast<AUCOMM_BLOCK*>(data);
        std::strcpy(block->szEngineVersion, "4.1.60");
        std::strcpy(block->szDatVersion, "4.3.21");
        std::strcpy(block->szExtraCount, "0");
        // The same versions as the strings above, packed: 4.1.60 as 4160 in the high word, 4.3.21
        // as 4321 in the low word, together 272634081. Whoever changes a string has to change this
        // number too.
        block->dwNumericVersion = 4160u * 65536u + 4321u;
    }

    // A message for Alice; prepare changes it before its first save.
    template <typename Prepare>
    std::string Deposit(const std::string& subject, Prepare prepare, const char* mailbox = "mail.box",
                        NOTEID* pNoteID = nullptr) {
        // Declared before the note, so the note is closed first when both go out of scope.
        ScopedDb box(mailbox);
        ScopedNote message;
        EXPECT_EQ(MailCreateMessage(box.get(), message.out()), NOERROR);
        MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM_NUM, subject.c_str(), WORD(subject.size()));
        MailAddHeaderItem(message.get(), MAIL_SENDTO_ITEM_NUM, kAlice, WORD(std::strlen(kAlice)));
        NSFItemCreateTextList(message.get(), MAIL_RECIPIENTS_ITEM, kAlice, MAXWORD);
        ORIGINATORID oid{};
        NSFNoteGetInfo(message.get(), _NOTE_OID, &oid);
        // A new note may come without an id of its own. It gets one here, so that prepare already
        // works on a note with its identity.
        if (oid.File.Innards[0] == 0 && oid.File.Innards[1] == 0) {
            EXPECT_EQ(NSFDbGenerateOID(box.get(), &oid), NOERROR);
            NSFNoteSetInfo(message.get(), _NOTE_OID, &oid);
        }
        // Runs before the update because the hook judges the message during that save; items added
        // afterwards would come too late for the decision.
        prepare(message.get());
        EXPECT_EQ(NSFNoteUpdate(message.get(), 0), NOERROR);
        // Read again, since the save may have changed the originator id. The returned text uses
        // only its file and note parts, which stay the same through later saves, and not the
        // sequence fields.
        NSFNoteGetInfo(message.get(), _NOTE_OID, &oid);
        if (pNoteID != nullptr)
            NSFNoteGetInfo(message.get(), _NOTE_ID, pNoteID);
        return UnidText(UNID{oid.File, oid.Note});
    }
    // For messages that need no preparation. A call with a NOTEID pointer as second argument would
    // fit the template as well; on an equal match the overload that is no template wins.
    std::string Deposit(const std::string& subject, NOTEID* pNoteID = nullptr) {
        return Deposit(
            subject, [](NOTEHANDLE) {}, "mail.box", pNoteID);
    }

    // Returns a marker instead of failing, so a check can tell a note that is gone from an item
    // that is gone. An empty item also reads as "<absent>", and longer text is cut to the buffer
    // of 256 bytes. The opening happens in this process and so passes through the hook as well.
    static std::string ItemText(const char* path, const std::string& unid, const char* item) {
        ScopedDb db(path);
        const UNID id = UnidOf(unid);
        ScopedNote note;
        if (NSFNoteOpenByUNID(db.get(), &id, 0, note.out()) != NOERROR)
            return "<no note>";
        char text[256] = {};
        return NSFItemGetText(note.get(), item, text, sizeof text) > 0 ? text : "<absent>";
    }

    // A command to the double, once it has taken it.
    void Tell(const std::string& command) {
        // Waiting for the echo makes the command take effect before the caller's next save or
        // open. Lines the double printed ahead of the echo are read past, so expectations on them
        // belong before this call.
        ASSERT_TRUE(double_->Send(command));
        ASSERT_EQ(double_->ReadUntil("ok " + command), "ok " + command);
    }

    // The double's request for this note (requests of other notes, such as this process's openings,
    // are passed over).
    void ExpectRequest(WORD wID, NOTEID NoteID, const std::string& detail = "") {
        // The space at the end closes the number: without it a search for note 8F would also
        // accept note 8F2.
        const std::string prefix = "request 0x" + Hex(wID) + " note=" + Hex(NoteID) + " ";
        const std::string line = double_->ReadUntil(prefix);
        EXPECT_FALSE(line.empty()) << "no " << prefix;
        if (!detail.empty()) {
            EXPECT_NE(line.find(detail), std::string::npos) << line;
        }
    }

    // Records the failure with the whole console log and also returns the result, so a caller that
    // cannot go on may wrap it in ASSERT_TRUE.
    bool WaitFor(const std::string& pattern, size_t from = 0) {
        const bool found = instance_->WaitForLine(pattern, 20s, from).has_value();
        EXPECT_TRUE(found) << "no console line /" << pattern << "/ in:\n" << instance_->ConsoleLog();
        return found;
    }

    std::unique_ptr<ServerInstance> instance_;
    // Tests may reset this early to go on without a scanner; TearDown's reset then does nothing.
    std::unique_ptr<ChildProcess> double_;
    CVH_UT_AUCommunication comms_;
    CVH_UT_SharedMemoryFile view_;
};

TEST_F(HookE2E, RouterMailIsHeldUntilTheScannerStampsAndReleasesItThenDelivered) {
    NOTEID NoteID = 0;
    // Without the pause the double could stamp and release the message before the two checks for
    // the held state have read it.
    Tell("pause");
    const std::string unid = Deposit("needs a scan", &NoteID);
    // Held when the save returns.
    EXPECT_EQ(ItemText("mail.box", unid, "RoutingState"), "DEAD");
    EXPECT_EQ(ItemText("mail.box", unid, "DeadFailureReason"), "KVG - Awaiting scan for viruses");
    Tell("resume");
    ExpectRequest(MSG_OA_NOTE_UPDATED, NoteID,
                  "mail=1 path=" + (instance_->DataDirectory() / "mail.box").string());
    EXPECT_NE(double_->ReadUntil("stamped note=" + Hex(NoteID)).find("status=0"), std::string::npos);
    EXPECT_FALSE(double_->ReadUntil("scanned 0x" + Hex(MSG_OA_NOTE_UPDATED)).empty());
    WaitFor("Router: delivered message " + unid + " \"needs a scan\" from mail.box to " + kAlice);
    // Looked up in the mail file by the id from the mailbox: the delivered copy keeps both the id
    // and the stamp of 16 characters.
    EXPECT_EQ(ItemText(kAliceMailFile, unid, "KVG101567").size(), 16u);
}

TEST_F(HookE2E, MailStampedByThisInstallationIsReleasedByTheHookWithoutARequest) {
    const std::string stamped = Deposit(
        "already scanned",
        [this](NOTEHANDLE hNote) {
            // Uses the versions SetUp published, so the stamp is a real one of this installation,
            // unlike the typed-in values of the forged case in the next test.
            CVH_UT_MailBox box(&comms_, nullptr);
            ASSERT_EQ(box.StampNote(hNote, FALSE, FALSE), NOERROR);
            ASSERT_EQ(box.StampNote(hNote, FALSE, TRUE), NOERROR);
        },
        "mail.box");
    WaitFor("Router: delivered message " + stamped + " \"already scanned\"");
    // The next update request the double sees is the next message's: none was sent for the stamped one.
    NOTEID NoteID = 0;
    Deposit("after it", &NoteID);
    // Absence is shown by order: a request for the stamped message would have been printed ahead
    // of this one and would carry another note id.
    const std::string first = double_->ReadUntil("request 0xA ");
    EXPECT_NE(first.find("note=" + Hex(NoteID) + " "), std::string::npos) << first;
}

TEST_F(HookE2E, WhatAMessageClaimsOfItselfGetsItNeitherReleasedNorLeftUnscanned) {
    const std::string dir = (instance_->DataDirectory() / "files").string();
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // note attaches it.
    std::ofstream(dir + "/smime.p7m") << "not really signed";
    std::ofstream(dir + "/payload.exe") << "MZ rides along";
    struct Case {
        const char* subject;
        // A std::function, since every lambda has its own type and one of them captures the
        // directory.
        std::function<void(NOTEHANDLE)> prepare;
    };
    const Case cases[] = {
        {"forged stamp",
         [](NOTEHANDLE h) {
             // Has the 16 characters of a true stamp but was not made by StampNote, so the message
             // has to be held all the same.
             NSFItemSetText(h, "KVG101567", "0aed68ff056e62a2", MAXWORD);
             NSFItemSetText(h, "KVG180516", "1234567890123456", MAXWORD);
         }},
        {"forged own mark", [](NOTEHANDLE h) { NSFItemSetText(h, EM_ITEM_OWN_NOTE_MARK, "Y", MAXWORD); }},
        {"smime.p7m beside another attachment",
         [dir](NOTEHANDLE h) {
             // The outer type is multipart/mixed, so smime.p7m is just one attachment among
             // others. Its name must not excuse payload.exe from the scan.
             NSFItemSetText(h, "$NoteHasNativeMime", "1", MAXWORD);
             const std::string part =
                 MimePart("Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n", "--b1\r\n");
             NSFItemAppend(h, 0, "Body", 4, TYPE_MIME_PART, part.data(), DWORD(part.size()));
             NSFNoteAttachFile(h, "$FILE", 5, (dir + "/smime.p7m").c_str(), "smime.p7m", HOST_STREAM);
             NSFNoteAttachFile(h, "$FILE", 5, (dir + "/payload.exe").c_str(), "payload.exe", HOST_STREAM);
         }},
    };
    for (const Case& c : cases) {
        NOTEID NoteID = 0;
        // Paused anew for each case, because the resume at the end of the last round lets the
        // double release messages again.
        Tell("pause");
        const std::string unid = Deposit(c.subject, c.prepare, "mail.box", &NoteID);
        EXPECT_EQ(ItemText("mail.box", unid, "RoutingState"), "DEAD") << c.subject;
        Tell("resume");
        ExpectRequest(MSG_OA_NOTE_UPDATED, NoteID, "mail=1");
    }
    // A message that is itself the S/MIME entity is neither held nor sent: the router delivers it.
    const std::string smime = Deposit(
        "signed",
        [dir](NOTEHANDLE h) {
            // Here the outer type itself is application/pkcs7-mime and there is no second
            // attachment. This is what sets the message apart from the multipart case above.
            NSFItemSetText(h, "$NoteHasNativeMime", "1", MAXWORD);
            const std::string part = MimePart(
                "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\r\n\r\n",
                "");
            NSFItemAppend(h, 0, "Body", 4, TYPE_MIME_PART, part.data(), DWORD(part.size()));
            NSFNoteAttachFile(h, "$FILE", 5, (dir + "/smime.p7m").c_str(), "smime.p7m", HOST_STREAM);
        },
        "mail.box");
    // The router may already have taken the message, in which case the text is "<no note>". That
    // passes too, as only "DEAD" would mean held.
    EXPECT_NE(ItemText("mail.box", smime, "RoutingState"), "DEAD");
    WaitFor("Router: delivered message " + smime + " \"signed\"");
    ScopedDb mailFile(kAliceMailFile);
    const UNID id = UnidOf(smime);
    NOTEID delivered = 0;
    ASSERT_EQ(NSFDbGetNoteInfoByUNID(mailFile.get(), &id, &delivered, nullptr, nullptr, nullptr), NOERROR);
    // Compares names and contents, so the message has to arrive with its attachment unchanged and
    // nothing added.
    EXPECT_TRUE(SameFiles(Attachments(mailFile.get(), delivered), {{"smime.p7m", "not really signed"}}));
}

TEST_F(HookE2E, AProvenOwnMarkPassesForFiveMinutes) {
    // The message stays in the router mailbox: the router is stopped.
    const size_t from = instance_->Command("tell router quit");
    ASSERT_TRUE(WaitFor("Task Router ended", from));
    // The openings of this test's checks stay unscanned: only the mark decides.
    Tell("never");
    NOTEID NoteID = 0;
    const std::string unid = Deposit(
        "quarantine copy",
        [](NOTEHANDLE h) {
            NSFItemSetText(h, EM_ITEM_OWN_NOTE_MARK, "Y", MAXWORD);
            // Makes the difference to the forged own mark, which is the bare "Y" and gets held.
            // After the save the item has 16 characters in place of the one.
            ASSERT_EQ(CVH_UT_SpamMark::ProveMark(h, EM_ITEM_OWN_NOTE_MARK), NOERROR);
        },
        "mail.box", &NoteID);
    EXPECT_EQ(ItemText("mail.box", unid, "RoutingState"), "UNDEAD");
    EXPECT_EQ(ItemText("mail.box", unid, EM_ITEM_OWN_NOTE_MARK).size(), 16u);

    // Saved again later: the mark has run out.
    plclock::AdvanceTestClock(6min);
    {
        // Opens and saves the same note without touching its items, so a different outcome can
        // only come from the clock, now six minutes on and past the five the mark is good for.
        ScopedDb box("mail.box");
        ScopedNote message;
        ASSERT_EQ(NSFNoteOpen(box.get(), NoteID, 0, message.out()), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(message.get(), 0), NOERROR);
    }
    EXPECT_EQ(ItemText("mail.box", unid, "RoutingState"), "DEAD");
    // The expired mark is taken off the note, not merely ignored.
    EXPECT_EQ(ItemText("mail.box", unid, EM_ITEM_OWN_NOTE_MARK), "<absent>");
    ExpectRequest(MSG_OA_NOTE_UPDATED, NoteID, "mail=1");
}

TEST_F(HookE2E, AnOpeningWaitsForItsScanAndGivesUpOnASilentScanner) {
    NOTEID NoteID = 0;
    {
        // The block closes note and database, so the openings below are real ones and not a handle
        // still held.
        ScopedDb docs("docs.nsf");
        ScopedNote doc;
        ASSERT_EQ(NSFNoteCreate(docs.get(), doc.out()), NOERROR);
        NSFItemSetText(doc.get(), "Form", "Document", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(doc.get(), 0), NOERROR);
        NSFNoteGetInfo(doc.get(), _NOTE_ID, &NoteID);
    }
    ExpectRequest(MSG_OA_NOTE_UPDATED, NoteID, "mail=0");
    // Lets the scan of the save finish first, so the openings that follow wait for their own
    // request alone.
    ASSERT_FALSE(double_->ReadUntil("scanned 0x" + Hex(MSG_OA_NOTE_UPDATED)).empty());

    // Answered late: the open returns once the double has scanned it.
    Tell("late 300");
    {
        // The double's delay has to stay below the bound set in SetUp; beyond it the open would
        // return without its scan.
        ScopedDb docs("docs.nsf");
        ScopedNote doc;
        ASSERT_EQ(NSFNoteOpen(docs.get(), NoteID, 0, doc.out()), NOERROR);
    }
    ExpectRequest(MSG_OA_NOTE_OPENED, NoteID, "mail=0");
    EXPECT_FALSE(double_->ReadUntil("scanned 0x" + Hex(MSG_OA_NOTE_OPENED)).empty());

    // Silent: the opener gives up at its bound (250 rounds here) and leaves the entry to the scanner.
    Tell("never");
    {
        ScopedDb docs("docs.nsf");
        ScopedNote doc;
        // Giving up is no error for the opener: the document still opens.
        ASSERT_EQ(NSFNoteOpen(docs.get(), NoteID, 0, doc.out()), NOERROR);
    }
    ExpectRequest(MSG_OA_NOTE_OPENED, NoteID);
    EXPECT_FALSE(double_->ReadUntil("silent note=" + Hex(NoteID)).empty());

    // With the scanner gone nobody waits: the running flag is clear.
    double_.reset();
    // The flag lies in shared memory, which does not go away with the double's process, so the
    // test clears it by hand to stand for a scanner that is not running.
    CVH_UT_WipShared wip;
    ASSERT_EQ(wip.Open(FALSE), NOERROR);
    wip.Header()->dwOARunning = 0;
    ScopedDb docs("docs.nsf");
    ScopedNote doc;
    EXPECT_EQ(NSFNoteOpen(docs.get(), NoteID, 0, doc.out()), NOERROR);
}

TEST_F(HookE2E, ARequestWrittenBeforeAGenerationRaiseIsFreedUnread) {
    Tell("pause");
    NOTEID NoteID = 0;
    Deposit("before the raise", &NoteID);
    Tell("generation");
    // The first generation is 1, so one raise gives 2. The request saved during the pause still
    // carries 1, which is how the double tells that it is stale.
    EXPECT_EQ(double_->ReadUntil("generation "), "generation 2");
    Tell("resume");
    EXPECT_EQ(double_->ReadUntil("stale "), "stale 0xA generation 1");
    NOTEID after = 0;
    Deposit("after the raise", &after);
    // The hook has taken up the new generation by itself: a message saved after the raise is
    // requested as usual.
    ExpectRequest(MSG_OA_NOTE_UPDATED, after);
}

TEST_F(HookE2E, ControlDocumentsBecomeMessagesToTheTasks) {
    // A deleted ordinary document sends nothing.
    NOTEID NoteID = 0;
    {
        ScopedDb docs("docs.nsf");
        ScopedNote doc;
        ASSERT_EQ(NSFNoteCreate(docs.get(), doc.out()), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(doc.get(), 0), NOERROR);
        NSFNoteGetInfo(doc.get(), _NOTE_ID, &NoteID);
        ExpectRequest(MSG_OA_NOTE_UPDATED, NoteID);
        // Reads away everything the save caused before the deletion. The check after the profiles
        // takes the very next line, so anything left over, or an extra opening in between, would
        // break it.
        ASSERT_FALSE(double_->ReadUntil("scanned 0xA note=" + Hex(NoteID)).empty());
        ASSERT_EQ(NSFNoteDelete(docs.get(), NoteID, 0), NOERROR);
    }
    // An on-access profile of this server stops mail scanning and reaches the scanner; one of another
    // server does nothing.
    ScopedDb config("talvex/vhxconfig.nsf");
    std::string unid;
    // The other server comes first, so a message wrongly sent for Srv2 would be the line read
    // below. After the loop unid holds the profile of Srv1.
    for (const char* pszServer : {"Srv2", "Srv1"}) {
        ScopedNote profile;
        ASSERT_EQ(NSFNoteCreate(config.get(), profile.out()), NOERROR);
        NSFItemSetText(profile.get(), "Form", "ActionProfile", MAXWORD);
        const double task = 1, action = 2;
        NSFItemSetNumber(profile.get(), "PRF_Task", &task);
        NSFItemSetNumber(profile.get(), "PRF_Action", &action);
        NSFItemSetText(profile.get(), "PRF_Server", pszServer, MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(profile.get(), 0), NOERROR);
        ORIGINATORID oid{};
        NSFNoteGetInfo(profile.get(), _NOTE_OID, &oid);
        unid = UnidText(UNID{oid.File, oid.Note});
    }
    // The first line after the deletion: the profile of this server, 18 bytes (nothing of the delete).
    EXPECT_EQ(double_->ReadLine(), "profile length=18 unid=" + unid);
    CVH_UT_WipShared wip;
    ASSERT_EQ(wip.Open(FALSE), NOERROR);
    // Packed fields: copied out, never referenced.
    const DWORD dwMailStopped = wip.Header()->dwOAVirusOff, dwDocumentsStopped = wip.Header()->dwOANotesOff;
    // The profile switches off mail only; the flag for documents has to stay clear.
    EXPECT_EQ(dwMailStopped, 1u);
    EXPECT_EQ(dwDocumentsStopped, 0u);
    // Mail is no longer held; documents are still sent.
    const std::string unheld = Deposit("while mail scanning is stopped");
    // Also holds when the router was quicker and the note has left the mailbox.
    EXPECT_NE(ItemText("mail.box", unheld, "RoutingState"), "DEAD");
    WaitFor("Router: delivered message " + unheld + " ");
}

TEST_F(HookE2E, ConfigurationDocumentsChangedOrDeletedReachTheManagersIndex) {
    // A new on-access document for one directory: the manager indexes it on 0x2A and forgets it on 0x29.
    ScopedDb config("talvex/vhxconfig.nsf");
    // Kept outside the block, since the note is closed there while its id is needed for the
    // requests and the deletion.
    NOTEID configID = 0;
    {
        ScopedNote doc;
        ASSERT_EQ(NSFNoteCreate(config.get(), doc.out()), NOERROR);
        NSFItemSetText(doc.get(), "Form", "OASConfig", MAXWORD);
        NSFItemSetText(doc.get(), "ConfigName", "Special", MAXWORD);
        NSFItemCreateTextList(doc.get(), "OA_DatabaseNames", "![NOTESDATA]/special/+", MAXWORD);
        const double one = 1;
        NSFItemSetNumber(doc.get(), "OA_ScanEnabled", &one);
        // "W" covers saves, so the saves made below fall under this document. The next test uses
        // "R" to leave them out.
        NSFItemCreateTextList(doc.get(), "OA_ActivitiesToScan", "W", MAXWORD);
        NSFItemCreateTextList(doc.get(), "OA_WhatToScan", "A", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(doc.get(), 0), NOERROR);
        NSFNoteGetInfo(doc.get(), _NOTE_ID, &configID);
    }
    std::filesystem::create_directories(instance_->DataDirectory() / "special");
    ASSERT_EQ(NSFDbCreate("special/one.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    // Uses EXPECT and not ASSERT because the lambda returns a value, and ASSERT works only in
    // functions that return void.
    auto saveOne = [this]() {
        ScopedDb db("special/one.nsf");
        ScopedNote doc;
        EXPECT_EQ(NSFNoteCreate(db.get(), doc.out()), NOERROR);
        EXPECT_EQ(NSFNoteUpdate(doc.get(), 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(doc.get(), _NOTE_ID, &id);
        return id;
    };
    // The manager's index follows the notice: the request carries the new document's note id.
    std::string line;
    // A request carries the configuration known when the note was saved, so each try needs a new
    // save. Fifty tries with pauses of 100 ms give the manager about five seconds.
    for (int i = 0; i < 50; ++i) {
        saveOne();
        line = double_->ReadUntil("request ");
        if (line.find("config=" + Hex(configID)) != std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(line.find("config=" + Hex(configID)), std::string::npos) << line;

    ASSERT_EQ(NSFNoteDelete(config.get(), configID, 0), NOERROR);
    // The same in reverse: saves go on until a request no longer names the deleted document.
    for (int i = 0; i < 50; ++i) {
        saveOne();
        line = double_->ReadUntil("request ");
        if (line.find("config=" + Hex(configID)) == std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(line.find("config=" + Hex(configID)), std::string::npos) << line;
}

TEST_F(HookE2E, AChangedConfigurationReachesTheHooksDecisionsWithItsOneNotice) {
    // Has to outlive header below, which refers into its mapped view.
    CVH_CM_SlotFile slots;
    ASSERT_EQ(slots.Open(), NOERROR);
    // A reference and not a copy, so each call of waitForChanges sees the manager's current count.
    const ConfigSlotFileHeader& header = slots.GetView()->header;
    // The manager counts each change it has brought into its index.
    auto waitForChanges = [&header](DWORD dwWanted) {
        // Ends when the count reaches the wanted value or after 20 seconds, and hands back what it
        // last saw. Callers compare for equality, so a count that stays too low fails, and so does
        // one already past the mark. The steady clock is not affected by the test clock.
        for (const auto deadline = std::chrono::steady_clock::now() + 20s;
             CM_ConfigChanges(header) < dwWanted && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(5ms);
        return CM_ConfigChanges(header);
    };
    std::filesystem::create_directories(instance_->DataDirectory() / "special");
    ASSERT_EQ(NSFDbCreate("special/one.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    auto save = [](const char* pszDb) {
        ScopedDb db(pszDb);
        ScopedNote doc;
        EXPECT_EQ(NSFNoteCreate(db.get(), doc.out()), NOERROR);
        EXPECT_EQ(NSFNoteUpdate(doc.get(), 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(doc.get(), _NOTE_ID, &id);
        return id;
    };
    // Scanned as every database is, the second time on the kept answer.
    for (int i = 0; i < 2; ++i)
        ExpectRequest(MSG_OA_NOTE_UPDATED, save("special/one.nsf"), "special/one.nsf");

    // A configuration of the directory that scans openings only: saves there are no longer sent.
    const DWORD dwBefore = CM_ConfigChanges(header);
    ScopedDb config("talvex/vhxconfig.nsf");
    NOTEID configID = 0;
    {
        ScopedNote doc;
        ASSERT_EQ(NSFNoteCreate(config.get(), doc.out()), NOERROR);
        NSFItemSetText(doc.get(), "Form", "OASConfig", MAXWORD);
        NSFItemSetText(doc.get(), "ConfigName", "Openings only", MAXWORD);
        NSFItemCreateTextList(doc.get(), "OA_DatabaseNames", "![NOTESDATA]/special/+", MAXWORD);
        const double one = 1;
        NSFItemSetNumber(doc.get(), "OA_ScanEnabled", &one);
        // "R" alone covers openings, so a save in special/ no longer matches this configuration's
        // activities.
        NSFItemCreateTextList(doc.get(), "OA_ActivitiesToScan", "R", MAXWORD);
        NSFItemCreateTextList(doc.get(), "OA_WhatToScan", "A", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(doc.get(), 0), NOERROR);
        NSFNoteGetInfo(doc.get(), _NOTE_ID, &configID);
    }
    // Waits before saving, as a save made earlier could still be judged by the old configuration.
    // With a count of 3 before, exactly 4 is expected.
    ASSERT_EQ(waitForChanges(dwBefore + 1), dwBefore + 1) << "one notice, one change";
    save("special/one.nsf");
    // A save outside special/ that is certain to be sent. If it is the first request to arrive,
    // the save before it caused none.
    const NOTEID marker = save("docs.nsf");
    std::string line = double_->ReadUntil("request ");
    EXPECT_NE(line.find("note=" + Hex(marker) + " "), std::string::npos) << line;
    EXPECT_NE(line.find("docs.nsf"), std::string::npos) << "the save in special/ was sent: " << line;

    // Deleted again: the next save is scanned as every database is.
    ASSERT_EQ(NSFNoteDelete(config.get(), configID, 0), NOERROR);
    // The deletion counts as one more change, so the total is two above the start.
    ASSERT_EQ(waitForChanges(dwBefore + 2), dwBefore + 2);
    const NOTEID again = save("special/one.nsf");
    // The next request must be for this very save, which shows that the earlier decision for the
    // database was not kept after the deletion.
    line = double_->ReadUntil("request ");
    EXPECT_NE(line.find("note=" + Hex(again) + " "), std::string::npos) << line;
    EXPECT_NE(line.find("special/one.nsf"), std::string::npos) << line;
}

} // namespace

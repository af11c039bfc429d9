// Router-mailbox messages on a running server: a new message is held, judged by its stamp, stamped
// after its "scan" and released, and the router delivers it; a forged stamp does not get a message
// released unscanned; a memo of ours is released by its own stamp and reaches its recipient.
#include "testsupport/nsf_handles.h"
#include "testsupport/server_instance.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "mail/CVH_UT_MailBox.h"
#include "mail/CVH_UT_MailMessage.h"
#include "base/ipc/CVH_UT_SharedMemoryFile.h"
#include "notesrt/notesrt.h"

namespace {

using testsupport::InstanceOptions;
using testsupport::ScopedDb;
using testsupport::ScopedNote;
using testsupport::ServerInstance;
using testsupport::UnidText;
using namespace std::chrono_literals;

// The full name is used for addressing. The mail file path is in the form this process opens,
// while the person document holds it as "mail\aable".
constexpr const char* kAnn = "CN=Ann Able/O=Org1";
constexpr const char* kAnnMailFile = "mail/aable.nsf";

// The hook is loaded both by the server and by this process, which saves the messages. Deposit
// saves one into mail.box and returns its UNID; WaitFor then follows that UNID on the server's
// console, and ItemText shows what became of the note in mail.box or in the mail file.
class MailBoxE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.iniLines = {"ServerTasks=Router", "EXTMGR_ADDINS=MailBoxHook", "MailServer=CN=Srv1/O=Org1",
                            "TALVEX_INSTALLED_PRODUCTS=0001"};
        instance_ = std::make_unique<ServerInstance>(options);
        instance_->AddProgram("nMailBoxHook.so", MAILBOX_TEST_HOOK);
        // This process saves the messages: it loads the hook too, and shares the instance's block.
        ::setenv("TALVEX_PROGRAM_DIR", (instance_->Root() / "programs").c_str(), 1);
        ::setenv("TALVEX_WINROOT", (instance_->DataDirectory() / ".win").c_str(), 1);
        std::string arg = "=" + instance_->IniPath().string();
        char* argv[] = {const_cast<char*>("e2e_mailbox"), arg.data(), nullptr};
        ASSERT_EQ(NotesInitExtended(2, argv), NOERROR);
        MakeDirectory();
        std::filesystem::create_directories(instance_->DataDirectory() / "mail");
        ASSERT_EQ(NSFDbCreate(kAnnMailFile, DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
        // Done before the server starts and before a message is saved, so both sides judge stamps
        // by the same versions from the beginning.
        PublishVersions();
        instance_->Start();
        ASSERT_TRUE(instance_->WaitForLine("Router: started", 10s)) << instance_->ConsoleLog();
    }
    void TearDown() override {
        // The server is stopped first, then the shared object is closed while the runtime is still
        // up; NotesTerm comes last.
        instance_.reset();
        comms_.Close();
        NotesTerm();
    }

    // names.nsf with one person and the view of configuration settings documents (none here).
    void MakeDirectory() {
        ASSERT_EQ(NSFDbCreate("names.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        // Declared before the notes and so destroyed after them: the notes are closed before their
        // database, also when an ASSERT returns early.
        ScopedDb names("names.nsf");
        ScopedNote person;
        ASSERT_EQ(NSFNoteCreate(names.get(), person.out()), NOERROR);
        NSFItemSetText(person.get(), "Form", "Person", MAXWORD);
        // Both spellings of the name lead to one person. The memo test relies on this when it
        // addresses "Ann Able" and "ann able".
        NSFItemCreateTextList(person.get(), "FullName", kAnn, MAXWORD);
        NSFItemAppendTextList(person.get(), "FullName", "Ann Able", MAXWORD, FALSE);
        NSFItemSetText(person.get(), "MailFile", "mail\\aable", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(person.get(), 0), NOERROR);
        ScopedNote view;
        ASSERT_EQ(NSFNoteCreate(names.get(), view.out()), NOERROR);
        // Set before the save, because a new note would otherwise be stored as a document and not
        // as a view.
        WORD viewClass = NOTE_CLASS_VIEW;
        NSFNoteSetInfo(view.get(), _NOTE_CLASS, &viewClass);
        NSFItemSetText(view.get(), VIEW_TITLE_ITEM, "Configurations", MAXWORD);
        NSFItemSetText(view.get(), VIEW_FORMULA_ITEM, "SELECT Form = \"Configuration\"", MAXWORD);
        NSFItemAppendTextList(view.get(), VIEW_SORT_COLUMNS_ITEM, "ServerName", MAXWORD, TRUE);
        ASSERT_EQ(NSFNoteUpdate(view.get(), 0), NOERROR);
    }

    // The versions an engine update would publish for every task of the machine.
    void PublishVersions() {
        ASSERT_EQ(comms_.Create(), NOERROR);
        void* data = nullptr;
        BOOL first = FALSE;
        // Maps the block by its name and writes straight into it. The mapping is held by a member,
        // so it lasts for the whole test and not just for this call.
        ASSERT_EQ(view_.Create(CVH_UT_String("vhx$aucomm"), sizeof(AUCOMM_BLOCK), &data, &first), NOERROR);
        auto* block = static_cast<AUCOMM_BLOCK*>(data);
        std::strcpy(block->szEngineVersion, "4.1.60");
        std::strcpy(block->szDatVersion, "4.3.21");
        std::strcpy(block->szExtraCount, "0");
        // The engine version 4.1.60 is the upper 16 bits as 4160 and the DAT version 4.3.21 the
        // lower 16 as 4321, together 0x104010E1. The forged stamp test computes the same number,
        // so the two have to change together.
        block->dwNumericVersion = 4160u * 65536u + 4321u;
    }

    // A new message for Ann saved into mail.box; the hook holds it.  Its UNID.
    std::string Deposit(const std::string& subject, const std::string& stamp = "",
                        const std::string& marker = "") {
        ScopedDb mailbox("mail.box");
        ScopedNote message;
        // EXPECT is used because ASSERT works only in functions that return void.
        EXPECT_EQ(MailCreateMessage(mailbox.get(), message.out()), NOERROR);
        MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM_NUM, subject.c_str(), WORD(subject.size()));
        MailAddHeaderItem(message.get(), MAIL_SENDTO_ITEM_NUM, kAnn, WORD(std::strlen(kAnn)));
        NSFItemCreateTextList(message.get(), MAIL_RECIPIENTS_ITEM, kAnn, MAXWORD);
        // The same 64 bytes for every message. The forged stamp test counts on this size.
        const std::string body(64, 'b');
        NSFItemAppend(message.get(), 0, "Body", 0, TYPE_COMPOSITE, body.data(), DWORD(body.size()));
        // The item is made only when a stamp is given, so a message deposited by its subject alone
        // has neither stamp nor marker.
        if (!stamp.empty())
            NSFItemSetText(message.get(), "KVG101567", stamp.c_str(), MAXWORD);
        if (!marker.empty())
            NSFItemSetText(message.get(), "KVG180516", marker.c_str(), MAXWORD);
        // The save is what sets the hook to work, so all the items have to be on the note before
        // it.
        EXPECT_EQ(NSFNoteUpdate(message.get(), 0), NOERROR);
        ORIGINATORID oid{};
        // The UNID is the file and note part of the originator id; the sequence part is left out
        // because it changes with later saves.
        NSFNoteGetInfo(message.get(), _NOTE_OID, &oid);
        return UnidText(UNID{oid.File, oid.Note});
    }

    static std::string ItemText(const char* path, const std::string& unid, const char* item) {
        // Opens the database anew for each call, so it sees what the server has saved in the
        // meantime.
        ScopedDb db(path);
        UNID id{};
        // Takes the 32 hex digits apart again in the order used on the console: the file part
        // before the note part, and the higher word first in each.
        std::sscanf(unid.c_str(), "%8X%8X%8X%8X", &id.File.Innards[1], &id.File.Innards[0],
                    &id.Note.Innards[1], &id.Note.Innards[0]);
        ScopedNote note;
        // Keeps a missing document apart from a missing item. The tests take "<no note>" in the
        // mail file as proof that nothing was delivered.
        if (NSFNoteOpenByUNID(db.get(), &id, 0, note.out()) != NOERROR)
            return "<no note>";
        char text[256] = {};
        // An item that is there but empty also gives "<absent>", because the length returned is
        // then zero.
        return NSFItemGetText(note.get(), item, text, sizeof text) > 0 ? text : "<absent>";
    }

    bool WaitFor(const std::string& pattern) {
        // The pattern is a regular expression, so callers escape literal parentheses. A miss is
        // recorded but does not stop the test, and the whole console is shown with it.
        bool found = instance_->WaitForLine(pattern, 15s).has_value();
        EXPECT_TRUE(found) << "no console line /" << pattern << "/ in:\n" << instance_->ConsoleLog();
        return found;
    }

    std::unique_ptr<ServerInstance> instance_;
    CVH_UT_AUCommunication comms_;
    CVH_UT_SharedMemoryFile view_;
};

TEST_F(MailBoxE2ETest, AHeldMessageIsStampedAfterItsScanReleasedAndDelivered) {
    const std::string unid = Deposit("needs a scan");
    WaitFor("MailBoxHook: message " + unid + " waits for its scan \\(stamp result 1\\)");
    EXPECT_EQ(ItemText("mail.box", unid, "RoutingState"), "DEAD");
    EXPECT_EQ(ItemText("mail.box", unid, "DeadFailureReason"), "KVG - Awaiting scan for viruses");
    // The router passes over it while it is held: a later message overtakes it.
    {
        CVH_UT_MailMessage memo(&comms_, nullptr);
        ASSERT_EQ(memo.AddRecipient(VH_RECIPIENT_TO, CVH_UT_String("Ann Able")), NOERROR);
        ASSERT_EQ(memo.AddBodyText(VH_BODY_SENDER, CVH_UT_String("overtaking")), NOERROR);
        memo.SetSubject(CVH_UT_String("overtaking memo"));
        ASSERT_EQ(memo.Send(), NOERROR);
    }
    // The memo's UNID is not known here, so any hex number is accepted and the subject identifies
    // it. Once this line is there, the router has handled mail saved after the held message, so
    // the checks that follow do not pass merely because it had not yet got round to it.
    WaitFor("Router: delivered message [0-9A-F]+ \"overtaking memo\"");
    EXPECT_EQ(ItemText("mail.box", unid, "RoutingState"), "DEAD");
    EXPECT_EQ(ItemText(kAnnMailFile, unid, "Subject"), "<no note>");

    // The scanner's part: judge the stamp, scan, stamp, release, save.
    {
        // The block closes the note and mail.box before the wait for the router begins.
        ScopedDb mailbox("mail.box");
        UNID id{};
        std::sscanf(unid.c_str(), "%8X%8X%8X%8X", &id.File.Innards[1], &id.File.Innards[0],
                    &id.Note.Innards[1], &id.Note.Innards[0]);
        ScopedNote message;
        ASSERT_EQ(NSFNoteOpenByUNID(mailbox.get(), &id, 0, message.out()), NOERROR);
        CVH_UT_MailBox box(&comms_, nullptr);
        BOOL marker = FALSE;
        // The stamp is judged before and after StampNote on the same open note, so the change from
        // none to current is due to that call alone and needs no save.
        EXPECT_EQ(box.CheckStamp(message.get(), &marker), VH_STAMP_NONE);
        ASSERT_EQ(box.StampNote(message.get(), FALSE, FALSE), NOERROR);
        EXPECT_EQ(box.CheckStamp(message.get(), &marker), VH_STAMP_CURRENT);
        ASSERT_EQ(box.ReleaseMail(message.get()), NOERROR);
        // The stamp and the release exist only in memory until this save, which is what lets the
        // router see the message as free.
        ASSERT_EQ(NSFNoteUpdate(message.get(), 0), NOERROR);
    }
    WaitFor("Router: delivered message " + unid + " \"needs a scan\" from mail.box to " + kAnn);
    // The delivered copy keeps the UNID it had in mail.box, so the same text finds it in the mail
    // file.
    EXPECT_EQ(ItemText(kAnnMailFile, unid, "Subject"), "needs a scan");
    // The stamp travels with the message: 16 characters are still there after the delivery.
    EXPECT_EQ(ItemText(kAnnMailFile, unid, "KVG101567").size(), 16u);
}

TEST_F(MailBoxE2ETest, AForgedStampDoesNotGetAMessageReleasedUnscanned) {
    // The stamp as an unkeyed function of the version and the body's size would make it, and a made-up
    // marker.
    char version[9], digest[9];
    // The version number gives "104010e1", and 65 gives "00000041" on the next line. Each buffer
    // has room for eight digits and the terminating zero.
    std::snprintf(version, sizeof version, "%08x", 4160u * 65536u + 4321u);
    std::snprintf(digest, sizeof digest, "%08x", 64u + 1u);
    std::string stamp;
    // Takes one digit from each text in turn, version first: "104010e1" and "00000041" become
    // "100040001000e411". The result has the 16 characters of a real stamp, so its length does not
    // give it away.
    for (int i = 0; i < 8; ++i)
        stamp += std::string(1, version[i]) + digest[i];
    // The hook must report the same stamp result as for a message without a stamp.
    const std::string forged = Deposit("forged stamp", stamp, "1234567890123456");
    WaitFor("MailBoxHook: message " + forged + " waits for its scan \\(stamp result 1\\)");

    // A stamp and marker copied from a message this installation did release.
    const std::string copiedFrom = Deposit("genuine");
    WaitFor("MailBoxHook: message " + copiedFrom + " waits for its scan");
    std::string genuineStamp, genuineMarker;
    {
        ScopedDb mailbox("mail.box");
        UNID id{};
        std::sscanf(copiedFrom.c_str(), "%8X%8X%8X%8X", &id.File.Innards[1], &id.File.Innards[0],
                    &id.Note.Innards[1], &id.Note.Innards[0]);
        ScopedNote message;
        ASSERT_EQ(NSFNoteOpenByUNID(mailbox.get(), &id, 0, message.out()), NOERROR);
        CVH_UT_MailBox box(&comms_, nullptr);
        // Made by the real code on a real message, so the copied values are correct for this one
        // note. The two calls differ in the last argument, and both items are read after them.
        ASSERT_EQ(box.StampNote(message.get(), FALSE, FALSE), NOERROR);
        ASSERT_EQ(box.StampNote(message.get(), FALSE, TRUE), NOERROR);
        char text[32] = {};
        NSFItemGetText(message.get(), "KVG101567", text, sizeof text);
        genuineStamp = text;
        NSFItemGetText(message.get(), "KVG180516", text, sizeof text);
        genuineMarker = text;
        // Unlike in the first test, ReleaseMail is not called before the save.
        ASSERT_EQ(NSFNoteUpdate(message.get(), 0), NOERROR); // the hook releases it by its stamp
    }
    WaitFor("MailBoxHook: message " + copiedFrom + " released without a scan");
    WaitFor("Router: delivered message " + copiedFrom + " ");
    // The body, the recipient and the versions are the same as in the genuine message; the subject
    // and the note are different. A stamp that depended on body and versions alone would be
    // accepted here.
    const std::string copied = Deposit("copied stamp", genuineStamp, genuineMarker);
    WaitFor("MailBoxHook: message " + copied + " waits for its scan \\(stamp result 1\\)");

    // Later mail is delivered; the two stay held.
    {
        CVH_UT_MailMessage memo(&comms_, nullptr);
        memo.AddRecipient(VH_RECIPIENT_TO, CVH_UT_String("Ann Able"));
        memo.AddBodyText(VH_BODY_SENDER, CVH_UT_String("later"));
        memo.SetSubject(CVH_UT_String("later memo"));
        ASSERT_EQ(memo.Send(), NOERROR);
    }
    // Shows that the router went on working after both messages were saved, so that finding them
    // still held means something.
    WaitFor("Router: delivered message [0-9A-F]+ \"later memo\"");
    // Both places are checked: the message is still dead in mail.box and no copy of it has reached
    // the mail file.
    for (const std::string& unid : {forged, copied}) {
        EXPECT_EQ(ItemText("mail.box", unid, "RoutingState"), "DEAD") << unid;
        EXPECT_EQ(ItemText(kAnnMailFile, unid, "Subject"), "<no note>") << unid;
    }
}

TEST_F(MailBoxE2ETest, AMemoOfOursIsReleasedByItsStampAndDelivered) {
    CVH_UT_MailMessage memo(&comms_, nullptr);
    ASSERT_EQ(memo.AddRecipient(VH_RECIPIENT_TO, CVH_UT_String("Ann Able")), NOERROR);
    // The same person again in another spelling and as a copy recipient, for the check on
    // duplicates at the end.
    ASSERT_EQ(memo.AddRecipient(VH_RECIPIENT_CC, CVH_UT_String("ann able")), NOERROR);
    ASSERT_EQ(memo.AddBodyText(VH_BODY_SENDER, CVH_UT_String("A virus was found.<P>It was cleaned.")),
              NOERROR);
    memo.SetSubject(CVH_UT_String("Virus alert"));
    ASSERT_EQ(memo.Send(), NOERROR);
    // The memo's UNID is not known to the test, so any is accepted here; no other message is saved
    // in this test.
    const std::optional<std::string> released =
        instance_->WaitForLine("MailBoxHook: message [0-9A-F]+ released", 15s);
    ASSERT_TRUE(released) << instance_->ConsoleLog();
    const std::optional<std::string> line =
        instance_->WaitForLine("Router: delivered message [0-9A-F]+ \"Virus alert\" from mail.box to", 15s);
    // Has to be fatal, because the line is dereferenced below.
    ASSERT_TRUE(line) << instance_->ConsoleLog();
    char unid[40] = {};
    // Finds "message " in the console line and reads the UNID after it. The width of 39 leaves
    // room for the terminating zero in the 40-byte buffer.
    ASSERT_EQ(std::sscanf(std::strstr(line->c_str(), "message "), "message %39s", unid), 1);
    EXPECT_EQ(ItemText(kAnnMailFile, unid, "Subject"), "Virus alert");
    EXPECT_EQ(ItemText(kAnnMailFile, unid, "Form"), "Memo");
    EXPECT_EQ(ItemText(kAnnMailFile, unid, "From"), "CN=Srv1/O=Org1");
    // One copy for the two spellings of Ann.
    EXPECT_EQ(instance_->ConsoleLog().find("Router: delivered message " + std::string(unid),
                                           instance_->ConsoleLog().find(*line) + 1),
              std::string::npos);
}

} // namespace

// The router's parts in one process: mailbox names, the directory lookup, and the delivery of one
// message with its outcomes.
#include "delivery.h"
#include "mail_directory.h"
#include "mailboxes.h"

#include "notesrt/notesrt.h"
#include "testsupport/temp_instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using nrouter::DeliverMessage;
using nrouter::MailDirectory;
using nrouter::Outcome;

// Checks the router's parts against real databases in a temporary instance, without the router
// process. The mailbox name tests stand alone; the others share a fixture that sets up a
// directory, two mail files and an open mail.box. A typical delivery test writes a message with
// Message, calls DeliverMessage, and then asks Holds which databases know the message's UNID.
// Message stores that UNID in the fixture, so Holds speaks of the latest message.
TEST(MailboxNames, OnlyMailDigitsBox) {
    struct Case {
        const char* name;
        bool mailbox;
    };
    const Case cases[] = {{"mail.box", true},   {"MAIL2.BOX", true},  {"Mail10.Box", true},
                          {"mailx.box", false}, {"mail.boxx", false}, {"mail2.nsf", false},
                          {"mail", false},      {"xmail.box", false}, {"mail1a.box", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(nrouter::IsMailboxName(c.name), c.mailbox) << c.name;
    }
}

// The order is by byte value: capitals come before small letters, and '.' before '2', so
// "mail.box" precedes "mail2.box". The files hold just an "x", which shows that the name decides.
TEST(MailboxNames, FoundInTheDirectorySorted) {
    testsupport::TempInstance instance;
    for (const char* file : {"mail2.box", "mail.box", "mail.nsf", "MAIL1.BOX"}) {
        std::ofstream(instance.dataDir() + "/" + file) << "x";
    }
    EXPECT_EQ(nrouter::FindMailboxes(instance.dataDir()),
              (std::vector<std::string>{"MAIL1.BOX", "mail.box", "mail2.box"}));
}

// Gives the tests two people with mail files, a third whose mail file is not created, and an empty
// mail.box that stays open for the whole test.
class DeliveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        instance_ = std::make_unique<testsupport::TempInstance>();
        std::filesystem::create_directories(instance_->dataDir() + "/mail");
        ASSERT_EQ(NSFDbCreate("names.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        // This path has no extension and the next one has, so both branches of the directory's
        // path completion are used.
        AddPerson({"CN=Ann Able/O=Org1", "Ann Able"}, "mail\\aable");
        AddPerson({"CN=Bob Baker/OU=Sales/O=Org1"}, "mail/bbaker.nsf");
        AddPerson({"CN=Ann Able/O=Other"}, "mail/other.nsf"); // a second Ann: "Ann Able" stays the first
        for (const char* path : {"mail.box", "mail/aable.nsf", "mail/bbaker.nsf"}) {
            ASSERT_EQ(NSFDbCreate(path, DBCLASS_NOTEFILE, FALSE), NOERROR);
        }
        ASSERT_EQ(NSFDbOpen("mail.box", &mailbox_), NOERROR);
        // The directory is a snapshot taken here; a test that adds a person later has to load it
        // again.
        ASSERT_EQ(directory_.Load(), NOERROR);
    }
    // Runs before the members are destroyed, so the mailbox is closed while its instance still
    // exists.
    void TearDown() override { NSFDbClose(mailbox_); }

    // Expects at least one name, as names[0] creates the list and the rest are appended. A failed
    // ASSERT here leaves this helper, not the calling test.
    static void AddPerson(std::vector<std::string> names, const char* mailFile) {
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("names.nsf", &db), NOERROR);
        NOTEHANDLE person = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(db, &person), NOERROR);
        // The directory's search selects documents by this Form value; without it the person would
        // not be found.
        NSFItemSetText(person, "Form", "Person", MAXWORD);
        NSFItemCreateTextList(person, "FullName", names[0].c_str(), MAXWORD);
        for (size_t i = 1; i < names.size(); ++i) {
            NSFItemAppendTextList(person, "FullName", names[i].c_str(), MAXWORD, FALSE);
        }
        NSFItemSetText(person, "MailFile", mailFile, MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(person, 0), NOERROR);
        NSFNoteClose(person);
        NSFDbClose(db);
    }

    // A message in mail.box with the recipients as its SendTo list and the extra text items.
    NOTEID Message(const std::vector<std::string>& sendTo,
                   const std::vector<std::pair<std::string, std::string>>& items = {}) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(MailCreateMessage(mailbox_, &note), NOERROR);
        NSFItemSetText(note, "Subject", "hello", MAXWORD);
        // With no names the loop adds no SendTo item, which is how the test of a message without
        // recipients is set up.
        for (const std::string& name : sendTo) {
            NSFItemAppendTextList(note, "SendTo", name.c_str(), MAXWORD, TRUE);
        }
        for (const auto& [name, value] : items) {
            NSFItemSetText(note, name.c_str(), value.c_str(), MAXWORD);
        }
        // Saved before its ID and UNID are read, since a new note receives its note ID when it is
        // first written.
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        unid_ = UNID{oid.File, oid.Note};
        NSFNoteClose(note);
        return id;
    }

    // NOERROR when the database holds the last message's UNID.
    STATUS Holds(const char* path) {
        DBHANDLE db = NULLHANDLE;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this helper has to
        // return a status.
        EXPECT_EQ(NSFDbOpen(path, &db), NOERROR);
        STATUS status = NSFDbGetNoteInfoByUNID(db, &unid_, nullptr, nullptr, nullptr, nullptr);
        NSFDbClose(db);
        // ERR strips the flag bits, so the result can be compared with the plain error codes.
        return ERR(status);
    }

    std::string MailboxText(NOTEID id, const char* item) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(mailbox_, id, 0, &note) != NOERROR) {
            // Tells a note that cannot be opened from a missing item, which leaves the text empty.
            return "<no note>";
        }
        char text[256] = {};
        NSFItemGetText(note, item, text, sizeof text);
        NSFNoteClose(note);
        return text;
    }

    // Declared first and so destroyed last, after the members that work on its files.
    std::unique_ptr<testsupport::TempInstance> instance_;
    MailDirectory directory_;
    DBHANDLE mailbox_ = NULLHANDLE;
    UNID unid_{};
};

TEST_F(DeliveryTest, DirectoryFindsPeopleByTheirNames) {
    struct Case {
        const char* recipient;
        const char* mailFile;
    };
    // "ann able" belongs to two people, and the first one read keeps it. "Bob Baker/Org1" is not
    // found because the keys stored for him are "bob baker/sales/org1" and "bob baker": a level of
    // the name may not be left out.
    const Case cases[] = {
        {"CN=Ann Able/O=Org1", "mail\\aable.nsf"},
        {"Ann Able/Org1", "mail\\aable.nsf"},
        {"ann able", "mail\\aable.nsf"},
        {"Ann Able/Org1@OrgDomain", "mail\\aable.nsf"},
        {"Bob Baker/Sales/Org1", "mail/bbaker.nsf"},
        {"Ann Able/Other", "mail/other.nsf"},
        {"Bob Baker/Org1", nullptr},
        {"Zed Zero", nullptr},
    };
    for (const Case& c : cases) {
        std::optional<std::string> file = directory_.MailFileOf(c.recipient);
        if (c.mailFile == nullptr) {
            EXPECT_FALSE(file) << c.recipient;
        } else {
            // value_or turns a missing entry into a readable mismatch instead of reading an empty
            // optional.
            EXPECT_EQ(file.value_or("<none>"), c.mailFile) << c.recipient;
        }
    }
}

// Three recipients name two mail files, as the first two are spellings of one person, so two
// deliveries are expected. The state "UNDEAD" must not be taken for "DEAD". ERR_NOTE_DELETED shows
// that the mailbox still knows the UNID, as that of a deleted note.
TEST_F(DeliveryTest, DeliversOneCopyPerMailFileAndRemovesTheMessage) {
    NOTEID id = Message({"Ann Able/Org1", "CN=Ann Able/O=Org1", "Bob Baker/Sales/Org1"},
                        {{"RoutingState", "UNDEAD"}, {"DeadFailureReason", ""}});
    nrouter::DeliveryResult result = DeliverMessage(mailbox_, id, directory_);
    EXPECT_EQ(result.outcome, Outcome::Delivered);
    EXPECT_EQ(result.delivered.size(), 2u);
    EXPECT_EQ(Holds("mail/aable.nsf"), NOERROR);
    EXPECT_EQ(Holds("mail/bbaker.nsf"), NOERROR);
    EXPECT_EQ(Holds("mail.box"), ERR_NOTE_DELETED);
}

// The state is compared without regard to case. ERR_INVALID_NOTE means that the mail file has
// neither the note nor a deletion stub for it, so no copy was made.
TEST_F(DeliveryTest, HeldMessageIsLeftAlone) {
    for (const char* state : {"DEAD", "dead"}) {
        NOTEID id = Message({"Ann Able"}, {{"RoutingState", state}});
        EXPECT_EQ(DeliverMessage(mailbox_, id, directory_).outcome, Outcome::Held) << state;
        EXPECT_EQ(Holds("mail.box"), NOERROR);
        EXPECT_EQ(Holds("mail/aable.nsf"), ERR_INVALID_NOTE);
    }
}

TEST_F(DeliveryTest, UndeliverableMessageStaysDeadWithItsReason) {
    struct Case {
        std::vector<std::string> sendTo;
        const char* reason;
    };
    // In the second case Ann Able has a mail file, yet one unknown recipient is enough to mark the
    // whole message dead.
    const Case cases[] = {
        {{}, "Router: the message has no recipients"},
        {{"Ann Able", "Zed Zero"}, "Router: no person document for Zed Zero"},
    };
    for (const Case& c : cases) {
        NOTEID id = Message(c.sendTo);
        nrouter::DeliveryResult result = DeliverMessage(mailbox_, id, directory_);
        EXPECT_EQ(result.outcome, Outcome::Dead);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(MailboxText(id, "RoutingState"), "DEAD");
        EXPECT_EQ(MailboxText(id, "DeadFailureReason"), c.reason);
        // Held now: the next pass leaves it, and nothing is lost.
        EXPECT_EQ(DeliverMessage(mailbox_, id, directory_).outcome, Outcome::Held);
    }
}

// Here the lookup succeeds and the failure comes from the mail file itself, which was not created.
TEST_F(DeliveryTest, MissingMailFileLeavesTheMessageDead) {
    AddPerson({"CN=Cy Cole/O=Org1"}, "mail/missing.nsf");
    ASSERT_EQ(directory_.Load(), NOERROR);
    NOTEID id = Message({"Cy Cole/Org1"});
    nrouter::DeliveryResult result = DeliverMessage(mailbox_, id, directory_);
    EXPECT_EQ(result.outcome, Outcome::Dead);
    // Just the part with the recipient and the path is compared, so the rest of the reason may
    // vary.
    EXPECT_NE(result.reason.find("cannot deliver to Cy Cole/Org1 (mail/missing.nsf)"), std::string::npos)
        << result.reason;
    EXPECT_EQ(Holds("mail.box"), NOERROR);
}

// A copy there already (delivered before a crash, or since deleted by its owner) is not made again.
TEST_F(DeliveryTest, ExistingCopyOrItsStubCountsAsDelivered) {
    // Each round creates a message of its own, so the copy from the first round does not count for
    // the second.
    for (bool deleteCopy : {false, true}) {
        NOTEID id = Message({"Ann Able"});
        DBHANDLE mailFile = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("mail/aable.nsf", &mailFile), NOERROR);
        NOTEHANDLE copy = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(mailbox_, id, 0, &copy), NOERROR);
        // Pointing the open note at another database with note ID 0 makes the update write a new
        // note there. The originator ID is left as it is, so the copy keeps the message's UNID, as
        // a delivery cut short would have left it.
        NOTEID none = 0;
        NSFNoteSetInfo(copy, _NOTE_DB, &mailFile);
        NSFNoteSetInfo(copy, _NOTE_ID, &none);
        ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
        NOTEID copyId = 0;
        NSFNoteGetInfo(copy, _NOTE_ID, &copyId);
        NSFNoteClose(copy);
        if (deleteCopy) {
            ASSERT_EQ(NSFNoteDelete(mailFile, copyId, 0), NOERROR);
        }
        EXPECT_EQ(DeliverMessage(mailbox_, id, directory_).outcome, Outcome::Delivered);
        // A copy its owner deleted must stay deleted: delivery succeeds without bringing it back.
        EXPECT_EQ(Holds("mail/aable.nsf"), deleteCopy ? ERR_NOTE_DELETED : NOERROR);
        if (!deleteCopy) {
            // The same note ID as before shows that the first copy is still the one in place, not
            // a second one written over it.
            NOTEID found = 0;
            NSFDbGetNoteInfoByUNID(mailFile, &unid_, &found, nullptr, nullptr, nullptr);
            EXPECT_EQ(found, copyId);
        }
        NSFDbClose(mailFile);
    }
}

} // namespace

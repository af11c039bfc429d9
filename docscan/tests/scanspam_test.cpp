// The anti-spam check of held mail on a temporary instance with the stand-in engine: the decision by
// score and levels, the log documents and copies in the repository, the shared counters, a missing
// repository, the fallbacks of the message fields, and SetupSpamRules.
#include <cmath>
#include <filesystem>
#include <fstream>
#include "docscan/CVH_NS_Internal.h"
#include "antispam/CVH_NS_ScanSpamData.h"
#include "mail/CVH_UT_MailBox.h"
#include "antispam/CVH_UT_ScanSpam.h"
#include "antispam/CVH_UT_SpamMark.h"
#include "antispam/CVH_UT_SpamRuleDocs.h"
#include "antispam/CVH_UT_SpamStats.h"
#include "base/diag/CVH_UT_Status.h"
#include "notesrt/osmem.h"
#include "session_fixture.h"
#include "testsupport/attachments.h"
#include "testsupport/nsf_damage.h"
#include "testsupport/mail_sample.h"
#include "testsupport/temp_dir.h"
#include "codes/VH_Codes.h"

namespace {

using scantest::Config;
using scantest::ScanSessionTest;

// An absent item reads as length 0 and so as an empty string, which is why the tests can compare a
// missing field with "". Text beyond 2047 bytes is cut.
std::string ItemText(NOTEHANDLE note, const char* item) {
    char text[2048] = {};
    WORD length = NSFItemGetText(note, item, text, sizeof text - 1);
    return std::string(text, length);
}

// Entries keep the order they have in the item, which the tests on the rule lists rely on. An
// absent item has no entries and gives an empty vector.
std::vector<std::string> List(NOTEHANDLE note, const char* item) {
    std::vector<std::string> values;
    for (WORD i = 0; i < NSFItemGetTextListEntries(note, item); ++i) {
        char text[1024] = {};
        WORD length = NSFItemGetTextListEntry(note, item, i, text, sizeof text - 1);
        values.emplace_back(text, length);
    }
    return values;
}

// With no formula the search selects by note class alone. The vector travels through the context
// pointer because the callback captures nothing. The status is not looked at, so a failed search
// looks like an empty database; the order of the IDs is not something to depend on.
std::vector<NOTEID> Documents(DBHANDLE db) {
    std::vector<NOTEID> ids;
    NSFSearch(
        db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* context, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
            static_cast<std::vector<NOTEID>*>(context)->push_back(match->ID.NoteID);
            return NOERROR;
        },
        &ids, nullptr);
    return ids;
}

// The stand-in engine's directory: links to the built engine and its rules.
class EngineDir {
  public:
    // dir_ exists before this body runs, so both links have a directory to go into. The
    // std::filesystem calls throw when a link cannot be made, which fails the test at construction
    // and not later in the engine.
    EngineDir() : dir_("antispam") {
        const std::filesystem::path built = std::filesystem::path(TALVEX_BIN_DIR) / "antispam";
        std::filesystem::create_symlink(built / "libspamassassin.so", dir_.Path("libspamassassin.so"));
        std::filesystem::create_directory_symlink(built / "Rules", dir_.Path("Rules"));
    }
    // The trailing slash is part of the value: both the engine's Initialise and SetupSpamRules are
    // given the directory in this form.
    std::string Path() const { return dir_.Path() + "/"; }

  private:
    testsupport::TempDir dir_;
};

// What one check left behind in the repository: its log documents and copies.
struct Repository {
    // One log document. unid holds LG_UNIDQNote, which names the copy and is empty when there is
    // none. formBody records just the presence of $Body, because that item is not read as text.
    struct Log {
        std::string action, unid, hadStoredForm, subject, sender, formTitle, formInfo;
        bool formBody = false;
        std::vector<std::string> recipients, abbreviated, verbose;
        double score = 0;
    };
    std::vector<Log> logs;
    // Read adds to copies, copyMarkProven, copyFiles and copySubjects in the same step, so one
    // index means the same copy in these four.
    std::vector<std::string> copies; // the UNIDs of the copies, as LG_UNIDQNote writes them
    std::vector<std::string> copyParents;
    std::vector<std::string> copySubjects;
    std::vector<bool> copyMarkProven;
    std::vector<testsupport::AttachedFiles> copyFiles;
};

// Fixture for a whole check. A test makes a message with Held or HeldSample, may add files with
// Attach and measure it with ScoreOf, applies Settings, and runs Check. Afterwards InBox shows
// what became of the message, Read what was written to the repository, and Counters what was
// counted. Settings has to come before Check: without it the engine treats no message as a
// candidate.
class ScanSpamTest : public ScanSessionTest {
  protected:
    // The base class goes first, since the databases and the engine need its running instance and
    // messages_.
    void SetUp() override {
        ScanSessionTest::SetUp();
        // The variable holds the bare file name, while the database is created and later read
        // under talvex/. A change of the name has to be made in all these places.
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_ZBX_REPOSITORY"),
                                            CVH_UT_String("zbxrepo.nsf"));
        ASSERT_EQ(NSFDbCreate("talvex/zbxrepo.nsf", 1, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("mail.box", 1, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen("mail.box", &box_), NOERROR);
        ASSERT_EQ(stats_.Open(), NOERROR);
        engine_ = std::make_unique<CVH_UT_ScanSpam>(messages_.get());
        ASSERT_EQ(engine_->Initialise(CVH_UT_String(engineDir_.Path().c_str()), FALSE), NOERROR);
    }
    void TearDown() override {
        // The engine was built on the pointer from messages_, so it goes before the base class
        // takes down its own state. box_ stays NULLHANDLE when SetUp stopped early, hence the test
        // before closing.
        engine_.reset();
        stats_.Close();
        if (box_ != NULLHANDLE)
            NSFDbClose(box_);
        ScanSessionTest::TearDown();
    }

    // The server's anti-spam settings: custom levels (a negative level is off), keep-a-copy mode.
    void Settings(double mark, double high, bool keepCopy, const char* passedThrough = nullptr) {
        // Builds the settings document in memory, item by item, so no configuration database is
        // needed.
        auto doc = std::make_unique<CVH_CM_Config>();
        auto text = [&doc](const char* name, const char* value) {
            CVH_UT_String s(value);
            CVH_UT_String* values[] = {&s};
            doc->AppendItem(new CVH_CM_Item(CVH_UT_String(name), CM_ITEM_TEXT, values, 1));
        };
        auto number = [&doc](const char* name, double value) {
            doc->AppendItem(new CVH_CM_Item(CVH_UT_String(name), CM_ITEM_NUMBER, &value, 1));
        };
        text("AS_Enabled", "1");
        // The tolerance item switches the level: "0" for off, "4" for the custom number in the
        // next item. Settings(-1, 0.5, true) therefore gives "0" for marking and "4" with 0.5 for
        // the high action. A level of exactly 0 is on.
        text("AS_MarkToleranceLevel", mark < 0 ? "0" : "4");
        number("AS_CustomMarkLevel", mark);
        text("AS_DiscardToleranceLevel", high < 0 ? "0" : "4");
        number("AS_CustomDiscardLevel", high);
        text("AS_DiscardOptions", keepCopy ? "1" : "2");
        CVH_UT_String flags("1"), subject("4");
        CVH_UT_String* options[] = {&flags, &subject};
        doc->AppendItem(new CVH_CM_Item(CVH_UT_String("AS_MarkOptions"), CM_ITEM_TEXTLIST, options, 2));
        text("AS_SubjectPrefix", "[SPAM]");
        // With a null argument the item is left out altogether, not written empty.
        if (passedThrough != nullptr)
            text("AS_EmailPassedThrough", passedThrough);
        // release() gives up ownership of the document to the engine, so it must not be used or
        // deleted here afterwards.
        ASSERT_EQ(engine_->SetServerLists(doc.release()), NOERROR);
    }

    // A held message of mail.box from the sample, with the items the router gives.
    NOTEID Held(const std::string& mail, std::vector<std::pair<std::string, std::string>> texts) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(box_, &note), NOERROR);
        testsupport::AppendInternetMail(note, mail);
        for (const auto& [name, value] : texts) {
            // The mail itself may already have put an item of this name on the note. It is removed
            // first so that the given value replaces it and does not stand beside it.
            if (NSFItemIsPresent(note, name.c_str(), static_cast<WORD>(name.size())))
                NSFItemDelete(note, name.c_str(), static_cast<WORD>(name.size()));
            // MAXWORD as the length makes the API take the text up to its terminating null.
            NSFItemSetText(note, name.c_str(), value.c_str(), MAXWORD);
        }
        // The hold has to be set before the update, or the stored message would not carry it and
        // the later checks of the held state would fail.
        CVH_UT_MailBox(nullptr, nullptr).HoldMail(note);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        // A new note receives its ID when it is first saved, so the ID is asked for after
        // NSFNoteUpdate.
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }
    NOTEID HeldSample(const char* sample) {
        // The given items stand in place of the sample's own. The tests that look for "[SPAM]
        // Prize" depend on the subject set here.
        return Held(
            testsupport::ReadMailSample(sample),
            {{"From", "winner@prize.example"}, {"Subject", "Prize"}, {"SendTo", "jane@org1.example"}});
    }

    // Attaches the files to the held message.
    void Attach(NOTEID id, const testsupport::AttachedFiles& files) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(box_, id, 0, &note), NOERROR);
        for (const auto& [name, bytes] : files) {
            const std::string path = instance_->dataDir() + "/" + name;
            // The stream is a temporary, destroyed at the end of this statement. The bytes are
            // thus flushed and the file closed before NSFNoteAttachFile reads it from disk.
            std::ofstream(path, std::ios::binary) << bytes;
            ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, path.c_str(), name.c_str(), 0), NOERROR);
        }
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
    }

    // The engine's score of a held message, as the check will see it.
    double ScoreOf(NOTEID id) {
        // Goes through the engine's own two steps, text building and scanning, so tests can place
        // levels relative to the real score and need no fixed number. Call it after Attach, so
        // that the message measured is the one that will be checked.
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(box_, id, 0, &note), NOERROR);
        char* text = nullptr;
        EXPECT_EQ(engine_->BuildScanText(note, &text), NOERROR);
        CVH_NS_ScanSpamData data;
        EXPECT_EQ(engine_->ScanText(text, &data), NOERROR);
        // The text buffer is the caller's to release, and with std::free, not delete.
        std::free(text);
        NSFNoteClose(note);
        return data.m_dScore;
    }

    // Runs the check on the message; its result.
    int Check(NOTEID id, int* scanned = nullptr) {
        // The session of the previous check is deleted here and not at the end of the call. The
        // latest session therefore stays alive for tests that go on to use it.
        if (session_ != nullptr)
            CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = CVH_NS_ScanSession::NewScanSession();
        EXPECT_TRUE(session_->Initialise(messages_.get(), nullptr, nullptr, 64));
        session_->SetScannerObject(box_, id);
        EXPECT_TRUE(session_->SetCommonData(4, &jobTime_, nullptr, nullptr));
        session_->SetAVConfig(config_.config, nullptr, nullptr);
        int dummy = 0;
        // The result is 1 when the message was deleted and 0 when it stays in mail.box. The local
        // dummy takes the scanned flag for callers that do not ask for it.
        return session_->ScanForSpam(engine_.get(), &stats_, scanned != nullptr ? scanned : &dummy);
    }

    // TakeCounters hands out a heap copy that is deleted here after its values are taken. Without
    // a copy the result is all zeros.
    VH_SPAMSTATS_COUNTERS Counters() {
        VH_SPAMSTATS_COUNTERS* copy = nullptr;
        EXPECT_EQ(stats_.TakeCounters(&copy), NOERROR);
        VH_SPAMSTATS_COUNTERS counters = copy != nullptr ? *copy : VH_SPAMSTATS_COUNTERS{};
        delete copy;
        return counters;
    }

    // Opens the repository afresh at each call and sorts its documents into logs and copies. If
    // the database cannot be opened the result is empty, which the cases without a repository rely
    // on.
    Repository Read() {
        Repository repository;
        DBHANDLE db = NULLHANDLE;
        if (NSFDbOpen("talvex/zbxrepo.nsf", &db) != NOERROR)
            return repository;
        for (NOTEID id : Documents(db)) {
            NOTEHANDLE note = NULLHANDLE;
            NSFNoteOpen(db, id, 0, &note);
            // LG_ActionTaken is what tells the two kinds apart: a document that has it is a log,
            // any other counts as a copy. The 14 is the length of the item name.
            if (NSFItemIsPresent(note, "LG_ActionTaken", 14)) {
                Repository::Log log;
                log.action = ItemText(note, "LG_ActionTaken");
                log.unid = ItemText(note, "LG_UNIDQNote");
                log.hadStoredForm = ItemText(note, "QN_HadStoredForm");
                log.formTitle = ItemText(note, "$TITLE");
                log.formInfo = ItemText(note, "$Info");
                log.formBody = NSFItemIsPresent(note, "$Body", 5) != FALSE;
                log.subject = ItemText(note, "LG_Subject");
                log.sender = ItemText(note, "LG_Sender");
                log.recipients = List(note, "LG_Recipients");
                log.abbreviated = List(note, "LG_AbbreviatedRules");
                log.verbose = List(note, "LG_VerboseRules");
                NSFItemGetNumber(note, "LG_SpamScore", &log.score);
                repository.logs.push_back(log);
            } else {
                ORIGINATORID oid{};
                NSFNoteGetInfo(note, _NOTE_OID, &oid);
                UNID unid{};
                // The UNID is the leading part of the originator ID, so copying sizeof unid bytes
                // from its start is enough.
                std::memcpy(&unid, &oid, sizeof unid);
                DWORD w[4];
                std::memcpy(w, &unid, sizeof w);
                char text[40];
                // Within each pair the second DWORD is printed first, to match the text in
                // LG_UNIDQNote. Words 1, 2, 3, 4 give 00000002000000010000000400000003. The 32
                // digits and the null fit in 40 bytes.
                std::snprintf(text, sizeof text, "%08X%08X%08X%08X", w[1], w[0], w[3], w[2]);
                repository.copies.push_back(text);
                repository.copyMarkProven.push_back(CVH_UT_SpamMark::IsMarkProven(note, "KVG101610"));
                repository.copyFiles.push_back(testsupport::Attachments(note));
                repository.copySubjects.push_back(ItemText(note, "Subject"));
            }
            NSFNoteClose(note);
        }
        NSFDbClose(db);
        return repository;
    }

    // False means the note can no longer be opened, which the tests take as deleted. The optional
    // outputs are then left untouched.
    bool InBox(NOTEID id, std::string* subject = nullptr, bool* held = nullptr) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(box_, id, 0, &note) != NOERROR)
            return false;
        // The marked subject is an RFC822 item: its raw value holds the text.
        if (subject != nullptr) {
            // The item value starts with a two-byte type word that the length includes. Both are
            // allowed for below: a value of 14 bytes holds 12 bytes of text. If the item is
            // absent, *subject keeps what the caller put in.
            BLOCKID value{};
            WORD type = 0;
            DWORD length = 0;
            if (NSFItemInfo(note, "Subject", 7, nullptr, &type, &value, &length) == NOERROR) {
                *subject = std::string(OSLockBlock(const char, value) + 2, length - 2);
                OSUnlockBlock(value);
            }
        }
        if (held != nullptr)
            *held = ItemText(note, VH_ITEM_ROUTINGSTATE) == VH_ROUTING_DEAD;
        NSFNoteClose(note);
        return true;
    }

    EngineDir engineDir_;
    // Declared after engineDir_, so even without TearDown the engine would be destroyed before the
    // directory it was initialised from.
    std::unique_ptr<CVH_UT_ScanSpam> engine_;
    CVH_UT_SpamStats stats_;
    DBHANDLE box_ = NULLHANDLE;
    TIMEDATE jobTime_{{0x12345678, 0x00ABCDEF}};
    Config config_{{"WhatToScan", "F"}};
};

// The last case crosses the wrap of the 32-bit counter: 0x10 ticks from 0xFFFFFFF0 to zero and
// 0x10 more make 0x20. A signed or wider subtraction would give a wrong time here.
TEST(SpamTicksTest, TheScanTimeIsTheDifferenceModuloTheCounter) {
    EXPECT_EQ(TicksBetween(1000, 1000), 0u);
    EXPECT_EQ(TicksBetween(1000, 1250), 250u);
    EXPECT_EQ(TicksBetween(0xFFFFFFF0u, 0x10u), 0x20u);
}

// The decision by score and levels, with and without the repository.
struct DecisionCase {
    const char* what;
    // Levels are relative to the measured score, so the table survives a change of the engine's
    // rules. A delta of 0 puts the level exactly at the score, and the table expects that to count
    // as reached.
    double markDelta, highDelta; // level = score + delta; NAN: off
    bool keepCopy;
    bool repository;
    bool deleted;
    const char* action; // of the log document, "" none
    size_t copies;
    // The counters expected after the one check. At most one of them is 1 in a row, because a
    // message ends in a single outcome even when both levels are reached.
    DWORD marked, quarantined, discarded;
};

class SpamDecisionTest : public ScanSpamTest, public ::testing::WithParamInterface<DecisionCase> {};

// Each row runs one message through the check and compares four results with each other: the
// return value, the message in mail.box, the repository and the counters.
TEST_P(SpamDecisionTest, ActsAsTheLevelsSay) {
    const DecisionCase& c = GetParam();
    NOTEID id = HeldSample("spam.eml");
    const testsupport::AttachedFiles files{{"prize.pdf", testsupport::PatternBytes(50000)}};
    Attach(id, files);
    double score = ScoreOf(id);
    // Settings reads a negative level as off, so a level one below the score stays on only if the
    // score is above 1. A score of 1.5 gives 0.5, but 0.5 would give -0.5 and switch the level
    // off.
    ASSERT_GT(score, 1.0);
    Settings(std::isnan(c.markDelta) ? -1 : score + c.markDelta,
             std::isnan(c.highDelta) ? -1 : score + c.highDelta, c.keepCopy);
    // SetUp has already created the repository, so the cases without one take the file away before
    // the check.
    if (!c.repository)
        std::filesystem::remove(instance_->dataDir() + "/talvex/zbxrepo.nsf");
    int scanned = 0;
    EXPECT_EQ(Check(id, &scanned), c.deleted ? 1 : 0);
    EXPECT_EQ(scanned, 1);
    std::string subject;
    bool held = false;
    EXPECT_EQ(InBox(id, &subject, &held), !c.deleted);
    if (!c.deleted) {
        EXPECT_TRUE(held); // the virus scan releases it
        // Checked in both directions: the prefix must be there when the row expects marking and
        // must be absent when it does not.
        EXPECT_EQ(subject.find("[SPAM] Prize") != std::string::npos, c.marked == 1) << subject;
    }
    Repository repository = Read();
    if (c.action[0] == '\0') {
        EXPECT_TRUE(repository.logs.empty());
    } else {
        ASSERT_EQ(repository.logs.size(), 1u);
        EXPECT_EQ(repository.logs[0].action, c.action);
        EXPECT_NEAR(repository.logs[0].score, score, 0.0005);
        // A log document names a copy exactly when one was made; the "M" and "D" rows expect an
        // empty UNID.
        EXPECT_EQ(repository.logs[0].unid.empty(), c.copies == 0);
    }
    ASSERT_EQ(repository.copies.size(), c.copies);
    if (c.copies == 1) {
        EXPECT_EQ(repository.copies[0], repository.logs[0].unid);
        EXPECT_TRUE(repository.copyMarkProven[0]);
        EXPECT_TRUE(testsupport::SameFiles(repository.copyFiles[0], files))
            << "the copy keeps the attachment";
    }
    VH_SPAMSTATS_COUNTERS counters = Counters();
    EXPECT_EQ(counters.dwScanned, 1u);
    EXPECT_EQ(counters.dwMarked, c.marked);
    EXPECT_EQ(counters.dwQuarantined, c.quarantined);
    EXPECT_EQ(counters.dwDiscarded, c.discarded);
}

// When both levels are reached the high action wins. Keeping a copy needs the repository: without
// it the message is marked and stays, even though the mark level is off in that row. Deleting
// alone needs no repository and goes ahead, just without a log document.
INSTANTIATE_TEST_SUITE_P(
    Table, SpamDecisionTest,
    ::testing::Values(
        DecisionCase{"at the high level, keep a copy", -1, 0, true, true, true, "Q", 1, 0, 1, 0},
        DecisionCase{"above both levels, keep a copy", -2, -1, true, true, true, "Q", 1, 0, 1, 0},
        DecisionCase{"at the high level, delete only", -1, 0, false, true, true, "D", 0, 0, 0, 1},
        DecisionCase{"at the mark level", 0, 1, true, true, false, "M", 0, 1, 0, 0},
        DecisionCase{"below both levels", 1, 2, true, true, false, "", 0, 0, 0, 0},
        DecisionCase{"high action off", NAN, NAN, true, true, false, "", 0, 0, 0, 0},
        DecisionCase{"no repository, keep a copy", NAN, 0, true, false, false, "", 0, 1, 0, 0},
        DecisionCase{"no repository, delete only", NAN, 0, false, false, true, "", 0, 0, 0, 1},
        DecisionCase{"no repository, mark", 0, NAN, true, false, false, "", 0, 1, 0, 0}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so other characters are
        // replaced: "no repository, mark" becomes no_repository__mark. Descriptions must still
        // differ after that. The cast is needed because isalnum is undefined for negative char
        // values.
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST_F(ScanSpamTest, TwoQuarantinedMessagesGetTwoCopiesEachNamedByItsOwnLog) {
    // Both messages come from the same sample, so a UNID derived from the content alone would
    // collide and be caught here.
    NOTEID first = HeldSample("spam.eml"), second = HeldSample("spam.eml");
    // Marking is off, and the high level of 0.5 is low enough for the spam sample to reach.
    Settings(-1, 0.5, true);
    EXPECT_EQ(Check(first), 1);
    EXPECT_EQ(Check(second), 1);
    Repository repository = Read();
    ASSERT_EQ(repository.logs.size(), 2u);
    ASSERT_EQ(repository.copies.size(), 2u);
    EXPECT_NE(repository.copies[0], repository.copies[1]);
    EXPECT_NE(repository.logs[0].unid, repository.logs[1].unid);
    // Looks for each log's UNID among all the copies, because the search promises no matching
    // order of logs and copies.
    for (const auto& log : repository.logs)
        EXPECT_NE(std::find(repository.copies.begin(), repository.copies.end(), log.unid),
                  repository.copies.end());
    EXPECT_FALSE(repository.logs[0].abbreviated.empty());
    // The heading is the message text up to its '%' followed by the number of rules. The verbose
    // list has that heading and two lines for each rule, so 5 entries give 5 / 2 = 2 rules, and
    // the size is always odd.
    EXPECT_EQ(repository.logs[0].abbreviated[0], Text(0x33CA).substr(0, Text(0x33CA).find('%')) +
                                                     std::to_string(repository.logs[0].verbose.size() / 2));
    EXPECT_EQ(repository.logs[0].verbose.size() % 2, 1u);
    // Entry 0 is the heading, 1 the first rule's score and name, 2 its description. rfind from
    // position 0 tests that the line starts with the six blanks.
    EXPECT_EQ(repository.logs[0].verbose[2].rfind("      ", 0), 0u);
}

TEST_F(ScanSpamTest, AMessageWithItsOwnFormIsNotedOnTheLogDocument) {
    // The $Info item on the message itself is what makes it count as carrying its own form.
    NOTEID id = Held(testsupport::ReadMailSample("spam.eml"), {{"Subject", "Prize"}, {"$Info", "form"}});
    Settings(-1, 0.5, true);
    EXPECT_EQ(Check(id), 1);
    Repository repository = Read();
    ASSERT_EQ(repository.logs.size(), 1u);
    EXPECT_EQ(repository.logs[0].hadStoredForm, "1");
    ASSERT_EQ(repository.copies.size(), 1u);
    EXPECT_TRUE(repository.copyMarkProven[0]);
}

// The log document takes what the message's form has: a form without $Info, $Body or a title still
// gets the copy made, read back with its message's subject, and the message goes.
TEST_F(ScanSpamTest, TheSpamCopyIsMadeWhateverItemsTheFormLacks) {
    for (const scantest::FormCase& c : scantest::FormCases())
        scantest::MakeForm(box_, c.title, c.info, c.body, c.isDefault);
    Settings(-1, 0.5, true);
    for (const scantest::FormCase& c : scantest::FormCases()) {
        // The message refers to its form by name through the Form item, and the form lies in the
        // same mail.box. The case name serves as subject so that the copy can be matched with its
        // message.
        const NOTEID id =
            Held(testsupport::ReadMailSample("spam.eml"), {{"Subject", c.name}, {"Form", c.form}});
        EXPECT_EQ(Check(id), 1) << c.name;
        EXPECT_FALSE(InBox(id)) << c.name;
        Repository repository = Read();
        ASSERT_EQ(repository.logs.size(), 1u) << c.name;
        const Repository::Log& log = repository.logs[0];
        // ItemText gives "" for an absent item, so a null title or $Info in the case is compared
        // with the empty string.
        EXPECT_EQ(log.formTitle, c.title != nullptr ? c.title : "") << c.name;
        EXPECT_EQ(log.formInfo, c.info != nullptr ? c.info : "") << c.name;
        EXPECT_EQ(log.formBody, c.body) << c.name;
        // Comparing the whole vector proves two things at once: there is exactly one copy, and it
        // is the one the log names.
        EXPECT_EQ(repository.copies, std::vector<std::string>{log.unid}) << c.name;
        EXPECT_EQ(repository.copySubjects, std::vector<std::string>{c.name});
        DBHANDLE db = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/zbxrepo.nsf", &db), NOERROR);
        // The repository is emptied after each form, since the next turn again expects exactly one
        // log and one copy.
        for (NOTEID note : Documents(db))
            NSFNoteDelete(db, note, 0);
        NSFDbClose(db);
    }
}

TEST_F(ScanSpamTest, ACopyThatCannotBeMadeLeavesTheMessageMarkedWithAnMDocument) {
    // A form whose information item is damaged in the file: its items cannot go with the copy.
    const NOTEID form = scantest::MakeForm(box_, "Memo", "memo info", false);
    // Just the form's $Info is damaged. The message itself stays intact, so marking it and saving
    // it can still succeed.
    testsupport::DamageItemValue(instance_->dataDir() + "/mail.box", form, "$Info");
    NOTEID id = Held(testsupport::ReadMailSample("spam.eml"), {{"Subject", "Prize"}, {"Form", "Memo"}});
    Settings(-1, 0.5, true);
    // The high level is reached, but without a copy the message must not be lost: it stays, is
    // marked although the mark level is off, and is logged and counted as marked, not as
    // quarantined.
    EXPECT_EQ(Check(id), 0);
    std::string subject;
    bool held = false;
    ASSERT_TRUE(InBox(id, &subject, &held));
    EXPECT_TRUE(held);
    EXPECT_NE(subject.find("[SPAM] Prize"), std::string::npos);
    Repository repository = Read();
    ASSERT_EQ(repository.logs.size(), 1u);
    EXPECT_EQ(repository.logs[0].action, "M");
    EXPECT_TRUE(repository.logs[0].unid.empty());
    EXPECT_TRUE(repository.copies.empty());
    VH_SPAMSTATS_COUNTERS counters = Counters();
    EXPECT_EQ(counters.dwMarked, 1u);
    EXPECT_EQ(counters.dwQuarantined, 0u);
}

TEST_F(ScanSpamTest, TheLogDocumentFallsBackOnTheMessageText) {
    // No Notes subject, no SendTo: the encoded Subject header and the Recipients item fill in.
    std::string mail =
        "From: Offers <offers@shop.example>\r\nSubject: =?utf-8?B?QmlnIHNhbGU=?=\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain\r\n\r\nHello\r\n";
    NOTEID id = Held(mail, {{"Recipients", "jane@org1.example"}});
    // A mark level of 0 is on, since only negative levels are off. This harmless mail can thus get
    // an "M" log without needing a high score.
    Settings(0, -1, true);
    EXPECT_EQ(Check(id), 0);
    Repository repository = Read();
    ASSERT_EQ(repository.logs.size(), 1u);
    // The log must hold the decoded header text, not the encoded form that stands in the mail.
    EXPECT_EQ(repository.logs[0].subject, "Big sale");
    EXPECT_EQ(repository.logs[0].sender, "Offers <offers@shop.example>");
    EXPECT_EQ(repository.logs[0].recipients, std::vector<std::string>{"jane@org1.example"});

    // A Notes subject stays.
    NOTEID kept = Held(mail, {{"Subject", "Own subject"}});
    // The repository still holds the first log, so two are expected below, and the new one is
    // looked for in either position.
    EXPECT_EQ(Check(kept), 0);
    repository = Read();
    ASSERT_EQ(repository.logs.size(), 2u);
    bool found = false;
    for (const auto& log : repository.logs)
        found = found || log.subject == "Own subject";
    EXPECT_TRUE(found);
}

TEST_F(ScanSpamTest, TheRuleListsHoldTheHeadingAndEachFiredRuleAndAreLeftOutWithoutRules) {
    Check(HeldSample("ham.eml")); // a session on the message; nothing is configured, nothing written
    // Gives the test direct access to LogSpam on the session left by Check, so the rule lists can
    // be tested with made-up data independent of the engine's real rules.
    CVH_NS_ScanSessionTestAccess access(session_);
    CVH_NS_ScanSpamData none;
    none.m_dScore = 0.5;
    // The first argument selects the action: 3 is expected to be logged as "M" here and 4 as "D"
    // below.
    ASSERT_EQ(access.LogSpam(3, none), NOERROR);
    CVH_NS_ScanSpamData fired;
    fired.m_dScore = 3.5;
    fired.m_wRuleCount = 2;
    fired.m_strRuleSummary = CVH_UT_String("RULE_A=1.000| RULE_B=2.500");
    // Each rule takes three strings: score, name and description. Two rules need 6 pointers, while
    // m_wRuleCount counts the rules and not the strings.
    fired.m_ppRuleDetails = static_cast<CVH_UT_String**>(std::malloc(6 * sizeof(CVH_UT_String*)));
    const char* details[] = {"1.000", "RULE_A", "First rule", "2.500", "RULE_B", "Second rule"};
    for (int i = 0; i < 6; ++i)
        fired.m_ppRuleDetails[i] = new CVH_UT_String(details[i]);
    ASSERT_EQ(access.LogSpam(4, fired), NOERROR);
    Repository repository = Read();
    ASSERT_EQ(repository.logs.size(), 2u);
    // The order of the two logs is not assumed; the score tells them apart. Comparing with ==
    // works because 0.5 has an exact binary value.
    const Repository::Log& quiet = repository.logs[0].score == 0.5 ? repository.logs[0] : repository.logs[1];
    const Repository::Log& loud = repository.logs[0].score == 0.5 ? repository.logs[1] : repository.logs[0];
    EXPECT_EQ(quiet.action, "M");
    EXPECT_TRUE(quiet.abbreviated.empty());
    EXPECT_TRUE(quiet.verbose.empty());
    EXPECT_EQ(loud.action, "D");
    std::string heading = Text(0x33CA);
    heading = heading.substr(0, heading.find('%')) + "2";
    // The summary is split at its separators: "RULE_A=1.000| RULE_B=2.500" becomes two entries
    // after the heading, without the bar or the blank. The verbose list instead joins score and
    // name on one line and indents the description on the next.
    EXPECT_EQ(loud.abbreviated, (std::vector<std::string>{heading, "RULE_A=1.000", "RULE_B=2.500"}));
    EXPECT_EQ(loud.verbose, (std::vector<std::string>{heading, "1.000 RULE_A", "      First rule",
                                                      "2.500 RULE_B", "      Second rule"}));
}

TEST_F(ScanSpamTest, AMessageThatIsNoCandidateIsLeftHeldAndUncounted) {
    NOTEID id = HeldSample("ham.eml");
    // Starts at 7 so that the 0 expected below proves the check really set the value.
    int scanned = 7;
    EXPECT_EQ(Check(id, &scanned), 0); // no server settings applied yet: nothing is checked
    EXPECT_EQ(scanned, 0);
    bool held = false;
    EXPECT_TRUE(InBox(id, nullptr, &held));
    EXPECT_TRUE(held);
    EXPECT_EQ(Counters().dwScanned, 0u);
}

// A check writes the message only when it changed it: its time and sequence stay otherwise.
struct SaveCase {
    // Used unchanged as the test name, so it must consist of letters, digits and underscores.
    const char* what;
    bool settings;
    const char* passedThrough; // the header kinds for clean mail, nullptr none
    bool written;
};

class SpamSaveTest : public ScanSpamTest, public ::testing::WithParamInterface<SaveCase> {
  protected:
    struct Stored {
        DWORD sequence = 0;
        TIMEDATE modified{};
        std::string flag;
    };
    // Joins both halves into one number for comparing, with Innards[1] as the high part: {0x10,
    // 0x2} becomes 0x0000000200000010.
    static uint64_t Ticks(const TIMEDATE& t) { return (uint64_t(t.Innards[1]) << 32) | t.Innards[0]; }
    // Opens the note again from the database, so it sees what was saved and not what a session
    // holds in memory. The flag is read raw, past its two-byte type word, and stays empty when the
    // item is absent.
    Stored StoredNote(NOTEID id) {
        Stored stored;
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(box_, id, 0, &note), NOERROR);
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        stored.sequence = oid.Sequence;
        NSFNoteGetInfo(note, _NOTE_MODIFIED, &stored.modified);
        BLOCKID value{};
        WORD type = 0;
        DWORD length = 0;
        if (NSFItemInfo(note, "X-KVG-Spam-Flag", 15, nullptr, &type, &value, &length) == NOERROR) {
            stored.flag = std::string(OSLockBlock(const char, value) + 2, length - 2);
            OSUnlockBlock(value);
        }
        NSFNoteClose(note);
        return stored;
    }
};

TEST_P(SpamSaveTest, WritesTheMessageOnlyWhenItChangedIt) {
    const SaveCase& c = GetParam();
    NOTEID id = HeldSample("ham.eml");
    if (c.settings)
        Settings(-1, -1, false, c.passedThrough);
    const Stored before = StoredNote(id);
    int scanned = 0;
    EXPECT_EQ(Check(id, &scanned), 0);
    EXPECT_EQ(scanned, c.settings ? 1 : 0);
    // The session is ended before the second reading, so a write made while it closes would be
    // noticed too. The pointer is cleared because Check would otherwise delete the same session
    // again.
    CVH_NS_ScanSession::DeleteScanSession(session_);
    session_ = nullptr;
    const Stored after = StoredNote(id);
    if (c.written) {
        // Exactly one more: a check that saved the message twice would fail here as well.
        EXPECT_EQ(after.sequence, before.sequence + 1);
        EXPECT_GT(Ticks(after.modified), Ticks(before.modified));
        EXPECT_NE(after.flag.find("NO"), std::string::npos) << after.flag;
    } else {
        EXPECT_EQ(after.sequence, before.sequence);
        EXPECT_EQ(Ticks(after.modified), Ticks(before.modified));
        EXPECT_EQ(after.flag, "");
    }
    bool held = false;
    EXPECT_TRUE(InBox(id, nullptr, &held));
    EXPECT_TRUE(held);
}

// The middle row separates scanning from writing: the message is scanned and counted, but without
// headers for clean mail nothing on it changes, so it must not be saved.
INSTANTIATE_TEST_SUITE_P(Saves, SpamSaveTest,
                         ::testing::Values(SaveCase{"NoCandidate", false, nullptr, false},
                                           SaveCase{"CleanWithoutHeaders", true, nullptr, false},
                                           SaveCase{"CleanWithFlagHeaders", true, "1", true}),
                         [](const ::testing::TestParamInfo<SaveCase>& info) {
                             return std::string(info.param.what);
                         });

TEST_F(ScanSpamTest, SetupSpamRulesNeedsItsArgumentsAndWritesRuleDocumentsPerServer) {
    DBHANDLE rules = NULLHANDLE;
    ASSERT_EQ(NSFDbCreate("talvex/zbxconf.nsf", 1, FALSE), NOERROR);
    ASSERT_EQ(NSFDbOpen("talvex/zbxconf.nsf", &rules), NOERROR);
    char one[] = "CN=Srv1/O=Org1", two[] = "CN=Srv2/O=Org1";
    char* servers[] = {one, two};
    std::string dir = engineDir_.Path();
    // Each of these four calls lacks one argument: the database, the directory, the server list,
    // and a server count above zero. The search after them shows that a refused call writes
    // nothing.
    EXPECT_EQ(SetupSpamRules(NULLHANDLE, dir.c_str(), servers, 2, 0), VHERR_MISSING_ARGUMENT);
    EXPECT_EQ(SetupSpamRules(rules, nullptr, servers, 2, 0), VHERR_MISSING_ARGUMENT);
    EXPECT_EQ(SetupSpamRules(rules, dir.c_str(), nullptr, 2, 0), VHERR_MISSING_ARGUMENT);
    EXPECT_EQ(SetupSpamRules(rules, dir.c_str(), servers, 0, 0), VHERR_MISSING_ARGUMENT);
    EXPECT_TRUE(Documents(rules).empty());

    ASSERT_EQ(SetupSpamRules(rules, dir.c_str(), servers, 2, 0), NOERROR);
    std::map<std::string, int> perServer;
    for (NOTEID id : Documents(rules)) {
        NOTEHANDLE note = NULLHANDLE;
        NSFNoteOpen(rules, id, 0, &note);
        EXPECT_EQ(ItemText(note, "Form"), VH_RULE_FORM);
        // A server not seen yet starts at 0, so the map ends up with the number of rule documents
        // for each server.
        perServer[ItemText(note, VH_RU_APPLIESTOSERVER)] += 1;
        NSFNoteClose(note);
    }
    ASSERT_EQ(perServer.size(), 2u);
    EXPECT_GT(perServer[one], 0);
    // Each server gets a full set of its own, so the counts have to be equal.
    EXPECT_EQ(perServer[one], perServer[two]);
    // Again: the documents are replaced, not added to.
    ASSERT_EQ(SetupSpamRules(rules, dir.c_str(), servers, 2, 1), NOERROR);
    // With 5 rules for each server the total must still be 10 after the second run; adding instead
    // of replacing would give 20.
    EXPECT_EQ(Documents(rules).size(), static_cast<size_t>(perServer[one] * 2));
    NSFDbClose(rules);
}

} // namespace

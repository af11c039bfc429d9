// mailsubmit: messages of a fixture file saved into a router mailbox, and what it prints of them.
#include <gtest/gtest.h>

#include <fstream>
#include "notesrt/notesrt.h"
#include "tools/nsffixture/fixture_writer.h"
#include "tools/mailsubmit/mailsubmit_core.h"
#include "testsupport/attachments.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_instance.h"

namespace {

// The first message has no RoutingState and the second brings its own "DEAD", so the two give
// different routing states to report. The attachment path is relative; SetUp puts note.txt beside
// messages.json.
constexpr const char kMessages[] = R"({"databases": [{"path": "mail.box", "notes": [
  {"items": [{"name": "Form", "text": "Memo"}, {"name": "Subject", "text": "first"},
             {"name": "Recipients", "textlist": ["CN=Alice Adams/O=Org1"]},
             {"name": "$FILE", "attachment": "note.txt", "as": "note.txt"}]},
  {"items": [{"name": "Form", "text": "Memo"}, {"name": "Subject", "text": "second"},
             {"name": "RoutingState", "text": "DEAD"}]}]}]})";

class MailSubmit : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both databases exist before each test. A refusal of other.nsf can therefore come only
        // from its name, not from a missing file.
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("other.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        std::ofstream(Path("note.txt")) << "attached text";
        std::ofstream(Path("messages.json")) << kMessages;
    }
    std::string Path(const std::string& name) const { return instance_.dataDir() + "/" + name; }
    nsffixture::Fixture Read() {
        nsffixture::Fixture fixture;
        std::string error;
        // The empty second argument leaves the attachment directory to its default. EXPECT_EQ does
        // not stop the test, so a failed read still returns the fixture as it stands.
        EXPECT_EQ(nsffixture::ReadFixtureFile(Path("messages.json"), "", &fixture, &error), NOERROR) << error;
        return fixture;
    }
    static size_t Documents(const char* pszDb) {
        DBHANDLE db = NULLHANDLE;
        NSFDbOpen(pszDb, &db);
        size_t count = 0;
        // No formula and no start time are given, so the search is limited only by the document
        // class. The callback adds one to count through the void pointer and returns NOERROR,
        // which lets the search go on.
        NSFSearch(
            db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* p, SEARCH_MATCH*, ITEM_TABLE*) -> STATUS {
                ++*static_cast<size_t*>(p);
                return NOERROR;
            },
            &count, nullptr);
        NSFDbClose(db);
        return count;
    }
    // As a member it is constructed before SetUp runs and destroyed after the test, so the
    // instance is there for every database call in between.
    testsupport::TempInstance instance_;
};

TEST_F(MailSubmit, EachMessageIsSavedAndReportedWithItsIdsAndRoutingState) {
    std::vector<mailsubmit::Submitted> submitted;
    std::string error;
    ASSERT_EQ(mailsubmit::Submit(Read(), "", &submitted, &error), NOERROR) << error;
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[0].routingState, "");
    EXPECT_EQ(submitted[1].routingState, "DEAD");
    EXPECT_EQ(mailsubmit::Line(submitted[1]).substr(mailsubmit::Line(submitted[1]).size() - 5), " DEAD");
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("mail.box", &db), NOERROR);
    UNID unid{};
    // Fills the fields in the order in which UnidText prints them; any other order would look up a
    // different UNID.
    std::sscanf(submitted[0].unid.c_str(), "%8X%8X%8X%8X", &unid.File.Innards[1], &unid.File.Innards[0],
                &unid.Note.Innards[1], &unid.Note.Innards[0]);
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpenByUNID(db, &unid, 0, &note), NOERROR) << "found by the UNID printed";
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    EXPECT_EQ(id, submitted[0].noteId);
    EXPECT_TRUE(testsupport::SameFiles(testsupport::Attachments(note), {{"note.txt", "attached text"}}));
    NSFNoteClose(note);
    NSFDbClose(db);
}

TEST_F(MailSubmit, OnlyAnExistingRouterMailboxTakesMessages) {
    // The first two names fail the name check, although other.nsf exists. mail3.box passes it but
    // was never created, so it fails at the open. The expected error text tells the two stages
    // apart.
    struct Case {
        const char* pszMailbox;
        const char* pszError;
    } cases[] = {{"other.nsf", "not a router mailbox"},
                 {"mailx.box", "not a router mailbox"},
                 {"mail3.box", "cannot be opened"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszMailbox);
        std::vector<mailsubmit::Submitted> submitted;
        std::string error;
        EXPECT_NE(mailsubmit::Submit(Read(), c.pszMailbox, &submitted, &error), NOERROR);
        EXPECT_NE(error.find(c.pszError), std::string::npos) << error;
        EXPECT_TRUE(submitted.empty());
    }
    // Shows that the refused submissions left nothing behind, neither in the refused database nor
    // in the mailbox the fixture names.
    EXPECT_EQ(Documents("other.nsf"), 0u);
    EXPECT_EQ(Documents("mail.box"), 0u);
}

TEST_F(MailSubmit, TheProgramPrintsALinePerMessage) {
    // Runs the built program as its own process against the databases SetUp made, which covers
    // argument handling, start and exit code as well.
    const auto result = testsupport::RunProcess(
        {TALVEX_BIN_DIR "/mailsubmit", instance_.iniArg(), Path("messages.json")}, std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find(" DEAD\n"), std::string::npos) << result.output;
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 2) << result.output;
    const auto bad = testsupport::RunProcess(
        {TALVEX_BIN_DIR "/mailsubmit", instance_.iniArg(), Path("messages.json"), "--mailbox", "other.nsf"},
        std::chrono::seconds(20));
    // Exit code 1 is a failed submission; 2 would mean that the arguments were refused.
    EXPECT_EQ(bad.exitCode, 1);
}

} // namespace

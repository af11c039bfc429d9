// What a session reads at set-up, and the release of a held router-mailbox message without a scan.
#include <clocale>
#include "mail/CVH_UT_MailBox.h"
#include "session_fixture.h"
#include "codes/VH_Codes.h"

namespace {

using scantest::Config;
using scantest::ScanSessionTest;

// Exactly one separator is dropped, whichever slash it is: "/srv/scan//" loses the last one,
// leaving "/srv/scan/", which reads "\srv\scan\" after conversion. An empty value stays empty.
TEST_F(ScanSessionTest, ScanDirectoryLosesOneTrailingSeparatorAndUsesBackslashes) {
    struct Row {
        const char *value, *dir;
    } rows[] = {{"/srv/scan/", "\\srv\\scan"},
                {"/srv/scan//", "\\srv\\scan\\"},
                {"\\srv\\scan\\\\", "\\srv\\scan\\"},
                {"/srv/scan", "\\srv\\scan"},
                {"", ""}};
    for (const Row& row : rows) {
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_SCAN_DIR"), CVH_UT_String(row.value));
        Config config{};
        scripted::Script script;
        auto& s = Start(config, &script);
        EXPECT_STREQ(s.ScanDir().GetNative(), row.dir) << row.value;
        CVH_NS_ScanSession::DeleteScanSession(session_);
        // Without this, TearDown would delete the last session a second time.
        session_ = nullptr;
    }
}

TEST_F(ScanSessionTest, EverySessionRunsInTheSystemDefaultLocaleOfItsTime) {
    // Declared before the loop so that its destructor gives the environment back after the last
    // session is gone, even if an assertion fails.
    scantest::SavedLocaleEnvironment saved;
    struct Row {
        const char* environment;  // LC_ALL before the session
        const char* setMeanwhile; // a locale another part of the process chose, nullptr none
        // The second row shows that the session applies the environment's locale over a "C" set
        // meanwhile. The last two change LC_ALL between sessions, so a locale remembered from the
        // first session would fail them.
        const char* expected;
    } rows[] = {{"C.UTF-8", nullptr, "C.UTF-8"},
                {"C.UTF-8", "C", "C.UTF-8"},
                {"C", nullptr, "C"},
                {"C.UTF-8", nullptr, "C.UTF-8"}};
    for (const Row& row : rows) {
        setenv("LC_ALL", row.environment, 1);
        if (row.setMeanwhile != nullptr)
            std::setlocale(LC_ALL, row.setMeanwhile);
        Config config{};
        scripted::Script script;
        Start(config, &script);
        // With a null name setlocale only reports the current locale, so the check does not
        // disturb what the session set.
        const char* pszLocale = std::setlocale(LC_ALL, nullptr);
        EXPECT_STREQ(pszLocale, row.expected) << row.environment;
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
    }
}

TEST_F(ScanSessionTest, RelativePathNeedsTheDataDirectory) {
    Config config{};
    scripted::Script script;
    auto& s = Start(config, &script);
    ASSERT_NE(s.RelPath(), nullptr);
    EXPECT_STREQ(s.RelPath()->GetNative(), "mail/user.nsf");
    std::string full = s.DbPath()->GetNative();
    // The start of the path is the temporary data directory, which differs between runs, so only
    // the last 14 characters, the length of "/mail/user.nsf", are compared.
    EXPECT_EQ(full.substr(full.size() - 14), "/mail/user.nsf");
    CVH_NS_ScanSession::DeleteScanSession(session_);
    session_ = nullptr;
    // With an empty data directory there is nothing to take off the full path, and the session
    // then has no relative path at all: a null pointer, not an empty string.
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("Directory"), CVH_UT_String(""));
    auto& t = Start(config, &script);
    EXPECT_EQ(t.RelPath(), nullptr);
}

TEST_F(ScanSessionTest, ActionsByScanTypeAndSetting) {
    struct Row {
        SCANTYPE type;
        const char* action;
        const char* forClean;
        WORD primary;
        DWORD clean, withoutCopy, logOnly;
    } rows[] = {
        {1, "C", "", 3, 1, 1, 0},  {1, "C", "1", 3, 1, 0, 0}, {1, "L", "", 0, 0, 0, 1},
        {1, "MD", "", 1, 0, 0, 0}, {1, "MA", "", 2, 0, 0, 0}, {1, "X", "", 0, 0, 0, 0},
        {2, "C", "", 0, 0, 0, 1},  {3, "MD", "", 5, 1, 0, 0},
    };
    for (const Row& row : rows) {
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_QUARANTINE_FOR_CLEAN"),
                                            CVH_UT_String(row.forClean));
        Config config{{"AttachScanAction", row.action}};
        scripted::Script script;
        auto& s = Start(config, &script, 0, row.type);
        EXPECT_EQ(s.Primary(), row.primary) << row.type << row.action;
        EXPECT_EQ(s.Clean(), row.clean) << row.type << row.action;
        EXPECT_EQ(s.CleanWithoutCopy(), row.withoutCopy) << row.type << row.action << row.forClean;
        EXPECT_EQ(s.LogOnly(), row.logOnly) << row.type << row.action;
        CVH_NS_ScanSession::DeleteScanSession(session_);
        session_ = nullptr;
    }
}

TEST_F(ScanSessionTest, EngineVersionIsCutOnACharacterBoundary) {
    Config config{};
    scripted::Script script;
    auto& s = Start(config, &script);
    // The two-byte character takes offsets 31 and 32. A plain cut after 32 bytes would keep its
    // first byte alone; the expected 31 bytes show that the character is dropped whole.
    std::string version = std::string(31, 'v') + "\xC3\xA9" + "tail";
    session_->SetScanEngine(&scripted::ScriptedScan, &script, 1, version.c_str());
    EXPECT_EQ(std::string(s.EngineVersion()), std::string(31, 'v'));
    // A null version must clear the text left by the call before, not keep it.
    session_->SetScanEngine(&scripted::ScriptedScan, &script, 1, nullptr);
    EXPECT_STREQ(s.EngineVersion(), "");
}

class MailUndeadTest : public ScanSessionTest {
  protected:
    void SetUp() override {
        // The base set-up makes the instance whose data directory the mailbox fixture is written
        // to, so it has to run first.
        ScanSessionTest::SetUp();
        std::string error;
        ASSERT_EQ(nsffixture::WriteFixtureFile(std::string(TALVEX_SOURCE_DIR) + "/data/fixtures/mailbox.json",
                                               &error),
                  NOERROR)
            << error;
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("EXTMGR_ADDINS"), CVH_UT_String("vhxem"));
        ASSERT_EQ(NSFDbOpen("mail.box", &box_), NOERROR);
        std::vector<NOTEID> ids;
        NSFSearch(
            box_, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* context, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
                static_cast<std::vector<NOTEID>*>(context)->push_back(match->ID.NoteID);
                return NOERROR;
            },
            &ids, nullptr);
        ASSERT_FALSE(ids.empty());
        id_ = ids.back();
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(box_, id_, 0, &note), NOERROR);
        CVH_UT_MailBox mailbox(nullptr, nullptr);
        ASSERT_EQ(mailbox.HoldMail(note), NOERROR);
        NSFItemSetText(note, "KVGHoldNoteForEM", "hold", 4);
        NSFItemSetText(note, "KVG101610", "x", 1);
        // The two items were set on the open note only. The session opens the message again by its
        // id, so they must be saved for it to find them.
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
    }
    void TearDown() override {
        // The mailbox is closed while the instance still exists; the base TearDown removes that.
        if (box_ != NULLHANDLE)
            NSFDbClose(box_);
        ScanSessionTest::TearDown();
    }
    // A missing item has length 0 and gives an empty string, so a comparison with "" holds for an
    // absent item as well as for an empty one.
    std::string Item(NOTEHANDLE note, const char* name) {
        char text[256] = {};
        WORD length = NSFItemGetText(note, name, text, sizeof text - 1);
        return std::string(text, length);
    }
    DBHANDLE box_ = NULLHANDLE;
    NOTEID id_ = 0;
};

TEST_F(MailUndeadTest, ReleasesTheHeldMessageWithoutAStamp) {
    // Set up by hand and not with Start, because the release works without an engine or a
    // configuration.
    session_ = CVH_NS_ScanSession::NewScanSession();
    ASSERT_TRUE(session_->Initialise(messages_.get(), nullptr, nullptr, 64));
    session_->SetScannerObject(box_, id_);
    ASSERT_TRUE(session_->SetCommonData(4, nullptr, nullptr, nullptr));
    EXPECT_EQ(session_->SetMailUndead(), NOERROR);
    NOTEHANDLE note = NULLHANDLE;
    // The note is opened afresh by its id, so the checks below see what was saved to the mailbox.
    ASSERT_EQ(NSFNoteOpen(box_, id_, 0, &note), NOERROR);
    EXPECT_EQ(Item(note, "RoutingState"), "UNDEAD");
    EXPECT_EQ(Item(note, "DeadFailureReason"), "");
    EXPECT_FALSE(NSFItemIsPresent(note, "KVGHoldNoteForEM", 16));
    EXPECT_FALSE(NSFItemIsPresent(note, "KVG101610", 9));
    EXPECT_FALSE(
        NSFItemIsPresent(note, VH_ITEM_SCANSTAMP, static_cast<WORD>(std::strlen(VH_ITEM_SCANSTAMP))));
    NSFNoteClose(note);
}

TEST_F(MailUndeadTest, OpenFailureAndMissingMailboxObjectAreReturned) {
    session_ = CVH_NS_ScanSession::NewScanSession();
    ASSERT_TRUE(session_->Initialise(messages_.get(), nullptr, nullptr, 64));
    session_->SetScannerObject(box_, 0x7FFFFFF0);
    EXPECT_EQ(session_->SetMailUndead(), VHERR_NOT_READY); // no mailbox object yet
    ASSERT_TRUE(session_->SetCommonData(4, nullptr, nullptr, nullptr));
    // The same id now gets past the readiness check and fails in the open, as no note has it. Only
    // the presence of an error is checked, not its code.
    EXPECT_NE(session_->SetMailUndead(), NOERROR);
    // The open-note function of the task is used with its flags when given.
    static DWORD s_flags = 0;
    // Kept in a local because session_ still holds the first session, which TearDown releases;
    // this one has to be deleted at the end of the test.
    CVH_NS_ScanSession* second = CVH_NS_ScanSession::NewScanSession();
    ASSERT_TRUE(second->Initialise(
        messages_.get(),
        [](DBHANDLE db, NOTEID id, DWORD flags, NOTEHANDLE* note) -> STATUS {
            // The callback is a plain function pointer and cannot capture, so the flags go out
            // through a static. The note itself is opened with 0.
            s_flags = flags;
            return NSFNoteOpen(db, id, 0, note);
        },
        nullptr, 64));
    second->SetScannerObject(box_, id_);
    ASSERT_TRUE(second->SetCommonData(4, nullptr, nullptr, nullptr));
    EXPECT_EQ(second->SetMailUndead(), NOERROR);
    EXPECT_EQ(s_flags, 0x03000000u);
    CVH_NS_ScanSession::DeleteScanSession(second);
}

} // namespace

// On-demand scans with the content rules of the anti-virus configuration database: an on-demand
// configuration that names rule documents in its banned-content list acts on the documents its scan
// walks, as the real manager serves them to the real scanner.
#include "odscan_instance.h"
#include "testsupport/content_rules.h"
#include "testsupport/nsf_handles.h"
#include "testsupport/nsf_search.h"

namespace odscan_e2e {
namespace {

constexpr const char kContentDb[] = "ct/docs.nsf";

// One rule carries a phrase and the other a file name pattern, so the test can have one note
// caught by its subject and another by its attachment.
const ContentRuleSpec kRules[] = {
    {"Code names", true, false, false, {"project falcon"}, ""},
    {"Programs", false, false, true, {}, "*.exe"},
};

class ODScanContentE2E : public ODScanInstance {
  protected:
    // The rules and an on-demand configuration "Content" of ct/ that bans them, before the manager
    // indexes the database.
    void SetUp() override {
        // A fatal assertion inside a helper only returns from that helper; this wrapper is what
        // makes SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(StartInstance());
        std::filesystem::create_directories(m_pServer->DataDirectory() / "ct");
        DBHANDLE hDb = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen(kConfigDb, &hDb), NOERROR);
        std::vector<std::string> unids;
        std::vector<NOTEID> ids;
        for (const ContentRuleSpec& rule : kRules) {
            // The new slot is filled through its address within the same pass. That pointer must
            // not be kept, because the next emplace_back may move the vector's storage. Both
            // vectors grow by one per rule, so unids[i] and ids[i] belong to the same rule.
            ids.emplace_back();
            unids.push_back(WriteContentRule(hDb, rule, &ids.back()));
        }
        NOTEHANDLE hNote = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        NSFItemSetText(hNote, "Form", "ODSConfig", MAXWORD);
        NSFItemSetText(hNote, "ConfigName", "Content", MAXWORD);
        NSFItemCreateTextList(hNote, "OD_DatabaseNames", "Srv1![NOTESDATA]/ct/+", MAXWORD);
        const double enabled = 1;
        NSFItemSetNumber(hNote, "OD_ScanEnabled", &enabled);
        NSFItemSetText(hNote, "OD_ScanAllAttachments", "A", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        // The id is read after the update has stored the note, and BanContent below needs it to
        // find the configuration.
        NOTEID config = 0;
        NSFNoteGetInfo(hNote, _NOTE_ID, &config);
        NSFNoteClose(hNote);
        ASSERT_EQ(BanContent(hDb, config, "OD_", unids, ids, "MD"), NOERROR);
        NSFDbClose(hDb);
        // Comes after the last write to the configuration database, since this call loads the
        // manager; the scanner is loaded only once the manager has reported its start.
        ASSERT_NO_FATAL_FAILURE(StartServer());
        LoadScanner();
    }
};

// The phrase is written in lower case in the rule, yet "Project Falcon budget" must match it,
// while "Project Falconry" must not, as there the phrase is only the beginning of a longer word.
// The third note also has an attachment, menu.txt, that does not fit *.exe, so neither rule may
// touch it.
TEST_F(ODScanContentE2E, ADocumentARuleMatchesIsQuarantinedDeletedAndLoggedAndTheOthersStay) {
    const std::vector<NoteSpec> notes = {{"Project Falcon budget", "", ""},
                                         {"tools", "setup.exe", "MZ an installer of no harm"},
                                         {"Project Falconry", "menu.txt", "soup of the day"}};
    const std::vector<NOTEID> ids = MakeDatabase(kContentDb, notes);
    // Taken before the request, so that an end line printed at once still lies within the range
    // that is waited on.
    const size_t from = m_pServer->ConsoleLineCount();
    RequestScan(ConfigId("Content"));
    WaitScanEnded(from);

    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen(kContentDb, &hDb), NOERROR);
    const struct {
        const char* rule;
        const char* objectName;
    } expected[] = {{"Code names", ""}, {"Programs", "setup.exe"}, {nullptr, nullptr}};
    // notes, ids and expected run in parallel by index; a null rule marks the note that must
    // survive.
    for (size_t i = 0; i < notes.size(); ++i) {
        SCOPED_TRACE(notes[i].subject);
        NoteTexts log = DocumentWith(kLogDb, "LogSubject", notes[i].subject,
                                     {"LogTypeOfScan", "LogExceptionType", "LogExceptionDetails",
                                      "LogActionTaken", "LogQuarantineID"});
        if (expected[i].rule == nullptr) {
            EXPECT_EQ(FirstAttachment(hDb, ids[i]), notes[i].bytes) << "left as it was";
            EXPECT_EQ(log, NoteTexts{}) << "nothing logged";
            continue;
        }
        // This marker differs from "<no attachment>", so a note that merely lost its attachment
        // would fail here.
        EXPECT_EQ(FirstAttachment(hDb, ids[i]), "<no note>") << "deleted";
        EXPECT_EQ(log["LogTypeOfScan"], std::vector<std::string>{"1"});
        EXPECT_EQ(log["LogExceptionType"], std::vector<std::string>{"4"});
        EXPECT_EQ(log["LogActionTaken"], std::vector<std::string>{"2"});
        EXPECT_EQ(log["LogExceptionDetails"],
                  (std::vector<std::string>{
                      "Type:\tContent rule", std::string("Object name:\t\t") + expected[i].objectName,
                      std::string("Rule:\t\t") + expected[i].rule, "Action:\t\tDeleted", " "}));
        // Kept in quarantine: the document the log names and its copy, attachment and all.
        ASSERT_EQ(log["LogQuarantineID"].size(), 1u);
        ScopedDb quarantine(kQuarantineDb);
        // Depends on the size check above, because element 0 of an empty list must not be read.
        const UNID quarantineId = UnidOf(log["LogQuarantineID"][0]);
        ScopedNote document;
        ASSERT_EQ(NSFNoteOpenByUNID(quarantine.get(), &quarantineId, 0, document.out()), NOERROR);
        EXPECT_EQ(TextsOf(document.get(), {"QN_TypeOfException"}).at("QN_TypeOfException"),
                  std::vector<std::string>{"4"});
        // Found by subject, since the copy has a note id of its own in the quarantine database,
        // unrelated to ids[i].
        NOTEID copy = 0;
        ASSERT_FALSE(DocumentWith(kQuarantineDb, "Subject", notes[i].subject, {}, &copy).empty());
        // The first note never had an attachment, so its copy must show none; the copy of "tools"
        // must return the bytes of setup.exe unchanged.
        EXPECT_EQ(FirstAttachment(quarantine.get(), copy),
                  notes[i].file.empty() ? std::string("<no attachment>") : notes[i].bytes);
    }
    NSFDbClose(hDb);
}

} // namespace
} // namespace odscan_e2e

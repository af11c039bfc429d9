// Held mail of mail.box on a temporary instance, in the scan worker's order: the anti-spam check with
// the stand-in engine bound through its binding, then the virus scan of what it left held.  Spam is
// kept in the repository and deleted, or marked and released; clean mail gets its headers; a missing
// repository never costs a message; content rules quarantine held mail.
#include "testsupport/server_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "docscan/CVH_NS_ContentRules.h"
#include "docscan/CVH_NS_ScanSession.h"
#include "antispam/CVH_NS_ScanSpamData.h"
#include "avengine/CVH_UT_Corvane.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/store/CVH_UT_Note.h"
#include "antispam/CVH_UT_ScanSpam.h"
#include "base/diag/CVH_UT_Session.h"
#include "antispam/CVH_UT_SpamStats.h"
#include "tools/nsffixture/fixture_writer.h"
#include "notesrt/notesrt.h"
#include "testsupport/mail_sample.h"

namespace {

namespace fs = std::filesystem;
using testsupport::InstanceOptions;
using testsupport::ServerInstance;
using Settings = std::map<std::string, std::vector<std::string>>;

// A configuration document as the manager hands it over.
class Configuration : public CVH_CM_Config {
  public:
    // Item names are given without the form prefix, as a served configuration has them. One value
    // makes a text item, while several, or none, make a text list.
    Configuration(NOTEID id, const Settings& settings) {
        m_NoteID = id;
        for (const auto& [name, values] : settings) {
            std::vector<CVH_UT_String> texts;
            for (const auto& value : values)
                texts.emplace_back(value.c_str());
            // The pointers are collected in a second pass, after texts has its final size. Taken
            // while it was still growing, they could be left dangling by a reallocation.
            std::vector<CVH_UT_String*> pointers;
            for (auto& text : texts)
                pointers.push_back(&text);
            AppendItem(new CVH_CM_Item(CVH_UT_String(name.c_str()),
                                       values.size() == 1 ? CM_ITEM_TEXT : CM_ITEM_TEXTLIST, pointers.data(),
                                       static_cast<WORD>(pointers.size())));
        }
    }
};

// One byte is held back for the terminator, so at most 1023 characters are read. The string is
// built from the returned length, and a missing item gives an empty string.
std::string Text(NOTEHANDLE note, const char* item) {
    char text[1024] = {};
    WORD length = NSFItemGetText(note, item, text, sizeof text - 1);
    return std::string(text, length);
}

// The setting for scanning attachments, shared by the tests where the spam check is the point. The
// body phrase test passes settings of its own.
const Settings kFiles = {{"WhatToScan", {"F"}}, {"ScanAllAttachments", {"A"}}};

// There is no running server here: the test process itself holds the mail, runs both checks
// through Work and reads the databases afterwards. The spam levels are mostly derived from Score,
// so the tests don't depend on the weights in the engine's rules.
class ContentSpamE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.iniLines = {std::string("TALVEX_COMMON_PATH=") + TALVEX_BIN_DIR,
                            std::string("TALVEX_VHX_ENGINE_PATH=") + TALVEX_BIN_DIR + "/engine/txscan32.dll",
                            "TALVEX_DBDIRECTORY=talvex",
                            "TALVEX_VHX_LOGDB=vhxlog.nsf",
                            "TALVEX_VHX_QUARANTINEDB=vhxquar.nsf",
                            "TALVEX_VHX_CONFIGDB=vhxconf.nsf",
                            "TALVEX_ZBX_REPOSITORY=zbxrepo.nsf"};
        instance_ = std::make_unique<ServerInstance>(options);
        ::setenv("TALVEX_WINROOT", (instance_->DataDirectory() / ".win").c_str(), 1);
        // A Notes program is told which notes.ini to use by an argument beginning with "=". The
        // string is a named variable because argv needs writable memory that lives through the
        // call; the count of 2 leaves out the closing null pointer.
        std::string arg = "=" + instance_->IniPath().string();
        char* argv[] = {const_cast<char*>("e2e_contentspam"), arg.data(), nullptr};
        ASSERT_EQ(NotesInitExtended(2, argv), NOERROR);
        fs::path scanDir = instance_->DataDirectory() / "scan";
        fs::create_directories(scanDir);
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_SCAN_DIR"),
                                            CVH_UT_String(scanDir.c_str()));
        // The fixtures have to be written before the stores are used and before mail.box is opened
        // at the end of SetUp.
        for (const char* fixture : {"vhxlog.json", "mailbox.json", "vhxquar.json", "contentfilter.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR) + "/data/fixtures/" + fixture, &error),
                      NOERROR)
                << error;
        }
        ASSERT_EQ(NSFDbCreate("talvex/vhxconf.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        DBHANDLE config = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/vhxconf.nsf", &config), NOERROR);
        NOTEHANDLE doc = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(config, &doc), NOERROR);
        NSFItemSetText(doc, "OA_WhatToScan", "F", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(doc, 0), NOERROR);
        // The note id is read after the update, because a new note gets its id when it is first
        // saved. Work passes it on, so that its configurations refer to a document that exists.
        NSFNoteGetInfo(doc, _NOTE_ID, &configId_);
        NSFNoteClose(doc);
        NSFDbClose(config);

        // Created before both engines, since each is given this raw pointer and uses the object
        // without owning it.
        messages_ = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_OA, FALSE, TRUE);
        CVH_UT_String path;
        ASSERT_TRUE(CVH_UT_Session::GetEnvironmentString(CVH_UT_String("TALVEX_VHX_ENGINE_PATH"), &path));
        // Success is 1 here, unlike the calls around it that return NOERROR.
        ASSERT_EQ(engine_.Initialise(path, messages_.get(), nullptr), 1);
        // The anti-spam engine's directory inside the instance, so that its log stays there.
        fs::path spamDir = instance_->Root() / "antispam";
        fs::create_directories(spamDir);
        fs::create_symlink(fs::path(TALVEX_BIN_DIR) / "antispam" / "libspamassassin.so",
                           spamDir / "libspamassassin.so");
        fs::create_directory_symlink(fs::path(TALVEX_BIN_DIR) / "antispam" / "Rules", spamDir / "Rules");
        // The path handed to Initialise ends in a slash, as the directory whose links were made
        // above.
        spam_ = std::make_unique<CVH_UT_ScanSpam>(messages_.get());
        ASSERT_EQ(spam_->Initialise(CVH_UT_String((spamDir.string() + "/").c_str()), FALSE), NOERROR);
        ASSERT_EQ(stats_.Open(), NOERROR);
        ASSERT_EQ(NSFDbOpen("mail.box", &box_), NOERROR);
    }
    // Close what uses the runtime first, then the runtime, then the instance with its directory.
    // The message object goes after the two engines that were given its pointer. The handle is
    // checked because SetUp may have stopped before opening mail.box.
    void TearDown() override {
        if (box_ != NULLHANDLE)
            NSFDbClose(box_);
        stats_.Close();
        spam_.reset();
        engine_.Unload();
        messages_.reset();
        NotesTerm();
        instance_.reset();
    }

    // Sets the score from which mail is marked and the one from which it is discarded. The two
    // values go in as number items, separately from the text settings. With keepCopy the discarded
    // message is kept in the repository, otherwise it is just deleted.
    void SpamSettings(double mark, double high, bool keepCopy) {
        auto doc = std::make_unique<Configuration>(0, Settings{{"AS_Enabled", {"1"}},
                                                               {"AS_MarkToleranceLevel", {"4"}},
                                                               {"AS_DiscardToleranceLevel", {"4"}},
                                                               {"AS_DiscardOptions", {keepCopy ? "1" : "2"}},
                                                               {"AS_EmailPassedThrough", {"1", "2"}},
                                                               {"AS_MarkOptions", {"1", "4"}},
                                                               {"AS_SubjectPrefix", {"[SPAM]"}}});
        doc->AppendItem(new CVH_CM_Item(CVH_UT_String("AS_CustomMarkLevel"), CM_ITEM_NUMBER, &mark, 1));
        doc->AppendItem(new CVH_CM_Item(CVH_UT_String("AS_CustomDiscardLevel"), CM_ITEM_NUMBER, &high, 1));
        // The call to release gives up ownership, so the document must not be touched here
        // afterwards.
        ASSERT_EQ(spam_->SetServerLists(doc.release()), NOERROR);
    }

    // The sample's own subject is replaced, so that several messages made from one sample can be
    // told apart in the repository. The hold is put on before the save, so the stored note is
    // already held when Work takes it.
    NOTEID Held(const char* sample, const char* subject) {
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(box_, &note), NOERROR);
        testsupport::AppendInternetMail(note, testsupport::ReadMailSample(sample));
        NSFItemDelete(note, "Subject", 7);
        NSFItemSetText(note, "Subject", subject, MAXWORD);
        NSFItemSetText(note, "SendTo", "John Doe/Org1", MAXWORD);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        CVH_UT_MailBox(nullptr, nullptr).HoldMail(note);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }

    // One held message as the scan worker takes it: the spam check, then the virus scan unless it is gone.
    int Work(NOTEID id, const Settings& settings, std::vector<CVH_CM_Config*> rules = {}) {
        // The short form for mail.box: it builds the configuration under the saved document's id.
        // The configuration lives until the longer form returns, and so outlasts the session that
        // uses it.
        Configuration config(configId_, settings);
        return Work(box_, id, config, rules);
    }
    int Work(DBHANDLE db, NOTEID id, CVH_CM_Config& config, std::vector<CVH_CM_Config*> rules) {
        // The set is one WORD with the count followed directly by the pointers, without padding.
        // With 8-byte pointers and three rules, the count is at offset 0 and the pointers are at
        // 2, 10 and 18. They aren't aligned, hence memcpy instead of assignment.
        std::vector<BYTE> set(VHContentRuleSetSize(static_cast<WORD>(rules.size())));
        WORD count = static_cast<WORD>(rules.size());
        std::memcpy(set.data(), &count, sizeof count);
        for (size_t i = 0; i < rules.size(); ++i)
            std::memcpy(set.data() + sizeof(WORD) + i * sizeof(CVH_CM_Config*), &rules[i],
                        sizeof(CVH_CM_Config*));
        TIMEDATE jobTime{};
        OSCurrentTIMEDATE(&jobTime);
        CVH_NS_ScanSession* session = CVH_NS_ScanSession::NewScanSession();
        EXPECT_TRUE(session->Initialise(messages_.get(), &NSFNoteOpenExt, &NSFNoteExtractWithCallback, 64));
        session->SetScanEngine(engine_.GetScanEntryPoint(), engine_.GetEngineHandle(),
                               engine_.GetDatVersion(), engine_.GetEngineVersion());
        session->SetScannerObject(db, id);
        EXPECT_TRUE(session->SetCommonData(4, &jobTime, nullptr, nullptr));
        // Without rules a null pointer is passed and not a set with count zero. The set only
        // borrows the rules, so the caller's configurations must live until the session is
        // deleted.
        session->SetAVConfig(config, rules.empty() ? nullptr : reinterpret_cast<WORD*>(set.data()), nullptr);
        int scanned = 0;
        // A non-zero result means the spam check deleted the message, and the virus scan is then
        // skipped because there is nothing left to open. Only this deletion is returned: a message
        // removed by a content rule in ScanObject still gives 0, so callers look at the mailbox
        // too.
        int deleted = session->ScanForSpam(spam_.get(), &stats_, &scanned);
        EXPECT_EQ(scanned, 1);
        if (!deleted)
            session->ScanObject();
        CVH_NS_ScanSession::DeleteScanSession(session);
        return deleted;
    }

    // Measures a sample by calling the engine directly, not through a session, so the statistics
    // in stats_ aren't given the probe. The probe message is deleted again and leaves nothing in
    // mail.box. The text buffer belongs to the caller and is released with free.
    double Score(const char* sample) {
        NOTEID id = Held(sample, "probe");
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteOpen(box_, id, 0, &note), NOERROR);
        char* text = nullptr;
        EXPECT_EQ(spam_->BuildScanText(note, &text), NOERROR);
        CVH_NS_ScanSpamData data;
        EXPECT_EQ(spam_->ScanText(text, &data), NOERROR);
        std::free(text);
        NSFNoteClose(note);
        NSFNoteDelete(box_, id, 0);
        return data.m_dScore;
    }

    // "gone", or the routing state; whether the subject was marked.
    std::string State(NOTEID id, bool* marked = nullptr) {
        // A note that can't be opened counts as gone, and in that case marked is left as it was.
        // Otherwise it is set to false first, so a note without a subject reads as unmarked.
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(box_, id, 0, &note) != NOERROR)
            return "gone";
        std::string state = Text(note, VH_ITEM_ROUTINGSTATE);
        if (marked != nullptr) {
            BLOCKID value{};
            WORD type = 0;
            DWORD length = 0;
            *marked = false;
            // The raw value of the item is searched, so the prefix is found wherever it stands in
            // the subject. The block must be unlocked again before the note is closed.
            if (NSFItemInfo(note, "Subject", 7, nullptr, &type, &value, &length) == NOERROR) {
                *marked =
                    std::string(OSLockBlock(const char, value), length).find("[SPAM]") != std::string::npos;
                OSUnlockBlock(value);
            }
        }
        NSFNoteClose(note);
        return state;
    }

    // The documents of a database, opened; Close gives them back.
    std::vector<NOTEHANDLE> Open(const char* db) {
        // The search only gathers ids, and the notes are opened after it has ended. The callback
        // is a plain function pointer and can't capture, so the vector travels through the context
        // argument. The database handle is remembered in dbs_, because the notes need it open
        // until Close.
        DBHANDLE hDb = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(db, &hDb), NOERROR);
        dbs_.push_back(hDb);
        std::vector<NOTEID> ids;
        NSFSearch(
            hDb, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* context, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
                static_cast<std::vector<NOTEID>*>(context)->push_back(match->ID.NoteID);
                return NOERROR;
            },
            &ids, nullptr);
        std::vector<NOTEHANDLE> notes;
        for (NOTEID id : ids) {
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteOpen(hDb, id, 0, &note) == NOERROR)
                notes.push_back(note);
        }
        return notes;
    }
    // Notes are closed before their databases. This closes the databases of each Open so far, not
    // just the one these notes came from, so finish with one set of notes before opening the next.
    void Close(std::vector<NOTEHANDLE>& notes) {
        for (NOTEHANDLE note : notes)
            NSFNoteClose(note);
        notes.clear();
        for (DBHANDLE db : dbs_)
            NSFDbClose(db);
        dbs_.clear();
    }

    // The counters come back as an allocated copy that the caller has to delete. A null copy is
    // turned into counters of zero.
    VH_SPAMSTATS_COUNTERS Counters() {
        VH_SPAMSTATS_COUNTERS* copy = nullptr;
        EXPECT_EQ(stats_.TakeCounters(&copy), NOERROR);
        VH_SPAMSTATS_COUNTERS counters = copy != nullptr ? *copy : VH_SPAMSTATS_COUNTERS{};
        delete copy;
        return counters;
    }

    std::unique_ptr<ServerInstance> instance_;
    std::unique_ptr<CVH_UT_MsgString> messages_;
    CVH_UT_Corvane engine_;
    std::unique_ptr<CVH_UT_ScanSpam> spam_;
    CVH_UT_SpamStats stats_;
    DBHANDLE box_ = NULLHANDLE;
    // Handles opened by Open and not yet given back. Close empties the list, so a handle isn't
    // closed twice.
    std::vector<DBHANDLE> dbs_;
    NOTEID configId_ = 0;
};

// With S as the spam sample's score, levels S and S discard it, S and S + 100 only mark it, and S
// + 50 and S + 100 lie above the other sample's score. The first two cases also show that a score
// equal to a level reaches it.
TEST_F(ContentSpamE2ETest, HighScoreSpamIsKeptAndDeletedMarkedSpamAndCleanMailAreReleased) {
    double spam = Score("spam.eml"), ham = Score("ham.eml");
    ASSERT_GT(spam, ham);
    SpamSettings(spam, spam, true); // at the high level: kept and deleted
    // Both messages come from the same sample and differ only in subject, which checks that each
    // gets a copy of its own and not one shared by equal content.
    NOTEID first = Held("spam.eml", "Prize one"), second = Held("spam.eml", "Prize two");
    EXPECT_EQ(Work(first, kFiles), 1);
    EXPECT_EQ(Work(second, kFiles), 1);
    EXPECT_EQ(State(first), "gone");
    EXPECT_EQ(State(second), "gone");

    SpamSettings(spam, spam + 100, true); // between the levels: marked, then released
    NOTEID marked = Held("spam.eml", "Prize three");
    EXPECT_EQ(Work(marked, kFiles), 0);
    bool subjectMarked = false;
    EXPECT_EQ(State(marked, &subjectMarked), VH_ROUTING_UNDEAD);
    EXPECT_TRUE(subjectMarked);

    SpamSettings(spam + 50, spam + 100, true); // clean: its headers, released
    NOTEID clean = Held("ham.eml", "Minutes");
    EXPECT_EQ(Work(clean, kFiles), 0);
    EXPECT_EQ(State(clean, &subjectMarked), VH_ROUTING_UNDEAD);
    EXPECT_FALSE(subjectMarked);
    NOTEHANDLE cleanNote = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(box_, clean, 0, &cleanNote), NOERROR);
    EXPECT_TRUE(NSFItemIsPresent(cleanNote, "X-KVG-Spam-Flag", 15));
    NSFNoteClose(cleanNote);

    // Four messages went through Work: two kept, one marked, one clean. The two probes from Score
    // aren't among them. A message deleted after a copy was kept counts as quarantined, so the
    // discarded count stays at zero.
    VH_SPAMSTATS_COUNTERS counters = Counters();
    EXPECT_EQ(counters.dwScanned, 4u);
    EXPECT_EQ(counters.dwQuarantined, 2u);
    EXPECT_EQ(counters.dwMarked, 1u);
    EXPECT_EQ(counters.dwDiscarded, 0u);

    std::vector<NOTEHANDLE> notes = Open("talvex/zbxrepo.nsf");
    std::map<std::string, std::string> unidOfSubject;
    std::vector<std::string> copies, actions;
    for (NOTEHANDLE note : notes) {
        // The repository holds two kinds of document. Those with LG_ActionTaken record what was
        // done, and the ones for "Q" also name the copy by UNID; the rest are the copies
        // themselves.
        if (NSFItemIsPresent(note, "LG_ActionTaken", 14)) {
            actions.push_back(Text(note, "LG_ActionTaken"));
            if (actions.back() == "Q")
                unidOfSubject[Text(note, "LG_Subject")] = Text(note, "LG_UNIDQNote");
            continue;
        }
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        // The first 16 bytes of the originator id are the UNID. Printing the words as 1, 0, 3, 2
        // puts the high word of each half first, the form LG_UNIDQNote is compared in.
        DWORD w[4];
        std::memcpy(w, &oid, sizeof w);
        char text[40];
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X", w[1], w[0], w[3], w[2]);
        copies.push_back(text);
        EXPECT_TRUE(NSFItemIsPresent(note, "$REF", 4));
    }
    Close(notes);
    // Sorted because the search order isn't part of the test. Four messages give three actions, as
    // the clean one leaves no document.
    std::sort(actions.begin(), actions.end());
    EXPECT_EQ(actions, (std::vector<std::string>{"M", "Q", "Q"}));
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_NE(copies[0], copies[1]);
    ASSERT_EQ(unidOfSubject.size(), 2u);
    // Follows each recorded UNID to a copy that is really there. Together with the check below,
    // this shows that the two messages point to different copies.
    for (const auto& [subject, unid] : unidOfSubject)
        EXPECT_NE(std::find(copies.begin(), copies.end(), unid), copies.end()) << subject;
    EXPECT_NE(unidOfSubject["Prize one"], unidOfSubject["Prize two"]);
}

// The counterpart of keeping a copy: the single repository document records "D" and has no UNID
// item, since there is no copy to refer to. The deletion is counted as discarded and not as
// quarantined.
TEST_F(ContentSpamE2ETest, DeleteOnlyModeLeavesADocumentAndNoCopy) {
    double spam = Score("spam.eml");
    SpamSettings(spam, spam, false);
    NOTEID id = Held("spam.eml", "Prize");
    EXPECT_EQ(Work(id, kFiles), 1);
    EXPECT_EQ(State(id), "gone");
    std::vector<NOTEHANDLE> notes = Open("talvex/zbxrepo.nsf");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(Text(notes[0], "LG_ActionTaken"), "D");
    EXPECT_FALSE(NSFItemIsPresent(notes[0], "LG_UNIDQNote", 12));
    Close(notes);
    EXPECT_EQ(Counters().dwDiscarded, 1u);
}

TEST_F(ContentSpamE2ETest, WithoutTheRepositoryKeepACopyMarksCountsAndReleases) {
    double spam = Score("spam.eml");
    SpamSettings(spam, spam, true);
    // The settings still ask for a copy, but the database it would go into is taken away. The
    // score reaches the discard level, yet the message may not be deleted without its copy, so
    // marking and release is the expected outcome.
    fs::remove(instance_->DataDirectory() / "talvex" / "zbxrepo.nsf");
    NOTEID id = Held("spam.eml", "Prize");
    EXPECT_EQ(Work(id, kFiles), 0);
    bool marked = false;
    EXPECT_EQ(State(id, &marked), VH_ROUTING_UNDEAD);
    EXPECT_TRUE(marked);
    VH_SPAMSTATS_COUNTERS counters = Counters();
    EXPECT_EQ(counters.dwScanned, 1u);
    EXPECT_EQ(counters.dwMarked, 1u);
    EXPECT_EQ(counters.dwQuarantined, 0u);
    // The expected console text is looked up by number in the same message object, so a change of
    // wording doesn't break the test.
    std::string console = instance_->ConsoleLog();
    EXPECT_NE(console.find(messages_->GetMessage(0x33D0).GetNative()), std::string::npos) << console;
}

TEST_F(ContentSpamE2ETest, AnAnyModeBodyPhraseQuarantinesAndDeletesHeldMail) {
    // Levels this high keep the spam check from acting on the sample, so what happens to the
    // message is the work of the content rule.
    SpamSettings(1000, 2000, true);
    NOTEID id = Held("ham.eml", "Minutes");
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(box_, id, 0, &note), NOERROR);
    // One text record: its header, font and flags, then the text.
    std::string text = "Please find the secret plan attached";
    // The record length covers 4 bytes of header, 6 zero bytes and the text: 10 + 36 = 46. Records
    // in a composite item start on even offsets, so a text of odd length would also need a padding
    // byte here.
    WORD header[2] = {SIG_CD_TEXT, static_cast<WORD>(10 + text.size())};
    std::string record(reinterpret_cast<const char*>(header), sizeof header);
    record += std::string(6, '\0') + text;
    NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, record.data(), record.size());
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    // Only the address of the rule is passed on, and it stays valid because the rule lives to the
    // end of the test.
    Configuration rule(0,
                       {{"FilterBodyFlag", {"1"}}, {"Phrase1", {"secret plan"}}, {"Description", {"Plans"}}});
    // Only the body is scanned. The result is 0 although the message is gone afterwards, because
    // the deletion comes from the virus scan and not from the spam check.
    EXPECT_EQ(Work(id, {{"WhatToScan", {"B"}}}, {&rule}), 0);
    EXPECT_EQ(State(id), "gone");
    std::vector<NOTEHANDLE> quarantine = Open("talvex/vhxquar.nsf");
    EXPECT_EQ(quarantine.size(), 2u); // the quarantine document and its copy
    Close(quarantine);
    std::vector<NOTEHANDLE> logs = Open("talvex/vhxlog.nsf");
    bool found = false;
    for (NOTEHANDLE log : logs)
        found = found || Text(log, "LogExceptionType") == "4";
    EXPECT_TRUE(found);
    Close(logs);
}

// A document of the database as the manager hands it over (form prefixes taken off the names).
std::unique_ptr<CVH_CM_Config> ConfigOf(DBHANDLE db, const UNID& unid) {
    // Null means that the note couldn't be opened or its items not loaded; callers check for it.
    // The note is closed only after the configuration has been built from it.
    CVH_UT_Note note;
    if (note.Open(db, unid, 0) != NOERROR || note.LoadItems(VH_ITEMS_ALL, CVH_UT_String()) != NOERROR)
        return nullptr;
    auto config = std::make_unique<CVH_CM_Config>(note, FALSE, CVH_UT_String());
    note.Close();
    return config;
}

// Takes 32 hex digits in groups of eight and swaps the words within each half to get the stored
// order. Groups with the values 1, 2, 3, 4 are stored as 2, 1, 4, 3. Text that is too short or not
// hex makes substr or stoul throw.
UNID UnidOf(const std::string& text) {
    DWORD w[4] = {};
    for (int i = 0; i < 4; ++i)
        w[i] = static_cast<DWORD>(std::stoul(text.substr(8 * i, 8), nullptr, 16));
    DWORD stored[4] = {w[1], w[0], w[3], w[2]};
    UNID unid{};
    std::memcpy(&unid, stored, sizeof unid);
    return unid;
}

TEST_F(ContentSpamE2ETest, TheFixtureRulesQuarantineTheLongAttachmentNameAndLogItCut) {
    // The fixture's configuration database is the one the quarantine copy takes its items from.
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_CONFIGDB"), CVH_UT_String("ctfilter.nsf"));
    SpamSettings(1000, 2000, true);
    DBHANDLE configDb = NULLHANDLE;
    // A handle of its own, separate from the one Open makes below. Close shuts that one while the
    // rules still have to be read from this database.
    ASSERT_EQ(NSFDbOpen("talvex/ctfilter.nsf", &configDb), NOERROR);
    std::unique_ptr<CVH_CM_Config> onAccess;
    std::vector<NOTEHANDLE> docs = Open("talvex/ctfilter.nsf");
    for (NOTEHANDLE doc : docs) {
        if (Text(doc, "Form") != "OASConfig")
            continue;
        ORIGINATORID oid{};
        NSFNoteGetInfo(doc, _NOTE_OID, &oid);
        UNID unid{};
        // The originator id begins with the UNID, so copying the size of a UNID takes just that
        // part. If there were several on-access documents, the last would be used.
        std::memcpy(&unid, &oid, sizeof unid);
        onAccess = ConfigOf(configDb, unid);
    }
    Close(docs);
    ASSERT_NE(onAccess, nullptr);
    CVH_CM_Item* names = nullptr;
    ASSERT_EQ(onAccess->GetItem(CVH_UT_String("BanContentListUNID"), &names), NOERROR);
    // This vector owns the rules, and the second holds plain pointers in the order of the list for
    // Work. Both have to stay alive until Work returns.
    std::vector<std::unique_ptr<CVH_CM_Config>> rules;
    std::vector<CVH_CM_Config*> set;
    for (WORD i = 0; i < names->GetCount(); ++i) {
        rules.push_back(ConfigOf(configDb, UnidOf(names->GetTextValue(i)->GetNative())));
        ASSERT_NE(rules.back(), nullptr);
        set.push_back(rules.back().get());
    }
    ASSERT_EQ(set.size(), 3u);

    DBHANDLE box1 = NULLHANDLE;
    // Opened separately from the handle that Open uses for the same file, because Close below
    // shuts that one while Work still needs the database.
    ASSERT_EQ(NSFDbOpen("mail1.box", &box1), NOERROR);
    std::vector<NOTEHANDLE> held = Open("mail1.box");
    ASSERT_EQ(held.size(), 1u);
    NOTEID id = 0;
    NSFNoteGetInfo(held[0], _NOTE_ID, &id);
    // The message comes from the fixture and not from Held, so it is put on hold here and saved
    // before the scan takes it.
    CVH_UT_MailBox(nullptr, nullptr).HoldMail(held[0]);
    ASSERT_EQ(NSFNoteUpdate(held[0], 0), NOERROR);
    Close(held);

    // The spam check leaves the message alone and gives 0, and the content rules then delete it.
    // Opening it by its id must therefore fail.
    EXPECT_EQ(Work(box1, id, *onAccess, set), 0);
    NOTEHANDLE gone = NULLHANDLE;
    EXPECT_NE(NSFNoteOpen(box1, id, 0, &gone), NOERROR);
    NSFDbClose(box1);
    NSFDbClose(configDb);

    // The full name has 596 + 4 = 600 characters, longer than what the log keeps of it.
    const std::string name = std::string(596, 'x') + ".exe";
    std::vector<NOTEHANDLE> logs = Open("talvex/vhxlog.nsf");
    std::string details;
    for (NOTEHANDLE log : logs)
        for (WORD i = 0; i < NSFItemGetTextListEntries(log, "LogExceptionDetails"); ++i) {
            // The buffer takes up to 1023 characters, more than the whole name, so a cut found
            // below was made when the log was written and not while reading it here.
            char line[1024] = {};
            WORD length = NSFItemGetTextListEntry(log, "LogExceptionDetails", i, line, sizeof line - 1);
            details += std::string(line, length) + "\n";
        }
    Close(logs);
    EXPECT_NE(details.find("Programs"), std::string::npos) << details;
    // The first 511 characters must be in the log and the first 512 must not, which fixes the cut
    // at exactly 511 characters.
    EXPECT_NE(details.find(name.substr(0, 511)), std::string::npos);
    EXPECT_EQ(details.find(name.substr(0, 512)), std::string::npos);
    std::vector<NOTEHANDLE> quarantine = Open("talvex/vhxquar.nsf");
    // As with the phrase rule, one quarantined message leaves two documents here.
    EXPECT_EQ(quarantine.size(), 2u);
    Close(quarantine);
}

} // namespace

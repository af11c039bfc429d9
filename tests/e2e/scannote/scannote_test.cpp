// Notes of every scan type through ScanObject on a temporary instance: sessions are made in the scan
// worker's order, the stand-in engine scans, held mail is stamped and released or cleaned, infected
// mail goes to quarantine and is deleted, and a quarantine rescan releases a copy that is clean now.
#include "testsupport/server_instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "ConfigMgr/Include/CVH_CM_Config.h"
#include "ConfigMgr/Include/CVH_CM_Item.h"
#include "docscan/CVH_NS_ScanSession.h"
#include "avengine/CVH_UT_Corvane.h"
#include "mail/CVH_UT_MailBox.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Session.h"
#include "tools/nsffixture/fixture_writer.h"
#include "testsupport/attachments.h"
#include "testsupport/mail_encodings.h"
#include "testsupport/mail_sample.h"
#include "testsupport/test_objects.h"
#include "notesrt/attach.h"
#include "notesrt/notesrt.h"

namespace {

namespace fs = std::filesystem;
using testsupport::AttachmentsIn;
using testsupport::InstanceOptions;
using testsupport::SameFiles;
using testsupport::ServerInstance;

using testsupport::Base64;
using testsupport::TestFile;
const auto Cleanable = testsupport::CleanableVirus;

// The configuration as the manager hands it over: its items and the note id of its document.
class Configuration : public CVH_CM_Config {
  public:
    // Each setting becomes a text item with a single value. The note id is set as well, so that a
    // session gets a configuration that points at a stored document.
    Configuration(NOTEID id, const std::map<std::string, std::string>& settings) {
        m_NoteID = id;
        for (const auto& [name, value] : settings) {
            CVH_UT_String text(value.c_str());
            CVH_UT_String* values[] = {&text};
            AppendItem(new CVH_CM_Item(CVH_UT_String(name.c_str()), CM_ITEM_TEXT, values, 1));
        }
    }
};

// Filled by Progress while ScanObject runs. If no final report arrives, reports stays 0 and the
// statistics stay zeroed, which is why a test may check the count first.
struct Outcome {
    int reports = 0;
    SCAN_STATISTICS stats{};
};

// Called back by the session, with the address of the Outcome as context. Reports with a code
// other than 5 are ignored. The statistics are copied by value, so the test can read them after
// Scan has deleted the session that delivered them.
WORD Progress(WORD code, void* statistics, void* context) {
    auto* outcome = static_cast<Outcome*>(context);
    if (code == 5) {
        outcome->reports += 1;
        std::memcpy(&outcome->stats, statistics, sizeof outcome->stats);
    }
    return 0;
}

// One byte of the buffer is held back for the terminator, and the string is built from the
// returned length. A missing item gives an empty string, so callers cannot tell it from an empty
// one.
std::string Text(NOTEHANDLE note, const char* item) {
    char text[512] = {};
    WORD length = NSFItemGetText(note, item, text, sizeof text - 1);
    return std::string(text, length);
}

class ScanNoteE2ETest : public ::testing::Test {
  protected:
    // The order matters: the instance supplies the ini file the runtime starts from, the runtime
    // must be up before a database can be written, and the message texts must exist before the
    // engine is initialised with them. An ASSERT that fails here ends the set-up, so the test body
    // does not run on a half-built instance.
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.iniLines = {std::string("TALVEX_COMMON_PATH=") + TALVEX_BIN_DIR,
                            std::string("TALVEX_VHX_ENGINE_PATH=") + TALVEX_BIN_DIR + "/engine/txscan32.dll",
                            "TALVEX_DBDIRECTORY=talvex",
                            "TALVEX_VHX_LOGDB=vhxlog.nsf",
                            "TALVEX_VHX_QUARANTINEDB=vhxquar.nsf",
                            "TALVEX_VHX_CONFIGDB=vhxconf.nsf"};
        instance_ = std::make_unique<ServerInstance>(options);
        ::setenv("TALVEX_WINROOT", (instance_->DataDirectory() / ".win").c_str(), 1);
        // A named string, because argv needs a writable pointer that stays valid until
        // NotesInitExtended returns.
        std::string arg = "=" + instance_->IniPath().string();
        char* argv[] = {const_cast<char*>("e2e_scannote"), arg.data(), nullptr};
        ASSERT_EQ(NotesInitExtended(2, argv), NOERROR);
        fs::path scanDir = instance_->DataDirectory() / "scan";
        fs::create_directories(scanDir);
        fs::create_directories(instance_->DataDirectory() / "mail");
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_SCAN_DIR"),
                                            CVH_UT_String(scanDir.c_str()));
        // These three databases come from fixtures. The mail file and the configuration database
        // below are created empty.
        for (const char* fixture : {"vhxlog.json", "mailbox.json", "vhxquar.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR) + "/data/fixtures/" + fixture, &error),
                      NOERROR)
                << error;
        }
        ASSERT_EQ(NSFDbCreate("mail/user.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbCreate("talvex/vhxconf.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
        DBHANDLE config = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("talvex/vhxconf.nsf", &config), NOERROR);
        NOTEHANDLE doc = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(config, &doc), NOERROR);
        NSFItemSetText(doc, "OA_AttachScanAction", "MD", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(doc, 0), NOERROR);
        // Read after the update, since a new note has no id until it is stored. Scan puts this id
        // into each Configuration it builds.
        NSFNoteGetInfo(doc, _NOTE_ID, &configId_);
        NSFNoteClose(doc);
        NSFDbClose(config);
        messages_ = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_OA, FALSE, TRUE);
        CVH_UT_String path;
        ASSERT_TRUE(CVH_UT_Session::GetEnvironmentString(CVH_UT_String("TALVEX_VHX_ENGINE_PATH"), &path));
        ASSERT_EQ(engine_.Initialise(path, messages_.get(), nullptr), 1);
    }
    // Runs against the order of SetUp: the engine was given a pointer to the messages and is
    // unloaded before they are destroyed, and the instance outlasts the runtime that works in its
    // directories.
    void TearDown() override {
        engine_.Unload();
        messages_.reset();
        NotesTerm();
        instance_.reset();
    }

    // Stores one memo with one attachment and returns its note id. The parameter file is the name
    // the attachment shows, while the bytes pass through a scratch file outside the database. With
    // hold set, the message is stored as held mail, as if it were waiting for its scan.
    NOTEID Message(const char* db, const std::string& file, const std::string& bytes, bool hold) {
        DBHANDLE hDb = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(db, &hDb), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(hDb, &note), NOERROR);
        NSFItemSetText(note, "Form", "Memo", MAXWORD);
        NSFItemSetText(note, "From", "Jane Doe/Org1", MAXWORD);
        NSFItemSetText(note, "SendTo", "John Doe/Org1", MAXWORD);
        NSFItemSetText(note, "Subject", "Scan me", MAXWORD);
        fs::path source = instance_->Root() / "source.bin";
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the attach call reads them. Truncation lets every call reuse the same path
        // without leftovers of a longer predecessor.
        std::ofstream(source, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 5, source.c_str(), file.c_str(), 0), NOERROR);
        if (hold) {
            // The hold is put on the open note before its first update, so the message does not
            // exist in the database in a state where it is not held.
            CVH_UT_MailBox box(nullptr, nullptr);
            box.HoldMail(note);
        }
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        // The id is assigned by the update above; asked for earlier it would still be 0.
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        NSFDbClose(hDb);
        return id;
    }

    // One work item as the scan worker runs it.
    Outcome Scan(const char* db, NOTEID id, SCANTYPE type,
                 const std::map<std::string, std::string>& settings) {
        // The session's callback writes into this local through its address, so it has to live
        // until ScanObject has returned.
        Outcome outcome;
        DBHANDLE hDb = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(db, &hDb), NOERROR);
        // The configuration and the job time are declared before the session is made and outlive
        // it, as the session is deleted before this method returns.
        Configuration config(configId_, settings);
        TIMEDATE jobTime{};
        OSCurrentTIMEDATE(&jobTime);
        CVH_NS_ScanSession* session = CVH_NS_ScanSession::NewScanSession();
        EXPECT_TRUE(session->Initialise(messages_.get(), &NSFNoteOpenExt, &NSFNoteExtractWithCallback, 64));
        // The entry point and the handle come from the one engine loaded in SetUp, so each scan of
        // a test shares it and needs no load of its own.
        session->SetScanEngine(engine_.GetScanEntryPoint(), engine_.GetEngineHandle(),
                               engine_.GetDatVersion(), engine_.GetEngineVersion());
        session->SetScannerObject(hDb, id);
        EXPECT_TRUE(session->SetCommonData(type, &jobTime, nullptr, nullptr));
        session->SetAVConfig(config, nullptr, nullptr);
        // Registered before ScanObject, because the report with code 5 is sent during that call
        // and would otherwise be missed.
        session->RegisterCallback(&Progress, &outcome);
        session->ScanObject();
        // The session was given hDb, so it is deleted before that handle is closed.
        CVH_NS_ScanSession::DeleteScanSession(session);
        NSFDbClose(hDb);
        return outcome;
    }

    // The note's routing state and stamp; empty state when the note is gone.
    std::pair<std::string, std::string> State(const char* db, NOTEID id) {
        DBHANDLE hDb = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(db, &hDb), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        // Starts as "gone" and is replaced when the note opens. A note that exists without a
        // routing state therefore gives an empty first string, which a test can tell from a
        // deleted note.
        std::pair<std::string, std::string> state{"gone", ""};
        if (NSFNoteOpen(hDb, id, 0, &note) == NOERROR) {
            state = {Text(note, VH_ITEM_ROUTINGSTATE), Text(note, VH_ITEM_SCANSTAMP)};
            NSFNoteClose(note);
        }
        NSFDbClose(hDb);
        return state;
    }

    // The quarantine's copies of notes (not their (Quarantine) documents).
    std::vector<NOTEID> QuarantinedCopies() {
        // Documents opens and closes a handle of its own, so this one serves just to open the
        // notes it lists.
        DBHANDLE quarantine = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen("talvex/vhxquar.nsf", &quarantine), NOERROR);
        std::vector<NOTEID> copies;
        for (NOTEID id : Documents("talvex/vhxquar.nsf")) {
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteOpen(quarantine, id, 0, &note) != NOERROR)
                continue;
            // A quarantined mail leaves two documents: the copy, which keeps the form of the mail,
            // and the (Quarantine) document. The form is what separates them.
            if (Text(note, "Form") != "(Quarantine)")
                copies.push_back(id);
            NSFNoteClose(note);
        }
        NSFDbClose(quarantine);
        return copies;
    }

    std::vector<NOTEID> Documents(const char* db) {
        DBHANDLE hDb = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(db, &hDb), NOERROR);
        std::vector<NOTEID> ids;
        // With no formula the search reports the documents of the database without a selection.
        // The lambda captures nothing, so it converts to the plain callback the search takes, and
        // the result vector travels through the context pointer. Returning NOERROR lets the search
        // go on.
        NSFSearch(
            hDb, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void* context, SEARCH_MATCH* match, ITEM_TABLE*) -> STATUS {
                static_cast<std::vector<NOTEID>*>(context)->push_back(match->ID.NoteID);
                return NOERROR;
            },
            &ids, nullptr);
        NSFDbClose(hDb);
        return ids;
    }

    std::unique_ptr<ServerInstance> instance_;
    std::unique_ptr<CVH_UT_MsgString> messages_;
    CVH_UT_Corvane engine_;
    NOTEID configId_ = 0;
};

// The base settings of the scans here. A test adds its action through With, which leaves this map
// as it is.
const std::map<std::string, std::string> kScanFiles = {{"WhatToScan", "F"}, {"ScanAllAttachments", "A"}};

std::map<std::string, std::string> With(std::map<std::string, std::string> settings, const char* name,
                                        const char* value) {
    settings[name] = value;
    return settings;
}

TEST_F(ScanNoteE2ETest, HeldMailIsReleasedCleanedOrQuarantinedByItsScan) {
    NOTEID clean = Message("mail.box", "report.txt", "quarterly figures", true);
    NOTEID cleanable = Message("mail.box", "tool.com", "head " + Cleanable() + " tail", true);
    NOTEID infected = Message("mail.box", "eicar.com", TestFile(), true);

    // No AttachScanAction is given, so the release checked below does not depend on one.
    Outcome a = Scan("mail.box", clean, 4, kScanFiles);
    EXPECT_EQ(a.reports, 1);
    // The unary plus hands the macro a copy of the field rather than a reference to it, which also
    // works for a field that no reference can be bound to.
    EXPECT_EQ(+a.stats.dwFilesScanned, 1u);
    EXPECT_EQ(State("mail.box", clean).first, VH_ROUTING_UNDEAD);
    EXPECT_EQ(State("mail.box", clean).second.size(), VH_STAMP_LENGTH);
    EXPECT_TRUE(SameFiles(AttachmentsIn("mail.box", clean), {{"report.txt", "quarterly figures"}}));

    Outcome b = Scan("mail.box", cleanable, 4, With(kScanFiles, "AttachScanAction", "C"));
    EXPECT_EQ(+b.stats.dwAction, 1u);
    EXPECT_EQ(+b.stats.dwCleaned, 1u);
    EXPECT_EQ(State("mail.box", cleanable).first, VH_ROUTING_UNDEAD);
    // The signature stood between two spaces, one from "head " and one from " tail", and both
    // remain once it is cut out.
    EXPECT_TRUE(SameFiles(AttachmentsIn("mail.box", cleanable), {{"tool.com", "head  tail"}}))
        << "the signature cut out";

    Outcome c = Scan("mail.box", infected, 4, With(kScanFiles, "AttachScanAction", "MD"));
    EXPECT_EQ(+c.stats.dwAction, 2u);
    EXPECT_EQ(+c.stats.dwDetections, 1u);
    EXPECT_EQ(State("mail.box", infected).first, "gone");
    // The copy and its (Quarantine) document make two. The total also shows that the clean and the
    // cleaned message put nothing into quarantine.
    EXPECT_EQ(Documents("talvex/vhxquar.nsf").size(), 2u);
    const std::vector<NOTEID> copies = QuarantinedCopies();
    // An ASSERT rather than an EXPECT, because the next check reads the first element.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(SameFiles(AttachmentsIn("talvex/vhxquar.nsf", copies[0]), {{"eicar.com", TestFile()}}))
        << "the copy keeps what was found";
}

// Mail the router left dead for its own reason, which the held-mail rescan sends as unstamped, is
// scanned and stamped but stays dead for the administrator; what the suite held is released.
TEST_F(ScanNoteE2ETest, TheRoutersOwnDeadMailStaysDeadAfterItsScan) {
    // Not held by the helper: its dead state is written by hand in the block below. Both messages
    // then go through the same scan with the same settings, so the different end states come from
    // how each became dead.
    NOTEID routerDead = Message("mail.box", "report.txt", "quarterly figures", false);
    NOTEID held = Message("mail.box", "notes.txt", "minutes", true);
    {
        DBHANDLE hDb = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("mail.box", &hDb), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(hDb, routerDead, 0, &note), NOERROR);
        // Writes the state and a reason of the router's own directly, without going through
        // HoldMail.
        NSFItemSetText(note, VH_ITEM_ROUTINGSTATE, VH_ROUTING_DEAD, MAXWORD);
        NSFItemSetText(note, VH_ITEM_DEADFAILUREREASON, "Router: no person document for Nobody", MAXWORD);
        // Stored and closed before the scan, which opens the note by its id and so sees what is in
        // the database.
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        NSFDbClose(hDb);
    }
    for (NOTEID id : {routerDead, held})
        EXPECT_EQ(Scan("mail.box", id, 4, kScanFiles).reports, 1);
    EXPECT_EQ(State("mail.box", routerDead).first, VH_ROUTING_DEAD);
    // The stamp shows that the message was really scanned, and not merely skipped because it was
    // dead.
    EXPECT_EQ(State("mail.box", routerDead).second.size(), VH_STAMP_LENGTH);
    EXPECT_EQ(State("mail.box", held).first, VH_ROUTING_UNDEAD);
}

TEST_F(ScanNoteE2ETest, ABase64MimeBodyKeptInAnAttachmentIsFoundThroughItsScanFile) {
    // The engine decodes the part's body whether or not the session opens containers.
    for (const char* pszArchives : {"0", "1"}) {
        // Names the ScanArchivedFlag value in the message of a failed check, since both passes run
        // the same lines.
        SCOPED_TRACE(pszArchives);
        // The body as the message carried it, still encoded, in the attachment the part names.
        NOTEID id = Message("mail.box", "eicar.com", Base64(TestFile()), true);
        DBHANDLE hDb = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("mail.box", &hDb), NOERROR);
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(hDb, id, 0, &note), NOERROR);
        // Marks the note as native MIME, so that the item added below counts as part of a MIME
        // message and not as a stray item.
        NSFItemSetText(note, "$NoteHasNativeMIME", "1", 1);
        // The empty line at the end closes the header block. No body follows it, because the body
        // lies in the attachment.
        std::string headers = "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n";
        // The part value carries just the headers and the name "eicar.com". The DBOBJECT flag says
        // that the body is kept in the attachment of that name, so it has to match the file name
        // given to Message above.
        ASSERT_EQ(testsupport::AppendMimePart(
                      note, testsupport::MimePartValue(headers, "eicar.com",
                                                       MIME_PART_BODY_IN_DBOBJECT | MIME_PART_HAS_HEADERS)),
                  NOERROR);
        // The part has to be stored before the scan, which opens the note afresh by its id.
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        NSFDbClose(hDb);

        Outcome outcome =
            Scan("mail.box", id, 4,
                 With(With(kScanFiles, "AttachScanAction", "MD"), "ScanArchivedFlag", pszArchives));
        // One file, not two: the attachment and the MIME part that names it are counted as a
        // single object.
        EXPECT_EQ(+outcome.stats.dwFilesScanned, 1u);
        EXPECT_EQ(+outcome.stats.dwDetections, 1u);
        EXPECT_EQ(+outcome.stats.dwAction, 2u);
        EXPECT_EQ(State("mail.box", id).first, "gone");
    }
}

TEST_F(ScanNoteE2ETest, OnDemandAndOnAccessScansOfAMailFileAndARescanOfTheCopy) {
    NOTEID logged = Message("mail/user.nsf", "eicar.com", TestFile(), false);
    // The log action: the finding is counted and the note stays where it is, which the two checks
    // below confirm.
    Outcome a = Scan("mail/user.nsf", logged, 1, With(kScanFiles, "AttachScanAction", "L"));
    EXPECT_EQ(+a.stats.dwAction, 3u);
    EXPECT_NE(State("mail/user.nsf", logged).first, "gone");

    NOTEID quarantined = Message("mail/user.nsf", "eicar.com", TestFile(), false);
    // The same content with the "MD" action under another scan type: here the note is taken out of
    // the mail file.
    Outcome b = Scan("mail/user.nsf", quarantined, 5, With(kScanFiles, "AttachScanAction", "MD"));
    EXPECT_EQ(+b.stats.dwAction, 2u);
    EXPECT_EQ(State("mail/user.nsf", quarantined).first, "gone");

    // The copy still holds the test file: a rescan keeps it in quarantine.
    const std::vector<NOTEID> copies = QuarantinedCopies();
    // One copy, although two infected notes have been scanned by now, so the log-only scan above
    // put nothing into quarantine.
    ASSERT_EQ(copies.size(), 1u);
    const NOTEID copy = copies[0];
    EXPECT_TRUE(SameFiles(AttachmentsIn("talvex/vhxquar.nsf", copy), {{"eicar.com", TestFile()}}));
    // A scan of the quarantine database itself. It ends with the same action value as the log-only
    // scan above, and so leaves the infected copy in place.
    Outcome c = Scan("talvex/vhxquar.nsf", copy, 3, kScanFiles);
    EXPECT_EQ(+c.stats.dwAction, 3u);

    // A design note of an on-demand scan is only logged.
    NOTEID design = Message("mail/user.nsf", "eicar.com", TestFile(), false);
    // The settings are those of the scan that quarantined its note, and the note is made in the
    // same way. Just the scan type differs, so the type alone turns the "MD" action into logging.
    Outcome d = Scan("mail/user.nsf", design, 2, With(kScanFiles, "AttachScanAction", "MD"));
    EXPECT_EQ(+d.stats.dwAction, 3u);
    EXPECT_NE(State("mail/user.nsf", design).first, "gone");
}

// The signed, sealed and MIME mail of the fixture, with real keys: a trusted signer lets sealed mail
// pass unscanned, anything else sends it to quarantine still sealed; an on-demand scan logs it.
TEST_F(ScanNoteE2ETest, SealedMailOfTheFixtureIsTrustedOnItsVerifiedSignerOnly) {
    // Loaded here and not in SetUp, as no other test of this class reads these databases.
    for (const char* fixture : {"names.json", "signedmail.json"}) {
        std::string error;
        ASSERT_EQ(nsffixture::WriteFixtureFile(std::string(TALVEX_SOURCE_DIR) + "/data/fixtures/" + fixture,
                                               &error),
                  NOERROR)
            << error;
    }
    const char* db = "mail/signed.nsf";
    // Finds a fixture note by its exact subject, since the ids are not known beforehand. It
    // returns 0 when nothing matches, which callers must check. Had two notes the same subject,
    // the later one in the search would win.
    auto bySubject = [&](const char* subject) {
        DBHANDLE hDb = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(db, &hDb), NOERROR);
        NOTEID found = 0;
        for (NOTEID id : Documents(db)) {
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteOpen(hDb, id, 0, &note) == NOERROR) {
                if (Text(note, "Subject") == subject)
                    found = id;
                NSFNoteClose(note);
            }
        }
        NSFDbClose(hDb);
        return found;
    };
    NOTEID sealed = bySubject("Sealed report");
    ASSERT_NE(sealed, 0u);

    // Although the action is "MD", the sealed note has to survive this scan, because the two scans
    // below use it again.
    Outcome onDemand = Scan(db, sealed, 1, With(kScanFiles, "AttachScanAction", "MD"));
    EXPECT_EQ(+onDemand.stats.wReserved, 1) << "not scanned";
    EXPECT_NE(State(db, sealed).first, "gone");

    auto trusting = With(With(kScanFiles, "WhoToTrust", "S"), "WhoToTrustSpecific", "*/Org1");
    // Trust depends on the name of the signer matching the pattern. The sealed mail then passes
    // with no file scanned and stays in the mail file.
    Outcome trusted = Scan(db, sealed, 5, trusting);
    EXPECT_EQ(+trusted.stats.dwFilesScanned, 0u);
    EXPECT_NE(State(db, sealed).first, "gone") << "Alice's signature holds under her Directory key";

    // Only the pattern changes, so the signer is the same but no longer matches it. This has to be
    // the last of the three scans of this note, as it removes the note from the mail file.
    Outcome untrusted = Scan(db, sealed, 5, With(trusting, "WhoToTrustSpecific", "*/Org2"));
    EXPECT_EQ(+untrusted.stats.dwAction, 2u);
    EXPECT_EQ(State(db, sealed).first, "gone");
    DBHANDLE quarantine = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvex/vhxquar.nsf", &quarantine), NOERROR);
    int sealedCopies = 0;
    // Goes through the copy and its (Quarantine) document alike. Only a sealed note is counted, so
    // the result of one means that the copy was not unsealed on its way.
    for (NOTEID id : Documents("talvex/vhxquar.nsf")) {
        NOTEHANDLE note = NULLHANDLE;
        ASSERT_EQ(NSFNoteOpen(quarantine, id, 0, &note), NOERROR);
        BOOL isSealed = FALSE;
        NSFNoteIsSignedOrSealed(note, nullptr, &isSealed);
        if (isSealed) {
            ++sealedCopies;
            // A readable Body in a sealed copy would mean that its content had been opened. The 4
            // is the length of the item name.
            EXPECT_FALSE(NSFItemIsPresent(note, "Body", 4));
        }
        NSFNoteClose(note);
    }
    NSFDbClose(quarantine);
    EXPECT_EQ(sealedCopies, 1);

    // Eve's signed memo is no sealed mail: it is scanned as any other note.
    NOTEID unknown = bySubject("Unknown signer");
    ASSERT_NE(unknown, 0u);
    // The trusting settings again, so the difference from the sealed note lies in the note itself:
    // the reserved field stays 0 here, while it was 1 for the sealed note that was not scanned.
    Outcome scanned = Scan(db, unknown, 5, trusting);
    EXPECT_EQ(+scanned.stats.wReserved, 0);
    EXPECT_NE(State(db, unknown).first, "gone");
}

} // namespace

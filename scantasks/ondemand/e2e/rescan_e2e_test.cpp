// The rescans of nTalvexODScan beside the real configuration manager: an on-access client's rescan
// request rescans what changed in its window in this server's on-access databases, and a quarantine
// rescan releases the copies the engine finds clean now.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "notesrt/attach.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/ostime.h"
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/notesrt.h"
#include "scantasks/common/CVH_CM_OAInterface.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"
#include "tools/nsffixture/fixture_writer.h"
#include "testsupport/server_instance.h"
#include "testsupport/test_objects.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The console prefixes of the two tasks; put before "Started" in a pattern, they keep one task's
// line from being taken for the other's.
constexpr const char kScanner[] = "Talvex On-Demand Scanner: ";
constexpr const char kManager[] = "Talvex Configuration Manager: ";

// A text, or the entries of a text list joined by ";".
std::string Text(NOTEHANDLE hNote, const char* pszItem) {
    char sz[512] = {};
    std::string text;
    // The count picks the way of reading: two or more entries are joined, while a plain text, a
    // list of one and a missing item all go through NSFItemGetText, which yields "" for the
    // missing one. Each read is limited by sz, so a longer value would arrive cut.
    const WORD wCount = NSFItemGetTextListEntries(hNote, pszItem);
    for (WORD i = 0; i < wCount; ++i)
        text += (i == 0 ? "" : ";") +
                std::string(sz, NSFItemGetTextListEntry(hNote, pszItem, i, sz, sizeof sz - 1));
    return wCount > 1 ? text : std::string(sz, NSFItemGetText(hNote, pszItem, sz, sizeof sz - 1));
}

// Every document of a database with the texts of some items.
using Document = std::map<std::string, std::string>;
// Works in two passes: a search collects the note ids, then each note is opened and its items are
// read. A database that cannot be opened gives an empty result rather than a failure, and a note
// that cannot be opened is skipped, so a caller that polls sees fewer documents and tries again.
std::vector<std::pair<NOTEID, Document>> Documents(const char* pszDb, const std::vector<const char*>& items) {
    std::vector<std::pair<NOTEID, Document>> documents;
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(pszDb, &hDb) != NOERROR)
        return documents;
    std::vector<NOTEID> ids;
    NSFSearch(
        hDb, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* pContext, SEARCH_MATCH* pMatch, ITEM_TABLE*) -> STATUS {
            // pContext is the address of ids, passed as the search's context argument. The
            // callback only records the id; the notes are opened after the search has returned.
            static_cast<std::vector<NOTEID>*>(pContext)->push_back(pMatch->ID.NoteID);
            return NOERROR;
        },
        &ids, nullptr);
    for (NOTEID id : ids) {
        NOTEHANDLE hNote = NULLHANDLE;
        if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
            continue;
        Document document;
        for (const char* pszItem : items)
            document[pszItem] = Text(hNote, pszItem);
        // This item is a number, which Text does not read. The key is added only when the item
        // exists, so a lookup with [] gives "" for an entry without a count and "2" for one
        // holding 2.0; the cast drops the decimals that to_string would print.
        double d = 0;
        if (NSFItemGetNumber(hNote, "LogODNotesScanned", &d))
            document["LogODNotesScanned"] = std::to_string(static_cast<int>(d));
        documents.emplace_back(id, document);
        NSFNoteClose(hNote);
    }
    NSFDbClose(hDb);
    // Sorted by note id to give a fixed order. The quarantine test reads the log entries by
    // position and relies on ids rising in the order the entries were written.
    std::sort(documents.begin(), documents.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return documents;
}

// Runs a server instance of its own for each test, while the test process works on the same
// databases through the Notes API. SetUp leaves the server stopped, so a test can first add notes
// or change the engine and then call StartTasks; Client() can be used only after that.
class RescanE2E : public ::testing::Test {
  protected:
    // The order matters: the instance supplies the ini file and data directory, the ini must be
    // complete before the runtime is initialized from it, and the fixtures are written through
    // that runtime.
    void SetUp() override {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.iniLines = {
            "TALVEX_COMMON_PATH=" TALVEX_BIN_DIR, "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
            "TALVEX_DBDIRECTORY=talvex",          "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
            "TALVEX_ZBX_CONFIGDB=zbxconfig.nsf",  "TALVEX_INSTALLED_PRODUCTS=1",
            "TALVEX_CMLOGON_TIMEOUT=30",          "TALVEX_VHX_LOGDB=vhxlog.nsf",
            "TALVEX_VHX_QUARANTINEDB=vhxquar.nsf"};
        m_pServer = std::make_unique<ServerInstance>(options);
        // The instance's own engine, whose signatures a test may change.
        const fs::path engine = m_pServer->DataDirectory() / "engine";
        // The copy keeps a test that rewrites a signature file from changing the engine directory
        // in TALVEX_BIN_DIR, which other tests read too.
        fs::create_directories(engine);
        for (const auto& entry : fs::directory_iterator(TALVEX_BIN_DIR "/engine"))
            fs::copy(entry.path(), engine / entry.path().filename());
        // Appended here because the path depends on the data directory, which is known only once
        // the instance exists. Opening with app keeps the lines already written from iniLines.
        std::ofstream(m_pServer->IniPath(), std::ios::app)
            << "TALVEX_VHX_ENGINE_PATH=" << engine.string() << "\n";
        // An argument of the form "=path" tells the Notes runtime which ini file to use. It makes
        // this process share the server's data directory, so relative names such as "mail/one.nsf"
        // mean the same database on both sides.
        std::string arg = "=" + m_pServer->IniPath().string();
        char program[] = "e2e";
        std::vector<char*> argv = {program, arg.data()};
        ASSERT_EQ(NotesInitExtended(2, argv.data()), NOERROR);
        for (const char* pszFixture : {"names.json", "rescan.json", "vhxlog.json", "vhxquar.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture, &error),
                      NOERROR)
                << error;
        }
    }
    void TearDown() override {
        // The client was built on the raw pointer of m_pFile, so it goes first, then the slot
        // file, and the server is stopped last. The check covers a SetUp that ended before the
        // instance was made.
        m_pClient.reset();
        m_pFile.reset();
        if (m_pServer)
            m_pServer->Stop();
    }
    // Starts the server, then the manager, then the scanner, each load waiting for its "Started"
    // line before the next step. With bScanner false nothing reads the on-demand queue, so a test
    // can take the manager's messages from it itself.
    void StartTasks(bool bScanner = true) {
        m_pServer->Start();
        m_pFile = std::make_unique<CVH_CM_SlotFile>();
        ASSERT_EQ(m_pFile->Open(), NOERROR);
        // Command returns the console position to search from, so a "Started" line printed before
        // this load cannot satisfy the wait.
        size_t from = m_pServer->Command("load talvexconfig");
        ASSERT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();
        if (!bScanner)
            return;
        from = m_pServer->Command("load talvexodscan");
        ASSERT_TRUE(Wait(std::string(kScanner) + "Started", from)) << m_pServer->ConsoleLog();
    }
    // The pattern is a regular expression. With from left at 0 the whole console counts, including
    // lines from before the step under test; callers therefore note the line count first and pass
    // it.
    bool Wait(const std::string& pattern, size_t from = 0, std::chrono::milliseconds timeout = 30s) {
        return m_pServer->WaitForLine(pattern, timeout, from).has_value();
    }
    // The scanner's status line shows the text.
    bool WaitStatus(const std::string& strText, int iTurns = 600) {
        // Every turn asks again and looks only at output after its own command, so an old status
        // line cannot match. The pattern is anchored at both ends: "Running" must be the entire
        // status. With 600 turns of up to 100 ms each, the default gives up after about a minute.
        for (int i = 0; i < iTurns; ++i) {
            const size_t from = m_pServer->Command("show tasks");
            if (Wait("^Talvex On-Demand +" + strText + "$", from, 100ms))
                return true;
        }
        return false;
    }
    // The scanner's status line is back at "Running": the request is done.
    bool WaitIdle() { return WaitStatus("Running"); }
    CVH_CM_OAInterface& Client() {
        // Logs on at the first call and keeps that client for the rest of the test. The slot file
        // must be open by then, which StartTasks sees to.
        if (!m_pClient) {
            m_pClient = std::make_unique<CVH_CM_OAInterface>(m_pFile.get());
            EXPECT_EQ(m_pClient->Logon(PROGID_DYNAMIC), NOERROR);
        }
        return *m_pClient;
    }
    // A memo with one attachment of the given bytes; its note id.
    NOTEID Memo(const char* pszDb, const char* pszSubject, const std::string& bytes,
                const UNID* pParent = nullptr) {
        DBHANDLE hDb = NULLHANDLE;
        // A failed open is taken to mean that the database does not exist yet: its directory and
        // the file are created, then it is opened again. Later memos for the same path find it and
        // are added to it.
        if (NSFDbOpen(pszDb, &hDb) != NOERROR) {
            fs::create_directories((m_pServer->DataDirectory() / pszDb).parent_path());
            EXPECT_EQ(NSFDbCreate(pszDb, DBCLASS_NOTEFILE, FALSE), NOERROR);
            EXPECT_EQ(NSFDbOpen(pszDb, &hDb), NOERROR);
        }
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        NSFItemSetText(hNote, "Form", "Memo", MAXWORD);
        NSFItemSetText(hNote, "Subject", pszSubject, MAXWORD);
        const fs::path source = m_pServer->Root() / "attachment.bin";
        // All memos reuse this one file, and trunc removes the bytes of the one before. The stream
        // is a temporary, so it is closed and flushed at the end of the statement, before the file
        // is attached.
        std::ofstream(source, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(NSFNoteAttachFile(hNote, "$FILE", 5, source.c_str(), "tool.com", 0), NOERROR);
        if (pParent != nullptr) {
            // A quarantine copy: the response of its quarantine document, marked as the suite's own.
            char value[sizeof(LIST) + sizeof(UNID)];
            // A note reference list is a LIST header with the entry count followed by that many
            // UNIDs, here one. Both parts are copied into a byte buffer so that no padding can
            // come between them.
            const LIST list{1};
            std::memcpy(value, &list, sizeof list);
            std::memcpy(value + sizeof list, pParent, sizeof(UNID));
            EXPECT_EQ(NSFItemAppend(hNote, ITEM_SUMMARY, "$REF", 4, TYPE_NOTEREF_LIST, value, sizeof value),
                      NOERROR);
            NSFItemSetText(hNote, "KVG101600", "N", MAXWORD);
        }
        // The note has to be saved before its id is read, since a new note gets its id only with
        // the first update.
        EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(hNote, _NOTE_ID, &id);
        NSFNoteClose(hNote);
        NSFDbClose(hDb);
        return id;
    }
    // A quarantine document waiting for a rescan, with the settings it was quarantined with.
    UNID QuarantineDocument(const char* pszOriginal, NOTEID* pId) {
        // Gives back two keys of the same document: the UNID, which Memo writes into the $REF of
        // the copy, and through pId the note id, by which the test finds the document again after
        // the rescan.
        DBHANDLE hDb = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen("talvex/vhxquar.nsf", &hDb), NOERROR);
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        for (const auto& [pszItem, pszValue] :
             std::vector<std::pair<const char*, const char*>>{{"Form", "(Quarantine)"},
                                                              {"QN_RescanFlag", "1"},
                                                              {"QN_UNIDOfOriginal", pszOriginal},
                                                              {"QN_SourceDatabase", "mail/one.nsf"},
                                                              {"OA_WhatToScan", "F"},
                                                              {"OA_ScanAllAttachments", "A"},
                                                              {"OA_AttachScanAction", "MD"}})
            NSFItemSetText(hNote, pszItem, pszValue, MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        ORIGINATORID oid{};
        NSFNoteGetInfo(hNote, _NOTE_OID, &oid);
        NSFNoteGetInfo(hNote, _NOTE_ID, pId);
        NSFNoteClose(hNote);
        NSFDbClose(hDb);
        // The File and Note parts of the originator id together form the UNID; the sequence parts,
        // which change with each save, are left out.
        return UNID{oid.File, oid.Note};
    }
    // Keeps a save and a window limit from falling on the same time. A TIMEDATE counts hundredths
    // of a second, so 50 ms puts about five ticks between them.
    void Pause() { std::this_thread::sleep_for(50ms); }

    std::unique_ptr<ServerInstance> m_pServer;
    std::unique_ptr<CVH_CM_SlotFile> m_pFile;
    // Declared after m_pFile, whose raw pointer it was given, so it is also destroyed before it if
    // TearDown did not run.
    std::unique_ptr<CVH_CM_OAInterface> m_pClient;
};

// Nine memos are written and two must be found. The three "old" ones lie before the window, the
// clean one has no finding, the new one in mail/private.nsf is excluded, and srv2/far.nsf and
// other/near.nsf are not among this server's on-access databases.
TEST_F(RescanE2E, AnOnAccessRescanRequestRescansWhatChangedInThisServersOnAccessDatabases) {
    Memo("mail/one.nsf", "old", PlainVirus());
    Memo("apps/tool.nsf", "old", PlainVirus());
    Memo("mail/private.nsf", "old", PlainVirus()); // an exclusion the manager can resolve
    StartTasks();
    TIMEDATE tdClean;
    // The pauses on both sides of tdClean leave every "old" memo clearly before the window's start
    // and every later one clearly inside it.
    Pause();
    OSCurrentTIMEDATE(&tdClean);
    ASSERT_EQ(Client().SetOACleanDate(&tdClean), NOERROR);
    Pause();
    Memo("mail/one.nsf", "clean", "quarterly figures");
    const NOTEID mailInfected = Memo("mail/one.nsf", "new", PlainVirus());
    Memo("mail/private.nsf", "new", PlainVirus());
    const NOTEID appsInfected = Memo("apps/tool.nsf", "new", PlainVirus());
    Memo("srv2/far.nsf", "new", PlainVirus());
    Memo("other/near.nsf", "new", PlainVirus());
    // Without this gap the last memo could carry the same time as tdNow, and the result would
    // depend on how the end of the window is compared.
    Pause();
    TIMEDATE tdNow;
    OSCurrentTIMEDATE(&tdNow);
    // Taken before the request, so that the waits below also see lines printed while the request
    // is still being made.
    const size_t from = m_pServer->ConsoleLineCount();
    ASSERT_EQ(Client().RequestOARescan(&tdNow), NOERROR);
    // The applications come from a document after two without exclusions.
    ASSERT_TRUE(Wait("^Scanning .*/apps/tool\\.nsf$", from, 60s)) << m_pServer->ConsoleLog();
    // Searches from the same position as the wait before it, so the two databases may be scanned
    // in either order.
    ASSERT_TRUE(Wait("^Scanning .*/mail/one\\.nsf$", from, 60s)) << m_pServer->ConsoleLog();
    // A "Scanning" line only shows that a database was begun. The log is complete once the status
    // is back at "Running", so it is read after that.
    ASSERT_TRUE(WaitIdle()) << m_pServer->ConsoleLog();

    const auto logs = Documents("talvex/vhxlog.nsf", {"Form", "LogAction", "LogDatabase", "LogNoteID",
                                                      "LogTypeOfScan", "LogExceptionDetails"});
    std::set<std::string> found;
    for (const auto& [id, document] : logs) {
        EXPECT_NE(document.at("Form"), "(LogEntry)") << "an on-access rescan writes no report entries";
        EXPECT_EQ(document.at("LogAction"), "2");
        EXPECT_EQ(document.at("LogTypeOfScan"), "1");
        EXPECT_NE(document.at("LogExceptionDetails").find("Talvex.Plain"), std::string::npos)
            << document.at("LogExceptionDetails");
        // Database and note id together name one note, and the set counts a note once even if it
        // had several log documents.
        found.insert(document.at("LogDatabase") + "#" + document.at("LogNoteID"));
    }
    char szMail[32], szApps[32];
    std::snprintf(szMail, sizeof szMail, "%X", static_cast<unsigned>(mailInfected));
    std::snprintf(szApps, sizeof szApps, "%X", static_cast<unsigned>(appsInfected));
    ASSERT_EQ(found.size(), 2u) << "only the infected notes of the window in this server's databases";
    std::string all;
    for (const std::string& s : found)
        all += s + " ";
    // Only the end of the database name is compared, up to the "#" put in above, so the check
    // holds whatever path the log writes before it.
    EXPECT_NE(all.find("one.nsf#"), std::string::npos) << all;
    EXPECT_NE(all.find("tool.nsf#"), std::string::npos) << all;

    // No last scan date either.
    const auto servers = Documents("talvex/vhxconfig.nsf", {"Form", "ServerName", "SS_LastODScanDate"});
    // Text gives "" both for an empty and for a missing item, so either one passes as no date.
    // Documents of other forms in the configuration database are passed over.
    for (const auto& [id, document] : servers) {
        if (document.at("Form") == "VHXConfig") {
            EXPECT_EQ(document.at("SS_LastODScanDate"), "") << document.at("ServerName");
        }
    }
}

// Two quarantine documents each get one copy as a response. With the signature of the first virus
// taken out of the engine, the first must be released and the second kept, and the log must show
// both as begun and done.
TEST_F(RescanE2E, AQuarantineRescanReleasesTheCopiesTheEngineFindsCleanNow) {
    NOTEID parents[2] = {};
    const UNID first = QuarantineDocument("00000000000000000000000000000001", &parents[0]);
    const UNID second = QuarantineDocument("00000000000000000000000000000002", &parents[1]);
    Memo("talvex/vhxquar.nsf", "was infected", PlainVirus(), &first);
    Memo("talvex/vhxquar.nsf", "still infected", TestFile(), &second);
    // The engine no longer knows the first copy's virus.
    const fs::path signatures = m_pServer->DataDirectory() / "engine" / "txscan32.dat";
    std::string text, line;
    // The stream belongs to the loop and is closed when it ends, before the same file is truncated
    // below. The prefix includes the blank after the name, so a signature whose name merely starts
    // with Talvex.Plain would be kept.
    for (std::ifstream in(signatures); std::getline(in, line);)
        if (line.rfind("sig Talvex.Plain ", 0) != 0)
            text += line + "\n";
    std::ofstream(signatures, std::ios::trunc) << text;
    // The tasks are started only now, so the scanner's engine is loaded from the changed signature
    // file.
    StartTasks();

    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen("KVG$MQ_OD", 0, &queue), NOERROR);
    // This request has no further data: the message is the two bytes of its id.
    const WORD wId = 0x0015;
    ASSERT_EQ(MQPut(queue, 1, reinterpret_cast<const char*>(&wId), sizeof wId, 0), NOERROR);
    MQClose(queue, 0);
    // The log database is polled beside the scanner, which keeps it open and adds its entries.
    std::vector<std::pair<NOTEID, Document>> entries;
    // Polls for up to 600 turns of 100 ms plus the reading time and stops at four entries. The
    // list is rebuilt on each turn, so an entry seen twice is not counted twice.
    for (int i = 0; i < 600 && entries.size() < 4; ++i) {
        std::this_thread::sleep_for(100ms);
        entries.clear();
        for (auto& entry :
             Documents("talvex/vhxlog.nsf", {"Form", "LogAction", "LogTypeOfScan", "LogDatabase", "LogJobId",
                                             "LogConfigID", "LogDATVersion"}))
            if (entry.second["Form"] == "(LogEntry)")
                entries.push_back(entry);
    }
    // The fourth entry can be in the log before the scanner has finished the request, so the
    // quarantine documents are read only when it is idle again.
    ASSERT_TRUE(WaitIdle()) << m_pServer->ConsoleLog();

    const auto quarantine =
        Documents("talvex/vhxquar.nsf",
                  {"Form", "QN_RescanFlag", "QN_PendingReleaseStatus", "QN_SourceDatabase", "QN_VirusName"});
    // The search also returns the two copies, which lie in the same database; the map picks out
    // the parents by note id.
    std::map<NOTEID, Document> byId(quarantine.begin(), quarantine.end());
    EXPECT_EQ(byId[parents[0]]["QN_PendingReleaseStatus"], "1") << "clean now: released";
    EXPECT_EQ(byId[parents[0]]["QN_RescanFlag"], "0");
    EXPECT_EQ(byId[parents[0]]["QN_SourceDatabase"], "mail/one.nsf") << "the source stays";
    EXPECT_EQ(byId[parents[1]]["QN_PendingReleaseStatus"], "") << "still infected: it stays";
    // The empty release status above would also come from a parent that is gone, because [] then
    // inserts an empty document. The flag still being "1" shows that the document was kept.
    EXPECT_EQ(byId[parents[1]]["QN_RescanFlag"], "1");
    EXPECT_NE(byId[parents[1]]["QN_VirusName"].find("EICAR"), std::string::npos)
        << "its finding of this rescan: " << byId[parents[1]]["QN_VirusName"];

    // Begun and done for the first parent, then for the second, the counts growing over the job.
    ASSERT_EQ(entries.size(), 4u) << m_pServer->ConsoleLog();
    std::vector<std::string> shape;
    for (auto& [id, entry] : entries) {
        EXPECT_EQ(entry["LogTypeOfScan"], "4");
        EXPECT_NE(entry["LogDatabase"].find("vhxquar.nsf"), std::string::npos) << entry["LogDatabase"];
        shape.push_back(entry["LogAction"] + ":" + entry["LogODNotesScanned"]);
        EXPECT_EQ(entry["LogDATVersion"], "4.3.21") << "the engine's DAT number as dotted text";
    }
    // Begun entries have no count and give "0:". The done entry of the first parent gives "1:1"
    // and that of the second "1:2", since the count runs on instead of starting again at the
    // second parent.
    EXPECT_EQ(shape, (std::vector<std::string>{"0:", "1:1", "0:", "1:2"}));
    EXPECT_EQ(entries[0].second["LogJobId"], entries[1].second["LogJobId"]);
    EXPECT_EQ(entries[2].second["LogJobId"], entries[3].second["LogJobId"]);
    EXPECT_NE(entries[0].second["LogConfigID"], entries[2].second["LogConfigID"]) << "each parent's own";
}

// The window the manager asks the on-demand scanner to rescan, as it arrives on its queue.
bool TakeRescanRequest(MQHANDLE hQueue, TIMEDATE* ptdFrom, TIMEDATE* ptdTo) {
    // Of the 26 bytes the id takes 0 to 1, the window's start 10 to 17 and its end 18 to 25; bytes
    // 2 to 9 are not looked at here. No message within 30 seconds, or one of another length, gives
    // false.
    BYTE message[26] = {};
    WORD wLength = 0;
    if (MQGet(hQueue, reinterpret_cast<char*>(message), sizeof message, MQ_WAIT_FOR_MSG, 30000, &wLength) !=
            NOERROR ||
        wLength != sizeof message)
        return false;
    WORD wId = 0;
    // The fields are copied out with memcpy because offsets 10 and 18 are not aligned for the
    // DWORDs of a TIMEDATE.
    std::memcpy(&wId, message, sizeof wId);
    std::memcpy(ptdFrom, message + 10, sizeof *ptdFrom);
    std::memcpy(ptdTo, message + 18, sizeof *ptdTo);
    // The times have been written by now even if the id is a different one, so a caller may use
    // them only when the result is true.
    return wId == 0x0129;
}

// The test stands in for the on-demand scanner: it reads the manager's queue itself and checks the
// window of two requests, one caused by loading the on-access scanner and one by an action
// profile.
TEST_F(RescanE2E, TheOnAccessScannerAsksForARescanAtItsStartAndOnAProfile) {
    StartTasks(false);
    MQHANDLE hOD = NULLHANDLE;
    ASSERT_EQ(MQOpen("KVG$MQ_OD", 0, &hOD), NOERROR) << "the manager's queue to the on-demand scanner";
    TIMEDATE tdBefore;
    // Read before the load command, so a window that ends at the scanner's start cannot end
    // earlier than this.
    OSCurrentTIMEDATE(&tdBefore);
    const size_t from = m_pServer->Command("load talvexoascan");
    ASSERT_TRUE(Wait("Talvex On-Access Scanner: Started", from)) << m_pServer->ConsoleLog();
    TIMEDATE tdFrom, tdTo, tdMin;
    TimeConstant(TIMEDATE_MINIMUM, &tdMin);
    ASSERT_TRUE(TakeRescanRequest(hOD, &tdFrom, &tdTo)) << "incremental scanning is on: one at the start";
    EXPECT_EQ(TimeDateCompare(&tdFrom, &tdMin), 0) << "no clean date yet: from the beginning";
    EXPECT_GE(TimeDateCompare(&tdTo, &tdBefore), 0) << "up to the scanner's start";

    // An action profile of the on-access scanner with action 4.
    DBHANDLE hConfig = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("talvex/vhxconfig.nsf", &hConfig), NOERROR);
    NOTEHANDLE hProfile = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(hConfig, &hProfile), NOERROR);
    NSFItemSetText(hProfile, "Form", "ActionProfile", MAXWORD);
    const double dTask = 1, dAction = 4;
    NSFItemSetNumber(hProfile, "PRF_Task", &dTask);
    NSFItemSetNumber(hProfile, "PRF_Action", &dAction);
    // Saved before the message is sent, because the message carries only the UNID and the profile
    // has to be found in the database by it.
    ASSERT_EQ(NSFNoteUpdate(hProfile, 0), NOERROR);
    ORIGINATORID oid{};
    NSFNoteGetInfo(hProfile, _NOTE_OID, &oid);
    NSFNoteClose(hProfile);
    NSFDbClose(hConfig);
    const UNID unid{oid.File, oid.Note};
    // Two bytes of message id followed by the 16 bytes of the profile's UNID.
    BYTE message[18];
    const WORD wId = 0x000C;
    std::memcpy(message, &wId, sizeof wId);
    std::memcpy(message + 2, &unid, sizeof unid);
    MQHANDLE hOA = NULLHANDLE;
    ASSERT_EQ(MQOpen("KVG$MQ_OA", 0, &hOA), NOERROR);
    TIMEDATE tdSent;
    // Taken just before the put. The first request is already off the queue, and an end time at or
    // after tdSent shows that the next one answers the profile and is not left over from the
    // start.
    OSCurrentTIMEDATE(&tdSent);
    ASSERT_EQ(MQPut(hOA, 1, reinterpret_cast<char*>(message), sizeof message, 0), NOERROR);
    MQClose(hOA, 0);
    ASSERT_TRUE(TakeRescanRequest(hOD, &tdFrom, &tdTo)) << m_pServer->ConsoleLog();
    EXPECT_GE(TimeDateCompare(&tdTo, &tdSent), 0) << "up to the profile's time";
    MQClose(hOD, 0);
}

} // namespace

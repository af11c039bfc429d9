// A temporary instance for the on-demand scanner's end-to-end tests: the stand-in server, the real
// configuration manager over the fixture ondemand.json, the log and quarantine databases, and what
// the tests read back (report entries, log and quarantine documents, items of notes).
#pragma once
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>
#include "notesrt/attach.h"
#include "notesrt/idtable.h"
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/notesrt.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "tools/nsffixture/fixture_writer.h"
#include "testsupport/server_instance.h"

namespace odscan_e2e {

using namespace testsupport;
using namespace std::chrono_literals;

inline constexpr const char kScanner[] = "Talvex On-Demand Scanner: ";
inline constexpr const char kManager[] = "Talvex Configuration Manager: ";
inline constexpr const char kConfigDb[] = "talvex/vhxconfig.nsf";
inline constexpr const char kLogDb[] = "talvex/vhxlog.nsf";
inline constexpr const char kQuarantineDb[] = "talvex/vhxquar.nsf";

// A note to make: its subject and, when bytes are given, one attachment.
struct NoteSpec {
    std::string subject;
    // This name decides whether MakeDatabase attaches anything: with a name and empty bytes the
    // note gets an empty attachment, and with bytes but no name it gets none.
    std::string file;
    std::string bytes;
};

// The items of a document, each as its raw value (type word first).
using Items = std::map<std::string, std::string>;

// An absent item and an empty one both come back as an empty string, and a text that does not fit
// the buffer is cut.
inline std::string Text(NOTEHANDLE hNote, const char* pszItem) {
    char sz[512] = {};
    return std::string(sz, NSFItemGetText(hNote, pszItem, sz, sizeof sz));
}

// Opens and closes a handle of its own, so it can be called while the caller has the database
// open. A database that cannot be opened looks the same as one without documents.
inline std::vector<NOTEID> Documents(const char* pszDb) {
    std::vector<NOTEID> ids;
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(pszDb, &hDb) != NOERROR)
        return ids;
    // No formula is given, so the note class alone selects. The callback is a plain function
    // pointer and can capture nothing, which is why the vector travels through the context
    // argument.
    NSFSearch(
        hDb, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
        [](void* pContext, SEARCH_MATCH* pMatch, ITEM_TABLE*) -> STATUS {
            static_cast<std::vector<NOTEID>*>(pContext)->push_back(pMatch->ID.NoteID);
            return NOERROR;
        },
        &ids, nullptr);
    NSFDbClose(hDb);
    return ids;
}

// Every item of the document but those the runtime keeps ($-names) and the given ones.
inline Items ItemsOf(NOTEHANDLE hNote, const std::set<std::string>& skipped) {
    // The scan callback gets a single context pointer, so the result and the names to skip are
    // bundled here.
    struct Walk {
        Items items;
        const std::set<std::string>* pSkipped;
    } walk{{}, &skipped};
    NSFItemScan(
        hNote,
        [](WORD, WORD, char* pszName, WORD wLength, void* pValue, DWORD dwLength, void* pContext) -> STATUS {
            auto* pWalk = static_cast<Walk*>(pContext);
            const std::string name(pszName, wLength);
            // Values are appended, not assigned: when a document has several items of one name,
            // their bytes are joined in scan order, and a difference in a later one still shows in
            // a comparison.
            if (!name.empty() && name[0] != '$' && pWalk->pSkipped->count(name) == 0)
                pWalk->items[name] += std::string(static_cast<const char*>(pValue), dwLength);
            return NOERROR;
        },
        &walk);
    return walk.items;
}

// The documents of a database whose note ids are not in before, as their items.
inline std::multiset<Items> NewDocuments(const char* pszDb, const std::vector<NOTEID>& before,
                                         const std::set<std::string>& skipped) {
    // A multiset keeps two documents with equal items as two entries, so a document written twice
    // is noticed.
    std::multiset<Items> documents;
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(pszDb, &hDb) != NOERROR)
        return documents;
    const std::set<NOTEID> old(before.begin(), before.end());
    for (NOTEID id : Documents(pszDb)) {
        NOTEHANDLE hNote = NULLHANDLE;
        // Known ids are ruled out before anything is opened. A document that fails to open is
        // passed over without an error, so it shows up only as a missing entry.
        if (old.count(id) != 0 || NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
            continue;
        documents.insert(ItemsOf(hNote, skipped));
        NSFNoteClose(hNote);
    }
    NSFDbClose(hDb);
    return documents;
}

// A report entry of the job as "action:database:notes" (the database from its first directory on).
struct ReportEntry {
    std::string text;
    std::string jobId;
};

// Returns the entries of all jobs in the log; EntriesOf and JobIds separate them afterwards. An
// empty result can also mean that the log database did not open.
inline std::vector<ReportEntry> ReportEntries() {
    std::vector<ReportEntry> entries;
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(kLogDb, &hDb) != NOERROR)
        return entries;
    for (NOTEID id : Documents(kLogDb)) {
        NOTEHANDLE hNote = NULLHANDLE;
        if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
            continue;
        // The log database holds other documents too, such as those on single findings, and they
        // must not be counted as report entries.
        if (Text(hNote, "Form") == "(LogEntry)") {
            std::string strDb = Text(hNote, "LogDatabase");
            // Separators are unified first, because the directory names below are searched with
            // forward slashes.
            for (char& c : strDb)
                c = c == '\\' ? '/' : c;
            // Only a whole path component counts: the instance's temporary directory may end in "od".
            const std::string strSlashed = "/" + strDb;
            // The names are tried in list order, not by their place in the path, and the first one
            // found wins. The leading slash is dropped from the result: "/tmp/a/big/x.nsf" gives
            // "big/x.nsf". A path with none of these directories stays as it is, so a test that
            // uses a new directory and compares entries has to add it here.
            for (const char* pszDir : {"/mail/", "/big/", "/tree/", "/inc/", "/od/", "/later/"})
                if (const size_t at = strSlashed.find(pszDir); at != std::string::npos) {
                    strDb = strSlashed.substr(at + 1);
                    break;
                }
            std::string strEntry = Text(hNote, "LogAction") + ":" + strDb;
            double d = 0;
            if (NSFItemGetNumber(hNote, "LogODNotesScanned", &d))
                strEntry += ":" + std::to_string(static_cast<int>(d));
            entries.push_back({strEntry, Text(hNote, "LogJobId")});
        }
        NSFNoteClose(hNote);
    }
    NSFDbClose(hDb);
    return entries;
}

// The entries of one job, and the job ids seen.
inline std::multiset<std::string> EntriesOf(const std::vector<ReportEntry>& entries,
                                            const std::string& jobId) {
    // Duplicates are kept, so a database reported twice by the same job does not pass for one.
    std::multiset<std::string> texts;
    for (const ReportEntry& entry : entries)
        if (entry.jobId == jobId)
            texts.insert(entry.text);
    return texts;
}

// The ids come in the order of their first appearance in the entries, each of them once.
inline std::vector<std::string> JobIds(const std::vector<ReportEntry>& entries) {
    std::vector<std::string> ids;
    for (const ReportEntry& entry : entries)
        if (std::find(ids.begin(), ids.end(), entry.jobId) == ids.end())
            ids.push_back(entry.jobId);
    return ids;
}

// A message on a task's queue.
inline void Put(const char* pszQueue, const void* pMessage, WORD wLength, WORD wPriority = 1) {
    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen(pszQueue, 0, &queue), NOERROR) << pszQueue;
    // The queue call takes a non-const pointer, hence the cast. A failed assertion here ends only
    // this function; the calling test continues unless it checks for fatal failures.
    ASSERT_EQ(MQPut(queue, wPriority, static_cast<char*>(const_cast<void*>(pMessage)), wLength, 0), NOERROR);
    MQClose(queue, 0);
}

// Split into steps so that a test can put its own work between them: StartInstance creates the
// directories and databases, then the test adds documents or configurations, and StartServer
// brings up the server and the manager. LoadScanner comes last. View may be used only after
// StartServer, which opens the slot file.
class ODScanInstance : public ::testing::Test {
  protected:
    // extraIni: more notes.ini lines; serverItems: numbers to set in Srv1's server-specific document
    // before the manager reads it.
    void StartInstance(const std::vector<std::string>& extraIni = {},
                       const std::map<std::string, double>& serverItems = {}) {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.iniLines = {
            "TALVEX_COMMON_PATH=" TALVEX_BIN_DIR, "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
            "TALVEX_DBDIRECTORY=talvex",          "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
            "TALVEX_ZBX_CONFIGDB=zbxconfig.nsf",  "TALVEX_INSTALLED_PRODUCTS=1",
            "TALVEX_CMLOGON_TIMEOUT=30",          "TALVEX_VHX_ENGINE_PATH=" TALVEX_BIN_DIR "/engine",
            "TALVEX_VHX_LOGDB=vhxlog.nsf",        "TALVEX_VHX_QUARANTINEDB=vhxquar.nsf"};
        // The extra lines go behind the fixed ones, so the ini file is complete before the server
        // instance is built from these options.
        options.iniLines.insert(options.iniLines.end(), extraIni.begin(), extraIni.end());
        m_pServer = std::make_unique<ServerInstance>(options);
        ::setenv("TALVEX_WINROOT", (m_pServer->DataDirectory() / ".win").c_str(), 1);
        // The equals sign marks the argument as the path of the ini file. From here on the test
        // process itself can use the database calls, which the fixtures below rely on.
        std::string arg = "=" + m_pServer->IniPath().string();
        char program[] = "e2e";
        std::vector<char*> argv = {program, arg.data()};
        ASSERT_EQ(NotesInitExtended(2, argv.data()), NOERROR);
        for (const char* pszFixture : {"names.json", "ondemand.json", "vhxlog.json", "vhxquar.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture, &error),
                      NOERROR)
                << error;
        }
        // The directories the configurations name; the manager refuses entries of missing ones.
        for (const char* pszDir : {"oa", "od", "tree/sub", "inc", "big"})
            std::filesystem::create_directories(m_pServer->DataDirectory() / pszDir);
        // Possible only now, as the configuration database is created by the fixtures above.
        if (!serverItems.empty())
            SetServerItems(serverItems);
    }
    void StartServer() {
        m_pServer->Start();
        // Opened before the manager is loaded and kept for the whole test, since View hands out a
        // reference into it.
        m_pFile = std::make_unique<CVH_CM_SlotFile>();
        ASSERT_EQ(m_pFile->Open(), NOERROR);
        const size_t from = m_pServer->Command("load talvexconfig");
        ASSERT_TRUE(Wait(std::string(kManager) + "Started", from)) << m_pServer->ConsoleLog();
    }
    void TearDown() override {
        // Also reached after a failed StartInstance, when there may be no server to stop.
        if (m_pServer)
            m_pServer->Stop();
    }

    bool Wait(const std::string& pattern, size_t from = 0, std::chrono::milliseconds timeout = 60s) {
        return m_pServer->WaitForLine(pattern, timeout, from).has_value();
    }
    size_t LoadScanner(const char* pszTask = "talvexodscan") {
        const size_t from = m_pServer->Command(std::string("load ") + pszTask);
        // Only two tasks are told apart: for every name other than talvexodscan the on-access
        // scanner's start line is awaited. A third kind of task would need a prefix of its own
        // here.
        EXPECT_TRUE(Wait(
            std::string(std::strcmp(pszTask, "talvexodscan") == 0 ? kScanner : "Talvex On-Access Scanner: ") +
                "Started",
            from, 35s))
            << m_pServer->ConsoleLog();
        return from;
    }
    pid_t LastProcess(const char* pszTask = "talvexodscan") { return m_pServer->LastTaskProcess(pszTask); }
    ConfigSlotFile& View() { return *m_pFile->GetView(); }

    // Must run before StartServer if the manager is to read the changed values at its start.
    void SetServerItems(const std::map<std::string, double>& items) {
        DBHANDLE hDb = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen(kConfigDb, &hDb), NOERROR);
        for (NOTEID id : Documents(kConfigDb)) {
            NOTEHANDLE hNote = NULLHANDLE;
            ASSERT_EQ(NSFNoteOpen(hDb, id, 0, &hNote), NOERROR);
            // Both the form and the server name have to match; other documents are closed again
            // without being updated.
            if (Text(hNote, "Form") == "VHXConfig" && Text(hNote, "ServerName") == "Srv1") {
                for (const auto& [name, value] : items)
                    NSFItemSetNumber(hNote, name.c_str(), &value);
                ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
            }
            NSFNoteClose(hNote);
        }
        NSFDbClose(hDb);
    }

    // The note id of the configuration document of that name.
    static NOTEID ConfigId(const std::string& name) {
        // Gives 0 if the database does not open or no document has the name. If several have it,
        // the last one listed is returned, so tests should give their configurations distinct
        // names.
        DBHANDLE hDb = NULLHANDLE;
        if (NSFDbOpen(kConfigDb, &hDb) != NOERROR)
            return 0;
        NOTEID found = 0;
        for (NOTEID id : Documents(kConfigDb)) {
            NOTEHANDLE hNote = NULLHANDLE;
            if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR)
                continue;
            if (Text(hNote, "ConfigName") == name)
                found = id;
            NSFNoteClose(hNote);
        }
        NSFDbClose(hDb);
        return found;
    }

    // A database under the data directory with the notes; their note ids.
    std::vector<NOTEID> MakeDatabase(const std::string& path, const std::vector<NoteSpec>& notes) {
        // The ids are returned in the order of the notes, so ids[i] belongs to notes[i]. Failures
        // are recorded with EXPECT, since a function with a return value cannot use the fatal
        // form.
        std::filesystem::create_directories((m_pServer->DataDirectory() / path).parent_path());
        std::vector<NOTEID> ids;
        EXPECT_EQ(NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, FALSE), NOERROR) << path;
        DBHANDLE hDb = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(path.c_str(), &hDb), NOERROR) << path;
        // One source file serves all the attachments and is rewritten for each note that has one;
        // the name seen in the note comes from the spec and not from this path.
        const std::filesystem::path source = m_pServer->Root() / "attachment.bin";
        for (const NoteSpec& spec : notes) {
            NOTEHANDLE hNote = NULLHANDLE;
            EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
            NSFItemSetText(hNote, "Form", "Memo", MAXWORD);
            NSFItemSetText(hNote, "From", "CN=Alice Adams/O=Org1", MAXWORD);
            NSFItemSetText(hNote, "Subject", spec.subject.c_str(), MAXWORD);
            NSFItemSetText(hNote, "Body", "text", MAXWORD);
            if (!spec.file.empty()) {
                // The stream is a temporary that is flushed and closed at the end of this
                // statement, so the file is complete when the next call reads it. Truncation keeps
                // the tail of a longer predecessor out.
                std::ofstream(source, std::ios::binary | std::ios::trunc) << spec.bytes;
                EXPECT_EQ(NSFNoteAttachFile(hNote, "$FILE", 5, source.c_str(), spec.file.c_str(), 0),
                          NOERROR);
            }
            EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
            // Read after the update, once the note has been stored and has its id.
            NOTEID id = 0;
            NSFNoteGetInfo(hNote, _NOTE_ID, &id);
            ids.push_back(id);
            NSFNoteClose(hNote);
        }
        NSFDbClose(hDb);
        return ids;
    }
    // Databases of that many notes, each with a small attachment.
    void MakeBigDatabases(const std::vector<std::string>& paths, int iNotes) {
        // The same list is used for each database. With iNotes = 2 each gets "note 0" and "note
        // 1", whose attachments hold "plain text 0" and "plain text 1".
        std::vector<NoteSpec> notes;
        for (int i = 0; i < iNotes; ++i)
            notes.push_back({"note " + std::to_string(i), "n.txt", "plain text " + std::to_string(i)});
        for (const std::string& path : paths)
            MakeDatabase(path, notes);
    }

    static void RequestScan(NOTEID config) {
        BYTE message[6];
        const WORD wId = 0x0128;
        std::memcpy(message, &wId, sizeof wId);
        // The note id starts at offset 2, right behind the message id, and is copied because that
        // offset is not aligned for it.
        std::memcpy(message + 2, &config, sizeof config);
        Put("KVG$MQ_OD", message, sizeof message);
    }
    // Waits for the end of the scan of that configuration from the line on; the line after it.
    size_t WaitScanEnded(size_t from, std::chrono::milliseconds timeout = 90s) {
        // The pattern names no configuration, so the first scan that ends after from satisfies it.
        // With several scans under way, the caller has to tell them apart by other means.
        const std::optional<std::string> line =
            m_pServer->WaitForLine("On-demand scan of the configuration .* ended", timeout, from);
        EXPECT_TRUE(line.has_value()) << m_pServer->ConsoleLog();
        const std::vector<std::string> lines = m_pServer->ConsoleLines();
        // The matched text is looked up again to get its position. Returning the index after it
        // lets a caller pass the result as the next from and not meet the same end line twice.
        // After a timeout the loop is skipped and the current number of lines is returned.
        for (size_t i = from; line && i < lines.size(); ++i)
            if (lines[i] == *line)
                return i + 1;
        return lines.size();
    }
    // The index of the first console line from from on that matches.
    size_t LineIndex(const std::string& pattern, size_t from = 0) {
        // Looks only at what has been printed so far and does not wait, so the line should have
        // been awaited before. The pattern may match any part of a line, and npos means that none
        // matched.
        const std::regex re(pattern);
        const std::vector<std::string> lines = m_pServer->ConsoleLines();
        for (size_t i = from; i < lines.size(); ++i)
            if (std::regex_search(lines[i], re))
                return i;
        return std::string::npos;
    }

    std::unique_ptr<ServerInstance> m_pServer;
    std::unique_ptr<CVH_CM_SlotFile> m_pFile;
};

} // namespace odscan_e2e

// nTalvexReport under the stand-in server, loaded by the real configuration manager's "all": log
// documents of findings become memos the router delivers, an incomplete one is retried and given up
// with the administrators' memo, records of another server stay as they are; the console commands,
// the refusal of a second reporter, the start after a killed one and the stop with the manager.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include "notesrt/compound.h"
#include "notesrt/event.h"
#include "notesrt/ods.h"
#include "notesrt/notesrt.h"
#include "tools/nsffixture/fixture_writer.h"
#include "testsupport/alert_files.h"
#include "testsupport/machine_keys.h"
#include "testsupport/nsf_handles.h"
#include "testsupport/server_instance.h"
#include "testsupport/wait.h"
#include "testsupport/win_instance.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Console lines are matched as regular expressions, and these prefixes tell the reporter's lines
// from the manager's.
constexpr const char kReporter[] = "Talvex Reporter: ";
constexpr const char kManager[] = "Talvex Configuration Manager: ";
constexpr const char kServer[] = "CN=Srv1/O=Org1";
constexpr const char kAlice[] = "CN=Alice Adams/O=Org1"; // the sender
constexpr const char kBob[] = "CN=Bob Baker/O=Org1";     // the recipient and the administrator
constexpr const char kLogDb[] = "talvex/vhxlog.nsf";
constexpr const char kAlertClientKey[] =
    "Software\\Kelvara Group\\Trisk\\Shared Components\\Alert Client\\Vorholt";

// A log document as the scanning session writes it; a null item is left out.
struct LogRecord {
    // The defaults describe a complete finding in a mail of this server. A test changes only what
    // it is about, for example bTime = false for a record the reporter cannot complete.
    const char* pszServer = kServer;
    const char* pszType = "5";
    const char* pszSubject = "Invoice";
    const char* pszSender = kAlice;
    const char* pszRecipient = kBob;
    bool bTime = true;
    const char* pszVirus = "EICAR";
};

// Search callback: the context is the vector of the caller, and returning NOERROR lets the search
// go on to the next document.
STATUS CollectId(void* pContext, SEARCH_MATCH* pMatch, ITEM_TABLE*) {
    static_cast<std::vector<NOTEID>*>(pContext)->push_back(pMatch->ID.NoteID);
    return NOERROR;
}

// Each test has its own server and data directory. The test process opens the same databases
// through the API, so a test first calls StartServer, then writes its documents, then calls Run,
// which finds them waiting.
class ReporterE2E : public ::testing::Test {
  protected:
    // Only prepares the configuration, the databases and this process's runtime; no server task
    // runs until Run. The assertions in here return from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void StartServer(const std::vector<std::string>& extraIni = {},
                     const std::vector<const char*>& fixtures = {"names.json", "reporter.json",
                                                                 "vhxlog.json"}) {
        InstanceOptions options;
        options.binDir = TALVEX_BIN_DIR;
        options.quitTimeoutSeconds = 40;
        options.iniLines = {"ServerTasks=Router",
                            std::string("MailServer=") + kServer,
                            "TALVEX_INSTALLED_PRODUCTS=1",
                            "TALVEX_COMMON_PATH=" TALVEX_BIN_DIR,
                            "TALVEX_DOMINO_PROGRAM_DIRECTORY=" TALVEX_BIN_DIR,
                            "TALVEX_DBDIRECTORY=talvex",
                            "TALVEX_VHX_CONFIGDB=vhxconfig.nsf",
                            "TALVEX_VHX_LOGDB=vhxlog.nsf",
                            "TALVEX_VHX_QUARANTINEDB=vhxquar.nsf",
                            "TALVEX_VHX_ENGINE_PATH=" TALVEX_BIN_DIR "/engine",
                            "TALVEX_CMLOGON_TIMEOUT=30",
                            "TALVEX_VHX_REPORTER_PROBE_INTERVAL=1"};
        // Extra lines follow the defaults. A test that repeats a key, as the two-product test does
        // with the installed products, relies on the later line winning.
        options.iniLines.insert(options.iniLines.end(), extraIni.begin(), extraIni.end());
        m_pServer = std::make_unique<ServerInstance>(options);
        ::setenv("TALVEX_WINROOT", (m_pServer->DataDirectory() / ".win").c_str(), 1);
        // An argument that starts with "=" names the notes.ini to use, so this process works in
        // the server's data directory. The array needs writable characters, hence arg.data().
        std::string arg = "=" + m_pServer->IniPath().string();
        char program[] = "e2e_reporter";
        char* argv[] = {program, arg.data(), nullptr};
        // Must succeed before the first database call below.
        ASSERT_EQ(NotesInitExtended(2, argv), NOERROR);
        for (const char* pszFixture : fixtures) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture, &error),
                      NOERROR)
                << error;
        }
        // The directory has to exist before the mail files are created in it. The two mail files
        // belong to the sender and the recipient, and mail.box is where the router picks up the
        // memos.
        std::filesystem::create_directories(m_pServer->DataDirectory() / "mail");
        for (const char* pszFile : {"mail/aadams.nsf", "mail/bbaker.nsf", "mail.box"})
            ASSERT_EQ(NSFDbCreate(pszFile, DBCLASS_NOTEFILE, FALSE), NOERROR);
    }
    // The server is destroyed before this process gives up its own runtime.
    void TearDown() override {
        m_pServer.reset();
        NotesTerm();
    }

    void Run() {
        m_pServer->Start();
        // The router has to be up before the reporter is loaded, because the tests wait for its
        // delivery lines.
        ASSERT_TRUE(Wait("Router: started"));
        // The returned position limits the next wait to output after the command, so an older line
        // cannot satisfy it.
        const size_t from = m_pServer->Command("load talvexconfig all");
        ASSERT_TRUE(Wait(std::string(kReporter) + "Started", from));
    }
    // Uses EXPECT, so a missing line is reported with the whole console log and the test goes on.
    // Callers that cannot go on assert the returned value.
    bool Wait(const std::string& pattern, size_t from = 0, std::chrono::milliseconds timeout = 30s) {
        const bool bFound = m_pServer->WaitForLine(pattern, timeout, from).has_value();
        EXPECT_TRUE(bFound) << "no console line /" << pattern << "/ in:\n" << m_pServer->ConsoleLog();
        return bFound;
    }
    bool Delivered(const std::string& subject, const char* pszTo, size_t from = 0) {
        // Only parentheses are escaped in the subject: "(NoteID=8F6)" becomes "\(NoteID=8F6\)". A
        // subject with other regular-expression characters would need more, and the recipient is
        // inserted as it is.
        return Wait("Router: delivered message [0-9A-F]+ \"" +
                        std::regex_replace(subject, std::regex(R"([()])"), R"(\$&)") +
                        "\" from mail.box to " + pszTo,
                    from);
    }

    // Writes one log document and returns its note id, by which the tests look at the same
    // document again after the reporter has handled it.
    static NOTEID AddLog(const LogRecord& record) {
        ScopedDb db(kLogDb);
        ScopedNote note;
        EXPECT_EQ(NSFNoteCreate(db.get(), note.out()), NOERROR);
        const NOTEHANDLE h = note.get();
        NSFItemSetText(h, "LogTypeOfScan", record.pszType, MAXWORD);
        // Without this item the record is the incomplete one that is retried and then given up.
        if (record.bTime) {
            TIMEDATE td;
            OSCurrentTIMEDATE(&td);
            NSFItemSetTime(h, "LogTime", &td);
        }
        NSFItemSetText(h, "LogServer", record.pszServer, MAXWORD);
        NSFItemSetText(h, "LogDatabase", "mail/bbaker.nsf", MAXWORD);
        NSFItemSetText(h, "LogSubject", record.pszSubject, MAXWORD);
        NSFItemSetText(h, "LogNoteID", "8F6", MAXWORD);
        NSFItemCreateTextList(h, "LogRecipients", record.pszRecipient, MAXWORD);
        NSFItemCreateTextList(h, "LogCCRecipients", "", 0);
        NSFItemCreateTextList(h, "LogBCCRecipients", "", 0);
        NSFItemSetText(h, "LogSender", record.pszSender, MAXWORD);
        // This item marks the record as waiting. The tests take its absence as the sign that the
        // reporter has finished with it.
        NSFItemSetText(h, "UnprocessedRecord", "(LogEntry)", MAXWORD);
        const std::string virus = std::string("Virus name:\t") + record.pszVirus;
        // The details are a list of "name:<tab>value" entries. The first call creates the list and
        // the loop appends the other three in order; the memo texts checked later take the virus
        // and object names from the same record.
        NSFItemCreateTextList(h, "LogExceptionDetails", "Type:\tInfected attachment", MAXWORD);
        for (const std::string& entry :
             {std::string("Object name:\tinvoice.zip"), virus, std::string("Action:\tCleaned")})
            NSFItemAppendTextList(h, "LogExceptionDetails", entry.c_str(), MAXWORD, FALSE);
        NSFItemSetText(h, "LogActionTaken", "1", MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(h, 0), NOERROR);
        NOTEID id = 0;
        // Read after the update, since a new note gets its id when it is first saved.
        NSFNoteGetInfo(h, _NOTE_ID, &id);
        return id;
    }

    struct LogState {
        bool bUnprocessed = false;
        std::string form, action, virusNames;
        double dRetry = 0;
    };
    // Opens the database and the note afresh, so it sees what the reporter has saved. A note that
    // cannot be opened gives the default state, whose empty form fails the checks for
    // "(LogEntry)".
    static LogState State(NOTEID id) {
        ScopedDb db(kLogDb);
        ScopedNote note;
        LogState state;
        if (NSFNoteOpen(db.get(), id, 0, note.out()) != NOERROR)
            return state;
        char text[256] = {};
        // 17 is the length of the item name.
        state.bUnprocessed = NSFItemIsPresent(note.get(), "UnprocessedRecord", 17) != FALSE;
        NSFItemGetText(note.get(), "Form", text, sizeof text);
        state.form = text;
        // The three reads share one buffer. Emptying it in between keeps the form from being taken
        // for the action if that item is missing.
        text[0] = 0;
        NSFItemGetText(note.get(), "LogAction", text, sizeof text);
        state.action = text;
        text[0] = 0;
        NSFItemGetText(note.get(), "LogVirusName", text, sizeof text);
        state.virusNames = text;
        NSFItemGetNumber(note.get(), "RetryCount", &state.dRetry);
        return state;
    }
    // The body text and the number of document links of each memo of a subject in a mail file.
    struct Delivery {
        std::string body;
        int iLinks = 0;
        UNID linked{};
    };
    // Searches all documents of a mail file without a formula and keeps those whose subject
    // matches exactly, so memos of other subjects do not disturb the counts.
    static std::vector<Delivery> Deliveries(const char* pszMailFile, const std::string& subject) {
        std::vector<Delivery> deliveries;
        ScopedDb db(pszMailFile);
        std::vector<NOTEID> ids;
        NSFSearch(db.get(), NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectId, &ids, nullptr);
        for (NOTEID id : ids) {
            ScopedNote note;
            char text[256] = {};
            // The comma operator first reads the subject into the buffer and then compares it; if
            // the open failed, neither happens.
            if (NSFNoteOpen(db.get(), id, 0, note.out()) != NOERROR ||
                (NSFItemGetText(note.get(), "Subject", text, sizeof text), subject != text))
                continue;
            Delivery delivery;
            BLOCKID bidValue = NULLBLOCKID;
            DWORD dwLength = 0;
            if (NSFItemInfo(note.get(), "Body", 0, nullptr, nullptr, &bidValue, &dwLength) == NOERROR) {
                DHANDLE hText = NULLHANDLE;
                DWORD dwText = 0;
                // The text comes back in a memory block that the caller owns, so it is copied
                // under a lock, then unlocked and freed.
                if (ConvertItemToText(bidValue, dwLength, "\n", 0, &hText, &dwText, FALSE) == NOERROR) {
                    delivery.body.assign(OSLock(char, hText), dwText);
                    OSUnlock(hText);
                    OSMemFree(hText);
                }
                // Walks the rich-text records of the body to count its document links. The lambda
                // captures nothing, so it can serve as a plain callback and gets its Delivery
                // through the context pointer.
                EnumCompositeBuffer(
                    bidValue, dwLength,
                    [](char* pRecord, WORD wType, DWORD, void* p) -> STATUS {
                        auto* pDelivery = static_cast<Delivery*>(p);
                        if (wType == SIG_CD_LINK) {
                            ++pDelivery->iLinks;
                            CDLINK link{};
                            // Copied out because a record inside the buffer need not be aligned
                            // for the structure.
                            std::memcpy(&link, pRecord, sizeof link);
                            pDelivery->linked = link.NoteUNID;
                        }
                        return NOERROR;
                    },
                    &delivery);
            }
            deliveries.push_back(delivery);
        }
        return deliveries;
    }
    // Collects the texts in queue order; an entry that cannot be read is left out.
    static std::vector<std::string> Events() {
        std::vector<std::string> texts;
        for (DWORD i = 0; i < EventQueueCount(EVENT_QUEUE_NAME); ++i) {
            WORD wType = 0;
            char name[64] = {}, text[1100] = {};
            if (EventQueueRead(EVENT_QUEUE_NAME, i, &wType, name, sizeof name, text, sizeof text) == NOERROR)
                texts.push_back(text);
        }
        return texts;
    }
    pid_t LastReporterProcess() const { return m_pServer->LastTaskProcess("talvexreport"); }

    std::unique_ptr<ServerInstance> m_pServer;
};

// Four records wait before the reporter starts: a mail finding, a document finding, one of another
// server and one without a time. The test first waits for the deliveries and only then looks at
// the documents, because the reporter works in its own process.
TEST_F(ReporterE2E, LogDocumentsBecomeDeliveredMemosAndAreMarkedProcessed) {
    ASSERT_NO_FATAL_FAILURE(StartServer({"TALVEX_VHX_REPORTER_ADMIN_RETRY_MSG=1"}));
    LogRecord mail;
    const NOTEID mailId = AddLog(mail);
    LogRecord document;
    // With type "1" the finding is in a document and not in a mail, so only the administrator
    // hears of it, while the default type "5" also notifies sender and recipient.
    document.pszType = "1";
    document.pszSubject = "Budget";
    const NOTEID documentId = AddLog(document);
    LogRecord foreign;
    foreign.pszServer = "CN=Srv2/O=Org1";
    const NOTEID foreignId = AddLog(foreign);
    LogRecord incomplete;
    incomplete.bTime = false;
    const NOTEID incompleteId = AddLog(incomplete);
    ASSERT_NO_FATAL_FAILURE(Run());

    EXPECT_TRUE(Delivered("Your mail carried a virus", kAlice));
    EXPECT_TRUE(Delivered("A mail to you carried a virus", kBob));
    EXPECT_TRUE(Delivered("Virus found", kBob));
    char szGiveUp[96];
    // The id is written in upper-case hexadecimal without leading zeros, as the reporter's subject
    // has it. Delivered escapes the parentheses.
    std::snprintf(szGiveUp, sizeof szGiveUp, "Talvex Reporter gave up a log record (NoteID=%lX)",
                  static_cast<unsigned long>(incompleteId));
    EXPECT_TRUE(Delivered(szGiveUp, kBob));
    EXPECT_TRUE(Wait(std::string(kReporter) + "The log document has no LogTime item"));

    const LogState mailState = State(mailId);
    EXPECT_FALSE(mailState.bUnprocessed);
    EXPECT_EQ(mailState.form, "(LogEntry)");
    EXPECT_EQ(mailState.action, "") << "a mail record gets no LogAction";
    EXPECT_EQ(mailState.virusNames, "EICAR");
    const LogState documentState = State(documentId);
    EXPECT_FALSE(documentState.bUnprocessed);
    EXPECT_EQ(documentState.form, "(LogEntry)");
    EXPECT_EQ(documentState.action, "2");
    const LogState foreignState = State(foreignId);
    EXPECT_TRUE(foreignState.bUnprocessed) << "another server's record is never touched";
    EXPECT_EQ(foreignState.form, "");
    const LogState incompleteState = State(incompleteId);
    EXPECT_FALSE(incompleteState.bUnprocessed) << "given up after the second attempt";
    // Two attempts were made, and the second one ends the retries.
    EXPECT_EQ(incompleteState.dRetry, 2);
    EXPECT_EQ(incompleteState.form, "(LogEntry)");

    // Mode 0: the two retry lines go to the event queue, not to the console.
    std::vector<std::string> retries;
    for (const std::string& text : Events())
        if (text.find("Unable to report the log record") != std::string::npos)
            retries.push_back(text);
    char szRetry[96];
    // This text is compared with find and not as a pattern, so its parentheses are not escaped
    // here.
    std::snprintf(szRetry, sizeof szRetry, "(NoteID=%lX, attempt 1 of 2)",
                  static_cast<unsigned long>(incompleteId));
    // An assertion, because the next line indexes the vector.
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_NE(retries[0].find(szRetry), std::string::npos) << retries[0];
    EXPECT_EQ(m_pServer->ConsoleLog().find("Unable to report the log record"), std::string::npos);
    // Bob, the administrator, got one memo per record of a finding, its variables filled and linked
    // to its log document; so did the give-up memo.
    const std::vector<Delivery> admin = Deliveries("mail/bbaker.nsf", "Virus found");
    // The mail and the document each give one memo. The foreign record gives none, and the
    // incomplete one is told under the give-up subject instead.
    ASSERT_EQ(admin.size(), 2u) << "one per record of a finding";
    for (const Delivery& delivery : admin) {
        EXPECT_NE(
            delivery.body.find("EICAR in invoice.zip, from CN=Alice Adams/O=Org1 to CN=Bob Baker/O=Org1."),
            std::string::npos)
            << delivery.body;
        EXPECT_EQ(delivery.iLinks, 1);
    }
    const std::vector<Delivery> giveUp = Deliveries("mail/bbaker.nsf", szGiveUp);
    ASSERT_EQ(giveUp.size(), 1u);
    EXPECT_EQ(giveUp[0].iLinks, 1);
    EXPECT_NE(giveUp[0].body.find("Attempts: 2"), std::string::npos) << giveUp[0].body;
    const std::vector<Delivery> sender = Deliveries("mail/aadams.nsf", "Your mail carried a virus");
    ASSERT_EQ(sender.size(), 1u) << "only a mail record notifies its sender";
    EXPECT_NE(sender[0].body.find("EICAR was found in invoice.zip of the mail you sent."), std::string::npos)
        << sender[0].body;
}

// The steps build on each other: the settings changed by the commands are read back, the running
// reporter blocks a second one, is killed and replaced, and the replacement ends with the manager.
TEST_F(ReporterE2E, CommandsASecondReporterAKilledOneAndTheManagersStop) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(Run());
    // Shows the settings before a command changes them; the interval of 1 comes from the line
    // StartServer writes.
    size_t from = m_pServer->Command("tell talvexreport info");
    EXPECT_TRUE(Wait("  VHX Reporter Information :", from));
    EXPECT_TRUE(Wait("  MailBox File                     - CN=Srv1/O=Org1!!mail.box", from));
    EXPECT_TRUE(Wait("  Probing Interval in Seconds      - 1", from));
    EXPECT_TRUE(Wait("  Show Console Messages            - No\\(0\\)", from));
    // Pairs of command and expected answer, edge values included: -20 becomes 20, a batch of 0
    // becomes 65535, and 65546 wraps at 16 bits to 10 (65546 - 65536). A console mode of 7 counts
    // as 0.
    const struct {
        const char* pszCommand;
        const char* pszLine;
    } commands[] = {
        {"batch -20", "VHX Reporter : Process Batch Size Set To 20"},
        {"batch 0", "VHX Reporter : Process Batch Size Set To 65535"},
        {"probe 65546", "VHX Reporter : Probing Interval Set To 10 Seconds"},
        {"console 7", "VHX Reporter : Show Console Messages - No\\(0\\)"},
        {"console 2", "VHX Reporter : Show Console Messages - Yes"},
        {"help", "        Vorholt for Lotus Domino Reporter Module"},
        {"?", "        Vorholt for Lotus Domino Reporter Module"},
        {"bogus", "Unknown command."},
    };
    // The order matters for the check after the loop: the last batch command leaves 65535 and the
    // last console command leaves mode 2.
    for (const auto& c : commands) {
        from = m_pServer->Command(std::string("tell talvexreport ") + c.pszCommand);
        EXPECT_TRUE(Wait(c.pszLine, from)) << c.pszCommand;
    }
    from = m_pServer->Command("tell talvexreport info");
    EXPECT_TRUE(Wait("  Process Batch Size               - 65535", from));
    EXPECT_TRUE(Wait("  Show Console Messages            - Yes", from));

    // Mode 2: a record without LogTime tells its attempts on the console.
    LogRecord incomplete;
    incomplete.bTime = false;
    // Taken before the record exists, so that attempts made at once are not missed.
    from = m_pServer->ConsoleLineCount();
    const NOTEID id = AddLog(incomplete);
    // Brings the interval back from the 10 seconds set in the table, so that both attempts fit the
    // time that Wait allows.
    m_pServer->Command("tell talvexreport probe 1");
    char szRetry[128];
    // Here the parentheses are escaped because the text goes to Wait as a pattern.
    std::snprintf(szRetry, sizeof szRetry,
                  "Talvex Reporter: Unable to report the log record \\(NoteID=%lX, attempt 2 of 2\\)",
                  static_cast<unsigned long>(id));
    EXPECT_TRUE(Wait(szRetry, from));

    // Remembered before the second load, so that it names the reporter that is running and not the
    // one about to be refused.
    const pid_t pid = LastReporterProcess();
    from = m_pServer->Command("load talvexreport");
    EXPECT_TRUE(Wait(std::string("Another reporter is running on this server"), from));

    // A pid of 0 would make kill signal the test's own process group, so it is ruled out first.
    ASSERT_GT(pid, 0);
    // SIGKILL cannot be caught, so the reporter's clean-up does not run and its mark in the shared
    // file stays set, which the next start has to find and take over.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    from = m_pServer->Command("load talvexreport");
    EXPECT_TRUE(
        Wait(std::string(kReporter) + "A reporter that ended without stopping left its mark set", from));
    EXPECT_TRUE(Wait(std::string(kReporter) + "Started", from));

    MQHANDLE queue = NULLHANDLE;
    // The quit goes to the manager's queue and not to the reporter's. The reporter is expected to
    // stop by itself once it sees that the manager is no longer ready.
    ASSERT_EQ(MQOpen("MQ$TALVEXCONFIG", 0, &queue), NOERROR);
    // Counted before the message is sent, so that a quick shutdown is not missed.
    from = m_pServer->ConsoleLineCount();
    MQPutQuitMsg(queue);
    MQClose(queue, 0);
    EXPECT_TRUE(Wait(std::string(kReporter) + "Shutting down", from));
    EXPECT_TRUE(Wait(std::string(kReporter) + "Terminated", from));
    EXPECT_TRUE(Wait(std::string(kManager) + "Terminated", from));
}

// An anti-spam log record of this server, as the anti-spam check writes it.
void AddSpamLog(DBHANDLE hDb, int i, const char* pszServer = kServer) {
    ScopedNote note;
    ASSERT_EQ(NSFNoteCreate(hDb, note.out()), NOERROR);
    const NOTEHANDLE h = note.get();
    NSFItemSetText(h, "LG_ServerName", pszServer, MAXWORD);
    NSFItemSetText(h, "LG_ActionTaken", "M", MAXWORD);
    NSFItemCreateTextList(h, "LG_Recipients", kBob, MAXWORD);
    // The remainder keeps the last part of the address between 0 and 249; record 250 starts again
    // at 0.
    const std::string source = "192.0.2." + std::to_string(i % 250);
    NSFItemSetText(h, "LG_SourceAddress", source.c_str(), MAXWORD);
    const double dScore = 7.5;
    NSFItemSetNumber(h, "LG_SpamScore", &dScore);
    // Seven names, two more than an event carries, so that the check at the end can see the list
    // being limited.
    for (const char* pszRule : {"R1", "R2", "R3", "R4", "R5", "R6", "R7"})
        NSFItemAppendTextList(h, "LG_AbbreviatedRules", pszRule, MAXWORD, TRUE);
    NSFItemSetText(h, "UnprocessedRecord", "(LogEntry)", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(h, 0), NOERROR);
}

// Counts the waiting records of all servers, so the one of the other server is included.
size_t Unprocessed(DBHANDLE hDb) {
    std::vector<NOTEID> ids;
    FORMULAHANDLE hFormula = NULLHANDLE;
    // Selects by the presence of the item, whatever its value. The length passed below leaves out
    // the terminating null.
    const char szFormula[] = "SELECT @IsAvailable(UnprocessedRecord)";
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, szFormula, sizeof szFormula - 1, &hFormula, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    NSFSearch(hDb, hFormula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectId, &ids, nullptr);
    // The compiled formula is a memory handle that the caller frees.
    OSMemFree(hFormula);
    return ids.size();
}

// Both products with equal probe intervals: the anti-spam job reports every record of the managed
// server as event 4650 with the Home counters as 4651, and the anti-virus job still delivers its memos.
TEST_F(ReporterE2E, BothJobsRunAndAManagedServersSpamRecordsBecomeEvents) {
    // The value 3 sets the bits of both products, so the reporter makes both jobs, each with an
    // interval of 1 second.
    ASSERT_NO_FATAL_FAILURE(StartServer(
        {"TALVEX_INSTALLED_PRODUCTS=3", "TALVEX_ZBX_CONFIGDB=zbxconfig.nsf",
         "TALVEX_ZBX_REPOSITORY=zbxrepo.nsf", "TALVEX_ZBX_ENGINE_PATH=" TALVEX_BIN_DIR "/alerting",
         "TALVEX_ZBX_REPORTER_PROBE_INTERVAL=1"},
        {"names.json", "reporter.json", "vhxlog.json", "antispamconfig.json"}));
    // The real alert event library writes each event into the central alert folder.
    testsupport::WinInstance win((m_pServer->DataDirectory() / ".win").string());
    // Uses the same directory that StartServer put into TALVEX_WINROOT, so the reporter finds the
    // alert settings written here. They have to be in place before Run.
    ASSERT_TRUE(win.InstallAlerting());
    const std::string folder = win.Path("alerts");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(testsupport::SetMachineString(kAlertClientKey, "Centralized Alerting Path", folder));
    ASSERT_TRUE(testsupport::SetMachineNumber(kAlertClientKey, "AlertType", 2));
    {
        // The server document says the management console manages this server.
        ScopedDb config("talvex/zbxconfig.nsf");
        const UNID unid{{{0x00000001, 0x0000A51E}}, {{0x00000001, 0xC0FFEE00}}};
        ScopedNote doc;
        ASSERT_EQ(NSFNoteOpenByUNID(config.get(), &unid, 0, doc.out()), NOERROR);
        NSFItemSetText(doc.get(), "AS_StvManaged", "1", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(doc.get(), 0), NOERROR);
    }
    ASSERT_EQ(NSFDbCreate("talvex/zbxrepo.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    {
        ScopedDb repo("talvex/zbxrepo.nsf");
        // These carry this server's name and are the ones to be reported; the single record after
        // them names another server and must stay.
        for (int i = 0; i < 501; ++i)
            ASSERT_NO_FATAL_FAILURE(AddSpamLog(repo.get(), i));
        ASSERT_NO_FATAL_FAILURE(AddSpamLog(repo.get(), 0, "CN=Srv2/O=Org1"));
    }
    // One complete anti-virus record with default values, which shows that the other job gets its
    // turn beside the large anti-spam batch.
    AddLog(LogRecord{});
    ASSERT_NO_FATAL_FAILURE(Run());
    EXPECT_TRUE(Delivered("Virus found", kBob));

    // 501 spam events and two counters per record of this server; the other server's record stays.
    constexpr size_t kAlerts = 501 + 2 * 501;
    // The wait ends at the expected number or above; the exact counts below would show an extra
    // event.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::ReadAlertFiles(folder).size() >= kAlerts; },
                                       std::chrono::seconds(120)));
    size_t uLeft = 0;
    // Waited for separately from the alert files. The database is opened again on each try, and 1
    // is the goal because the foreign record never goes away.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            ScopedDb repo("talvex/zbxrepo.nsf");
            uLeft = Unprocessed(repo.get());
            return uLeft <= 1;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(uLeft, 1u) << "only the other server's record is left";
    size_t uSpam = 0, uCounters = 0;
    std::string rules;
    for (const testsupport::AlertFile& alert : testsupport::ReadAlertFiles(folder)) {
        if (alert.at("uMessageID") == "4650") {
            ++uSpam;
            // Keeps the names of the last spam alert read, which is enough because each record was
            // written with the same seven.
            rules = alert.at("szItemName");
            EXPECT_NE(alert.at("szActualMessage").find("A spam message (score "), std::string::npos)
                << alert.at("szActualMessage");
        }
        // The comparison adds 1 for a counter event and 0 for another.
        uCounters += alert.at("uMessageID") == "4651";
    }
    EXPECT_EQ(uSpam, 501u);
    // Action letter "M" gives the marked counter, and each record adds the scanned counter, hence
    // two per record.
    EXPECT_EQ(uCounters, 2 * 501u) << "the marked count and the scanned count of the Home document";
    // The first five of the seven names, in the order of the item, joined by commas without
    // spaces.
    EXPECT_EQ(rules, "R1,R2,R3,R4,R5");
}

} // namespace

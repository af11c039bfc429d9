// The anti-virus batch over a log database and the mail-alert code with a fake configuration
// client: each missing item's line and its retry, the give-up with the administrators' memo, the
// mail flag's bits, batch size 1, a stop, the manager's going, nothing carried between records, and
// the trace of a record whose details cannot be allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include "scantasks/reporter/CVH_RP_LogBatch.h"
#include "scantasks/reporter/CVH_RP_LogSearch.h"
#include "alerting/mailalert/CVH_UT_AlertKinds.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "alerting/mailalert/tests/mailalert_report_fixture.h"
#include "codes/VH_Codes.h"
#include "base/diag/vhDebug.h"
#include "base/store/CVH_UT_Item.h"
#include "notesrt/mq.h"
#include "notesrt/osenv.h"

// Allocation in this program: on an armed thread the n-th allocation of an item wrapper's size
// fails, as it would with the memory used up.
namespace {
// 0 means disarmed. The counter is per thread, so allocations on other threads neither use it up
// nor fail.
thread_local int t_nFailAt = 0;

// With t_nFailAt at 3, the first two allocations of the item's size bring it to 1 and the third
// brings it to 0 and throws. It then stays disarmed, so one arming gives one failure, and a
// counter back at 0 tells the test that the failure was reached. The size is all that is compared,
// so another object of the same size counts too.
void* Allocate(std::size_t size) {
    if (t_nFailAt > 0 && size == sizeof(CVH_UT_Item) && --t_nFailAt == 0)
        throw std::bad_alloc();
    // malloc may return null for a size of 0, which would look like used-up memory, so at least
    // one byte is asked for.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

// Replacing the global operators brings the allocations of the code under test through Allocate as
// well, without any change to that code.
void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
// This form has to report a failure as null: an exception leaving a noexcept function would end
// the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
// The blocks come from malloc, so each form of delete here must hand them back with free. Change
// the two sides only together.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace mailalerttest;

// Used both as the default LogServer and as the batch's own server, so a default record belongs to
// this reporter.
constexpr const char kServer[] = "CN=Srv1/O=Org1";

// A log document's items; an empty value leaves the item out.
struct LogItems {
    std::string type = "5";
    std::string server = kServer;
    std::string database = "mail/rita.nsf";
    std::string subject = "Invoice";
    bool bTime = true;
    std::string noteId = "8F6";
    std::string sender = "CN=Sam Sender/O=Org1";
    std::vector<std::string> to = {"Rita Recipient"};
    // Each entry is a label, a colon, a tab and the value. Tests replace the virus name as entry
    // 2, so keep the order.
    std::vector<std::string> details = {"Type:\tInfected attachment", "Object name:\tinvoice.zip",
                                        "Virus name:\tEICAR", "Action:\tCleaned"};
    std::string action = "1";
};

// Settings, statistics and the stop flag live in the fixture and last over all batches of a test,
// while each call of Batch() makes a new batch object that points to them. That is how a test
// follows a record from one attempt to the next.
class RPLogBatchTest : public MailAlertReportTest {
  protected:
    void SetUp() override {
        MailAlertReportTest::SetUp();
        // The current memo is set through a static call, so one left by an earlier test is cleared
        // before this one starts.
        CVH_UT_MailAlert::SetCurrentMailMemo(nullptr);
        m_Messages = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_RP, TRUE, TRUE);
        // The first flag switches the sender's memo, as the test with a changed configuration
        // shows. With these values one mail record gives three memos: administrators, sender and
        // recipient.
        ConfigureAll({"1", "1", "1", "0"});
    }
    void ConfigureAll(const std::vector<std::string>& flags) {
        for (int key : kAlertKeys)
            ConfigureKey(key, flags);
        // Drops configurations that were already read, so that the new flags count at once.
        CVH_UT_AlertKinds::ForgetConfigs();
    }
    // The context holds plain pointers into the fixture, which must outlive the batch. Tests use
    // the result as a temporary, so it is gone before the fixture is.
    CVH_RP_LogBatch Batch() {
        CVH_RP_BatchContext context;
        context.pSettings = &m_Settings;
        context.pStatistics = &m_Statistics;
        context.strServer = CVH_UT_String(kServer);
        context.strLogDbPath = CVH_UT_String("log.nsf");
        context.pSlotFile = &m_SlotFile;
        context.pAUComms = &m_Comms;
        context.pConfig = &m_Source;
        context.pMessages = m_Messages.get();
        context.pbStopRequested = &m_bStop;
        // Texts are kept in the order they were set, because the mail record test checks the
        // first, second and last of them.
        context.setStatusText = [this](const CVH_UT_String& strText) { m_Status.push_back(Native(strText)); };
        return CVH_RP_LogBatch(std::move(context));
    }
    // Saves a record that is still to be processed. It gets no Form item here, so a Form read
    // later was put there by the batch.
    NOTEID AddLog(const LogItems& items) {
        NOTEHANDLE h = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(m_hLogDb, &h), NOERROR);
        auto text = [h](const char* pszItem, const std::string& value) {
            if (!value.empty())
                NSFItemSetText(h, pszItem, value.c_str(), MAXWORD);
        };
        text("LogTypeOfScan", items.type);
        text("LogServer", items.server);
        text("LogDatabase", items.database);
        text("LogSubject", items.subject);
        text("LogNoteID", items.noteId);
        text("LogSender", items.sender);
        text("LogActionTaken", items.action);
        // This item marks the record as pending. The tests expect its value, "(LogEntry)", in Form
        // once the record has been reported.
        text("UnprocessedRecord", "(LogEntry)");
        if (items.bTime) {
            TIMEDATE td;
            OSCurrentTIMEDATE(&td);
            NSFItemSetTime(h, "LogTime", &td);
        }
        for (const std::string& name : items.to)
            NSFItemAppendTextList(h, "LogRecipients", name.c_str(), MAXWORD, TRUE);
        // An empty list writes no item, while a list holding one empty string writes an item with
        // an empty entry. The same holds for the recipients above.
        for (const std::string& entry : items.details)
            NSFItemAppendTextList(h, "LogExceptionDetails", entry.c_str(), MAXWORD, TRUE);
        EXPECT_EQ(NSFNoteUpdate(h, 0), NOERROR);
        NOTEID id = 0;
        // A new note has no ID until it is stored, so the ID is asked for after the update.
        NSFNoteGetInfo(h, _NOTE_ID, &id);
        NSFNoteClose(h);
        return id;
    }
    struct State {
        bool bUnprocessed = false;
        std::string form, action;
        double dRetry = 0;
    };
    // A note that cannot be opened gives the default state, which reads as no longer pending.
    // Tests that expect a reported record therefore check its form as well.
    State Read(NOTEID id) {
        NOTEHANDLE h = NULLHANDLE;
        State state;
        if (NSFNoteOpen(m_hLogDb, id, 0, &h) != NOERROR)
            return state;
        char sz[128] = {};
        // 17 is the length of the item name without its terminating null; change the two together.
        state.bUnprocessed = NSFItemIsPresent(h, "UnprocessedRecord", 17) != FALSE;
        NSFItemGetText(h, "Form", sz, sizeof sz);
        state.form = sz;
        // Emptied so that the text of Form cannot pass for LogAction if the next call leaves the
        // buffer alone.
        sz[0] = 0;
        NSFItemGetText(h, "LogAction", sz, sizeof sz);
        state.action = sz;
        // A missing item leaves 0, which is how a record that was never attempted reads.
        NSFItemGetNumber(h, "RetryCount", &state.dRetry);
        NSFNoteClose(h);
        return state;
    }
    // Returns the whole file from its start. Tests note its length before a batch and search from
    // there, so that lines of earlier batches do not match.
    std::string ConsoleLog() const {
        std::ifstream file(m_Instance.dataDir() + "/console.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Entries that cannot be read are skipped, so the result may be shorter than the queue.
    std::vector<std::string> EventTexts() const {
        std::vector<std::string> texts;
        for (DWORD i = 0; i < EventQueueCount(EVENT_QUEUE_NAME); ++i) {
            WORD wType = 0;
            char name[64] = {}, text[1100] = {};
            if (EventQueueRead(EVENT_QUEUE_NAME, i, &wType, name, sizeof name, text, sizeof text) == NOERROR)
                texts.push_back(text);
        }
        return texts;
    }

    std::unique_ptr<CVH_UT_MsgString> m_Messages;
    CVH_RP_Settings m_Settings;
    CVH_RP_Statistics m_Statistics;
    BOOL m_bStop = FALSE;
    std::vector<std::string> m_Status;
};

// Each item the report needs: a missing one gives its line and a retry; a record without a scan type
// is reported as a non-mail record.
TEST_F(RPLogBatchTest, EachMissingItemHasItsLineAndItsRetry) {
    // The lambdas capture nothing and so convert to the plain function pointer in the table. Each
    // case spoils one item of an otherwise complete record.
    const struct {
        const char* pszCase;
        void (*change)(LogItems&);
        const char* pszLine;
        bool bRetried;
    } cases[] = {
        {"no scan type", [](LogItems& i) { i.type.clear(); }, "The log document has no LogTypeOfScan item",
         false},
        {"no database", [](LogItems& i) { i.database.clear(); }, "The log document has no LogDatabase item",
         true},
        {"no time", [](LogItems& i) { i.bTime = false; }, "The log document has no LogTime item", true},
        {"no note id", [](LogItems& i) { i.noteId.clear(); }, "The log document has no LogNoteID item", true},
        {"no details", [](LogItems& i) { i.details.clear(); },
         "The log document has no LogExceptionDetails or LogActionTaken item", true},
        {"no action", [](LogItems& i) { i.action.clear(); },
         "The log document has no LogExceptionDetails or LogActionTaken item", true},
    };
    for (const auto& c : cases) {
        LogItems items;
        c.change(items);
        const NOTEID id = AddLog(items);
        const size_t before = ConsoleLog().size();
        EXPECT_EQ(Batch().ProcessLogBatch(), NOERROR) << c.pszCase;
        EXPECT_NE(ConsoleLog().find(std::string("Talvex Reporter: ") + c.pszLine, before), std::string::npos)
            << c.pszCase;
        const State state = Read(id);
        EXPECT_EQ(state.bUnprocessed, c.bRetried) << c.pszCase;
        // RetryCount holds the number of the next attempt: after the first failed one it is 2. A
        // record that was reported never gets the item and reads as 0.
        EXPECT_EQ(state.dRetry, c.bRetried ? 2 : 0) << c.pszCase;
        if (!c.bRetried) {
            EXPECT_EQ(state.form, "(LogEntry)") << c.pszCase;
            // LogAction is "2" for a record reported as non-mail; the next test shows that a mail
            // record gets none.
            EXPECT_EQ(state.action, "2") << c.pszCase << ": reported as no mail record";
        } else if (state.bUnprocessed) {
            // Give it up so that the next case's batch sees only its own record.
            NOTEHANDLE h = NULLHANDLE;
            ASSERT_EQ(NSFNoteOpen(m_hLogDb, id, 0, &h), NOERROR);
            NSFItemDelete(h, "UnprocessedRecord", 17);
            NSFNoteUpdate(h, 0);
            NSFNoteClose(h);
        }
    }
    // The default limit is two attempts and each record here failed once at most, so none was
    // given up.
    EXPECT_EQ(m_Statistics.dwUnprocessedTotal, 0u);
}

TEST_F(RPLogBatchTest, AMailRecordIsReportedAndMarkedWithoutLogAction) {
    const NOTEID id = AddLog(LogItems{});
    LogItems other;
    other.server = "CN=Srv2/O=Org1";
    // Differs from the first record only in its server, so the batch must leave it pending and
    // without a form.
    const NOTEID foreign = AddLog(other);
    ASSERT_EQ(Batch().ProcessLogBatch(), NOERROR);
    const State state = Read(id);
    EXPECT_FALSE(state.bUnprocessed);
    EXPECT_EQ(state.form, "(LogEntry)");
    EXPECT_EQ(state.action, "");
    const State untouched = Read(foreign);
    EXPECT_TRUE(untouched.bUnprocessed);
    EXPECT_EQ(untouched.form, "");
    const std::vector<Memo> memos = ReadMemos("mail.box");
    ASSERT_NE(FindMemo(memos, "admin 1"), nullptr);
    ASSERT_NE(FindMemo(memos, "sender 1"), nullptr);
    ASSERT_NE(FindMemo(memos, "recipient 1"), nullptr);
    EXPECT_EQ(FindMemo(memos, "recipient 1")->sendTo, std::vector<std::string>{"Rita Recipient"});
    EXPECT_EQ(m_Statistics.dProcessedTotal, 1);
    EXPECT_EQ(m_Statistics.dwProcessedLastBatch, 1u);
    EXPECT_EQ(m_Statistics.dExceptionsTotal, 1);
    EXPECT_EQ(m_Statistics.dwExceptionsLastBatch, 1u);
    // A fatal check, because the lines below index into the list. For one record the texts run
    // from busy through "(1/1) " and busy to running.
    ASSERT_GE(m_Status.size(), 3u);
    EXPECT_EQ(m_Status.front(), Native(m_Messages->GetMessage(VHMSG_RP_STATUS_BUSY)));
    EXPECT_EQ(m_Status[1], "(1/1) " + m_Status.front());
    EXPECT_EQ(m_Status.back(), Native(m_Messages->GetMessage(VHMSG_RP_STATUS_RUNNING)));
}

// A changed alert configuration applies from the next batch: the reporter asks for it again.
TEST_F(RPLogBatchTest, AChangedAlertConfigurationAppliesFromTheNextBatch) {
    AddLog(LogItems{});
    ASSERT_EQ(Batch().ProcessLogBatch(), NOERROR);
    std::vector<Memo> memos = ReadMemos("mail.box");
    ASSERT_EQ(memos.size(), 3u);
    ASSERT_NE(FindMemo(memos, "sender 1"), nullptr);

    // Only key 1 changes, and ForgetConfigs is deliberately not called: the batch itself has to
    // ask for the configuration again. With the first flag at 0 the second record gives two memos,
    // so the box grows from 3 to 5.
    ConfigureKey(1, {"0", "1", "1", "0"}, "the administrators' new words");
    LogItems second;
    second.subject = "Second invoice";
    AddLog(second);
    ASSERT_EQ(Batch().ProcessLogBatch(), NOERROR);
    memos = ReadMemos("mail.box");
    ASSERT_EQ(memos.size(), 5u) << "no sender memo for the second record";
    size_t uSender = 0;
    for (const Memo& memo : memos)
        uSender += memo.strSubject == "sender 1";
    EXPECT_EQ(uSender, 1u);
    size_t uNewWords = 0;
    for (const Memo& memo : memos)
        uNewWords += memo.strSubject == "admin 1" &&
                     memo.strBody.find("the administrators' new words") != std::string::npos;
    EXPECT_EQ(uNewWords, 1u);
}

// The scan type text the administrators' memo names, by LogTypeOfScan.
TEST_F(RPLogBatchTest, TheScanTypeTextFollowsLogTypeOfScan) {
    // Types 9 and 12 share one text, the fallback for values outside 1 to 5.
    const struct {
        const char* pszType;
        STATUS wText;
    } cases[] = {{"1", 0x377F}, {"2", 0x3780}, {"3", 0x3781}, {"4", 0x3782},
                 {"5", 0x3783}, {"9", 0x3784}, {"12", 0x3784}};
    for (const auto& c : cases) {
        LogItems items;
        items.type = c.pszType;
        items.subject = std::string("type ") + c.pszType;
        AddLog(items);
    }
    ASSERT_EQ(Batch().ProcessLogBatch(), NOERROR);
    const std::vector<Memo> memos = ReadMemos("mail.box");
    for (const auto& c : cases) {
        const std::string strLine = "Scan type: " + Native(m_Messages->GetMessage(c.wText));
        size_t uFound = 0;
        // The line break after the type closes the match: without it "type 1" would also pick the
        // memo of type 12.
        for (const Memo& memo : memos)
            if (memo.strSubject == "admin 1" &&
                memo.strBody.find(std::string("type ") + c.pszType + "\n") != std::string::npos)
                uFound += memo.strBody.find(strLine) != std::string::npos;
        EXPECT_EQ(uFound, 1u) << c.pszType;
    }
}

// A mail record without sender and recipients: the administrators' memo says so, and its subject
// line is the text for a missing subject.
TEST_F(RPLogBatchTest, TheMailFlagsTellOfAMissingSenderAndRecipients) {
    LogItems items;
    items.sender.clear();
    // One empty name, so LogRecipients is present but names nobody.
    items.to = {""};
    items.subject.clear();
    const NOTEID id = AddLog(items);
    // As the scanning session writes a mail without a subject: the item is there, empty.
    NOTEHANDLE h = NULLHANDLE;
    ASSERT_EQ(NSFNoteOpen(m_hLogDb, id, 0, &h), NOERROR);
    NSFItemSetText(h, "LogSubject", "", 0);
    ASSERT_EQ(NSFNoteUpdate(h, 0), NOERROR);
    NSFNoteClose(h);
    ASSERT_EQ(Batch().ProcessLogBatch(), NOERROR);
    const std::vector<Memo> memos = ReadMemos("mail.box");
    const Memo* pAdmin = FindMemo(memos, "admin 1");
    ASSERT_NE(pAdmin, nullptr);
    // The texts about the missing sender and recipients come from the table of VH_MSG_PROG_EA, not
    // from the reporter's own messages.
    CVH_UT_MsgString ea(VH_MSG_PROG_EA, TRUE, TRUE);
    EXPECT_NE(pAdmin->strBody.find(Native(ea.GetMessage(0x378A))), std::string::npos) << pAdmin->strBody;
    EXPECT_NE(pAdmin->strBody.find(Native(ea.GetMessage(0x378B))), std::string::npos) << pAdmin->strBody;
    EXPECT_NE(pAdmin->strBody.find("(no subject)"), std::string::npos) << pAdmin->strBody;
    EXPECT_EQ(FindMemo(memos, "sender 1"), nullptr) << "nobody to send it to";
}

// The limit decides how many batches try a record; the last one gives it up and, when so set, tells
// the administrators of the server-specific document in a memo that links to the log document.
TEST_F(RPLogBatchTest, RetriesUpToTheLimitThenGiveUpWithTheAdministratorsMemo) {
    for (double dLimit : {1.0, 2.0}) {
        SCOPED_TRACE(dLimit);
        m_Settings.dRetryLimit = dLimit;
        m_Settings.bAdminRetryMemo = TRUE;
        // The totals are expected to be 1 in each pass, so the second pass must not start from the
        // first one's counts.
        m_Statistics = CVH_RP_Statistics{};
        LogItems items;
        items.bTime = false;
        const NOTEID id = AddLog(items);
        // With limit 1 this loop does not run and the batch after it gives up at once. With limit
        // 2 it runs one batch, which leaves the record pending with a count of 2, and the next
        // batch gives it up.
        for (int i = 1; i < dLimit; ++i) {
            ASSERT_EQ(Batch().ProcessLogBatch(), NOERROR);
            EXPECT_TRUE(Read(id).bUnprocessed);
            EXPECT_EQ(Read(id).dRetry, i + 1);
        }
        ASSERT_EQ(Batch().ProcessLogBatch(), NOERROR);
        const State state = Read(id);
        EXPECT_FALSE(state.bUnprocessed);
        EXPECT_EQ(state.dRetry, dLimit) << "the give-up leaves the count as it was";
        EXPECT_EQ(m_Statistics.dwUnprocessedTotal, 1u);
        // A record that was given up counts as processed too.
        EXPECT_EQ(m_Statistics.dProcessedTotal, 1);
        char szSubject[96];
        // The note ID in the subject, in hexadecimal, tells this pass's memo from the earlier one,
        // since the mail box keeps its memos between passes.
        std::snprintf(szSubject, sizeof szSubject, "Talvex Reporter gave up a log record (NoteID=%lX)",
                      static_cast<unsigned long>(id));
        const std::vector<Memo> memos = ReadMemos("mail.box");
        const Memo* pMemo = FindMemo(memos, szSubject);
        ASSERT_NE(pMemo, nullptr);
        EXPECT_EQ(pMemo->sendTo, std::vector<std::string>{"Ada Admin"});
        char szAttempts[32];
        std::snprintf(szAttempts, sizeof szAttempts, "Attempts: %.0f", dLimit);
        EXPECT_NE(pMemo->strBody.find(szAttempts), std::string::npos) << pMemo->strBody;
        // Mode 0: every attempt's line went to the event queue.
        char szLine[96];
        // For limit 2 the line sought is "attempt 2 of 2", that of the last attempt.
        std::snprintf(szLine, sizeof szLine, "(NoteID=%lX, attempt %.0f of %.0f)",
                      static_cast<unsigned long>(id), dLimit, dLimit);
        bool bFound = false;
        for (const std::string& text : EventTexts())
            bFound = bFound || text.find(szLine) != std::string::npos;
        EXPECT_TRUE(bFound);
    }
}

TEST_F(RPLogBatchTest, AServerDocumentWithoutAdministratorsEndsTheBatchAtTheGiveUp) {
    // This configuration has an engine version but no administrators, so the memo for the give-up
    // has nobody to go to and the batch returns the missing item's error.
    m_Source.m_pServer = MakeConfig({{"CurrentEngineVersion", {"6.0.1"}}});
    // With limit 1 the first failure is already the give-up, so the batch ends before it reaches
    // the second record.
    m_Settings.dRetryLimit = 1;
    m_Settings.bAdminRetryMemo = TRUE;
    LogItems items;
    items.bTime = false;
    AddLog(items);
    const NOTEID second = AddLog(items);
    const size_t before = ConsoleLog().size();
    EXPECT_EQ(Batch().ProcessLogBatch(), VHERR_ITEM_NOT_FOUND);
    EXPECT_NE(ConsoleLog().find("Talvex Reporter: The batch ended early", before), std::string::npos);
    EXPECT_TRUE(Read(second).bUnprocessed) << "left for the next batch";
}

TEST_F(RPLogBatchTest, RetryLinesGoToTheConsoleInModeTwo) {
    // Mode 2 sends the retry lines to the console instead of the event queue; the loop at the end
    // checks that none went to both.
    m_Settings.wConsoleMode = 2;
    LogItems items;
    items.bTime = false;
    const NOTEID id = AddLog(items);
    const size_t before = ConsoleLog().size();
    ASSERT_EQ(Batch().ProcessLogBatch(), NOERROR);
    char szLine[128];
    std::snprintf(szLine, sizeof szLine,
                  "Talvex Reporter: Unable to report the log record (NoteID=%lX, attempt 1 of 2)",
                  static_cast<unsigned long>(id));
    EXPECT_NE(ConsoleLog().find(szLine, before), std::string::npos) << ConsoleLog().substr(before);
    for (const std::string& text : EventTexts())
        EXPECT_EQ(text.find("Unable to report the log record"), std::string::npos);
}

TEST_F(RPLogBatchTest, BatchSizeOneTakesOneRecordPerBatch) {
    m_Settings.wBatchSize = 1;
    const NOTEID first = AddLog(LogItems{});
    const NOTEID second = AddLog(LogItems{});
    ASSERT_EQ(Batch().ProcessLogBatch(), NOERROR);
    EXPECT_FALSE(Read(first).bUnprocessed);
    // Records are taken in the order they were added, so the second one waits for the next batch.
    EXPECT_TRUE(Read(second).bUnprocessed);
    EXPECT_EQ(m_Statistics.dwSelectedThisBatch, 1u);
    ASSERT_EQ(Batch().ProcessLogBatch(), NOERROR);
    EXPECT_FALSE(Read(second).bUnprocessed);
}

TEST_F(RPLogBatchTest, AStopLeavesTheRecordsAsTheyAre) {
    const NOTEID id = AddLog(LogItems{});
    // The batch sees this flag through a pointer in its context. It was set before the start, so
    // no attempt is counted and RetryCount stays absent.
    m_bStop = TRUE;
    EXPECT_EQ(Batch().ProcessLogBatch(), VHERR_RP_STOPPING);
    EXPECT_TRUE(Read(id).bUnprocessed);
    EXPECT_EQ(Read(id).dRetry, 0);
}

// The manager stopped: the record in hand counts as an attempt, the batch ends at the next one and
// the task is asked to stop.
TEST_F(RPLogBatchTest, TheManagersGoingStopsTheBatchAndTheTask) {
    const NOTEID first = AddLog(LogItems{});
    const NOTEID second = AddLog(LogItems{});
    // Clearing bReady makes the manager look stopped to the reporter.
    m_Header.bReady = 0;
    EXPECT_EQ(Batch().ProcessLogBatch(), VHERR_RP_STOPPING);
    // The batch sets the flag itself, through the same pointer by which it reads a stop request.
    EXPECT_TRUE(m_bStop);
    EXPECT_EQ(Read(first).dRetry, 2);
    EXPECT_TRUE(Read(second).bUnprocessed);
    EXPECT_EQ(Read(second).dRetry, 0);
}

// The second record's memos carry nothing of the first one's: neither its people nor its text.
TEST_F(RPLogBatchTest, NothingOfOneRecordReachesTheNextOnesMemos) {
    LogItems first;
    first.to = {"Rita Recipient"};
    first.details[2] = "Virus name:\tFIRSTVIRUS";
    AddLog(first);
    LogItems second;
    second.to = {"Rob Other"};
    second.details[2] = "Virus name:\tSECONDVIRUS";
    AddLog(second);
    ConfigureAll({"0", "1", "1", "0"});
    // The alert text now consists of placeholders, which brings each record's virus name into its
    // memos, where the check below can tell the records apart.
    for (int key : kAlertKeys)
        ConfigureKey(key, {"0", "1", "1", "0"}, "%VirusName% in %FileName%");
    // Needed again, because the keys were configured anew after ConfigureAll had dropped the old
    // configurations.
    CVH_UT_AlertKinds::ForgetConfigs();
    ASSERT_EQ(Batch().ProcessLogBatch(), NOERROR);
    const std::vector<Memo> memos = ReadMemos("mail.box");
    std::vector<const Memo*> recipients;
    for (const Memo& memo : memos)
        if (memo.strSubject == "recipient 1")
            recipients.push_back(&memo);
    ASSERT_EQ(recipients.size(), 2u);
    EXPECT_EQ(recipients[1]->sendTo, std::vector<std::string>{"Rob Other"});
    size_t uFirstInSecond = 0;
    // Only memos that name the second virus are searched, since the first record's own memos
    // rightly contain FIRSTVIRUS.
    for (const Memo& memo : memos)
        if (memo.strBody.find("SECONDVIRUS") != std::string::npos)
            uFirstInSecond += Occurrences(memo.strBody, "FIRSTVIRUS");
    EXPECT_EQ(uFirstInSecond, 0u);
}

// A record whose exception details cannot be allocated is traced as the memory failure it is, not
// as a queue's: each allocation of an item's size in a record's batch fails in turn.
TEST_F(RPLogBatchTest, AFailedDetailsAllocationTracesTheMemoryText) {
    // Tracing is switched on before RegisterDebug, and the reader is opened before the first
    // batch, so that the trace records of every turn can be read.
    OSSetEnvironmentInt("VHX_DEBUG", 1);
    ASSERT_EQ(RegisterDebug(TRACE_PROG_RP), TRACE_PROG_RP);
    MQHANDLE hReader = NULLHANDLE;
    ASSERT_EQ(MQOpen(VHX_DEBUG_QUEUE_NAME, 0, &hReader), NOERROR);
    std::vector<std::string> errors;
    bool bReached = true;
    // Each turn moves the failure one allocation further until a batch finishes without reaching
    // it. The bound of 1000 only keeps the test from running forever.
    for (int nAt = 1; bReached && nAt < 1000; ++nAt) {
        const NOTEID id = AddLog(LogItems{});
        // Armed after AddLog, so that the setup's own allocations are not counted.
        t_nFailAt = nAt;
        Batch().ProcessLogBatch();
        // A counter above 0 means that the batch made fewer such allocations than nAt, so every
        // point of failure has been tried. It is disarmed next, before any other code allocates.
        bReached = t_nFailAt == 0;
        t_nFailAt = 0;
        // Removes the record whatever became of it, so that the next turn's batch does not find it
        // pending.
        NSFNoteDelete(m_hLogDb, id, 0);
        char buffer[sizeof(VHX_DEBUG_RECORD)];
        WORD wLength = 0;
        // Empties the queue after each turn, so that records do not pile up over the many batches.
        while (MQGet(hReader, buffer, sizeof buffer, 0, 0, &wLength) == NOERROR) {
            VHX_DEBUG_RECORD record;
            // Copied out, because a char buffer need not be aligned for the record type.
            std::memcpy(&record, buffer, sizeof record);
            if (record.wCategory == VHXREPORTER && record.wLevel == DBG_ERROR)
                errors.push_back(record.szText);
        }
    }
    MQClose(hReader, 0);
    UnRegisterDebug();
    // Compares whole texts. A search for a part would not do, since the plain memory text is also
    // the start of the one about a message queue.
    auto traced = [&errors](const char* pszText) {
        return std::find(errors.begin(), errors.end(), pszText) != errors.end();
    };
    EXPECT_FALSE(bReached) << "the allocations of a batch did not end";
    EXPECT_TRUE(traced("Error : Unable to allocate memory"));
    EXPECT_FALSE(traced("Error : Unable to allocate memory for a message queue"));
}

// The result serves as a format for the note ID, the attempt and the limit, so its placeholders
// must match those three values. An attempt text without its two numbers, or a message that brings
// a placeholder of its own, gives an empty format.
TEST(RPRetryFormat, TheAttemptTextMustBringItsTwoNumbers) {
    EXPECT_EQ(Native(BuildRetryFormat(CVH_UT_String("P:"), CVH_UT_String("Failed"),
                                      CVH_UT_String("try %lu of %lu"))),
              "P: Failed (NoteID=%lX, try %lu of %lu)");
    EXPECT_TRUE(
        BuildRetryFormat(CVH_UT_String("P:"), CVH_UT_String("Failed"), CVH_UT_String("try %s")).IsEmpty());
    EXPECT_TRUE(
        BuildRetryFormat(CVH_UT_String("P:"), CVH_UT_String("%s"), CVH_UT_String("%lu %lu")).IsEmpty());
}

} // namespace

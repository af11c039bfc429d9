// The scan worker on the real thread manager and work table, against a double of the scanning
// session that records the calls of each session and can hold a scan until the test lets it go.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "notesrt/nsferr.h"
#include "scantasks/common/CVH_CM_ConfigCache.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "avengine/CVH_UT_Corvane.h"
#include "base/ipc/CVH_UT_MessageQ.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Mutex.h"
#include "antispam/CVH_UT_ScanSpam.h"
#include "scantasks/common/worker/CVH_UT_ScanWorker.h"
#include "antispam/CVH_UT_SpamStats.h"
#include "taskservices/CVH_UT_ThreadMgr.h"
#include "scantasks/common/CVH_UT_WipShared.h"
#include "notesrt/notesrt.h"
#include "session_double.h"
#include "testsupport/temp_instance.h"
#include "winrt/kernel.h"
#include "codes/VH_Codes.h"

namespace {

using workertest::Calls;
using workertest::kSafetyWait;
using workertest::SessionDouble;
using workertest::SessionRecord;
// All entries name this one database, so entries differ by note ID, which the table-driven tests
// raise by 4 for each row.
const BYTE kDbID[8] = {'W', 'O', 'R', 'K', 'E', 'R', '0', '1'};

using workertest::EmptyConfigInterface;
using workertest::PollUntil;

// Holds one "code:action" text for each chained call, for example "5:2". The worker thread writes
// it without a lock; tests read it after the entry is completed, which comes after the scan.
std::vector<std::string> Chained;
// The object needs no null check, because ScanProgressCallback returns before chaining when it is
// null.
WORD ChainedCallback(WORD wCode, void* pObject, void*) {
    Chained.push_back(std::to_string(wCode) + ":" +
                      std::to_string(static_cast<const SCAN_STATISTICS*>(pObject)->dwAction));
    return 0;
}

// Gives each test a temporary instance with the shared work table, a slot file marked ready, a
// configuration cache and an open database. A test starts a pool, adds entries, posts their
// tickets, waits for the completion counters to rise and then looks at the recorded session calls.
// The pool has a single worker, so items are handled one at a time.
class ScanWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_pInstance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}});
        WinRtSetRoot((m_pInstance->dataDir() + "/.win").c_str());
        ASSERT_EQ(m_Shared.Open(FALSE), NOERROR);
        ASSERT_EQ(m_SlotFile.Open(), NOERROR);
        // Without the ready byte a worker ends before it reads its queue.
        m_SlotFile.GetView()->header.bReady = 1;
        m_pInterface = std::make_unique<EmptyConfigInterface>(&m_SlotFile);
        m_pCache = std::make_unique<CVH_CM_ConfigCache>(&m_CacheLock, m_pInterface.get());
        const std::string path = m_pInstance->dataDir() + "/scanned.nsf";
        ASSERT_EQ(NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, FALSE), NOERROR);
        ASSERT_EQ(NSFDbOpen(path.c_str(), &m_hDb), NOERROR);
        // The engine and the anti-spam pair stay null unless a test sets them. A virus scan is
        // still chosen then, as long as the entry has a configuration.
        m_Context.pSessions = &m_Sessions;
        m_Context.pMessages = &m_Messages;
        m_Context.pSlotFile = &m_SlotFile;
        m_Context.pfnChained = ChainedCallback;
        Chained.clear();
    }
    void TearDown() override {
        // A scan that a failed test left on hold would keep the worker from stopping, so it is let
        // go first. The pool then ends before the table and the database handle its worker uses.
        m_Sessions.Release();
        StopPool();
        m_pTable.reset();
        if (m_hDb != NULLHANDLE)
            NSFDbClose(m_hDb);
    }

    void StartPool(WORD wTableType) {
        // Made before the manager, which receives it as the context that the workers cast back to
        // a work table.
        m_pTable = std::make_unique<CVH_UT_WipTable>(wTableType, m_Shared.Header(), m_Shared.Mutex(), nullptr,
                                                     m_pCache.get(), nullptr);
        m_pManager = std::make_unique<CVH_UT_ThreadMgr>();
        THREADMGR_TIMINGS timings;
        // With a poll each millisecond, 20000 polls leave a stopping thread about 20 seconds,
        // while a stop that goes well is noticed quickly.
        timings.dwPollMs = 1;
        timings.wWorkerStopPolls = 20000;
        timings.wControlStopPolls = 20000;
        timings.dwControlWaitMs = 5;
        m_pManager->SetTimings(timings);
        // Queues outlive their managers: each pool takes names of its own.
        m_strQueueBase = CVH_UT_String(("KVG$MQ_SW" + std::to_string(++m_iPools) + "_").c_str());
        THREADMGR_SETTINGS settings{};
        settings.wTaskType =
            wTableType == WIP_TYPE_ONDEMAND ? THREADMGR_TASK_ONDEMAND : THREADMGR_TASK_ONACCESS;
        // The same minimum and maximum fixes the pool at one worker.
        settings.wMinWorkers = 1;
        settings.wMaxWorkers = 1;
        settings.pstrWorkerQueueBase = &m_strQueueBase;
        settings.pWorkerProc = ScanWorkerThread;
        settings.pWorkerContext = &m_Context;
        ASSERT_EQ(m_pManager->Initialise(&m_Messages, &m_PoolLock, &settings, m_pTable.get()), NOERROR);
        ASSERT_EQ(m_pManager->StartWorkers(1, 1), NOERROR);
    }
    // Does nothing without a pool, so a test may call it before its first StartPool, and TearDown
    // after a test that never started one.
    void StopPool() {
        if (m_pManager == nullptr)
            return;
        m_pManager->StopThreads();
        m_pManager->FreeHandles();
        m_pManager.reset();
    }

    // An entry ready to scan: its database open in this process and an (empty) configuration.
    WipTicket Add(WORD wKind, WORD wSubKind, NOTEID noteId, DBHANDLE hDb = 0) {
        // The handle given to the entry is the fixture's open database unless the caller passes
        // another, which is how a test supplies one that cannot be reopened.
        WipTicket ticket{};
        EXPECT_EQ(m_pTable->AddEntry(wKind, kDbID, noteId, wSubKind, &ticket), NOERROR);
        m_pTable->SetDatabase(&ticket, 0, hDb != 0 ? hDb : m_hDb);
        if (m_bNoConfig)
            return ticket; // as the anti-spam product alone fills it in
        DWORD dwRef = 0;
        CVH_CM_Config* pConfig = nullptr;
        CM_CONFIG_LIST* pBans = nullptr;
        // The entry needs a reference the cache can resolve; without one Prepare stops before
        // SetAVConfig and nothing is scanned for viruses.
        EXPECT_EQ(m_pCache->Get(1, &dwRef, &pConfig, &pBans), NOERROR);
        m_pTable->SetConfig(&ticket, dwRef, dwRef, 0);
        return ticket;
    }
    // Turns the table's ticket into the manager's by copying its bytes, the reverse of what the
    // worker does on receipt.
    STATUS Post(const WipTicket& ticket) {
        THREADMGR_TICKET posted;
        std::memcpy(&posted, &ticket, sizeof posted);
        return m_pManager->PostRequest(THREADMGR_GROUP_WORKER, &posted);
    }
    // Scanned or not, the entry is given back: the on-access side keeps it as done, the on-demand
    // side frees it.
    DWORD Completed() const { return m_Shared.Header()->dwOACompleted + m_Shared.Header()->dwODCompleted; }
    // The counters run on through a whole test, so a caller waits for the earlier count plus the
    // number of items it posted.
    bool WaitCompleted(DWORD dwCount) {
        return PollUntil([&] { return Completed() >= dwCount; });
    }
    WipHeader& Header() { return *m_Shared.Header(); }

    // Declared first and so destroyed last, after the shared table, slot file and locks that were
    // opened while it existed.
    std::unique_ptr<testsupport::TempInstance> m_pInstance;
    CVH_UT_WipShared m_Shared;
    CVH_CM_SlotFile m_SlotFile;
    CVH_UT_Mutex m_CacheLock{CVH_UT_String("CN"), 10000};
    CVH_UT_Mutex m_PoolLock{CVH_UT_String("AT"), 10000};
    CVH_UT_MsgString m_Messages{VH_MSG_PROG_OA, FALSE, TRUE};
    std::unique_ptr<EmptyConfigInterface> m_pInterface;
    std::unique_ptr<CVH_CM_ConfigCache> m_pCache;
    std::unique_ptr<CVH_UT_WipTable> m_pTable;
    std::unique_ptr<CVH_UT_ThreadMgr> m_pManager;
    CVH_UT_String m_strQueueBase;
    // Goes into the queue names, so the second pool of a test uses KVG$MQ_SW2_ as its base and
    // cannot read messages left for the first.
    int m_iPools = 0;
    SessionDouble m_Sessions;
    SCANWORKER_CONTEXT m_Context;
    DBHANDLE m_hDb = NULLHANDLE;
    // When set, Add leaves the entry without a configuration.
    bool m_bNoConfig = false;
};

// The calls a session receives from its creation to the end of a successful Prepare, for an entry
// with a configuration. What follows them depends on Choose.
const Calls kSetUp = {"New",           "Initialise", "SetScanEngine", "SetScannerObject",
                      "SetCommonData", "SetAVConfig"};
Calls With(std::initializer_list<const char*> tail) {
    Calls calls = kSetUp;
    calls.insert(calls.end(), tail.begin(), tail.end());
    return calls;
}

// One row: the entry to post, the state of the spam engine and the on-access switch, and the calls
// and scan type expected. Types are written as plain numbers, 1 to 5 for the named ones and 0 for
// an entry that matches none.
struct OrderCase {
    const char* pszName;
    WORD wTable;
    WORD wKind;
    WORD wSubKind;
    BOOL bSpamLoaded;
    STATUS spamResult;
    BOOL bVirusOff;
    SCANTYPE expectedType;
    Calls expected;
};

// The rows show that the on-access switch stops only on-access scans, that the spam check is for
// mail alone and comes before the virus scan, and that a non-zero spam result leaves only the
// deletion. The last row has an unknown subkind and is scanned like the rest.
TEST_F(ScanWorkerTest, EachScanTypeCallsTheSessionInItsOrder) {
    CVH_UT_ScanSpam spam(&m_Messages);
    CVH_UT_SpamStats stats;
    const Calls scan = With({"RegisterCallback", "ScanObject", "Delete"});
    const OrderCase cases[] = {
        {"on-demand data note", WIP_TYPE_ONDEMAND, WIP_ON_DEMAND, 0, FALSE, 0, FALSE, 1, scan},
        {"design note", WIP_TYPE_ONDEMAND, WIP_DESIGN_SCAN, 0, FALSE, 0, FALSE, 2, scan},
        {"quarantine rescan", WIP_TYPE_ONDEMAND, WIP_QUARANTINE_RESCAN, 0, FALSE, 0, FALSE, 3, scan},
        {"on-demand with the switch off", WIP_TYPE_ONDEMAND, WIP_ON_DEMAND, 0, FALSE, 0, TRUE, 1, scan},
        {"mail, no anti-spam engine", WIP_TYPE_ONACCESS, WIP_NOTE_UPDATED, WIP_SUBKIND_MAIL, FALSE, 0, FALSE,
         4, scan},
        {"mail the anti-spam check passes", WIP_TYPE_ONACCESS, WIP_NOTE_UPDATED, WIP_SUBKIND_MAIL, TRUE, 0,
         FALSE, 4, With({"ScanForSpam", "RegisterCallback", "ScanObject", "Delete"})},
        {"mail the anti-spam check dealt with", WIP_TYPE_ONACCESS, WIP_NOTE_UPDATED, WIP_SUBKIND_MAIL, TRUE,
         1, FALSE, 4, With({"ScanForSpam", "Delete"})},
        {"mail with anti-virus off", WIP_TYPE_ONACCESS, WIP_NOTE_UPDATED, WIP_SUBKIND_MAIL, FALSE, 0, TRUE, 4,
         With({"SetMailUndead", "Delete"})},
        {"a note", WIP_TYPE_ONACCESS, WIP_NOTE_OPENED, WIP_SUBKIND_NOTE, TRUE, 0, FALSE, 5, scan},
        {"a note with anti-virus off", WIP_TYPE_ONACCESS, WIP_NOTE_UPDATED, WIP_SUBKIND_NOTE, FALSE, 0, TRUE,
         5, With({"Delete"})},
        {"no row matches", WIP_TYPE_ONACCESS, WIP_NOTE_UPDATED, 7, FALSE, 0, FALSE, 0, scan},
    };
    WORD wTable = 0;
    NOTEID noteId = 0x100;
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Rows are grouped by table type, so a pool is started twice: for the first row and for
        // the first on-access row. The old pool must stop before StartPool replaces the table its
        // worker uses.
        if (c.wTable != wTable) {
            StopPool();
            StartPool(c.wTable);
            wTable = c.wTable;
        }
        // The worker loads these pointers anew for each session, so a change made before the post
        // applies to this row's item.
        m_Context.pSpam = c.bSpamLoaded ? &spam : nullptr;
        m_Context.pSpamStats = c.bSpamLoaded ? &stats : nullptr;
        m_Sessions.spamResult = c.spamResult;
        Header().dwOAVirusOff = c.bVirusOff;
        // Earlier records are dropped, so the front record below belongs to this row.
        m_Sessions.Forget();
        // Taken before the post, as the worker may complete the item before Post returns.
        const DWORD dwBefore = Completed();
        noteId += 4;
        ASSERT_EQ(Post(Add(c.wKind, c.wSubKind, noteId)), NOERROR);
        ASSERT_TRUE(WaitCompleted(dwBefore + 1));
        ASSERT_TRUE(PollUntil([&] { return !m_Sessions.Done().empty(); }));
        const SessionRecord record = m_Sessions.Done().front();
        EXPECT_EQ(record.calls, c.expected);
        EXPECT_EQ(record.scanType, c.expectedType);
        // Ties the record to the posted entry, so a session left over from an earlier row could
        // not pass for this one.
        EXPECT_EQ(record.noteId, noteId);
    }
}

// With the anti-spam product installed alone an entry has no configuration and the task no anti-virus
// engine: held mail is checked for spam and released (no virus scan would release it), other notes
// are left alone.  With an engine, an entry without its configuration is never released unscanned.
TEST_F(ScanWorkerTest, WithoutTheAntiVirusProductMailIsCheckedForSpamAndReleasedWithoutAVirusScan) {
    CVH_UT_ScanSpam spam(&m_Messages);
    CVH_UT_SpamStats stats;
    CVH_UT_Corvane engine; // not loaded: only its presence counts here
    // SetAVConfig is absent: without a configuration Prepare returns before it, with success when
    // there is no engine and with failure when there is one.
    const Calls setUp = {"New", "Initialise", "SetScanEngine", "SetScannerObject", "SetCommonData"};
    auto then = [&](std::initializer_list<const char*> tail) {
        Calls calls = setUp;
        calls.insert(calls.end(), tail.begin(), tail.end());
        return calls;
    };
    // The last two mail cases differ in the engine alone. Without one, mail is released by
    // SetMailUndead; beside one, the missing configuration makes Prepare fail, so neither the spam
    // check nor the release is reached.
    const struct {
        const char* pszName;
        WORD wSubKind;
        BOOL bSpamLoaded;
        STATUS spamResult;
        BOOL bEngine;
        Calls expected;
    } cases[] = {
        {"mail the check passes", WIP_SUBKIND_MAIL, TRUE, 0, FALSE,
         then({"ScanForSpam", "SetMailUndead", "Delete"})},
        {"mail the check deleted", WIP_SUBKIND_MAIL, TRUE, 1, FALSE, then({"ScanForSpam", "Delete"})},
        {"mail, no anti-spam engine", WIP_SUBKIND_MAIL, FALSE, 0, FALSE, then({"SetMailUndead", "Delete"})},
        {"a note", WIP_SUBKIND_NOTE, TRUE, 0, FALSE, then({"Delete"})},
        {"no row matches", 7, TRUE, 0, FALSE, then({"Delete"})},
        {"mail without its configuration beside an engine", WIP_SUBKIND_MAIL, TRUE, 0, TRUE,
         then({"Delete"})},
    };
    StartPool(WIP_TYPE_ONACCESS);
    // Makes Add skip the configuration for all the rows below.
    m_bNoConfig = true;
    NOTEID noteId = 0x180;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_Context.pSpam = c.bSpamLoaded ? &spam : nullptr;
        m_Context.pSpamStats = c.bSpamLoaded ? &stats : nullptr;
        m_Context.pEngine = c.bEngine ? &engine : nullptr;
        m_Sessions.spamResult = c.spamResult;
        m_Sessions.Forget();
        const DWORD dwBefore = Completed();
        const WipTicket ticket = Add(WIP_NOTE_UPDATED, c.wSubKind, noteId += 4);
        ASSERT_EQ(Post(ticket), NOERROR);
        ASSERT_TRUE(WaitCompleted(dwBefore + 1));
        ASSERT_TRUE(PollUntil([&] { return !m_Sessions.Done().empty(); }));
        EXPECT_EQ(m_Sessions.Done().front().calls, c.expected);
        // The entry ends as done whichever way the session went, also when it was deleted straight
        // after its set-up.
        EXPECT_EQ(m_pTable->GetState(&ticket), WIP_DONE);
    }
    // The engine is a local of this test, while the context belongs to the fixture and outlives
    // it.
    m_Context.pEngine = nullptr;
}

// Each row makes one set-up call return 0. Prepare then gives up, Choose is skipped, and the call
// list must stop at the failing step with only the deletion after it. A zero from Initialise
// therefore leaves three calls, a zero from SetCommonData six.
TEST_F(ScanWorkerTest, AFailedSetUpStepDeletesTheSessionAndCompletesTheEntry) {
    StartPool(WIP_TYPE_ONACCESS);
    struct {
        const char* pszName;
        int iInitialise;
        int iCommonData;
        Calls expected;
    } cases[] = {
        {"Initialise", 0, 1, {"New", "Initialise", "Delete"}},
        {"SetCommonData",
         1,
         0,
         {"New", "Initialise", "SetScanEngine", "SetScannerObject", "SetCommonData", "Delete"}},
    };
    NOTEID noteId = 0x200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Both values are set for each row, so the failure of the first row does not carry over
        // into the second.
        m_Sessions.iInitialise = c.iInitialise;
        m_Sessions.iCommonData = c.iCommonData;
        m_Sessions.Forget();
        const DWORD dwBefore = Completed();
        const WipTicket ticket = Add(WIP_NOTE_UPDATED, WIP_SUBKIND_MAIL, noteId += 4);
        ASSERT_EQ(Post(ticket), NOERROR);
        ASSERT_TRUE(WaitCompleted(dwBefore + 1));
        // Needs no polling: the worker deletes the session before it completes the entry, and the
        // completion has already been seen.
        ASSERT_EQ(m_Sessions.Done().size(), 1u);
        EXPECT_EQ(m_Sessions.Done().front().calls, c.expected);
        EXPECT_EQ(m_pTable->GetState(&ticket), WIP_DONE);
    }
}

// The handle passed to Add belongs to no open database, so the reopen fails and HandleItem goes
// straight to the completion. The empty record list shows that no session was created.
TEST_F(ScanWorkerTest, ADatabaseThatCannotBeReopenedMakesNoSessionButTheEntryIsCompleted) {
    StartPool(WIP_TYPE_ONACCESS);
    const WipTicket ticket = Add(WIP_NOTE_UPDATED, WIP_SUBKIND_NOTE, 0x300, 0x7FFF0001);
    ASSERT_EQ(Post(ticket), NOERROR);
    // The counters start at zero in a new instance, so 1 means this entry.
    ASSERT_TRUE(WaitCompleted(1));
    EXPECT_TRUE(m_Sessions.Done().empty());
    EXPECT_EQ(m_pTable->GetState(&ticket), WIP_DONE);
}

// Each row has the session report one code and action. Code 5 with action 2 marks the entry and is
// chained; code 5 with another action is only chained; code 3 does neither, even with action 2.
TEST_F(ScanWorkerTest, ADeletedNoteIsMarkedChangedAndOnlyTheEndOfNoteReportGoesOnToTheChainedCallback) {
    StartPool(WIP_TYPE_ONACCESS);
    struct {
        WORD wCode;
        DWORD dwAction;
        DWORD dwChanged;
        std::vector<std::string> chained;
    } cases[] = {
        {SCAN_PROGRESS_NOTE_DONE, 2, 1, {"5:2"}},
        {SCAN_PROGRESS_NOTE_DONE, 1, 0, {"5:1"}},
        {SCAN_PROGRESS_NOTE_DONE, 4, 0, {"5:4"}}, // no outcome of the session reports 4
        {3, 2, 0, {}},
    };
    NOTEID noteId = 0x400;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.wCode) + "/" + std::to_string(c.dwAction));
        m_Sessions.wReportCode = c.wCode;
        m_Sessions.dwAction = c.dwAction;
        // Cleared while the worker has no item, so the list compared below holds this row's calls
        // only.
        Chained.clear();
        const DWORD dwBefore = Completed();
        const WipTicket ticket = Add(WIP_NOTE_UPDATED, WIP_SUBKIND_NOTE, noteId += 4);
        ASSERT_EQ(Post(ticket), NOERROR);
        ASSERT_TRUE(WaitCompleted(dwBefore + 1));
        WipEntry entry{};
        // Works after the completion because the on-access table keeps a finished entry, so its
        // changed mark can still be read.
        m_pTable->ReadEntry(&ticket, &entry);
        EXPECT_EQ(entry.dwNoteChanged, c.dwChanged);
        EXPECT_EQ(entry.hWorkerDb, 0u) << "the reopened handle does not outlive the item";
        EXPECT_EQ(Chained, c.chained);
    }
    // Null arguments must be turned away before the callback casts them.
    EXPECT_EQ(ScanProgressCallback(SCAN_PROGRESS_NOTE_DONE, nullptr, nullptr), 0);
}

// Posts one mail and one note while the double reports each spam check as carried out. Choose
// sends only the mail to that check, so two completed items give a count of 1.
TEST_F(ScanWorkerTest, WhatTheAntiSpamEngineScannedIsCounted) {
    CVH_UT_ScanSpam spam(&m_Messages);
    CVH_UT_SpamStats stats;
    StartPool(WIP_TYPE_ONACCESS);
    m_Context.pSpam = &spam;
    m_Context.pSpamStats = &stats;
    m_Sessions.bSpamScanned = TRUE;
    ASSERT_EQ(Post(Add(WIP_NOTE_UPDATED, WIP_SUBKIND_MAIL, 0x500)), NOERROR);
    ASSERT_EQ(Post(Add(WIP_NOTE_UPDATED, WIP_SUBKIND_NOTE, 0x504)), NOERROR);
    // Waits for both items, since a count read after the first could not show that the note was
    // left out.
    ASSERT_TRUE(WaitCompleted(2));
    EXPECT_EQ(Header().dwSpam, 1u) << "only mail goes to the anti-spam check";
}

// Covers the reference time being kept in a member of the worker: a local of Prepare would be gone
// by the time ScanObject reads through the stored address.
TEST_F(ScanWorkerTest, TheJobTimeTheSessionKeepsStillHoldsTheEntrysTimeWhenItScans) {
    // The session keeps the address it is given; the anti-spam check runs in between.
    CVH_UT_ScanSpam spam(&m_Messages);
    CVH_UT_SpamStats stats;
    StartPool(WIP_TYPE_ONACCESS);
    m_Context.pSpam = &spam;
    m_Context.pSpamStats = &stats;
    const WipTicket ticket = Add(WIP_NOTE_UPDATED, WIP_SUBKIND_MAIL, 0x508);
    WipEntry entry{};
    // The expected time is read before the post, while the entry is still as Add left it.
    m_pTable->ReadEntry(&ticket, &entry);
    const TIMEDATE expected = entry.tdReference.Get();
    ASSERT_EQ(Post(ticket), NOERROR);
    ASSERT_TRUE(m_Sessions.WaitDone(1));
    const SessionRecord record = m_Sessions.Done().at(0);
    // Checked first, because without an address there would be no time at the scan to compare.
    ASSERT_NE(record.ptdJobTime, nullptr);
    // Compares the bytes the session saw during its scan, not those it was given at set-up.
    EXPECT_EQ(std::memcmp(&record.tdAtScan, &expected, sizeof expected), 0);
}

// Only mail that ends in a conflict is scanned again. One conflict gives two scans, eight
// conflicts stop after 1 + 3 = 4, and another error or a note gives one. The callback is
// registered once however many scans follow, and the same session is used for all of them.
TEST_F(ScanWorkerTest, AMailScanWhoseSaveLostToAnotherWriterIsScannedAgain) {
    StartPool(WIP_TYPE_ONACCESS);
    const Calls once = With({"RegisterCallback", "ScanObject", "Delete"});
    const Calls twice = With({"RegisterCallback", "ScanObject", "ScanObject", "Delete"});
    const Calls bounded =
        With({"RegisterCallback", "ScanObject", "ScanObject", "ScanObject", "ScanObject", "Delete"});
    struct {
        const char* pszName;
        WORD wSubKind;
        std::vector<STATUS> results;
        Calls expected;
    } cases[] = {
        {"mail, one conflict", WIP_SUBKIND_MAIL, {ERR_CONFLICT}, twice},
        {"mail, conflicts without end", WIP_SUBKIND_MAIL, std::vector<STATUS>(8, ERR_CONFLICT), bounded},
        {"mail, another failure", WIP_SUBKIND_MAIL, {ERR_DB_BUSY}, once},
        {"a note, one conflict", WIP_SUBKIND_NOTE, {ERR_CONFLICT}, once},
    };
    NOTEID noteId = 0x480;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Replaces the whole list, so the results that the bounded row leaves unused, four of its
        // eight, do not reach the next row.
        m_Sessions.scanResults = c.results;
        m_Sessions.Forget();
        const DWORD dwBefore = Completed();
        ASSERT_EQ(Post(Add(WIP_NOTE_UPDATED, c.wSubKind, noteId += 4)), NOERROR);
        ASSERT_TRUE(WaitCompleted(dwBefore + 1));
        ASSERT_TRUE(PollUntil([&] { return !m_Sessions.Done().empty(); }));
        EXPECT_EQ(m_Sessions.Done().front().calls, c.expected);
    }
}

// The first scan is held while two more items and then a stop are queued, so the order in the
// queue is settled before the worker reads on. It must scan all three notes and only then end.
TEST_F(ScanWorkerTest, AStopQueuedBehindWorkEndsTheWorkerAfterThatWork) {
    StartPool(WIP_TYPE_ONACCESS);
    m_Sessions.Hold();
    ASSERT_EQ(Post(Add(WIP_NOTE_UPDATED, WIP_SUBKIND_NOTE, 0x600)), NOERROR);
    ASSERT_TRUE(m_Sessions.WaitScanning());
    ASSERT_EQ(Post(Add(WIP_NOTE_UPDATED, WIP_SUBKIND_NOTE, 0x604)), NOERROR);
    ASSERT_EQ(Post(Add(WIP_NOTE_UPDATED, WIP_SUBKIND_NOTE, 0x608)), NOERROR);
    // The stop as a message of the work's own priority, behind the work.
    CVH_UT_MessageQ queue(m_strQueueBase + long{THREADMGR_FIRST_WORKER}, 0);
    // Sent as the message ID alone, shorter than a work message. The worker accepts that for a
    // stop, while a work item of that length would be passed over.
    const WORD wStop = MSG_THREAD_STOP;
    ASSERT_EQ(queue.MQSendStructMsg(&wStop, sizeof wStop, THREADMGR_WORK_PRIORITY), NOERROR);
    m_Sessions.Release();
    // Posting is refused once the pool's only worker has ended, which is how the test sees the
    // end.
    EXPECT_TRUE(PollUntil([&] { return m_pManager->CanPost(THREADMGR_GROUP_WORKER) == VHERR_TM_STOPPED; }));
    EXPECT_EQ(m_Sessions.Done().size(), 3u);
    EXPECT_EQ(Completed(), 3u);
}

// Follows the path of a thrown status. The first item is scanned, the bad ticket makes the table
// throw, and the worker then completes the two items still queued without scanning them, which
// makes 1 + 2 = 3 completions and one session.
TEST_F(ScanWorkerTest, AnUnlockableEntryEndsTheWorkerAndItsQueuedWorkIsCompletedUnscanned) {
    StartPool(WIP_TYPE_ONACCESS);
    m_Sessions.Hold();
    ASSERT_EQ(Post(Add(WIP_NOTE_UPDATED, WIP_SUBKIND_NOTE, 0x700)), NOERROR);
    ASSERT_TRUE(m_Sessions.WaitScanning());
    // Names a block that does not exist, so reading the entry fails, and so does the attempt to
    // complete it during the clean-up. That second failure is swallowed and the draining goes on.
    const WipTicket bad{0x7FFF0002, 12};
    const WipTicket second = Add(WIP_NOTE_UPDATED, WIP_SUBKIND_NOTE, 0x704);
    const WipTicket third = Add(WIP_NOTE_UPDATED, WIP_SUBKIND_MAIL, 0x708);
    ASSERT_EQ(Post(bad), NOERROR);
    ASSERT_EQ(Post(second), NOERROR);
    ASSERT_EQ(Post(third), NOERROR);
    // Let go only after all three tickets are queued, so the worker finds the good ones behind the
    // bad one when it drains.
    m_Sessions.Release();
    ASSERT_TRUE(WaitCompleted(3));
    EXPECT_EQ(m_pTable->GetState(&second), WIP_DONE);
    EXPECT_EQ(m_pTable->GetState(&third), WIP_DONE);
    EXPECT_EQ(m_Sessions.Done().size(), 1u) << "only the first was scanned";
    EXPECT_TRUE(PollUntil([&] { return m_pManager->CanPost(THREADMGR_GROUP_WORKER) == VHERR_TM_STOPPED; }))
        << "the worker ended";
}

// The worker looks at the ready byte once, before its first read, and does not wait for it to
// change. The pool itself starts without an error, as StartPool asserts.
TEST_F(ScanWorkerTest, AWorkerStartedBeforeTheManagerIsReadyEndsAtOnce) {
    // Cleared before the pool starts, since SetUp has already set it and a running worker does not
    // look at it again.
    m_SlotFile.GetView()->header.bReady = 0;
    StartPool(WIP_TYPE_ONACCESS);
    // The worker still reports its end when it skips the loop; without that report the manager
    // could not refuse new work.
    EXPECT_TRUE(PollUntil([&] { return m_pManager->CanPost(THREADMGR_GROUP_WORKER) == VHERR_TM_STOPPED; }));
    EXPECT_TRUE(m_Sessions.Done().empty());
}

} // namespace

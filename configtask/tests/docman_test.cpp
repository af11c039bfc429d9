// The document manager on the shipped fixtures: its start on the slot file (beside a live manager,
// after a dead one), every request kind, the replies that must not land in a later request, and
// the requests that were given up.
#include "docman_fixture.h"

#include <future>
#include "configtask/Include/CVH_CM_TaskFlags.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"
#include "codes/VH_Codes.h"

namespace {

using docmantest::DocManTest;

#pragma pack(push, 1)
struct ByNoteID {
    NOTEID NoteID;
    WORD wKind;
};
#pragma pack(pop)

TEST_F(DocManTest, StartResetsTheTableAndQueueButKeepsTheRunningFlags) {
    Header().dwOnDemandRunning = 0; // a live flag is kept: here none, so no wait
    Header().wQueueHead = Header().wQueueTail = 9;
    Slot(9).wCode = CMREQ_SERVER_CONFIG;
    Slot(3).wTaskStatus = TASK_STATUS_RUNNING;
    Header().dwReporterRunning = 1; // the reporter is not waited for and its flag stays
    ASSERT_EQ(StartDocMan(TRUE), NOERROR);
    EXPECT_EQ(Header().bReady, 1);
    EXPECT_EQ(Header().bOnAccessLoadPending, 1);
    EXPECT_EQ(Header().wNumSlots, MAX_NUM_SLOTS);
    EXPECT_EQ(Header().wQueueHead, 0);
    EXPECT_EQ(Header().wQueueTail, 0);
    EXPECT_EQ(Header().dwReporterRunning, 1u);
    for (WORD w = 1; w <= MAX_NUM_SLOTS; ++w)
        ASSERT_EQ(Slot(w).wTaskStatus, TASK_STATUS_STOPPED) << w;
    EXPECT_EQ(Slot(9).wCode, 0);
    m_pDocMan.reset();
    EXPECT_EQ(Header().bReady, 0);
    EXPECT_EQ(Header().bStopping, 0);
    TIMEDATE minimum;
    TimeConstant(TIMEDATE_MINIMUM, &minimum);
    EXPECT_EQ(std::memcmp(&Header().StartTime, &minimum, sizeof minimum), 0);
}

TEST_F(DocManTest, ASecondManagerBesideALiveOneIsRefusedAndChangesNothing) {
    ASSERT_EQ(StartDocMan(), NOERROR);
    Slot(7).wTaskStatus = 0;
    const TIMEDATE started = Header().StartTime;
    STATUS second = NOERROR;
    // Its own thread: the mark belongs to the thread that holds it.
    std::thread([&] {
        NotesInitThread();
        docmantest::TestDocMan other(m_pMessages.get(), FALSE);
        second = other.Initialise();
        NotesTermThread();
    }).join();
    EXPECT_EQ(second, VHERR_CM_ALREADY_RUNNING);
    EXPECT_EQ(Header().bReady, 1) << "the refused manager's stop must not touch the file";
    EXPECT_EQ(Slot(7).wTaskStatus, 0);
    EXPECT_EQ(std::memcmp(&Header().StartTime, &started, sizeof started), 0);
}

TEST_F(DocManTest, AManagerThatDiedServingIsTakenOverAndStaleFlagsAreCleared) {
    // What a killed manager leaves: ready, and the flags of tasks that are gone too.
    Header().bReady = 1;
    Header().dwOnAccessRunning = 1;
    Header().dwUpdateRunning = 1;
    Header().dwReporterRunning = 1;
    TimeConstant(TIMEDATE_MINIMUM, &Header().StartTime);
    ASSERT_EQ(StartDocMan(), NOERROR);
    EXPECT_EQ(Header().bReady, 1);
    EXPECT_EQ(Header().bStopping, 0);
    EXPECT_EQ(Header().dwOnAccessRunning, 0u);
    EXPECT_EQ(Header().dwUpdateRunning, 0u);
    EXPECT_EQ(Header().dwReporterRunning, 0u);
    EXPECT_NE(Header().StartTime.Innards[1], 0u) << "a new start time, by which clients log on again";
}

// A manager that died serving: its live clients keep their entries, what they had asked is dropped
// with the queue, and the entries of clients that died with it are freed.
TEST_F(DocManTest, TakingOverFromAManagerThatDiedServingKeepsTheEntriesOfLiveClients) {
    Header().bReady = 1;
    TimeConstant(TIMEDATE_MINIMUM, &Header().StartTime);
    const TIMEDATE before = Header().StartTime;
    CVH_CM_SlotMark onAccess, hook; // the marks of the live clients' logons
    ASSERT_EQ(onAccess.Take(PROGID_OA), NOERROR);
    ASSERT_EQ(hook.Take(9), NOERROR);
    Slot(PROGID_OA).wTaskStatus = TASK_STATUS_RUNNING;
    Slot(9).wTaskStatus = TASK_STATUS_LOGGED_ON;
    Slot(PROGID_OD).wTaskStatus = TASK_STATUS_RUNNING; // died with the manager
    Slot(8).wTaskStatus = TASK_STATUS_LOGGED_ON;
    Queue(9, CMREQ_SERVER_CONFIG);
    Queue(8, CMREQ_EMAIL_CONFIG);
    Slot(PROGID_OA).wCode = CMREPLY_DONE; // a reply it never took
    ASSERT_EQ(StartDocMan(TRUE), NOERROR);
    EXPECT_EQ(Header().bReady, 1);
    EXPECT_EQ(Slot(PROGID_OA).wTaskStatus, TASK_STATUS_RUNNING);
    EXPECT_EQ(Slot(9).wTaskStatus, TASK_STATUS_LOGGED_ON);
    EXPECT_EQ(Slot(PROGID_OD).wTaskStatus, TASK_STATUS_STOPPED);
    EXPECT_EQ(Slot(8).wTaskStatus, TASK_STATUS_STOPPED);
    for (WORD wEntry : {PROGID_OA, WORD(8), WORD(9)}) {
        EXPECT_EQ(Slot(wEntry).wCode, 0) << wEntry;
        EXPECT_EQ(Slot(wEntry).wNextIndex, 0) << wEntry;
    }
    EXPECT_EQ(Header().wQueueHead, 0);
    EXPECT_EQ(Header().wQueueTail, 0);
    EXPECT_EQ(Header().bOnAccessLoadPending, 0) << "the running on-access task would never clear it";
    EXPECT_NE(std::memcmp(&Header().StartTime, &before, sizeof before), 0);
}

// A task that holds its running mark on a thread of its own until told, as a starting task does
// while it waits for the manager to be ready: not yet logged on to its entry.
class StartingTask {
  public:
    explicit StartingTask(const char* pszMark) {
        std::promise<void> taken;
        auto held = taken.get_future();
        m_Thread = std::thread([this, pszMark, &taken] {
            NotesInitThread();
            {
                CVH_CM_RunningMark mark(pszMark);
                m_bTook = mark.Take() == NOERROR;
                taken.set_value();
                m_Go.get_future().wait();
            }
            NotesTermThread();
        });
        held.wait();
    }
    ~StartingTask() { Stop(); }
    void Stop() {
        if (!m_Thread.joinable())
            return;
        m_Go.set_value();
        m_Thread.join();
    }
    bool Took() const { return m_bTook; }

  private:
    std::promise<void> m_Go;
    std::thread m_Thread;
    bool m_bTook = false;
};

TEST_F(DocManTest, ATaskThatHoldsItsMarkButHasNotLoggedOnIsToldFromOneServingAndFromADeadOne) {
    CVH_CM_SlotMark entryMarks;
    EXPECT_EQ(CM_RunningFlagHolder(CM_MARK_ONDEMAND, PROGID_OD, &entryMarks), CM_FlagHolder::Gone);
    StartingTask task(CM_MARK_ONDEMAND);
    ASSERT_TRUE(task.Took());
    EXPECT_EQ(CM_RunningFlagHolder(CM_MARK_ONDEMAND, PROGID_OD, &entryMarks), CM_FlagHolder::Starting);
    {
        CVH_CM_SlotMark loggedOn; // the entry's mark, as the logon takes it
        ASSERT_EQ(loggedOn.Take(PROGID_OD), NOERROR);
        EXPECT_EQ(CM_RunningFlagHolder(CM_MARK_ONDEMAND, PROGID_OD, &entryMarks), CM_FlagHolder::Serving);
        EXPECT_EQ(CM_RunningFlagHolder(CM_MARK_UPDATE, PROGID_AU, &entryMarks), CM_FlagHolder::Gone);
    }
    EXPECT_EQ(CM_RunningFlagHolder(CM_MARK_ONDEMAND, PROGID_OD, &entryMarks), CM_FlagHolder::Starting)
        << "logged off";
    task.Stop();
    EXPECT_EQ(CM_RunningFlagHolder(CM_MARK_ONDEMAND, PROGID_OD, &entryMarks), CM_FlagHolder::Gone);
}

// A server killed with its suite: the next server's manager finds the dead manager's header and the
// dead run's flags, while the next run's tasks already hold their marks and wait for it.  The flag
// of a task still starting is left for that task to judge, and the dead ones are cleared.
TEST_F(DocManTest, BesideADeadManagerAStartingTaskKeepsTheFlagForItsOwnJudgement) {
    Header().bReady = 1;
    Header().dwOnDemandRunning = 1;
    Header().dwUpdateRunning = 1;
    StartingTask task(CM_MARK_ONDEMAND);
    ASSERT_TRUE(task.Took());
    ASSERT_EQ(StartDocMan(), NOERROR);
    EXPECT_EQ(Header().bReady, 1);
    EXPECT_EQ(Header().dwOnDemandRunning, 1u);
    EXPECT_EQ(Header().dwUpdateRunning, 0u);
    EXPECT_EQ(Slot(PROGID_OD).wTaskStatus, TASK_STATUS_STOPPED) << "free for the starting task's logon";
}

TEST_F(DocManTest, EveryLookupKindIsAnsweredFromTheIndex) {
    ASSERT_EQ(StartDocMan(), NOERROR);
    ASSERT_NE(m_pDocMan->GetSpamServerNoteID(), 0u);
    const NOTEID server = m_pDocMan->GetServerConfigNoteID();
    const UNID rule = m_pDocMan->GetContentRules().begin()->second->GetUNID();
    const ByNoteID weekly{Id("Weekly"), 1};
    const ByNoteID spam{m_pDocMan->GetSpamServerNoteID(), 2};
    const DWORD dwAlert = 70000;
    const NOTEID updates = Id("Updates");
    struct Case {
        WORD wCode;
        std::vector<BYTE> params;
        NOTEID expected;
    };
    auto bytes = [](const auto& value) {
        const BYTE* p = reinterpret_cast<const BYTE*>(&value);
        return std::vector<BYTE>(p, p + sizeof value);
    };
    const std::vector<Case> cases = {
        {CMREQ_CONFIG_BY_NOTEID, bytes(weekly), Id("Weekly")},
        {CMREQ_CONFIG_BY_NOTEID, bytes(spam), spam.NoteID},
        {CMREQ_SERVER_CONFIG, {}, server},
        {CMREQ_EMAIL_CONFIG, {}, Id("Mail")},
        {CMREQ_ALERT_CONFIG, bytes(dwAlert), m_pDocMan->GetAlerts().begin()->second->GetNoteID()},
        {CMREQ_CONFIG_BY_UNID, bytes(rule), m_pDocMan->GetContentRules().begin()->first},
        {CMREQ_AU_CONFIG, bytes(updates), updates},
        {CMREQ_SPAM_SERVER_CONFIG, {}, spam.NoteID},
        {CMREQ_CONFIG_BY_DBPATH, bytes(DWORD(TextBlock("mail\\A.nsf"))), Id("Mail files")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.wCode << " expecting " << std::dec << c.expected);
        Queue(7, c.wCode, c.params.data(), c.params.size());
        m_pDocMan->ScanSlots();
        ASSERT_EQ(Slot(7).wCode, CMREPLY_DONE);
        const MEMHANDLE h = ReplyHandle(7);
        EXPECT_EQ(UsageCount(h), 1u) << "one reader: the client";
        EXPECT_EQ(TakeReply(7).NoteID, c.expected);
        EXPECT_EQ(UsageCount(h), 0u);
    }
}

TEST_F(DocManTest, WhatIsMissingIsAnsweredWithDocumentNotFound) {
    ASSERT_EQ(StartDocMan(), NOERROR);
    const ByNoteID none{0x7FF0, 1};
    const DWORD dwKey = 4;
    const MEMHANDLE hPath = TextBlock("elsewhere/x.nsf");
    const struct {
        WORD wCode;
        const void* pParams;
        size_t size;
    } cases[] = {{CMREQ_CONFIG_BY_NOTEID, &none, sizeof none},
                 {CMREQ_ALERT_CONFIG, &dwKey, sizeof dwKey},
                 {CMREQ_AU_CONFIG, &none.NoteID, sizeof none.NoteID},
                 {CMREQ_CONFIG_BY_DBPATH, &hPath, sizeof hPath}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wCode);
        Queue(8, c.wCode, c.pParams, c.size);
        m_pDocMan->ScanSlots();
        EXPECT_EQ(Slot(8).wCode, CMREPLY_FAILED);
        EXPECT_EQ(ReplyStatus(8), VHERR_CM_DOC_NOT_FOUND);
        Slot(8).wCode = 0;
    }
    EXPECT_FALSE(BlockExists(hPath)) << "the path block is the manager's once the request is taken";
}

TEST_F(DocManTest, RequestsAreServedInQueueOrderAndTheQueueEndsEmpty) {
    ASSERT_EQ(StartDocMan(), NOERROR);
    std::vector<WORD> served;
    m_pDocMan->beforeLookup = [&] {
        for (WORD w : {10, 11, 12})
            if (Slot(w).wCode == CMREQ_SERVER_CONFIG &&
                std::find(served.begin(), served.end(), w) == served.end() && Slot(w).wNextIndex == 0 &&
                Header().wQueueHead != w) {
                served.push_back(w);
                break;
            }
    };
    for (WORD w : {11, 10, 12})
        Queue(w, CMREQ_SERVER_CONFIG);
    m_pDocMan->ScanSlots();
    EXPECT_EQ(served, (std::vector<WORD>{11, 10, 12}));
    EXPECT_EQ(Header().wQueueHead, 0);
    EXPECT_EQ(Header().wQueueTail, 0);
    for (WORD w : {10, 11, 12})
        TakeReply(w);
}

// The three moments a client can give up: the manager never writes a reply into the entry, frees a
// path block it had not taken, and gives back the reader it counted for a reply no one reads.
TEST_F(DocManTest, ARequestGivenUpBeforeItIsTakenIsClearedAndItsPathBlockFreed) {
    ASSERT_EQ(StartDocMan(), NOERROR);
    const MEMHANDLE hPath = TextBlock("mail/a.nsf");
    Queue(7, CMREQ_CONFIG_BY_DBPATH, &hPath, sizeof hPath);
    GiveUp(7);
    m_pDocMan->ScanSlots();
    EXPECT_EQ(Slot(7).wCode, 0);
    EXPECT_FALSE(BlockExists(hPath));
    // The client's next request is served.
    Queue(7, CMREQ_SERVER_CONFIG);
    m_pDocMan->ScanSlots();
    EXPECT_EQ(TakeReply(7).NoteID, m_pDocMan->GetServerConfigNoteID());
}

TEST_F(DocManTest, ARequestGivenUpWhileItIsServedGetsNoReplyAndItsReaderGoesBack) {
    ASSERT_EQ(StartDocMan(), NOERROR);
    // The block of the server document exists from an earlier hand-out.
    Queue(7, CMREQ_SERVER_CONFIG);
    m_pDocMan->ScanSlots();
    const MEMHANDLE hBlock = ReplyHandle(7);
    TakeReply(7);
    m_pDocMan->beforeLookup = [&] { GiveUp(7); };
    Queue(7, CMREQ_SERVER_CONFIG);
    m_pDocMan->ScanSlots();
    EXPECT_EQ(Slot(7).wCode, 0) << "the mark is cleared, no reply is written";
    EXPECT_EQ(UsageCount(hBlock), 0u) << "the reader counted for the reply went back";
}

TEST_F(DocManTest, AnUnknownCodeGetsNoReplyUntilGivenUpAndThenTheNextRequestIsServed) {
    ASSERT_EQ(StartDocMan(), NOERROR);
    Queue(9, 0x112);
    m_pDocMan->ScanSlots();
    EXPECT_EQ(Slot(9).wCode, 0x112) << "no reply";
    EXPECT_EQ(Header().wQueueHead, 0);
    m_pDocMan->ScanSlots();
    EXPECT_EQ(Slot(9).wCode, 0x112);
    GiveUp(9);
    m_pDocMan->ScanSlots();
    EXPECT_EQ(Slot(9).wCode, 0) << "the mark is cleared, so the client can ask again";
    Queue(9, CMREQ_EMAIL_CONFIG);
    m_pDocMan->ScanSlots();
    EXPECT_EQ(TakeReply(9).NoteID, Id("Mail"));
}

TEST_F(DocManTest, AQueueLinkOutsideTheTableEndsThePassWithoutTouchingMemory) {
    ASSERT_EQ(StartDocMan(), NOERROR);
    for (WORD wBad : {WORD(501), WORD(0xFFFF)}) {
        Header().wQueueHead = Header().wQueueTail = wBad;
        m_pDocMan->ScanSlots();
        EXPECT_EQ(Header().wQueueHead, wBad);
        Header().wQueueHead = Header().wQueueTail = 0;
        Queue(4, CMREQ_SERVER_CONFIG);
        Slot(4).wNextIndex = wBad;
        Header().wQueueHead = 4;
        m_pDocMan->ScanSlots();
        EXPECT_EQ(Slot(4).wCode, CMREQ_SERVER_CONFIG) << "a broken link ends the pass";
        Header().wQueueHead = Header().wQueueTail = 0;
        Slot(4).wNextIndex = 0;
        Slot(4).wCode = 0;
    }
}

} // namespace

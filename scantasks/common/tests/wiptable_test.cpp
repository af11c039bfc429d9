// The work table: its transitions, its slot blocks, its clock and generation, and its use by several
// processes at once (the hook adds, the scanner takes, a holder dies).
#include <iterator>
#include <map>
#include <sstream>
#include "scantasks/common/CVH_UT_WipShared.h"
#include "base/diag/CVH_UT_Status.h"
#include "notesrt/ostime.h"
#include "tests/fixtures/nsf_fixture.h"
#include "testsupport/child_process.h"
#include "winrt/kernel.h"
#include "codes/VH_Codes.h"

namespace {

using testsupport::ChildProcess;

// The two IDs differ only in their last byte, so the check that a request for the other database
// is no duplicate fails unless all eight bytes are compared.
const BYTE kDbID[8] = {'D', 'B', 'I', 'D', '0', '0', '0', '1'};
const BYTE kOtherDbID[8] = {'D', 'B', 'I', 'D', '0', '0', '0', '2'};

// The time that tables made by Table() read through TestClock. Tests move it with TimeDateAdjust,
// in seconds and in either direction, instead of waiting.
TIMEDATE g_Now{};
void TestClock(TIMEDATE* pTime) {
    *pTime = g_Now;
}

class WipTableTest : public nsftest::NsfTest {
  protected:
    // The base class goes first because DataDir() is used right after it. The root is set before
    // the shared memory is opened, and Child() passes the same directory on, so that the helper
    // processes meet this test's table. A failed assertion here keeps the test body from running.
    void SetUp() override {
        NsfTest::SetUp();
        WinRtSetRoot((DataDir() + "/.win").c_str());
        ASSERT_EQ(m_Shared.Open(FALSE), NOERROR);
        // Set anew for each test, so that a clock moved by one test does not carry over into the
        // next.
        OSCurrentTIMEDATE(&g_Now);
    }
    // Each call makes a separate object over the same shared header and mutex, so two tables in
    // one test see each other's entries. Destroying one also cleans up its side of the shared
    // list, which is why the lifetime of the returned pointer matters. It must end before m_Shared
    // does, as a local in the test body does.
    std::unique_ptr<CVH_UT_WipTable> Table(WORD wType) {
        auto p = std::make_unique<CVH_UT_WipTable>(wType, m_Shared.Header(), m_Shared.Mutex(), nullptr,
                                                   nullptr, nullptr);
        p->SetClock(TestClock);
        return p;
    }
    // A duplicate is still entered and gets its own ticket, so the ticket is returned whatever the
    // status. Pass VHERR_WIP_DUPLICATE as the expected status when another request for the same
    // note is pending.
    WipTicket Add(CVH_UT_WipTable& table, WORD wKind, DWORD dwNoteID, STATUS expected = NOERROR,
                  WORD wSubKind = WIP_SUBKIND_NOTE) {
        WipTicket t{};
        EXPECT_EQ(table.AddEntry(wKind, kDbID, dwNoteID, wSubKind, &t), expected);
        return t;
    }
    // Supplies the database and the configuration in two separate calls, where Fill hands over
    // both in one.
    static void MakeReady(CVH_UT_WipTable& table, const WipTicket& t) {
        table.SetDatabase(&t, 1, 0x100);
        table.SetConfig(&t, 1, 0x200, 0);
    }
    // As the request's reader fills an entry in: with a configuration, or without one as with the
    // anti-spam product installed alone (the odd rounds of the tables below).
    static void Fill(CVH_UT_WipTable& table, const WipTicket& t, size_t round) {
        if (round % 2 == 0)
            table.FillRequest(&t, 1, 0x100, 1, 0x200, 0);
        else
            table.FillRequest(&t, 1, 0x100, 0, 0, 0);
    }
    static std::string Round(const char* pszName, size_t round) {
        return std::string(pszName) + (round % 2 == 0 ? "" : ", no configuration");
    }
    // Copies the raw entry out of its shared block without going through the table or taking its
    // mutex. Use it only while no other process is changing the entry and while the ticket's block
    // still exists, since OSLock gives null for a freed one. The copy stays usable after the
    // unlock but does not follow later changes.
    WipEntry Read(const WipTicket& t) {
        WipEntry entry;
        auto* pBlock = OSLock(BYTE, t.hBlock);
        std::memcpy(&entry, pBlock + t.wOffset, sizeof entry);
        OSUnlock(t.hBlock);
        return entry;
    }
    WipHeader& Header() { return *m_Shared.Header(); }
    // Starts the helper program on the same notes.ini and root directory as this test, with the
    // table type it is to use. Waiting for "ready" keeps a test from sending a command before the
    // helper is up.
    std::unique_ptr<ChildProcess> Child(WORD wType) {
        auto p = std::make_unique<ChildProcess>(
            std::string(TALVEX_TEST_BIN_DIR) + "/scancommon_child_wipuser",
            std::vector<std::string>{"=" + DataDir() + "/notes.ini", DataDir() + "/.win",
                                     std::to_string(wType)});
        EXPECT_EQ(p->ReadLine(), "ready");
        return p;
    }
    // Sends one command and reads one line in reply. Parsing stops at the first word that is no
    // number, so a textual answer gives an empty vector; tests that expect "holding" or "ok"
    // therefore call Send and ReadLine themselves.
    static std::vector<unsigned> Ask(ChildProcess& child, const std::string& line) {
        EXPECT_TRUE(child.Send(line));
        std::istringstream in(child.ReadLine());
        std::vector<unsigned> out;
        for (unsigned v; in >> v;)
            out.push_back(v);
        return out;
    }

    CVH_UT_WipShared m_Shared;
};

TEST_F(WipTableTest, EachTableAcceptsOnlyTheKindsOfItsSide) {
    struct Case {
        WORD wType;
        WORD wKind;
        bool bAccepted;
    };
    // Type 1 takes kinds 1 and 2, type 2 takes 4 and 6, and type 3 takes 2 as type 1 does. Kind 3
    // is refused by both type 1 and type 2, so a kind is not simply below or above one limit.
    const Case cases[] = {{1, 1, true}, {1, 2, true},  {1, 3, false}, {1, 4, false}, {2, 4, true},
                          {2, 6, true}, {2, 3, false}, {2, 1, false}, {3, 2, true},  {3, 5, false}};
    for (const Case& c : cases) {
        auto pTable = Table(c.wType);
        WipTicket t{};
        const STATUS status = pTable->AddEntry(c.wKind, kDbID, 0, 0, &t);
        EXPECT_EQ(status, c.bAccepted ? NOERROR : VHERR_MISSING_ARGUMENT) << c.wType << "/" << c.wKind;
        // The shared header outlives the table of this round, so an accepted entry is taken out
        // before the next case adds the same database and note.
        if (c.bAccepted)
            pTable->RemoveEntry(&t, TRUE);
    }
    // An unknown type does not fail in the constructor: the object reports type 0 and throws on
    // use.
    CVH_UT_WipTable empty(7, m_Shared.Header(), m_Shared.Mutex(), nullptr, nullptr, nullptr);
    EXPECT_EQ(empty.GetType(), 0);
    EXPECT_THROW(empty.GetGeneration(), STATUS);
    WipTicket t{};
    // A missing database ID is thrown as a STATUS, unlike a kind of the wrong side, which comes
    // back as the return value.
    EXPECT_THROW(Table(1)->AddEntry(1, nullptr, 1, 2, &t), STATUS);
}

TEST_F(WipTableTest, AnEmptyTableGivesNothingAndHasNoWork) {
    auto pTable = Table(1);
    // Starts as a ticket that is not none, so the check below proves that the call wrote the none
    // ticket and did not just leave the argument alone.
    WipTicket t{1, 1};
    pTable->TakeReadyEntry(&t);
    EXPECT_TRUE(CVH_UT_WipTable::IsNone(t));
    pTable->TakeWaitingEntry(&t);
    EXPECT_TRUE(CVH_UT_WipTable::IsNone(t));
    pTable->PurgeCompleted();
    EXPECT_TRUE(pTable->HasNoPendingWork());
    EXPECT_EQ(pTable->GetGeneration(), 1);
}

// The roads through the table for two requests for one note.
TEST_F(WipTableTest, ASecondRequestForANoteWaitsAndIsScannedOnlyWhenItMustBe) {
    struct Case {
        const char* pszName;
        WORD wFirstKind;
        bool bFirstTaken; // its scan had started when the second request came
        WORD wSecondKind;
        bool bChanged;
        WORD wSecondState; // after the first completes
        bool bUnscanned;
    };
    // A second request needs no scan of its own when the first is a save not yet taken on its
    // arrival, or when the first scan changed the note. A save that comes during a scan, or behind
    // an open, becomes WIP_READY. A settled save goes straight to WIP_DONE, while a settled open
    // stops at WIP_SCANNED until its opener is released.
    const Case cases[] = {
        {"open behind a queued save", WIP_NOTE_UPDATED, false, WIP_NOTE_OPENED, false, WIP_SCANNED, true},
        {"save behind a queued save", WIP_NOTE_UPDATED, false, WIP_NOTE_UPDATED, false, WIP_DONE, true},
        {"save during a scan", WIP_NOTE_UPDATED, true, WIP_NOTE_UPDATED, false, WIP_READY, false},
        {"save behind an open", WIP_NOTE_OPENED, false, WIP_NOTE_UPDATED, false, WIP_READY, false},
        {"save behind a scan that changed the note", WIP_NOTE_UPDATED, true, WIP_NOTE_UPDATED, true, WIP_DONE,
         true},
    };
    // Each case runs twice: round / 2 picks the case and the parity picks how Fill supplies the
    // request. Rounds 4 and 5 both run "save during a scan", first with a configuration and then
    // without.
    for (size_t round = 0; round < 2 * std::size(cases); ++round) {
        const Case& c = cases[round / 2];
        SCOPED_TRACE(Round(c.pszName, round));
        auto pTable = Table(1);
        WipTicket first = Add(*pTable, c.wFirstKind, 42);
        Fill(*pTable, first, round);
        if (c.bFirstTaken)
            pTable->SetState(&first, WIP_TAKEN);
        else
            pTable->QueueWaitingEntry(&first);
        // Asked before the second request exists, so the first entry alone must count as pending,
        // whether it is queued or already taken.
        EXPECT_TRUE(pTable->HasPendingDuplicate(kDbID, 42));
        EXPECT_FALSE(pTable->HasPendingDuplicate(kOtherDbID, 42));
        WipTicket second = Add(*pTable, c.wSecondKind, 42, VHERR_WIP_DUPLICATE);
        EXPECT_EQ(pTable->GetState(&second), WIP_DUPLICATE);
        Fill(*pTable, second, round);
        // The queued first entry is taken only now, after the second request has arrived. That
        // order is what separates "behind a queued save" from "during a scan".
        if (!c.bFirstTaken) {
            WipTicket taken{};
            pTable->TakeWaitingEntry(&taken);
            EXPECT_EQ(+taken.wOffset, first.wOffset);
        }
        // Must come before the completion, because completing the first entry decides what becomes
        // of the second.
        if (c.bChanged)
            pTable->MarkNoteChanged(&first);
        pTable->CompleteEntry(&first, TRUE);
        EXPECT_EQ(pTable->GetState(&first), WIP_DONE);
        EXPECT_EQ(pTable->GetState(&second), c.wSecondState);
        EXPECT_EQ(Read(second).dwCompletedUnscanned != 0, c.bUnscanned);
        WipTicket ready{};
        // Only a second request in WIP_READY may be handed out; one already settled must not reach
        // a worker.
        pTable->TakeReadyEntry(&ready);
        EXPECT_EQ(!CVH_UT_WipTable::IsNone(ready), c.wSecondState == WIP_READY);
        // Finishes what is left, either the entry just taken for its scan or an open in
        // WIP_SCANNED, so that the purge can empty the table for the next round.
        if (pTable->GetState(&second) != WIP_DONE)
            pTable->CompleteEntry(&second, TRUE);
        pTable->PurgeCompleted();
        EXPECT_EQ(pTable->GetEntryCount(TRUE), 0u);
    }
}

// A second request whose block the scanner has not read yet when the scan it waits behind ends: once
// read it is scanned when it must be (as a ready one would), and otherwise completed without a second
// scan, also while no worker is free (CompleteIfSettled) or when the dispatch meets it first.
TEST_F(WipTableTest, ADuplicateThatIsNotReadyIsScannedOnlyWhenItMustBeAndNoteIdZeroNeverWaits) {
    struct Case {
        const char* pszName;
        WORD wFirstKind;
        bool bFirstTaken;
        WORD wSecondKind;
        bool bSettleOnRead; // CompleteIfSettled when it is filled in, else the dispatch meets it
        WORD wSettledState; // after it is filled in; WIP_READY when it is handed out for its scan
    };
    const Case cases[] = {
        {"open behind a queued save", WIP_NOTE_UPDATED, false, WIP_NOTE_OPENED, true, WIP_SCANNED},
        {"open behind a queued save, met by the dispatch", WIP_NOTE_UPDATED, false, WIP_NOTE_OPENED, false,
         WIP_SCANNED},
        {"open behind a scanned open", WIP_NOTE_OPENED, true, WIP_NOTE_OPENED, true, WIP_SCANNED},
        {"save behind a queued save", WIP_NOTE_UPDATED, false, WIP_NOTE_UPDATED, true, WIP_DONE},
        {"save during a scan", WIP_NOTE_UPDATED, true, WIP_NOTE_UPDATED, true, WIP_READY},
        {"save behind an open", WIP_NOTE_OPENED, false, WIP_NOTE_UPDATED, false, WIP_READY},
    };
    for (size_t round = 0; round < 2 * std::size(cases); ++round) {
        const Case& c = cases[round / 2];
        SCOPED_TRACE(Round(c.pszName, round));
        auto pTable = Table(1);
        // The counter lives in the shared header and runs on through the rounds, so each round
        // measures the difference.
        const DWORD dwCompleted = Header().dwOACompleted;
        WipTicket first = Add(*pTable, c.wFirstKind, 7);
        if (c.bFirstTaken)
            pTable->SetState(&first, WIP_TAKEN);
        WipTicket second = Add(*pTable, c.wSecondKind, 7, VHERR_WIP_DUPLICATE);
        // The second request has not been filled in yet. It moves to WIP_READY all the same, but
        // TakeReadyEntry must pass over it until Fill has run.
        pTable->CompleteEntry(&first, TRUE);
        EXPECT_EQ(pTable->GetState(&second), WIP_READY);
        WipTicket t{};
        pTable->TakeReadyEntry(&t);
        EXPECT_TRUE(CVH_UT_WipTable::IsNone(t)) << "taken only once ready";
        EXPECT_EQ(pTable->GetState(&second), WIP_READY);
        Fill(*pTable, second, round);
        if (c.bSettleOnRead) {
            // TRUE means the entry was completed without a scan. FALSE leaves it in WIP_READY for
            // the dispatch below.
            EXPECT_EQ(pTable->CompleteIfSettled(&second) != FALSE, c.wSettledState != WIP_READY);
        }
        // For the cases that skipped CompleteIfSettled, this call does the settling itself: it
        // completes the entry and still hands out nothing.
        pTable->TakeReadyEntry(&t);
        const bool bHandedOut = !CVH_UT_WipTable::IsNone(t);
        EXPECT_EQ(bHandedOut, c.wSettledState == WIP_READY);
        if (bHandedOut) {
            EXPECT_EQ(+t.wOffset, second.wOffset);
            EXPECT_EQ(pTable->GetState(&second), WIP_TAKEN);
            pTable->CompleteEntry(&second, TRUE);
        } else {
            EXPECT_EQ(pTable->GetState(&second), c.wSettledState);
            EXPECT_NE(Read(second).dwCompletedUnscanned, 0u);
            EXPECT_FALSE(pTable->CompleteIfSettled(&second)) << "settled once";
            if (c.wSettledState == WIP_SCANNED)
                pTable->CompleteEntry(&second, TRUE); // its opener, who has waited for no worker
        }
        EXPECT_EQ(pTable->GetState(&second), WIP_DONE);
        // In the first case the first entry counts one and the settling of the open counts the
        // second; the opener's own CompleteEntry afterwards adds nothing, so the difference stays
        // 2.
        EXPECT_EQ(Header().dwOACompleted - dwCompleted, 2u) << "one completion per request";
        pTable->PurgeCompleted();
        EXPECT_EQ(pTable->GetEntryCount(TRUE), 0u);
    }

    // Both calls expect NOERROR, so a second request with note ID 0 is no duplicate of the first,
    // although database and kind are the same.
    auto pTable = Table(1);
    Add(*pTable, WIP_NOTE_UPDATED, 0);
    Add(*pTable, WIP_NOTE_UPDATED, 0);
}

// An opened note ends in two steps, the worker's completion (FALSE) and the opener's release, in
// either order. Whichever comes second brings the entry to WIP_DONE, and only the worker's step
// raises dwOACompleted: 1 after the first entry, 2 after the late one, 3 after the last.
TEST_F(WipTableTest, AnOpenerIsReleasedOnceAndCountedOnce) {
    auto pTable = Table(1);
    WipTicket t = Add(*pTable, WIP_NOTE_OPENED, 5);
    pTable->SetState(&t, WIP_TAKEN);
    pTable->CompleteEntry(&t, FALSE);
    EXPECT_TRUE(pTable->IsAwaitingRelease(&t));
    EXPECT_EQ(+Header().dwOACompleted, 1u) << "the worker's completion";
    pTable->CompleteEntry(&t, TRUE);
    EXPECT_EQ(pTable->GetState(&t), WIP_DONE);
    EXPECT_EQ(+Header().dwOACompleted, 1u) << "the opener's release is no second scan";

    // An opener that gave up: the late completion finishes the entry.
    WipTicket late = Add(*pTable, WIP_NOTE_OPENED, 6);
    pTable->SetState(&late, WIP_TAKEN);
    pTable->ReleaseWaiter(&late);
    // Releasing the waiter during the scan does not end the entry, because the worker still holds
    // its ticket.
    EXPECT_EQ(pTable->GetState(&late), WIP_TAKEN);
    pTable->CompleteEntry(&late, FALSE);
    EXPECT_EQ(pTable->GetState(&late), WIP_DONE);
    EXPECT_EQ(+Header().dwOACompleted, 2u);
    // A waiter released after the scan completes the entry, which counts no more.
    WipTicket gaveUp = Add(*pTable, WIP_NOTE_OPENED, 8);
    pTable->SetState(&gaveUp, WIP_TAKEN);
    pTable->CompleteEntry(&gaveUp, FALSE);
    pTable->ReleaseWaiter(&gaveUp);
    EXPECT_EQ(pTable->GetState(&gaveUp), WIP_DONE);
    EXPECT_EQ(+Header().dwOACompleted, 3u);
}

TEST_F(WipTableTest, AWaitingOpenerSurvivesTheScannersCleanup) {
    WipTicket opener{}, released{};
    {
        // The tables live in an inner scope because their destructors do the cleanup under test.
        // Of the four entries only the open for note 2 may remain: note 1 is a save, the opener of
        // note 3 has been released, and the fourth belongs to the on-demand side.
        auto pScanner = Table(1);
        Add(*pScanner, WIP_NOTE_UPDATED, 1);
        opener = Add(*pScanner, WIP_NOTE_OPENED, 2);
        released = Add(*pScanner, WIP_NOTE_OPENED, 3);
        pScanner->ReleaseWaiter(&released);
        auto pOnDemand = Table(2);
        WipTicket od{};
        ASSERT_EQ(pOnDemand->AddEntry(WIP_ON_DEMAND, kDbID, 9, 0, &od), NOERROR);
    } // the on-access scanner's table cleans its side, the on-demand table its own
    EXPECT_EQ(+Header().dwOACount, 1u);
    EXPECT_EQ(+Header().dwODCount, 0u);
    // Head and tail both name the survivor, so its neighbours on either side were unlinked
    // properly.
    EXPECT_EQ(+Header().EntryHead.wOffset, opener.wOffset);
    EXPECT_EQ(+Header().EntryTail.wOffset, opener.wOffset);
    auto pHook = Table(3);
    // Unlike a table's destructor, the cleanup at server exit also removes an entry whose opener
    // is still waiting.
    pHook->CleanupForServerExit();
    EXPECT_EQ(+Header().dwOACount, 0u);
    EXPECT_EQ(+Header().hFirstFree, 0u) << "the last empty block is given back at server exit";
}

TEST_F(WipTableTest, The607thEntryTakesASecondBlockThatIsGivenBackLater) {
    auto pTable = Table(2);
    std::vector<WipTicket> tickets;
    // One entry more than a block holds. Index 605 is the 606th entry and the last in the first
    // block; index 606 opens the second.
    for (DWORD i = 0; i < WIP_SLOTS_PER_BLOCK + 1; ++i) {
        WipTicket t{};
        ASSERT_EQ(pTable->AddEntry(WIP_ON_DEMAND, kDbID, i + 1, 0, &t), NOERROR);
        tickets.push_back(t);
    }
    const DWORD hFirst = tickets.front().hBlock;
    const DWORD hSecond = tickets.back().hBlock;
    ASSERT_NE(hFirst, hSecond);
    EXPECT_EQ(+tickets[605].hBlock, hFirst);
    // Offsets count bytes from the start of the block, and the first slot of a new block lies 12
    // bytes in.
    EXPECT_EQ(+tickets.back().wOffset, 12);
    EXPECT_EQ(+Header().hFirstFree, hSecond) << "a full block is in no list";
    EXPECT_EQ(+Header().hLastFree, hSecond);

    // Done before the last entry is completed, so that the first block has a free slot when the
    // second becomes empty. The first block rejoins the free list at its tail, behind the second.
    pTable->CompleteEntry(&tickets[3], TRUE); // on-demand entries are freed at once
    EXPECT_EQ(+Header().hLastFree, hFirst);
    pTable->CompleteEntry(&tickets.back(), TRUE);
    EXPECT_EQ(+Header().hFirstFree, hFirst);
    EXPECT_EQ(+Header().hLastFree, hFirst);
    EXPECT_EQ(OSLock(BYTE, hSecond), nullptr) << "the second block is freed";

    WipTicket reused{};
    ASSERT_EQ(pTable->AddEntry(WIP_ON_DEMAND, kDbID, 1000, 0, &reused), NOERROR);
    EXPECT_EQ(+reused.hBlock, hFirst);
    EXPECT_EQ(+reused.wOffset, tickets[3].wOffset) << "the lowest free slot comes first";
    // 607 added, 2 completed and 1 added again leave 606 entries; the completed count is not
    // lowered by reusing a slot.
    EXPECT_EQ(+Header().dwODCount, 606u);
    EXPECT_EQ(+Header().dwODCompleted, 2u);
}

TEST_F(WipTableTest, TheClockGoingBackKeepsTheListOrderedAndTheGenerationSkipsZero) {
    auto pTable = Table(1);
    WipTicket older = Add(*pTable, WIP_NOTE_UPDATED, 1);
    // Copied before the clock moves, to compare with the reference time later.
    const TIMEDATE first = g_Now;
    TimeDateAdjust(&g_Now, -3600);
    // Adding with a clock one hour back would put a newer entry before an older one in time. The
    // older entry's time is pulled back to the present instead, so both times end equal and the
    // list order holds.
    WipTicket newer = Add(*pTable, WIP_NOTE_UPDATED, 2);
    TIMEDATE olderAdded, newerAdded, reference;
    pTable->GetTimeAdded(&older, &olderAdded);
    pTable->GetTimeAdded(&newer, &newerAdded);
    pTable->GetReferenceTime(&older, &reference);
    EXPECT_EQ(TimeDateCompare(&olderAdded, &g_Now), 0);
    EXPECT_EQ(TimeDateCompare(&newerAdded, &g_Now), 0);
    EXPECT_EQ(TimeDateCompare(&reference, &first), 0) << "the reference time stays";

    // One step beyond 0xFFFF wraps a WORD to 0, which is passed over, so the next generation is 1.
    Header().wGeneration = 0xFFFF;
    pTable->NextGeneration();
    EXPECT_EQ(pTable->GetGeneration(), 1);
    EXPECT_TRUE(pTable->IsCurrentGeneration(1));
}

TEST_F(WipTableTest, StatisticsReportAtOnceThenAfterTheirMinutes) {
    auto pTable = Table(1);
    pTable->CountSpam();
    DWORD oa = 0, od = 0, spam = 0;
    EXPECT_TRUE(pTable->GetStatistics(10, &oa, &od, &spam));
    EXPECT_EQ(spam, 1u);
    // No time has passed since the report above, so a second one within the ten minutes is
    // refused.
    EXPECT_FALSE(pTable->GetStatistics(10, &oa, &od, &spam));
    // 600 seconds are exactly the ten minutes asked for, so the limit itself is enough.
    TimeDateAdjust(&g_Now, 600);
    pTable->CountSpam();
    EXPECT_TRUE(pTable->GetStatistics(10, &oa, &od, &spam));
    // Still 1 after two calls of CountSpam: each report covers only what was counted since the
    // last one.
    EXPECT_EQ(spam, 1u);
}

TEST_F(WipTableTest, TheHookAddsInItsProcessAndTheScannerTakesInAnother) {
    auto pHook = Child(WIP_TYPE_HOOK);
    auto added = Ask(*pHook, "add 1 77 1");
    // The reply holds the status, the block handle and the offset. The last two make up a ticket
    // that is valid in this process too.
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[0], 0u);
    auto pScanner = Table(1);
    WipTicket t{added[1], WORD(added[2])};
    EXPECT_TRUE(pScanner->IsMailEntry(&t));
    MakeReady(*pScanner, t);
    pScanner->QueueWaitingEntry(&t);
    // Asked while a filled and queued entry is there to be taken; on an empty table the same
    // answer would prove nothing.
    EXPECT_EQ(Ask(*pHook, "take"), (std::vector<unsigned>{0, 0})) << "the hook takes nothing";
    WipTicket taken{};
    pScanner->TakeWaitingEntry(&taken);
    EXPECT_EQ(+taken.wOffset, t.wOffset);

    // An open from the hook while the scan runs waits behind it; the scan ends here.
    auto open = Ask(*pHook, "add 2 77 1");
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(open[0], unsigned(VHERR_WIP_DUPLICATE));
    pScanner->CompleteEntry(&taken, TRUE);
    auto state = Ask(*pHook, "state " + std::to_string(open[1]) + " " + std::to_string(open[2]));
    EXPECT_EQ(state, std::vector<unsigned>{WIP_READY}) << "not ready yet: handed to the scanner";

    // The on-demand scanner's process takes nothing of the on-access side.
    auto pOnDemand = Child(WIP_TYPE_ONDEMAND);
    // The open for note 77 is still unfinished in the shared table, so the empty answer shows the
    // separation of the sides and not an empty list.
    EXPECT_EQ(Ask(*pOnDemand, "take"), (std::vector<unsigned>{0, 0}));
}

TEST_F(WipTableTest, AHolderKilledMidOperationBlocksNobody) {
    auto pHolder = Child(WIP_TYPE_HOOK);
    ASSERT_TRUE(pHolder->Send("hold"));
    // Waiting for this answer makes sure that the kill falls within the hold and not before it.
    ASSERT_EQ(pHolder->ReadLine(), "holding");
    pHolder->Kill();
    auto pTable = Table(1);
    Add(*pTable, WIP_NOTE_UPDATED, 3);
    EXPECT_EQ(pTable->GetEntryCount(TRUE), 1u);
    auto pNext = Child(WIP_TYPE_HOOK);
    // A third process must get through as well, not only the one that was first to use the table
    // after the kill.
    EXPECT_EQ(Ask(*pNext, "add 1 4 2")[0], 0u);
}

TEST_F(WipTableTest, TwoProcessesAddingTheSameNotesAtOnceChainEachSecondRequestBehindTheFirst) {
    constexpr unsigned kNotes = 300;
    auto pFirst = Child(WIP_TYPE_HOOK);
    auto pSecond = Child(WIP_TYPE_HOOK);
    const std::string strAdd = "addmany 1 1 " + std::to_string(kNotes) + " 1";
    ASSERT_TRUE(pFirst->Send(strAdd));
    // Both commands go out before either answer is read, so that the two processes add at the same
    // time.
    ASSERT_TRUE(pSecond->Send(strAdd));
    std::vector<unsigned> counts;
    for (auto* pChild : {pFirst.get(), pSecond.get()}) {
        std::istringstream in(pChild->ReadLine());
        unsigned added = 0, duplicates = 0;
        in >> added >> duplicates;
        counts.push_back(added);
        counts.push_back(duplicates);
    }
    // Which process comes first may differ from note to note, so only the sums are fixed: 180
    // notes added first by one process, for example, leave 120 for the other.
    EXPECT_EQ(counts[0] + counts[2], kNotes);
    EXPECT_EQ(counts[1] + counts[3], kNotes);

    // Per note: the first request heads its chain, the second waits behind it.
    std::map<DWORD, std::vector<std::pair<WipTicket, WipEntry>>> byNote;
    // Walks the shared list directly, without the mutex. Both helpers have answered by now, so
    // nobody is changing it. List order is the order of adding, which makes entries[0] the earlier
    // request for its note.
    for (WipTicket t = Header().EntryHead; !CVH_UT_WipTable::IsNone(t);) {
        const WipEntry entry = Read(t);
        const DWORD dwNoteID = entry.dwNoteID; // a packed field: no reference to it
        byNote[dwNoteID].emplace_back(t, entry);
        t = entry.Next;
    }
    ASSERT_EQ(byNote.size(), kNotes);
    auto pScanner = Table(1);
    for (auto& [dwNoteID, entries] : byNote) {
        SCOPED_TRACE(dwNoteID);
        ASSERT_EQ(entries.size(), 2u);
        const auto& [head, headEntry] = entries[0];
        const auto& [second, secondEntry] = entries[1];
        EXPECT_EQ(headEntry.wState, WIP_ADDED);
        EXPECT_TRUE(CVH_UT_WipTable::IsNone(headEntry.ChainPrevious));
        // The 600 entries fit into one block of 606 slots, so comparing offsets is enough to
        // identify an entry.
        EXPECT_EQ(+headEntry.ChainNext.wOffset, second.wOffset);
        EXPECT_EQ(secondEntry.wState, WIP_DUPLICATE);
        EXPECT_EQ(+secondEntry.ChainPrevious.wOffset, head.wOffset);
        MakeReady(*pScanner, head);
        MakeReady(*pScanner, second);
        // Both requests are saves, and the second came before any scan had started, so completing
        // the head settles it as well.
        pScanner->CompleteEntry(&head, FALSE);
        EXPECT_EQ(pScanner->GetState(&second), WIP_DONE) << "settled by the first scan";
        EXPECT_FALSE(pScanner->HasPendingDuplicate(kDbID, dwNoteID));
    }
    pScanner->PurgeCompleted();
    EXPECT_EQ(pScanner->GetEntryCount(TRUE), 0u);
    EXPECT_TRUE(CVH_UT_WipTable::IsNone(Header().EntryHead));
}

TEST_F(WipTableTest, ABlockFreedByAnotherProcessIsNotReadThroughAnOldTicket) {
    auto pTable = Table(2);
    std::vector<WipTicket> tickets;
    for (DWORD i = 0; i < WIP_SLOTS_PER_BLOCK + 1; ++i)
        tickets.push_back(WipTicket{});
    for (DWORD i = 0; i < WIP_SLOTS_PER_BLOCK + 1; ++i)
        ASSERT_EQ(pTable->AddEntry(WIP_ON_DEMAND, kDbID, i + 1, 0, &tickets[i]), NOERROR);
    const WipTicket last = tickets.back();
    ASSERT_NE(last.hBlock, tickets.front().hBlock);
    // Reading the entry here first matters: the test is about a block this process has already
    // used when another process frees it.
    EXPECT_EQ(pTable->GetState(&last), WIP_ADDED); // this table has the second block mapped now
    pTable->CompleteEntry(&tickets[3], TRUE);      // the first block offers a slot again

    auto pOther = Child(WIP_TYPE_ONDEMAND);
    ASSERT_TRUE(
        pOther->Send("complete " + std::to_string(last.hBlock) + " " + std::to_string(last.wOffset) + " 1"));
    EXPECT_EQ(pOther->ReadLine(), "ok"); // the second block is empty and freed there
    EXPECT_EQ(OSLock(BYTE, last.hBlock), nullptr);
    // Caught by hand because the value of the thrown STATUS is checked, not only its type.
    try {
        pTable->GetState(&last);
        ADD_FAILURE() << "a ticket of a freed block read";
    } catch (STATUS status) {
        EXPECT_EQ(status, VHERR_WIP_LOCK);
    }
    WipTicket reused{};
    // The table must also stop offering the freed block: the new entry goes into the slot emptied
    // in the first one.
    ASSERT_EQ(pTable->AddEntry(WIP_ON_DEMAND, kDbID, 1000, 0, &reused), NOERROR);
    EXPECT_EQ(+reused.hBlock, tickets.front().hBlock);
    EXPECT_EQ(+reused.wOffset, tickets[3].wOffset);
}

TEST_F(WipTableTest, AHolderKilledHalfwayThroughAnOperationLeavesDuplicatesFound) {
    auto pTable = Table(1);
    const WipTicket first = Add(*pTable, WIP_NOTE_UPDATED, 5);
    auto pHolder = Child(WIP_TYPE_HOOK);
    ASSERT_TRUE(pHolder->Send("holdhalfway"));
    ASSERT_EQ(pHolder->ReadLine(), "holding");
    pHolder->Kill();
    // The entry for note 5 was added before the helper was killed and must still be found
    // afterwards.
    EXPECT_TRUE(pTable->HasPendingDuplicate(kDbID, 5));
    const WipTicket second = Add(*pTable, WIP_NOTE_OPENED, 5, VHERR_WIP_DUPLICATE);
    // The new request is linked directly behind the first entry, so the chain is usable and not
    // merely searchable.
    EXPECT_EQ(+Read(first).ChainNext.wOffset, second.wOffset);
    auto pNext = Child(WIP_TYPE_HOOK);
    EXPECT_EQ(Ask(*pNext, "add 1 5 1")[0], unsigned(VHERR_WIP_DUPLICATE));
}

} // namespace

// Logon to the configuration manager and the task status table.
#include "tests/fixtures/cm_fixture.h"

#include <cstring>
#include <memory>
#include <vector>
#include "codes/VH_Codes.h"

namespace {

class LogonTest : public SlotFileTest {
  protected:
    LogonTest() : SlotFileTest({{"TALVEX_CMLOGON_TIMEOUT", "2"}}) {}

    // Entries wFrom to wTo taken by live owners: running, each with its mark held.
    void HoldEntries(WORD wFrom, WORD wTo) {
        for (WORD i = wFrom; i <= wTo; ++i) {
            m_pView->slots[i - 1].wTaskStatus = TASK_STATUS_RUNNING;
            m_Owners.push_back(std::make_unique<CVH_CM_SlotMark>());
            ASSERT_EQ(m_Owners.back()->Take(i), NOERROR) << i;
        }
    }
    // Another process logged on as another client: its entry number, 0 when it failed.
    std::unique_ptr<ChildProcess> StartHolder(WORD* pwSlot) {
        auto p = std::make_unique<ChildProcess>(std::string(TALVEX_TEST_BIN_DIR) +
                                                    "/taskservices_child_cmslotholder",
                                                std::vector<std::string>{IniArg(), WinRoot()});
        const std::string strLine = p->ReadLine();
        *pwSlot = strLine.rfind("slot ", 0) == 0 ? static_cast<WORD>(std::stoi(strLine.substr(5))) : 0;
        return p;
    }

    std::vector<std::unique_ptr<CVH_CM_SlotMark>> m_Owners;
};

TEST_F(LogonTest, FixedAndDynamicEntries) {
    SetReady(1);
    CVH_CM_Interface oa(&m_File), d1(&m_File), d2(&m_File), d3(&m_File), again(&m_File);
    ASSERT_EQ(oa.Logon(PROGID_OA), NOERROR);
    EXPECT_EQ(oa.GetProgID(), 1);
    EXPECT_EQ(m_pView->slots[0].wTaskStatus, TASK_STATUS_LOGGED_ON);
    ASSERT_EQ(d1.Logon(PROGID_DYNAMIC), NOERROR);
    ASSERT_EQ(d2.Logon(PROGID_DYNAMIC), NOERROR);
    EXPECT_EQ(d1.GetProgID(), 7);
    EXPECT_EQ(d2.GetProgID(), 8);
    d1.Logoff();
    EXPECT_EQ(m_pView->slots[6].wTaskStatus, TASK_STATUS_STOPPED);
    ASSERT_EQ(d3.Logon(PROGID_DYNAMIC), NOERROR);
    EXPECT_EQ(d3.GetProgID(), 7);

    oa.SetTaskStatus(TASK_STATUS_RUNNING);
    EXPECT_EQ(d2.GetTaskStatus(1), TASK_STATUS_RUNNING);
    EXPECT_EQ(again.Logon(PROGID_OA), VHERR_CM_SLOT_TAKEN);
}

TEST_F(LogonTest, NoFreeDynamicEntry) {
    SetReady(1);
    HoldEntries(7, MAX_NUM_SLOTS);
    CVH_CM_Interface client(&m_File);
    EXPECT_EQ(client.Logon(PROGID_DYNAMIC), VHERR_CM_NO_FREE_SLOT);
    EXPECT_EQ(client.GetProgID(), 0);
    for (WORD i = 7; i <= MAX_NUM_SLOTS; ++i)
        ASSERT_EQ(m_pView->slots[i - 1].wTaskStatus, TASK_STATUS_RUNNING) << i;
}

// Taken entries whose owners are gone (no mark held): a logon that finds no free entry frees them
// all and takes the first; the entries of live owners stay taken.
TEST_F(LogonTest, EntriesOfGoneOwnersAreFreedWhenNoneIsFree) {
    SetReady(1);
    HoldEntries(7, 9);
    for (WORD i = 10; i <= MAX_NUM_SLOTS; ++i)
        m_pView->slots[i - 1].wTaskStatus = i % 2 == 0 ? TASK_STATUS_RUNNING : TASK_STATUS_LOGGED_ON;
    m_Owners[1].reset(); // entry 8: its owner ended
    CVH_CM_Interface client(&m_File), next(&m_File);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    EXPECT_EQ(client.GetProgID(), 8);
    EXPECT_EQ(m_pView->slots[6].wTaskStatus, TASK_STATUS_RUNNING);
    EXPECT_EQ(m_pView->slots[8].wTaskStatus, TASK_STATUS_RUNNING);
    EXPECT_EQ(m_pView->slots[9].wTaskStatus, TASK_STATUS_STOPPED);
    EXPECT_EQ(m_pView->slots[MAX_NUM_SLOTS - 1].wTaskStatus, TASK_STATUS_STOPPED);
    ASSERT_EQ(next.Logon(PROGID_DYNAMIC), NOERROR);
    EXPECT_EQ(next.GetProgID(), 10);
}

// What a gone owner left in its entry: a reply is taken (its share goes back), a request waiting for
// its reply is given up and stays linked for the manager to clear, a notice not yet taken stays.
TEST_F(LogonTest, ReclaimedEntrySettlesWhatItsOwnerLeft) {
    SetReady(1);
    struct Case {
        WORD wCode;
        WORD wAfter;
        BOOL bLinked;
    };
    const Case cases[] = {
        {CMREPLY_FAILED, 0, FALSE},
        {CMREQ_CONFIG_BY_NOTEID, CMREQ_ABANDONED, TRUE},
        {CMREQ_SPAM_SERVER_CONFIG, CMREQ_ABANDONED, TRUE},
        {CMREQ_SET_OA_CLEAN_DATE, CMREQ_SET_OA_CLEAN_DATE, TRUE},
        {CMREQ_ABANDONED, CMREQ_ABANDONED, TRUE},
    };
    for (const Case& c : cases) {
        for (WORD i = 7; i <= MAX_NUM_SLOTS; ++i)
            m_pView->slots[i - 1] = ConfigRequestSlot{TASK_STATUS_RUNNING, 0, 0, {}};
        ConfigRequestSlot& left = m_pView->slots[6];
        left.wCode = c.wCode;
        left.wNextIndex = c.bLinked ? 9 : 0;
        CVH_CM_Interface client(&m_File);
        ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR) << c.wCode;
        ASSERT_EQ(client.GetProgID(), 7);
        EXPECT_EQ(left.wTaskStatus, TASK_STATUS_LOGGED_ON);
        EXPECT_EQ(left.wCode, c.wAfter) << c.wCode;
        EXPECT_EQ(left.wNextIndex, c.bLinked ? 9 : 0) << c.wCode;
        if (c.wAfter == CMREQ_ABANDONED && c.wCode != CMREQ_ABANDONED) {
            WORD wGivenUp = 0;
            std::memcpy(&wGivenUp, left.params + CM_ABANDONED_CODE_OFFSET, sizeof wGivenUp);
            EXPECT_EQ(wGivenUp, c.wCode);
        }
    }
}

// Across processes: a client killed after its logon keeps no entry from a later logon once the rest
// are taken; a live client's entry is never freed, and is free again after its logoff.
TEST_F(LogonTest, KilledClientBlocksNoLaterLogon) {
    SetReady(1);
    WORD wKilled = 0, wLive = 0;
    auto killed = StartHolder(&wKilled);
    auto live = StartHolder(&wLive);
    ASSERT_EQ(wKilled, 7);
    ASSERT_EQ(wLive, 8);
    killed->Kill();
    HoldEntries(9, MAX_NUM_SLOTS);
    EXPECT_EQ(m_pView->slots[6].wTaskStatus, TASK_STATUS_LOGGED_ON);

    CVH_CM_Interface client(&m_File), another(&m_File);
    ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
    EXPECT_EQ(client.GetProgID(), 7);
    EXPECT_EQ(another.Logon(PROGID_DYNAMIC), VHERR_CM_NO_FREE_SLOT);
    EXPECT_EQ(m_pView->slots[7].wTaskStatus, TASK_STATUS_LOGGED_ON);

    EXPECT_EQ(live->Ask("off"), "off");
    ASSERT_EQ(another.Logon(PROGID_DYNAMIC), NOERROR);
    EXPECT_EQ(another.GetProgID(), 8);
}

TEST_F(LogonTest, MisuseIsThrown) {
    SetReady(1);
    CVH_CM_Interface client(&m_File);
    EXPECT_EQ(Thrown([&] { client.Logon(0); }), DWORD(VHERR_MISSING_ARGUMENT));
    EXPECT_EQ(Thrown([&] { client.Logon(8); }), DWORD(VHERR_MISSING_ARGUMENT));
    EXPECT_EQ(Thrown([&] { client.SetTaskStatus(TASK_STATUS_RUNNING); }), DWORD(VHERR_OBJECT_STATE));
    EXPECT_EQ(Thrown([&] { client.GetTaskStatus(1); }), DWORD(VHERR_OBJECT_STATE));
    ASSERT_EQ(client.Logon(PROGID_OD), NOERROR);
    EXPECT_EQ(Thrown([&] { client.Logon(PROGID_OD); }), DWORD(VHERR_OBJECT_STATE));
    EXPECT_EQ(Thrown([&] { client.GetTaskStatus(0); }), DWORD(VHERR_MISSING_ARGUMENT));
    EXPECT_EQ(Thrown([&] { client.GetTaskStatus(501); }), DWORD(VHERR_MISSING_ARGUMENT));
    EXPECT_EQ(Thrown([] { CVH_CM_Interface none(nullptr); }), DWORD(VHERR_MISSING_ARGUMENT));
}

// TALVEX_CMLOGON_TIMEOUT checks, a second apart, and then gives up.
TEST_F(LogonTest, ManagerNeverReadyEndsTheLogon) {
    CVH_CM_Interface client(&m_File);
    EXPECT_EQ(client.Logon(PROGID_AU), VHERR_CM_NOT_READY);
    EXPECT_EQ(m_pView->slots[4].wTaskStatus, TASK_STATUS_STOPPED);
}

TEST_F(LogonTest, ManagerThatBecomesReadyIsWaitedFor) {
    CVH_CM_Interface client(&m_File);
    std::thread manager([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        SetReady(1);
    });
    EXPECT_EQ(client.Logon(PROGID_AU), NOERROR);
    manager.join();
    EXPECT_EQ(client.GetProgID(), 5);
}

TEST_F(LogonTest, DestructionFreesTheEntry) {
    SetReady(1);
    {
        CVH_CM_AUInterface au(&m_File);
        ASSERT_EQ(au.Logon(PROGID_AU), NOERROR);
        au.SetTaskStatus(TASK_STATUS_RUNNING);
    }
    EXPECT_EQ(m_pView->slots[4].wTaskStatus, TASK_STATUS_STOPPED);
}

} // namespace

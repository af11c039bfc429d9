// Logon to the configuration manager and the task status table.
#include "cm_fixture.h"

namespace {

class LogonTest : public SlotFileTest {
  protected:
    LogonTest() : SlotFileTest({{"TALVEX_CMLOGON_TIMEOUT", "2"}}) {}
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
    for (WORD i = 7; i <= MAX_NUM_SLOTS; ++i)
        m_pView->slots[i - 1].wTaskStatus = TASK_STATUS_RUNNING;
    CVH_CM_Interface client(&m_File);
    EXPECT_EQ(client.Logon(PROGID_DYNAMIC), VHERR_CM_NO_FREE_SLOT);
    EXPECT_EQ(client.GetProgID(), 0);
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

// A temporary instance with the slot file "CM" opened by the test itself, which can play the
// configuration manager (ready byte, queue) or start the manager double on a test database.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include "notesrt/notesrt.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_instance.h"
#include "winrt/kernel.h"
#include "updatelibs/coord/CVH_CM_AUInterface.h"
#include "ConfigMgr/Include/CVH_CM_RunningMark.h"
#include "ConfigMgr/Include/CVH_UT_CMLogon.h"

using testsupport::ChildProcess;

class SlotFileTest : public ::testing::Test {
  protected:
    explicit SlotFileTest(testsupport::IniLines ini = {}) : m_Instance(ini) {
        WinRtSetRoot(WinRoot().c_str());
        EXPECT_EQ(m_File.Open(), NOERROR);
        m_pView = m_File.GetView();
        for (ConfigRequestSlot& slot : m_pView->slots)
            slot.wTaskStatus = TASK_STATUS_STOPPED;
    }
    std::string WinRoot() const { return m_Instance.dataDir() + "/.win"; }
    std::string DataDir() const { return m_Instance.dataDir(); }
    std::string IniArg() const { return m_Instance.iniArg(); }
    // The test plays a serving manager: its ready byte, and its running mark, by which clients tell
    // a live manager from one that was killed.
    void SetReady(BYTE b) {
        m_pView->header.bReady = b;
        if (b != 0)
            m_ManagerMark.Take();
        else
            m_ManagerMark.Release();
    }

    std::unique_ptr<ChildProcess> StartDouble(const std::string& strDb, int nHoldMs = 0) {
        auto p = std::make_unique<ChildProcess>(
            std::string(TALVEX_TEST_BIN_DIR) + "/configmgr_child_managerdouble",
            std::vector<std::string>{IniArg(), WinRoot(), strDb, std::to_string(nHoldMs), "200"});
        EXPECT_EQ(p->ReadLine(), "ready");
        return p;
    }

    testsupport::TempInstance m_Instance;
    CVH_CM_SlotFile m_File;
    CVH_CM_RunningMark m_ManagerMark{CM_MARK_MANAGER};
    ConfigSlotFile* m_pView = nullptr;
};

// The status a call throws as a bare value, 0 when it throws none.
template <typename F> DWORD Thrown(F f) {
    try {
        f();
    } catch (DWORD dw) {
        return dw;
    }
    return 0;
}

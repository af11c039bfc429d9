// The reporter flag under its running mark: a live reporter keeps a second one out, a killed
// reporter's flag is taken over, and a clean stop clears it.
#include <gtest/gtest.h>

#include <memory>
#include "scantasks/reporter/CVH_RP_ReporterMark.h"
#include "tests/fixtures/nsf_fixture.h"
#include "testsupport/child_process.h"
#include "winrt/kernel.h"
#include "codes/VH_Codes.h"

namespace {

using testsupport::ChildProcess;

class RPReporterMarkTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        WinRtSetRoot((DataDir() + "/.win").c_str());
    }
    void TearDown() override {
        WinRtSetRoot(nullptr);
        NsfTest::TearDown();
    }
    std::unique_ptr<ChildProcess> Holder() {
        auto p = std::make_unique<ChildProcess>(
            std::string(TALVEX_TEST_BIN_DIR) + "/reporter_child_markholder",
            std::vector<std::string>{"=" + DataDir() + "/notes.ini", DataDir() + "/.win"});
        EXPECT_EQ(p->ReadLine(), "held");
        return p;
    }
};

TEST_F(RPReporterMarkTest, ClaimSetsTheFlagAndReleaseClearsIt) {
    DWORD dwFlag = 0;
    {
        CVH_RP_ReporterMark mark;
        BOOL bTookOver = TRUE;
        ASSERT_EQ(mark.Claim(&dwFlag, &bTookOver), NOERROR);
        EXPECT_FALSE(bTookOver);
        EXPECT_EQ(dwFlag, 1u);
    }
    EXPECT_EQ(dwFlag, 0u);
}

TEST_F(RPReporterMarkTest, ALiveReporterKeepsASecondOneOut) {
    auto pHolder = Holder();
    DWORD dwFlag = 1;
    CVH_RP_ReporterMark mark;
    BOOL bTookOver = FALSE;
    EXPECT_EQ(mark.Claim(&dwFlag, &bTookOver), VHMSG_RP_ALREADY_RUNNING);
    EXPECT_FALSE(mark.IsClaimed());
    mark.Release();
    EXPECT_EQ(dwFlag, 1u); // the live reporter's flag is left alone
}

TEST_F(RPReporterMarkTest, AKilledReportersFlagIsTakenOver) {
    auto pHolder = Holder();
    DWORD dwFlag = 1;
    pHolder->Kill(); // SIGKILL, reaped: no clean-up ran
    CVH_RP_ReporterMark mark;
    BOOL bTookOver = FALSE;
    ASSERT_EQ(mark.Claim(&dwFlag, &bTookOver), NOERROR);
    EXPECT_TRUE(bTookOver);
    EXPECT_EQ(dwFlag, 1u);
}

} // namespace

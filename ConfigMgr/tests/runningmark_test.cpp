// The running mark: held by a live process, free once it gave the mark back, abandoned once it died
// holding it; so a flag a dead task left set can be told from a live task's.
#include <unistd.h>

#include <thread>

#include "ConfigMgr/Include/CVH_CM_RunningMark.h"
#include "config_fixture.h"
#include "testsupport/child_process.h"
#include "codes/VH_Codes.h"

namespace {

using testsupport::ChildProcess;

class RunningMarkTest : public ConfigTest {
  protected:
    // A process of its own (a fork would share this one's identity) that takes the mark and waits
    // to be told to give it back, or is killed.
    std::unique_ptr<ChildProcess> Holder() {
        auto p = std::make_unique<ChildProcess>(
            std::string(TALVEX_TEST_BIN_DIR) + "/configmgr_child_markholder",
            std::vector<std::string>{"=" + DataDir() + "/notes.ini", DataDir() + "/.win"});
        EXPECT_EQ(p->ReadLine(), "held");
        return p;
    }
};

TEST_F(RunningMarkTest, ALiveHolderKeepsItAndAnotherProcessIsRefused) {
    auto pHolder = Holder();
    EXPECT_FALSE(CVH_CM_RunningMark::IsOwnerGone(CM_MARK_ONDEMAND));
    CVH_CM_RunningMark mark(CM_MARK_ONDEMAND);
    EXPECT_EQ(mark.Take(), VHERR_CM_MARK_HELD);
    EXPECT_FALSE(mark.IsHeld());
    EXPECT_TRUE(CVH_CM_RunningMark::IsOwnerGone(CM_MARK_UPDATE)) << "another task's mark is free";
}

TEST_F(RunningMarkTest, AMarkGivenBackOrLeftByADeadHolderCanBeTaken) {
    auto pHolder = Holder();
    pHolder->Send("go");
    EXPECT_EQ(pHolder->ReadLine(), "released");
    EXPECT_TRUE(CVH_CM_RunningMark::IsOwnerGone(CM_MARK_ONDEMAND));
    {
        CVH_CM_RunningMark mark(CM_MARK_ONDEMAND);
        BOOL bAbandoned = TRUE;
        EXPECT_EQ(mark.Take(&bAbandoned), NOERROR);
        EXPECT_FALSE(bAbandoned);
    }
    pHolder->Kill();

    auto pDead = Holder();
    pDead->Kill();
    // Abandoned, or (when no other process keeps the name open) gone with its holder: free.
    CVH_CM_RunningMark mark(CM_MARK_ONDEMAND);
    EXPECT_EQ(mark.Take(), NOERROR);
    EXPECT_TRUE(mark.IsHeld());
    mark.Release();

    auto pDead2 = Holder();
    pDead2->Kill();
    EXPECT_TRUE(CVH_CM_RunningMark::IsOwnerGone(CM_MARK_ONDEMAND)) << "the probe takes no mark away";
    EXPECT_EQ(mark.Take(), NOERROR);
}

// The mark's own thread would take its recursive mutex again and read it as free.
TEST_F(RunningMarkTest, AMarkThisProcessHoldsIsNotGoneForAnyOfItsThreads) {
    CVH_CM_RunningMark mark(CM_MARK_MANAGER);
    ASSERT_EQ(mark.Take(), NOERROR);
    EXPECT_FALSE(CVH_CM_RunningMark::IsOwnerGone(CM_MARK_MANAGER));
    BOOL bGoneElsewhere = TRUE;
    std::thread([&] { bGoneElsewhere = CVH_CM_RunningMark::IsOwnerGone(CM_MARK_MANAGER); }).join();
    EXPECT_FALSE(bGoneElsewhere);
    mark.Release();
    EXPECT_TRUE(CVH_CM_RunningMark::IsOwnerGone(CM_MARK_MANAGER));
    EXPECT_EQ(mark.Take(), NOERROR) << "the probes took nothing away";
}

} // namespace

// The diagnostics thread's life through its state word: made, idle after its first checks, active
// on Start, idle on Stop, ended by Terminate; Start and Stop answer FALSE for a thread that is gone.
#include <gtest/gtest.h>

#include "notesrt/osenv.h"
#include "configtask/Include/CVH_CM_Diagnostics.h"
#include "ConfigMgr/Include/CVH_CM_SlotFile.h"
#include "testsupport/temp_instance.h"

namespace {

TEST(DiagnosticsTest, StartAndStopSwitchARunningThreadAndTerminateEndsIt) {
    testsupport::TempInstance instance({{"TALVEX_INSTALLED_PRODUCTS", "1"}, {"TALVEX_DISKFREE_CHECK", "1"}});
    CVH_CM_Diagnostics diagnostics;
    EXPECT_EQ(diagnostics.GetState(), CM_DIAG_MADE);
    EXPECT_FALSE(diagnostics.Start()) << "no thread yet: given up at once";
    CM_DiagHost host;
    host.readTaskStatus = [](WORD) { return TASK_STATUS_STOPPED; };
    ASSERT_EQ(diagnostics.Initialise(host), NOERROR) << "no administrator is no failure";
    EXPECT_TRUE(diagnostics.Start());
    EXPECT_EQ(diagnostics.GetState(), CM_DIAG_ACTIVE);
    EXPECT_TRUE(diagnostics.Stop());
    EXPECT_EQ(diagnostics.GetState(), CM_DIAG_IDLE);
    EXPECT_TRUE(diagnostics.Start());
    EXPECT_EQ(diagnostics.Terminate(), NOERROR);
    EXPECT_EQ(diagnostics.GetState(), CM_DIAG_ENDED);
    EXPECT_FALSE(diagnostics.Start()) << "an ended thread is not shown as running";
    EXPECT_FALSE(diagnostics.Stop());
    EXPECT_EQ(diagnostics.GetState(), CM_DIAG_ENDED);
}

TEST(DiagnosticsTest, AdministratorsComeFromNotesIniWithoutAServerEntry) {
    testsupport::TempInstance instance({{"Admin", "Anna Admin/Org1"}});
    auto admins = CVH_CM_Diagnostics::FindAdministrators(nullptr, TRUE);
    ASSERT_EQ(admins.size(), 1u);
    EXPECT_TRUE(admins[0] == "Anna Admin/Org1");
    OSSetEnvironmentVariable("Admin", "");
    EXPECT_TRUE(CVH_CM_Diagnostics::FindAdministrators(nullptr, FALSE).empty());
}

} // namespace

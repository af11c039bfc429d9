// The installed engine's versions recorded through the configuration manager itself: nTalvexConfig
// on the shipped fixtures takes the four notices, and the next hand-out of the server-specific
// configuration carries them.
#include "tests/fixtures/engine_dir_fixture.h"
#include "avengine/CVH_UT_Corvane.h"
#include "updatelibs/coord/CVH_UT_EngineVersion.h"
#include "base/diag/CVH_UT_Session.h"
#include "tests/fixtures/cm_manager_fixture.h"

namespace {

using EngineVersionOnManagerTest = ManagerTaskTest;

TEST_F(EngineVersionOnManagerTest, InstalledEngineVersionsReachTheServerSpecificConfiguration) {
    EngineDir dir("real");
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String(VH_ENGINE_PATH_VAR), CVH_UT_String(dir.Path().c_str()));
    CVH_CM_AUInterface client(&m_File);
    ASSERT_EQ(client.Logon(PROGID_AU), NOERROR);
    CVH_UT_EngineVersion versions;
    ASSERT_EQ(versions.UpdateVersions(&client), NOERROR);
    // Queued behind the four notices of the same entry, so served after them.
    CVH_CM_Config server;
    ASSERT_EQ(client.GetServerSpecificConfig(&server), NOERROR);
    EXPECT_EQ(Text(server, "CurrentEngineVersion"), "4.3.27");
    EXPECT_EQ(Text(server, "CurrentDATVersion"), "4.3.21");
    EXPECT_EQ(Text(server, "CurrentExtraDATViruses"), "2");
    EXPECT_EQ(Text(server, "SS_CurrentExtraDATVirusList"), "Talvex.Extra.Alpha,Talvex.Extra.Beta");
}

} // namespace

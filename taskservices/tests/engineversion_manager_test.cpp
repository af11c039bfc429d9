// The installed engine's versions recorded through the configuration manager itself: nTalvexConfig
// on the shipped fixtures takes the four notices, and the next hand-out of the server-specific
// configuration carries them.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include "engine_dir_fixture.h"
#include "CVH_UT_Corvane.h"
#include "CVH_UT_EngineVersion.h"
#include "CVH_UT_Session.h"
#include "cm_fixture.h"
#include "fixture_writer.h"
#include "notesrt/mq.h"

namespace {

// Runs the real manager as a child process for each test: SetUp writes the fixture databases,
// starts it and waits for the ready byte, and TearDown asks it to quit through its console queue.
class EngineVersionOnManagerTest : public SlotFileTest {
  protected:
    EngineVersionOnManagerTest()
        : SlotFileTest({{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR},
                        {"TALVEX_DBDIRECTORY", "talvex"},
                        {"TALVEX_VHX_CONFIGDB", "vhxconfig.nsf"},
                        {"TALVEX_INSTALLED_PRODUCTS", "1"}}) {}
    void SetUp() override {
        // Written before the manager is started, so that it finds the databases in place.
        for (const char* pszFixture : {"names.json", "vhxconfig.json"}) {
            std::string error;
            ASSERT_EQ(nsffixture::WriteFixtureFile(
                          std::string(TALVEX_SOURCE_DIR "/data/fixtures/") + pszFixture, &error),
                      NOERROR)
                << error;
        }
        m_pManager =
            std::make_unique<ChildProcess>(TALVEX_BIN_DIR "/nTalvexConfig",
                                           std::vector<std::string>{IniArg()}, testsupport::SharedStreams());
        // Waits up to about 30 seconds, 3000 turns of 10 ms; the check after the loop turns a
        // manager that never got ready into a failure of the test.
        for (int i = 0; i < 3000 && m_pView->header.bReady == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(m_pView->header.bReady, 1);
    }
    void TearDown() override {
        // The console queue comes a moment after the ready byte.
        MQHANDLE queue = NULLHANDLE;
        STATUS status = ERR_MQ_NOSUCH;
        // Tries again only while the queue does not exist, for about five seconds; another error
        // ends the loop and no quit message is sent.
        for (int i = 0; i < 500 && (status = MQOpen("MQ$TALVEXCONFIG", 0, &queue)) == ERR_MQ_NOSUCH; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (status == NOERROR) {
            MQPutQuitMsg(queue);
            MQClose(queue, 0);
        }
        // The pointer is null when SetUp failed before the start. A manager that has not ended
        // within 30 seconds is killed, so it does not outlive the test.
        if (m_pManager && !m_pManager->WaitFor(std::chrono::seconds(30)))
            m_pManager->Kill();
    }
    // An item that is absent or has no values gives "<missing>", so GetTextValue is not asked for
    // a value that is not there.
    static std::string Text(CVH_CM_Config& config, const char* pszItem) {
        CVH_CM_Item* pItem = nullptr;
        if (config.GetItem(CVH_UT_String(pszItem), &pItem) != NOERROR || pItem->GetCount() == 0)
            return "<missing>";
        CVH_UT_String copy(*pItem->GetTextValue(0));
        return copy.GetNative();
    }

    std::unique_ptr<ChildProcess> m_pManager;
};

TEST_F(EngineVersionOnManagerTest, InstalledEngineVersionsReachTheServerSpecificConfiguration) {
    EngineDir dir("real");
    // Points the session at the prepared engine directory before UpdateVersions looks for the
    // engine.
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
    // The names arrive as one text joined by a comma, and their number agrees with the "2" above.
    EXPECT_EQ(Text(server, "SS_CurrentExtraDATVirusList"), "Talvex.Extra.Alpha,Talvex.Extra.Beta");
}

} // namespace

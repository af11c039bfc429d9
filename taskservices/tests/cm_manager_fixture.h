// nTalvexConfig itself in place of the manager double: on a temporary instance with the shipped
// configuration fixtures, started as a child program and told to quit through its console queue.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include "cm_fixture.h"
#include "tools/nsffixture/fixture_writer.h"
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"

// Runs the real manager program against the slot file that the base fixture has opened. SetUp
// writes the databases before it starts the child, then waits for the ready byte in the shared
// view; TearDown asks the child to quit and waits for its end.
class ManagerTaskTest : public SlotFileTest {
  protected:
    ManagerTaskTest()
        : SlotFileTest({{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR},
                        {"TALVEX_DBDIRECTORY", "talvex"},
                        {"TALVEX_VHX_CONFIGDB", "vhxconfig.nsf"},
                        {"TALVEX_INSTALLED_PRODUCTS", "1"}}) {}
    void SetUp() override {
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
        // Waits at most 3000 times 10 ms, about 30 seconds, and leaves early once the byte is set.
        for (int i = 0; i < 3000 && m_pView->header.bReady == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(m_pView->header.bReady, 1);
    }
    void TearDown() override {
        // The console queue comes a moment after the ready byte.
        MQHANDLE queue = NULLHANDLE;
        STATUS status = ERR_MQ_NOSUCH;
        // Only ERR_MQ_NOSUCH is retried, 500 times 10 ms or about 5 seconds; another status ends
        // the loop at once.
        for (int i = 0; i < 500 && (status = MQOpen("MQ$TALVEXCONFIG", 0, &queue)) == ERR_MQ_NOSUCH; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (status == NOERROR) {
            MQPutQuitMsg(queue);
            MQClose(queue, 0);
        }
        // The pointer is null when SetUp failed before the start, as TearDown runs even then. A
        // child that has not ended after 30 seconds is killed so that it does not outlive the
        // test.
        if (m_pManager && !m_pManager->WaitFor(std::chrono::seconds(30)))
            m_pManager->Kill();
    }
    static std::string Text(CVH_CM_Config& config, const char* pszItem) {
        CVH_CM_Item* pItem = nullptr;
        // An absent item and one without values both give "<missing>", so a comparison in a test
        // fails with readable text.
        if (config.GetItem(CVH_UT_String(pszItem), &pItem) != NOERROR || pItem->GetCount() == 0)
            return "<missing>";
        CVH_UT_String copy(*pItem->GetTextValue(0));
        return copy.GetNative();
    }

    std::unique_ptr<ChildProcess> m_pManager;
};

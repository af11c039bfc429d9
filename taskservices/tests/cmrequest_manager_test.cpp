// Requests of several clients at once, served by nTalvexConfig itself: each gets its own answers.
#include <atomic>
#include <thread>
#include <vector>
#include "tests/fixtures/cm_manager_fixture.h"
#include "notesrt/init.h"
#include "codes/VH_Codes.h"

namespace {

using CMRequestOnManagerTest = ManagerTaskTest;

// Five threads, each with its own slot file view and client, run against one manager process; they
// only count mismatches, and the main thread checks the sum after joining them all.
TEST_F(CMRequestOnManagerTest, FiveClientsAtOnceEachGetTheirOwnAnswers) {
    NOTEID server = 0;
    {
        CVH_CM_Interface client(&m_File);
        ASSERT_EQ(client.Logon(PROGID_DYNAMIC), NOERROR);
        CVH_CM_Config config;
        ASSERT_EQ(client.GetServerSpecificConfig(&config), NOERROR);
        server = config.GetNoteID();
    }
    // Atomic because all five threads may add to it at the same time.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 5; ++t)
        threads.emplace_back([&, t] {
            NotesInitThread();
            CVH_CM_SlotFile file;
            file.Open();
            CVH_CM_Interface client(&file);
            // Thread 0 asks for the fixed entry 6, the other four for dynamic ones, so both kinds
            // of logon are mixed.
            if (client.Logon(t == 0 ? WORD(6) : PROGID_DYNAMIC) != NOERROR) {
                ++wrong;
                return;
            }
            for (int i = 0; i < 40; ++i) {
                CVH_CM_Config config, missing;
                if (client.GetServerSpecificConfig(&config) != NOERROR || config.GetNoteID() != server)
                    ++wrong;
                // Each thread looks up a different note ID, 0x7FF0 to 0x7FF4, between good
                // requests, so a swapped reply shows as a wrong status.
                if (client.GetConfigByNoteID(0x7FF0 + t, &missing, 1) != VHERR_CM_DOC_NOT_FOUND)
                    ++wrong;
            }
            NotesTermThread();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace

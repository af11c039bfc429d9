// nTalvexUpdate end to end: loaded under the stand-in server beside the configuration manager, it
// takes entry 5, answers its console, refuses bad requests and goes on, and stops at once when idle.
#include "autoupdate_fixture.h"

using namespace autoupdate_e2e;

namespace {

TEST_F(AutoUpdateE2E, StartsAsEntryFiveRefusesASecondCopyAndStopsAtOnceWhenIdle) {
    const size_t from = LoadUpdate();
    EXPECT_TRUE(Wait(std::string(kTask) + "Initialising", from));
    EXPECT_EQ(EntryStatus(PROGID_AU), TASK_STATUS_RUNNING);
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u);

    // A second copy is refused and leaves the first one's flag and entry alone.
    const size_t second = m_pServer->Command("load talvexupdate");
    ASSERT_TRUE(Wait(std::string(kTask) + "Another auto-update task runs on this server", second))
        << m_pServer->ConsoleLog();
    ASSERT_TRUE(Wait(std::string(kTask) + "Terminated", second)) << m_pServer->ConsoleLog();
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u);
    EXPECT_EQ(EntryStatus(PROGID_AU), TASK_STATUS_RUNNING);

    // Help and the short list with the anti-virus product: the package command is shown.
    size_t help = m_pServer->Command("tell talvexupdate help");
    EXPECT_TRUE(Wait("STORE <platform> ENGINE VERSION", help)) << m_pServer->ConsoleLog();
    help = m_pServer->Command("tell talvexupdate ?");
    EXPECT_TRUE(Wait("STORE <platform> \\[ENGINE\\] VERSION", help)) << m_pServer->ConsoleLog();
    help = m_pServer->Command("tell talvexupdate frobnicate");
    EXPECT_TRUE(Wait("Unknown command", help)) << m_pServer->ConsoleLog();

    // Idle, it ends well within the main thread's 30 turns of waiting for the job thread.
    // The task's quit, as the groupware server's "tell talvexupdate quit" gives it.
    const size_t quit = m_pServer->ConsoleLineCount();
    MQHANDLE queue = NULLHANDLE;
    ASSERT_EQ(MQOpen("MQ$TALVEXUPDATE", 0, &queue), NOERROR);
    MQPutQuitMsg(queue);
    MQClose(queue, 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Wait(std::string(kTask) + "Terminated", quit)) << m_pServer->ConsoleLog();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_TRUE(Wait(std::string(kTask) + "Shutting down", quit));
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 0u);
    EXPECT_EQ(EntryStatus(PROGID_AU), TASK_STATUS_STOPPED);
}

// The server's "tell talvexupdate quit" is the queue's quit the task stops on, from the console and
// from the remote console; the task loaded again runs on a fresh queue.
TEST_F(AutoUpdateE2E, TellQuitStopsTheTaskAndALoadStartsItAgain) {
    for (bool bRemote : {false, true}) {
        SCOPED_TRACE(bRemote ? "remote console" : "console");
        const size_t from = LoadUpdate();
        ASSERT_TRUE(Wait(std::string(kTask) + "Initialising", from)) << m_pServer->ConsoleLog();
        size_t quit = m_pServer->ConsoleLineCount();
        if (bRemote) {
            std::string reply;
            ASSERT_EQ(m_pServer->RemoteCommand("tell talvexupdate quit", &reply), NOERROR);
        } else {
            m_pServer->Command("tell talvexupdate quit");
        }
        ASSERT_TRUE(Wait(std::string(kTask) + "Terminated", quit)) << m_pServer->ConsoleLog();
        EXPECT_FALSE(Wait("Unknown command", quit, 0s));
        for (int n = 0; n < 100 && m_File.GetView()->header.dwUpdateRunning != 0; ++n)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 0u);
    }
}

TEST_F(AutoUpdateE2E, BadRequestsAreRefusedAndTheNextUpdateStillRuns) {
    LoadUpdate();
    size_t from = m_pServer->ConsoleLineCount();
    Send({0x99, 0x09, 0, 0, 0, 0});
    EXPECT_TRUE(Wait(std::string(kTask) + "Request refused: 0x999", from)) << m_pServer->ConsoleLog();
    from = m_pServer->ConsoleLineCount();
    Send(UpdateRequest(0, 6));
    EXPECT_TRUE(Wait(std::string(kTask) + "Request refused: 0x132", from)) << m_pServer->ConsoleLog();
    // Shorter than its note id: refused whole, no job for a note id cut at the message's end.
    for (size_t size : {2u, 4u, 5u}) {
        from = m_pServer->ConsoleLineCount();
        std::vector<BYTE> message = UpdateRequest(0x1238, 6);
        message.resize(size);
        Send(message);
        EXPECT_TRUE(Wait(std::string(kTask) +
                             "Request refused: 0x132 \\(0x37DA\\) The request is shorter than its kind needs",
                         from))
            << size << "\n"
            << m_pServer->ConsoleLog();
    }
    // A package command in a wrong form.
    from = m_pServer->Command("tell talvexupdate store linux version 43 dat-4310.zip");
    EXPECT_TRUE(Wait("The command was refused", from)) << m_pServer->ConsoleLog();

    // Both lengths of 0x132 reach the job thread, which records each in the update log; a note
    // that is no auto-update document ends the job with a failure, never with success.
    Send(UpdateRequest(0x1234, 6));
    Send(UpdateRequest(0x1236, 8));
    const std::string failure = "The configuration document was not found";
    for (int i = 0; i < 300 && LogLinesWith(failure) < 2; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(LogLinesWith(failure), 2u) << LogText();
    EXPECT_EQ(EntryStatus(PROGID_AU), TASK_STATUS_RUNNING);
}

TEST_F(AutoUpdateE2E, TheStoreCommandTakesOnlyPackagesWhoseSignatureVerifies) {
    LoadUpdate();
    MakePackage("dat-4310.zip", true);
    MakePackage("dat-4311.zip", false);
    MakePackage("dat-4312.zip", true);
    std::filesystem::rename(Package("dat-4312.zip"), Package("dat-4313.zip"));
    std::filesystem::rename(Package("dat-4312.zip.sig"), Package("dat-4313.zip.sig"));
    MakePackage("dat-4314.zip", true);
    std::ofstream(Package("dat-4314.zip"), std::ios::binary | std::ios::app) << "x";
    const std::string refused =
        std::string(kTask) + "The package's signature is missing or does not verify: ";
    for (const char* pszName : {"dat-4311.zip", "dat-4313.zip", "dat-4314.zip"}) {
        const size_t from =
            m_pServer->Command("tell talvexupdate store linux version 4310 " + Package(pszName).string());
        EXPECT_TRUE(Wait(refused + ".*" + pszName, from)) << m_pServer->ConsoleLog();
        EXPECT_TRUE(std::filesystem::exists(Package(pszName))) << "the operator's file stays";
    }
    EXPECT_TRUE(Placeholders().empty());

    // A signed package is stored with its signature; a second store replaces the first document,
    // also for a version holding a quote.
    for (const char* pszVersion : {"4310", "4310", "43\"0", "43\"0"}) {
        const size_t from = m_pServer->Command(std::string("tell talvexupdate store linux version ") +
                                               pszVersion + " " + Package("dat-4310.zip").string());
        EXPECT_TRUE(Wait(std::string(kTask) + "The package file was stored", from))
            << m_pServer->ConsoleLog();
    }
    const std::vector<Placeholder> stored = Placeholders();
    ASSERT_EQ(stored.size(), 2u);
    for (const Placeholder& placeholder : stored) {
        EXPECT_EQ(placeholder.platform, "1");
        EXPECT_EQ(placeholder.kind, "D");
        EXPECT_EQ(placeholder.files, (std::vector<std::string>{Contents(Package("dat-4310.zip")),
                                                               Contents(Package("dat-4310.zip.sig"))}));
    }
    EXPECT_EQ(stored[0].version, "4310");
    EXPECT_EQ(stored[1].version, "43\"0");
    for (const std::string& line : m_pServer->ConsoleLines())
        EXPECT_EQ(line.find("No package key"), std::string::npos) << line;
}

class AutoUpdateNoKeyE2E : public AutoUpdateE2E {
  protected:
    AutoUpdateNoKeyE2E() { m_bWithKey = false; }
};

TEST_F(AutoUpdateNoKeyE2E, WithoutAKeyTheStartLineSaysSoAndEveryPackageIsRefused) {
    const size_t from = LoadUpdate();
    EXPECT_TRUE(Wait(std::string(kTask) + "No package key is set in TALVEX_AU_PUBLIC_KEY", from))
        << m_pServer->ConsoleLog();
    MakePackage("dat-4310.zip", true);
    const size_t store =
        m_pServer->Command("tell talvexupdate store linux version 4310 " + Package("dat-4310.zip").string());
    EXPECT_TRUE(
        Wait("signature is missing or does not verify: .*dat-4310.zip \\(no usable public key\\)", store))
        << m_pServer->ConsoleLog();
}

} // namespace

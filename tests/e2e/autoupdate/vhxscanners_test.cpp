// The package's stop and start against running scanners: the driver, in a process of its own, asks
// the scanner doubles of this process (their control threads on the real worker-thread manager) to
// pause and resume over their queues, in coordination mode holding the update coordination block
// from the stop to the start, and without it past the administrator check.  A refused pause is
// undone before the stop reports it.
#include <filesystem>
#include <memory>

#include "ConfigMgr/Include/CVH_CM_Interface.h"
#include "notesrt/kfm.h"
#include "notesrt/osenv.h"
#include "taskservices/tests/pauseresume_doubles.h"
#include "testsupport/nsf_search.h"
#include "vhxplenum_fixture.h"

using namespace autoupdate_e2e;

namespace {

constexpr char kServer[] = "CN=Srv1/O=Org1";

THREADMGR_TIMINGS ScannerTimings() {
    THREADMGR_TIMINGS timings = prtest::FastTimings();
    timings.dwReplyPollMs = 50;
    return timings;
}

class VhxScannersE2E : public VhxPlenumE2E {
  protected:
    VhxScannersE2E() { m_lTimescale = 20; }
    void PrepareDocuments() override {
        VhxPlenumE2E::PrepareDocuments();
        // The scanners load the engine from the instance's engine directory when they resume.
        std::filesystem::copy(TALVEX_BIN_DIR "/engine", m_Work.Path("engine"),
                              std::filesystem::copy_options::recursive);
    }
    void TearDown() override {
        m_pOA.reset();
        m_pOD.reset();
        m_Entries.clear();
        m_pMessagesOA.reset();
        m_pMessagesOD.reset();
        m_pLockOA.reset();
        m_pLockOD.reset();
        m_pBlock.reset();
        VhxPlenumE2E::TearDown();
    }

    // Both scanners started and registered in the block, the entries given of the task status
    // table running.  The on-access scanner's pause gives up at once when its
    // workers are busy.
    void StartScanners(std::vector<WORD> running = {1, 2}) {
        m_pMessagesOA = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_OA, FALSE, TRUE);
        m_pMessagesOD = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_OD, FALSE, TRUE);
        m_pLockOA = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("TMA"), 30000);
        m_pLockOD = std::make_unique<CVH_UT_Mutex>(CVH_UT_String("TMD"), 30000);
        THREADMGR_TIMINGS shortPause = ScannerTimings();
        shortPause.wPausePolls = 3;
        m_pOA = std::make_unique<prtest::ScannerDouble>(THREADMGR_TASK_ONACCESS, m_pMessagesOA.get(),
                                                        m_pLockOA.get(), shortPause);
        m_pOD = std::make_unique<prtest::ScannerDouble>(THREADMGR_TASK_ONDEMAND, m_pMessagesOD.get(),
                                                        m_pLockOD.get(), ScannerTimings());
        ASSERT_TRUE(m_pOA->Start());
        ASSERT_TRUE(m_pOD->Start());
        for (WORD wEntry : running) {
            m_Entries.push_back(std::make_unique<CVH_CM_Interface>(&m_File));
            ASSERT_EQ(m_Entries.back()->Logon(wEntry), NOERROR);
            m_Entries.back()->SetTaskStatus(TASK_STATUS_RUNNING);
        }
        m_pBlock = std::make_unique<CVH_UT_AUCommunication>();
        ASSERT_EQ(m_pBlock->Create(), NOERROR);
    }
    // The on-access scanner's worker busy with a scan that does not end until let go.
    void KeepOnAccessBusy() {
        m_pOA->harness().CloseGates();
        ASSERT_EQ(m_pOA->Post(1), NOERROR);
        ASSERT_TRUE(m_pOA->harness().WaitHolding(1000, 1));
    }
    static bool IsPaused(prtest::ScannerDouble& rScanner) {
        return rScanner.Paused() && !rScanner.engine.IsInitialised();
    }
    // A resume is answered before the scanner marks itself running: waited for, boundedly.
    static bool AwaitRunning(prtest::ScannerDouble& rScanner) {
        return prtest::PollUntil([&] { return !rScanner.Paused() && rScanner.engine.IsInitialised(); });
    }
    bool BlockClaimed() {
        WORD wState = 0;
        return m_pBlock->GetState(&wState) != 0;
    }
    // This server's ID, in use as the server's key file.
    static void UseServerId() {
        ASSERT_EQ(SECKFMCreateIDFile("server.id", kServer), NOERROR);
        OSSetEnvironmentVariable("ServerKeyFilename", "server.id");
    }
    // This server's ID in use, and its server document naming it among the administrators.
    void MakeThisServerItsAdministrator() {
        if (!std::filesystem::exists(m_pServer->DataDirectory() / "server.id")) {
            ASSERT_NO_FATAL_FAILURE(UseServerId());
        }
        DBHANDLE hDb = NULLHANDLE;
        ASSERT_EQ(NSFDbOpen("names.nsf", &hDb), NOERROR);
        int iServers = 0;
        auto addAdministrator = [&](NOTEHANDLE hNote, NOTEID) {
            char szForm[32] = {};
            NSFItemGetText(hNote, "Form", szForm, sizeof szForm);
            if (std::string(szForm) == "Server") {
                // In another case and abbreviated: whole names compare without regard to case.
                EXPECT_EQ(NSFItemAppendTextList(hNote, "Administrator", "srv1/ORG1", 9, FALSE), NOERROR);
                EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
                ++iServers;
            }
            return true;
        };
        ASSERT_EQ(testsupport::ForEachDocument(hDb, addAdministrator), NOERROR);
        NSFDbClose(hDb);
        ASSERT_EQ(iServers, 1);
    }
    // The stop quits the update task and pauses both scanners, keeping the block claimed in
    // coordination mode only; the start resumes them, loads the task again and lets the block go.
    void ExpectStopPausesAndStartResumes(bool bCoordinated) {
        size_t from = m_pServer->ConsoleLineCount();
        EXPECT_EQ(Call("StopNotesServers"), 0);
        EXPECT_TRUE(IsPaused(*m_pOA));
        EXPECT_TRUE(IsPaused(*m_pOD));
        EXPECT_EQ(BlockClaimed(), bCoordinated);
        EXPECT_TRUE(Wait(std::string(kTask) + "Terminated", from)) << m_pServer->ConsoleLog();
        EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 0u);

        from = m_pServer->ConsoleLineCount();
        EXPECT_EQ(Call("StartNotesServers"), 0);
        EXPECT_TRUE(AwaitRunning(*m_pOA));
        EXPECT_TRUE(AwaitRunning(*m_pOD));
        EXPECT_FALSE(BlockClaimed());
        EXPECT_TRUE(Wait(std::string(kTask) + "Started", from)) << m_pServer->ConsoleLog();
        EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u);
    }
    // The on-access scanner refuses, the on-demand one pauses: the stop undoes the pause first.
    void ExpectRefusedPauseUndone() {
        LoadUpdate();
        ASSERT_NO_FATAL_FAILURE(StartScanners());
        ASSERT_NO_FATAL_FAILURE(KeepOnAccessBusy());
        const size_t from = m_pServer->ConsoleLineCount();
        EXPECT_EQ(Call("StopNotesServers"), -2);
        EXPECT_FALSE(m_pOA->Paused());
        EXPECT_TRUE(m_pOA->engine.IsInitialised());
        EXPECT_TRUE(AwaitRunning(*m_pOD));
        EXPECT_FALSE(BlockClaimed());
        EXPECT_TRUE(QuitAndLoaded(from)) << m_pServer->ConsoleLog();
        m_pOA->harness().OpenGates();
        EXPECT_TRUE(m_pOA->harness().WaitHandled(1));
    }
    // The auto-update task quit and started again since the line given.
    bool QuitAndLoaded(size_t from) {
        const std::string quit = std::string(kTask) + "Terminated";
        if (!Wait(quit, from))
            return false;
        const std::vector<std::string> lines = m_pServer->ConsoleLines();
        size_t after = from;
        while (after < lines.size() && lines[after].find(quit) == std::string::npos)
            ++after;
        return Wait(std::string(kTask) + "Started", after + 1) &&
               m_File.GetView()->header.dwUpdateRunning != 0;
    }

    std::unique_ptr<CVH_UT_MsgString> m_pMessagesOA, m_pMessagesOD;
    std::unique_ptr<CVH_UT_Mutex> m_pLockOA, m_pLockOD;
    std::unique_ptr<prtest::ScannerDouble> m_pOA, m_pOD;
    std::vector<std::unique_ptr<CVH_CM_Interface>> m_Entries;
    std::unique_ptr<CVH_UT_AUCommunication> m_pBlock;
};

// Coordination mode: the stop quits the update task, pauses both scanners and keeps the block
// claimed, so that the update task starts no update meanwhile; the start resumes them on the
// engine installed, publishes its versions, loads the task and lets the block go.
TEST_F(VhxScannersE2E, CoordinatedStopPausesAndStartResumes) {
    ASSERT_NO_FATAL_FAILURE(SetCoordination(true));
    LoadUpdate();
    ASSERT_NO_FATAL_FAILURE(StartScanners());
    ExpectStopPausesAndStartResumes(true);
    CVH_UT_String strEngine, strDat, strExtra;
    m_pBlock->GetEngineInfo(&strEngine, &strDat, &strExtra);
    EXPECT_EQ(prtest::Native(strEngine), std::string(m_pOA->engine.GetEngineVersion()));
    // That is the version the package reads in coordination mode.
    EXPECT_EQ(CallLine("GetEngineVersion"), "0 " + prtest::Native(strEngine));
    // The start, in a process other than the stop's, held the stop's claim as its own: the update
    // task it loaded found nothing abandoned to take over and resume (which it would report with
    // the engine's versions).
    for (const std::string& line : m_pServer->ConsoleLines())
        EXPECT_EQ(line.find(std::string(kTask) + "Engine version"), std::string::npos) << line;
}

// A scanner that refuses the pause: the stop runs the start as its undo (the scanner that paused
// resumes, the update task is loaded again, the block is let go) and then reports -2.
TEST_F(VhxScannersE2E, ARefusedPauseIsUndoneInCoordinationMode) {
    ASSERT_NO_FATAL_FAILURE(SetCoordination(true));
    ASSERT_NO_FATAL_FAILURE(ExpectRefusedPauseUndone());
}

TEST_F(VhxScannersE2E, ARefusedPauseIsUndoneWithoutCoordination) {
    ASSERT_NO_FATAL_FAILURE(SetCoordination(false));
    ASSERT_NO_FATAL_FAILURE(MakeThisServerItsAdministrator());
    ASSERT_NO_FATAL_FAILURE(ExpectRefusedPauseUndone());
}

// Without coordination, past the partition and administrator checks: quit, pause, and on the start
// resume and reload; the block is not claimed.
TEST_F(VhxScannersE2E, UncoordinatedStopAndStartPastTheAdministratorCheck) {
    ASSERT_NO_FATAL_FAILURE(SetCoordination(false));
    LoadUpdate();
    ASSERT_NO_FATAL_FAILURE(StartScanners());
    // Without the server's ID nothing names this server; with it, its document names other
    // administrators only.  Nothing is stopped.
    EXPECT_EQ(Call("StopNotesServers"), -3);
    ASSERT_NO_FATAL_FAILURE(UseServerId());
    EXPECT_EQ(Call("StopNotesServers"), -3);
    EXPECT_FALSE(m_pOA->Paused());
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u);
    ASSERT_NO_FATAL_FAILURE(MakeThisServerItsAdministrator());
    ExpectStopPausesAndStartResumes(false);
}

// Only a scanner whose task status runs is asked: without coordination the other one goes on.
TEST_F(VhxScannersE2E, OnlyTheRunningScannerIsAsked) {
    ASSERT_NO_FATAL_FAILURE(SetCoordination(false));
    ASSERT_NO_FATAL_FAILURE(MakeThisServerItsAdministrator());
    LoadUpdate();
    ASSERT_NO_FATAL_FAILURE(StartScanners({2}));
    EXPECT_EQ(Call("StopNotesServers"), 0);
    EXPECT_TRUE(IsPaused(*m_pOD));
    EXPECT_FALSE(m_pOA->Paused());
    EXPECT_EQ(Call("StartNotesServers"), 0);
    EXPECT_TRUE(AwaitRunning(*m_pOD));
    EXPECT_FALSE(m_pOA->Paused());
}

// A job killed while it held the block, the on-access scanner paused by it: the package's stop
// takes the claim over and first undoes that pause in the dead job's kind, as the update task would,
// before it pauses for its own update; the start resumes and lets the block go.  The on-demand
// scanner, never paused by the dead job, answers that resume at once rather than being waited for.
class VhxDeadClaimE2E : public VhxScannersE2E {
  protected:
    VhxDeadClaimE2E() {
        m_strProducts = "3"; // the on-access scanner holds an anti-spam engine
        m_ExtraIni = {"TALVEX_ZBX_CONFIGDB=zbxconfig.nsf", "TALVEX_ZBX_REPOSITORY=zbxrepo.nsf",
                      "TALVEX_ZBX_ENGINE_PATH=" + m_Work.Path("antispam")};
        m_ExtraFixtures = {"antispamconfig.json"};
    }
    void PrepareDocuments() override {
        VhxScannersE2E::PrepareDocuments();
        // Where the on-access scanner logs its anti-spam pauses and resumes.
        ASSERT_EQ(NSFDbCreate("talvex/zbxrepo.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    }
    struct DeadJob {
        const char* pszHolder; // of aucoord_child_aucomm: the claim's kind
        WORD wPause;           // what the job asked of the on-access scanner before it was killed
        WORD wAnswer;
    };
    static constexpr DeadJob kAntiSpamJob{"holder", MSG_TM_PAUSE_SPAM, MSG_TM_PAUSED_SPAM};
    static constexpr DeadJob kAntiVirusJob{"av-holder", MSG_TM_PAUSE_AV, MSG_TM_PAUSED_AV};

    // The update task runs (it takes over only at its start, which is past), the scanners serve, and
    // the job claims the block in a process of its own, pauses the on-access scanner and is killed.
    void LeaveDeadClaim(const DeadJob& rJob) {
        ASSERT_NO_FATAL_FAILURE(SetCoordination(true));
        LoadUpdate();
        ASSERT_NO_FATAL_FAILURE(StartScanners());
        ASSERT_EQ(m_pOA->services.Creates(), 1);
        testsupport::ChildProcess holder(TALVEX_TEST_BIN_DIR "/aucoord_child_aucomm",
                                         {"=" + m_pServer->IniPath().string(),
                                          (m_pServer->DataDirectory() / ".win").string(), rJob.pszHolder});
        ASSERT_EQ(holder.ReadLine(), "holding 0x0000");
        ASSERT_EQ(Ask(rJob.wPause), (std::vector<prtest::Reply>{{rJob.wAnswer, 1}}));
        ASSERT_TRUE(m_pOA->Paused());
        holder.Kill();
        ASSERT_TRUE(BlockClaimed());
    }
    // The request by message to the on-access scanner, as an update job sends it, and its answer.
    static std::vector<prtest::Reply> Ask(WORD wRequest) {
        prtest::UpdateJobDouble job(ScannerTimings());
        return job.Ask(wRequest, {THREADMGR_TASK_ONACCESS});
    }
};

TEST_F(VhxDeadClaimE2E, TheStopResumesAKilledAntiSpamJobsPauseFirst) {
    ASSERT_NO_FATAL_FAILURE(LeaveDeadClaim(kAntiSpamJob));
    EXPECT_FALSE(m_pOA->services.HasAntiSpamEngine());
    ExpectStopPausesAndStartResumes(true);
    // The anti-spam side resumed once, by the stop: its engine taken up again and kept through the
    // anti-virus pause and resume.
    EXPECT_EQ(m_pOA->services.Creates(), 2);
    EXPECT_TRUE(m_pOA->services.HasAntiSpamEngine());
    // Marked resumed too: the next anti-spam pause lets go of the engine instead of only answering.
    EXPECT_EQ(Ask(MSG_TM_PAUSE_SPAM), (std::vector<prtest::Reply>{{MSG_TM_PAUSED_SPAM, 1}}));
    EXPECT_EQ(m_pOA->services.Deletes(), 2);
}

// The start meeting the dead anti-spam claim (no stop before it) undoes that pause as well.
TEST_F(VhxDeadClaimE2E, TheStartResumesAKilledAntiSpamJobsPauseFirst) {
    ASSERT_NO_FATAL_FAILURE(LeaveDeadClaim(kAntiSpamJob));
    EXPECT_EQ(Call("StartNotesServers"), 0);
    EXPECT_TRUE(AwaitRunning(*m_pOA));
    EXPECT_TRUE(AwaitRunning(*m_pOD));
    EXPECT_EQ(m_pOA->services.Creates(), 2);
    EXPECT_TRUE(m_pOA->services.HasAntiSpamEngine());
    EXPECT_FALSE(BlockClaimed());
    EXPECT_EQ(m_File.GetView()->header.dwUpdateRunning, 1u);
}

// A killed anti-virus job's pause is the stop's own kind: paused on, and resumed by the start.
TEST_F(VhxDeadClaimE2E, AKilledAntiVirusJobsPauseIsResumedByTheStart) {
    ASSERT_NO_FATAL_FAILURE(LeaveDeadClaim(kAntiVirusJob));
    EXPECT_TRUE(IsPaused(*m_pOA));
    ExpectStopPausesAndStartResumes(true);
    EXPECT_EQ(m_pOA->services.Creates(), 1);
    EXPECT_TRUE(m_pOA->services.HasAntiSpamEngine());
}

// Without the package, the update task loaded next takes the dead anti-spam claim over at its job
// thread's start and resumes the same side.
TEST_F(VhxDeadClaimE2E, TheUpdateTaskLoadedNextResumesAKilledAntiSpamJobsPause) {
    ASSERT_NO_FATAL_FAILURE(LeaveDeadClaim(kAntiSpamJob));
    const size_t quit = m_pServer->Command("tell talvexupdate quit");
    ASSERT_TRUE(Wait(std::string(kTask) + "Terminated", quit)) << m_pServer->ConsoleLog();
    ASSERT_TRUE(prtest::PollUntil([&] { return m_File.GetView()->header.dwUpdateRunning == 0; }));
    LoadUpdate();
    EXPECT_TRUE(prtest::PollUntil([&] { return !BlockClaimed(); }));
    EXPECT_TRUE(AwaitRunning(*m_pOA));
    EXPECT_EQ(m_pOA->services.Creates(), 2);
    EXPECT_TRUE(m_pOA->services.HasAntiSpamEngine());
    EXPECT_FALSE(m_pOD->Paused());
}

} // namespace

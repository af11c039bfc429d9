// The scanners' pause and resume around updates, driven by an update-job double by message and
// through the coordination block: replies and counts once per transition, the engines reloaded and
// their versions published, the update log lines, and the repeated, failed and interrupted cases.
#include "pauseresume_doubles.h"

#include <unistd.h>
#include <algorithm>
#include "notesrt/addin.h"
#include "notesrt/serverlink.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "updatelibs/coord/CVH_UT_AULog.h"
#include "base/diag/CVH_UT_Session.h"
#include "testsupport/nsf_search.h"
#include "codes/VH_Codes.h"

using namespace prtest;

namespace {

constexpr WORD kOA = THREADMGR_TASK_ONACCESS;
constexpr WORD kOD = THREADMGR_TASK_ONDEMAND;

THREADMGR_TIMINGS Timings() {
    THREADMGR_TIMINGS timings = FastTimings();
    timings.dwReplyPollMs = 50;
    timings.wPauseReplyPolls = 400; // the safety limit only: every test gets its replies far sooner
    timings.wResumeReplyPolls = 400;
    return timings;
}

std::vector<Reply> Sorted(std::vector<Reply> replies) {
    std::sort(replies.begin(), replies.end(),
              [](const Reply& a, const Reply& b) { return a.wMsgId < b.wMsgId; });
    return replies;
}

class PauseResumeTest : public ::testing::Test {
  protected:
    PauseResumeTest()
        : m_Instance({{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR},
                      {"TALVEX_VHX_ENGINE_PATH", TALVEX_BIN_DIR "/engine"},
                      {"TALVEX_INSTALLED_PRODUCTS", "1"},
                      {"TALVEX_VHX_LOGDB", "vhxlog.nsf"},
                      {"TALVEX_ZBX_ENGINE_PATH", "/opt/zbx/engine"}}),
          m_MessagesOA(VH_MSG_PROG_OA, FALSE, TRUE), m_MessagesOD(VH_MSG_PROG_OD, FALSE, TRUE),
          m_LockOA(CVH_UT_String("TMA"), 30000), m_LockOD(CVH_UT_String("TMD"), 30000) {
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_DBDIRECTORY"),
                                            CVH_UT_String(m_Instance.dataDir().c_str()));
        EXPECT_EQ(NOERROR, NSFDbCreate("vhxlog.nsf", DBCLASS_NOTEFILE, FALSE));
        m_hStatusLine = AddInCreateStatusLine("Talvex");
        AddInSetDefaultStatusLine(m_hStatusLine);
    }
    ~PauseResumeTest() override {
        m_pOA.reset();
        m_pOD.reset();
        AddInDeleteStatusLine(m_hStatusLine);
    }

    // The task's status line as the server shows it.
    std::string StatusLine() const {
        std::ifstream in(notesrt::serverlink::StatusLineFile(static_cast<DWORD>(::getpid()), m_hStatusLine),
                         std::ios::binary);
        notesrt::serverlink::StatusLineRecord record{};
        in.read(reinterpret_cast<char*>(&record), sizeof record);
        return in ? std::string(record.text) : std::string();
    }

    // Scanners started with the given waits (the default ones unless a test shortens one).
    void StartScanners(const THREADMGR_TIMINGS& rOA = Timings(), const THREADMGR_TIMINGS& rOD = Timings()) {
        m_pOA = std::make_unique<ScannerDouble>(kOA, &m_MessagesOA, &m_LockOA, rOA);
        m_pOD = std::make_unique<ScannerDouble>(kOD, &m_MessagesOD, &m_LockOD, rOD);
        ASSERT_TRUE(m_pOA->Start());
        ASSERT_TRUE(m_pOD->Start());
        ASSERT_EQ(2, m_Job.Read().wRegistered);
    }

    void ExpectCounts(WORD wPaused, WORD wResumed, WORD wFailed) {
        Counts counts = m_Job.Read();
        EXPECT_EQ(wPaused, counts.wPaused);
        EXPECT_EQ(wResumed, counts.wResumed);
        EXPECT_EQ(wFailed, counts.wFailed);
    }
    void ExpectPaused(ScannerDouble& rScanner) {
        EXPECT_TRUE(rScanner.Paused());
        EXPECT_FALSE(rScanner.engine.IsInitialised());
        EXPECT_EQ(VHERR_TM_PAUSED, rScanner.Post(7));
    }
    // A resume through the block is reported before the scanner marks itself running again, so a
    // check right after the report waits (boundedly) for that mark.
    static void AwaitRunning(ScannerDouble& rScanner) {
        PollUntil([&] { return !rScanner.Paused() && rScanner.engine.IsInitialised(); });
    }
    void ExpectRunning(ScannerDouble& rScanner) {
        EXPECT_FALSE(rScanner.Paused());
        EXPECT_TRUE(rScanner.engine.IsInitialised());
        EXPECT_EQ(NOERROR, rScanner.Post(8));
    }

    std::string Text(WORD wMessage) { return Native(m_MessagesOA.GetMessage(wMessage)); }
    static void SetIni(const char* pszName, const char* pszValue) {
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String(pszName), CVH_UT_String(pszValue));
    }
    std::string ConsoleLog() const {
        std::ifstream in(m_Instance.dataDir() + "/console.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The status lines of every update log document, one list per document; anti-spam runs are
    // logged in the repository under their own item names.
    static std::vector<std::vector<std::string>> LogLines(std::vector<std::string>* pStates = nullptr,
                                                          bool bAntiSpam = false) {
        const char* pszLines = bAntiSpam ? "AU_Status" : "LogAUStatus";
        const char* pszState = bAntiSpam ? "AU_RunningStatus" : "LogAURunningStatus";
        std::vector<std::vector<std::string>> documents;
        DBHANDLE hDb = NULLHANDLE;
        if (NSFDbOpen(bAntiSpam ? "zbxrepo.nsf" : "vhxlog.nsf", &hDb) != NOERROR)
            return documents;
        testsupport::ForEachDocument(hDb, [&](NOTEHANDLE hNote, NOTEID) {
            std::vector<std::string> lines;
            for (WORD i = 0; i < NSFItemGetTextListEntries(hNote, pszLines); ++i) {
                char szLine[400] = {};
                WORD wLength = NSFItemGetTextListEntry(hNote, pszLines, i, szLine, sizeof szLine - 1);
                lines.emplace_back(szLine, wLength);
            }
            documents.push_back(lines);
            if (pStates != nullptr) {
                char szState[200] = {};
                WORD wLength = NSFItemGetText(hNote, pszState, szState, sizeof szState);
                pStates->emplace_back(szState, wLength);
            }
            return true;
        });
        NSFDbClose(hDb);
        return documents;
    }
    // Whether some document's lines hold one that ends with the message's text.
    bool LogHasLine(const std::vector<std::vector<std::string>>& rDocuments, WORD wMessage) {
        return LogHasLine(rDocuments, Text(wMessage));
    }
    // The run's last line, with how it ended.
    std::string EndLine(WORD wState) { return Text(VHMSG_AULOG_LAST_LINE) + ": " + Text(wState); }
    static bool LogHasLine(const std::vector<std::vector<std::string>>& rDocuments, const std::string& text) {
        for (const auto& rLines : rDocuments)
            for (const std::string& rLine : rLines)
                if (rLine.size() >= text.size() &&
                    rLine.compare(rLine.size() - text.size(), text.size(), text) == 0)
                    return true;
        return false;
    }

    testsupport::TempInstance m_Instance;
    CVH_UT_MsgString m_MessagesOA, m_MessagesOD;
    CVH_UT_Mutex m_LockOA, m_LockOD;
    UpdateJobDouble m_Job{Timings()};
    std::unique_ptr<ScannerDouble> m_pOA, m_pOD;
    MEMHANDLE m_hStatusLine = NULLHANDLE;
};

TEST_F(PauseResumeTest, PauseAndResumeByMessage) {
    StartScanners();
    std::vector<Reply> paused = m_Job.Ask(MSG_TM_PAUSE_AV, {kOA, kOD});
    EXPECT_EQ((std::vector<Reply>{{0x3C, 1}, {0x3D, 1}}), Sorted(paused));
    ExpectCounts(2, 0, 0);
    ExpectPaused(*m_pOA);
    ExpectPaused(*m_pOD);
    EXPECT_EQ(Text(0x3370), StatusLine());
    EXPECT_EQ(NOERROR, m_Job.WaitPaused());

    std::vector<Reply> resumed = m_Job.Ask(MSG_TM_RESUME_AV, {kOA, kOD});
    EXPECT_EQ((std::vector<Reply>{{0x3E, 1}, {0x3F, 1}}), Sorted(resumed));
    ExpectCounts(0, 2, 0);
    ExpectRunning(*m_pOA);
    ExpectRunning(*m_pOD);
    EXPECT_EQ(Text(0x3371), StatusLine());
    EXPECT_EQ(NOERROR, m_Job.WaitResumed());
    EXPECT_TRUE(m_Job.Stray().empty());

    // Each reloaded engine was checked under the server's common name; asked by message, the
    // requester records the versions itself.
    for (ScannerDouble* pScanner : {m_pOA.get(), m_pOD.get()}) {
        EXPECT_EQ(1, pScanner->services.Checks());
        EXPECT_EQ("Srv1", pScanner->services.CheckedServer());
        EXPECT_TRUE(pScanner->services.CheckedLoaded());
        EXPECT_EQ(0, pScanner->services.VersionReports());
    }
    // The versions of the reloaded engine are in the block.
    CVH_UT_String strEngine, strDat, strExtra;
    m_Job.aucomm().GetEngineInfo(&strEngine, &strDat, &strExtra);
    EXPECT_EQ(std::string(m_pOA->engine.GetEngineVersion()), Native(strEngine));
    EXPECT_FALSE(Native(strDat).empty());
}

// Without the update log database the pauses and resumes still work, by message and through the
// block; the missing database is said once, on the console.
TEST_F(PauseResumeTest, PausesWorkWithoutTheUpdateLogDatabase) {
    SetIni("TALVEX_VHX_LOGDB", "missing.nsf");
    StartScanners();
    EXPECT_EQ((std::vector<Reply>{{0x3C, 1}, {0x3D, 1}}), Sorted(m_Job.Ask(MSG_TM_PAUSE_AV, {kOA, kOD})));
    ExpectPaused(*m_pOA);
    ExpectPaused(*m_pOD);
    EXPECT_EQ((std::vector<Reply>{{0x3E, 1}, {0x3F, 1}}), Sorted(m_Job.Ask(MSG_TM_RESUME_AV, {kOA, kOD})));
    ExpectRunning(*m_pOA);
    ExpectRunning(*m_pOD);

    ASSERT_EQ(NOERROR, m_Job.Claim(AUCOMM_KIND_ANTIVIRUS));
    EXPECT_EQ(NOERROR, m_Job.WaitPaused());
    ExpectPaused(*m_pOA);
    ExpectPaused(*m_pOD);
    EXPECT_EQ(NOERROR, m_Job.WaitResumed());
    m_Job.Release();
    AwaitRunning(*m_pOA);
    AwaitRunning(*m_pOD);
    ExpectRunning(*m_pOA);
    ExpectRunning(*m_pOD);
    EXPECT_TRUE(m_Job.Stray().empty());

    const std::string strLine = "The update log cannot be written (0x3355 " + Text(0x3355) +
                                "): pauses and resumes for updates go on without their log lines";
    const std::string log = ConsoleLog();
    size_t nLines = 0;
    for (size_t at = log.find(strLine); at != std::string::npos; at = log.find(strLine, at + 1))
        ++nLines;
    EXPECT_EQ(2u, nLines) << "once by each scanner:\n" << log;
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(PauseResumeTest, PauseAndResumeThroughTheBlock) {
    StartScanners();
    ASSERT_EQ(NOERROR, m_Job.Claim(AUCOMM_KIND_ANTIVIRUS));
    EXPECT_EQ(NOERROR, m_Job.WaitPaused());
    ExpectPaused(*m_pOA);
    ExpectPaused(*m_pOD);
    // Asked once more by message, each answers at once and counts once: the block's request left
    // no further count behind.
    EXPECT_EQ((std::vector<Reply>{{0x3C, 1}, {0x3D, 1}}), Sorted(m_Job.Ask(MSG_TM_PAUSE_AV, {kOA, kOD})));
    ExpectCounts(2, 0, 0);
    m_Job.aucomm().ClearCounters();

    EXPECT_EQ(NOERROR, m_Job.WaitResumed());
    AwaitRunning(*m_pOA);
    AwaitRunning(*m_pOD);
    ExpectRunning(*m_pOA);
    ExpectRunning(*m_pOD);
    EXPECT_EQ((std::vector<Reply>{{0x3E, 1}, {0x3F, 1}}), Sorted(m_Job.Ask(MSG_TM_RESUME_AV, {kOA, kOD})));
    ExpectCounts(0, 2, 0);
    m_Job.Release();
    EXPECT_TRUE(m_Job.Stray().empty());

    // Resumed through the block, each asks the configuration manager to record the versions.
    EXPECT_EQ(1, m_pOA->services.VersionReports());
    EXPECT_EQ(1, m_pOD->services.VersionReports());
    std::vector<std::string> states;
    auto documents = LogLines(&states);
    ASSERT_EQ(2u, documents.size());
    for (WORD wLine : {0x33AA, 0x33AB, 0x33AC, 0x33AD})
        EXPECT_TRUE(LogHasLine(documents, wLine)) << std::hex << wLine;
    EXPECT_TRUE(LogHasLine(documents, EndLine(VHMSG_AULOG_COMPLETED)));
    EXPECT_EQ((std::vector<std::string>{Text(0x33B6), Text(0x33B6)}), states);
    EXPECT_NE(std::string::npos,
              ConsoleLog().find(Text(0x3765) + " Engine version " + m_pOA->engine.GetEngineVersion()));
}

TEST_F(PauseResumeTest, PauseWhilePausedAnswersAtOnceAndCountsAgain) {
    StartScanners();
    ASSERT_EQ(2u, m_Job.Ask(MSG_TM_PAUSE_AV, {kOA, kOD}).size());
    EXPECT_EQ((std::vector<Reply>{{0x3C, 1}, {0x3D, 1}}), Sorted(m_Job.Ask(MSG_TM_PAUSE_AV, {kOA, kOD})));
    ExpectCounts(2, 0, 0);
    ExpectPaused(*m_pOA);
    ExpectPaused(*m_pOD);
    EXPECT_EQ((std::vector<Reply>{{0x3E, 1}, {0x3F, 1}}), Sorted(m_Job.Ask(MSG_TM_RESUME_AV, {kOA, kOD})));
    ExpectRunning(*m_pOA);
    ExpectRunning(*m_pOD);
}

// A worker that stays busy makes the pause fail: the engine stays loaded and the workers run; the
// resume that follows only acknowledges (it would fail if it tried to load the engine).
TEST_F(PauseResumeTest, ResumeAfterFailedPauseOnlyAcknowledges) {
    THREADMGR_TIMINGS shortPause = Timings();
    shortPause.wPausePolls = 3;
    StartScanners(shortPause, Timings());
    m_pOA->harness().CloseGates();
    ASSERT_EQ(NOERROR, m_pOA->Post(1));
    ASSERT_TRUE(m_pOA->harness().WaitHolding(1000, 1));

    EXPECT_EQ((std::vector<Reply>{{0x3C, 0}, {0x3D, 1}}), Sorted(m_Job.Ask(MSG_TM_PAUSE_AV, {kOA, kOD})));
    ExpectCounts(1, 0, 1);
    EXPECT_EQ(VHERR_SCANNERS_NOT_PAUSED, m_Job.WaitPaused());
    EXPECT_FALSE(m_pOA->Paused());
    EXPECT_TRUE(m_pOA->engine.IsInitialised());
    m_pOA->harness().OpenGates();

    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String(VH_ENGINE_PATH_VAR), CVH_UT_String(""));
    EXPECT_EQ((std::vector<Reply>{{0x3E, 1}}), m_Job.Ask(MSG_TM_RESUME_AV, {kOA}));
    ExpectCounts(0, 1, 0);
    ExpectRunning(*m_pOA);
}

// Without the engine path the resume fails: result 0, the failure counted, the workers stay paused
// until a later resume succeeds; the pause in between only acknowledges.
TEST_F(PauseResumeTest, FailedResumeKeepsWorkersPausedUntilNextResume) {
    StartScanners();
    ASSERT_EQ(2u, m_Job.Ask(MSG_TM_PAUSE_AV, {kOA, kOD}).size());
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String(VH_ENGINE_PATH_VAR), CVH_UT_String(""));
    EXPECT_EQ((std::vector<Reply>{{0x3E, 0}, {0x3F, 0}}), Sorted(m_Job.Ask(MSG_TM_RESUME_AV, {kOA, kOD})));
    ExpectCounts(0, 0, 2);
    ExpectPaused(*m_pOA);
    ExpectPaused(*m_pOD);

    EXPECT_EQ((std::vector<Reply>{{0x3C, 1}}), m_Job.Ask(MSG_TM_PAUSE_AV, {kOA}));
    ExpectCounts(1, 0, 0);
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String(VH_ENGINE_PATH_VAR),
                                        CVH_UT_String(TALVEX_BIN_DIR "/engine"));
    EXPECT_EQ((std::vector<Reply>{{0x3E, 1}, {0x3F, 1}}), Sorted(m_Job.Ask(MSG_TM_RESUME_AV, {kOA, kOD})));
    ExpectCounts(0, 2, 0);
    ExpectRunning(*m_pOA);
    ExpectRunning(*m_pOD);
}

TEST_F(PauseResumeTest, FailedResumeThroughTheBlockIsLogged) {
    StartScanners();
    ASSERT_EQ(NOERROR, m_Job.Claim(AUCOMM_KIND_ANTIVIRUS));
    ASSERT_EQ(NOERROR, m_Job.WaitPaused());
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String(VH_ENGINE_PATH_VAR), CVH_UT_String(""));
    EXPECT_EQ(VHERR_SCANNERS_NOT_RESUMED, m_Job.WaitResumed());
    m_Job.Release();
    // The resume's failure is counted before the log line is written: let the lines land.
    ASSERT_TRUE(PollUntil([&] {
        auto documents = LogLines();
        return LogHasLine(documents, 0x33A8) && LogHasLine(documents, 0x33A9);
    }));
    std::vector<std::string> states;
    LogLines(&states);
    EXPECT_EQ((std::vector<std::string>{Text(0x33B7), Text(0x33B7)}), states);
    ExpectPaused(*m_pOA);
    EXPECT_EQ(0, m_pOA->services.VersionReports());
}

TEST_F(PauseResumeTest, StopWhilePausedEndsWithoutResuming) {
    StartScanners();
    ASSERT_EQ(2u, m_Job.Ask(MSG_TM_PAUSE_AV, {kOA, kOD}).size());
    m_Job.aucomm().ClearCounters();
    m_pOA->Stop();
    m_pOD->Stop();
    EXPECT_EQ(0, m_Job.Read().wRegistered);
    ExpectCounts(0, 0, 0);
    EXPECT_TRUE(m_Job.Stray().empty());
    EXPECT_FALSE(m_pOA->engine.IsInitialised());
    EXPECT_TRUE(m_pOA->Paused());
    EXPECT_EQ(std::string::npos, ConsoleLog().find(Text(0x336F)));
}

// The on-demand scanner has no anti-spam engine: it answers at once and pauses nothing; the
// on-access scanner lets go of its anti-spam engine and creates it again.
TEST_F(PauseResumeTest, AntiSpamPauseAndResumeByMessage) {
    StartScanners();
    EXPECT_EQ((std::vector<Reply>{{0x40, 1}, {0x41, 1}}), Sorted(m_Job.Ask(MSG_TM_PAUSE_SPAM, {kOA, kOD})));
    ExpectCounts(2, 0, 0);
    EXPECT_TRUE(m_pOA->Paused());
    EXPECT_EQ(VHERR_TM_PAUSED, m_pOA->Post(3));
    EXPECT_FALSE(m_pOD->Paused());
    EXPECT_EQ(NOERROR, m_pOD->Post(3));

    EXPECT_EQ((std::vector<Reply>{{0x42, 1}, {0x43, 1}}), Sorted(m_Job.Ask(MSG_TM_RESUME_SPAM, {kOA, kOD})));
    ExpectCounts(0, 2, 0);
    EXPECT_FALSE(m_pOA->Paused());
    EXPECT_EQ(NOERROR, m_pOA->Post(4));
    EXPECT_EQ(1, m_pOA->services.Creates());
    EXPECT_TRUE(m_pOA->services.HasAntiSpamEngine());
    EXPECT_EQ("\\opt\\zbx\\engine", m_pOA->services.AntiSpamPath());
    EXPECT_EQ(0, m_pOD->services.Creates());
    // The anti-virus engine was never touched.
    EXPECT_TRUE(m_pOA->engine.IsInitialised());
}

TEST_F(PauseResumeTest, AntiSpamResumeFailureIsReported) {
    StartScanners();
    ASSERT_EQ(2u, m_Job.Ask(MSG_TM_PAUSE_SPAM, {kOA, kOD}).size());
    m_pOA->services.FailCreates(0x3303);
    EXPECT_EQ((std::vector<Reply>{{0x42, 0}}), m_Job.Ask(MSG_TM_RESUME_SPAM, {kOA}));
    ExpectCounts(0, 0, 1);
    EXPECT_TRUE(m_pOA->Paused());
    m_pOA->services.FailCreates(NOERROR);
    EXPECT_EQ((std::vector<Reply>{{0x42, 1}}), m_Job.Ask(MSG_TM_RESUME_SPAM, {kOA}));
    EXPECT_FALSE(m_pOA->Paused());
}

// The control thread's start: the task waits for its status word, which names what failed.
TEST_F(PauseResumeTest, ControlThreadStart) {
    struct Case {
        const char* pszName;
        const char* pszProducts;
        const char* pszVariable;
        const char* pszValue;
        STATUS createStatus; // of the anti-spam engine
        STATUS expected;     // the on-access scanner's status word
    };
    const Case cases[] = {
        {"serving", "1", "TALVEX_VHX_LOGDB", "vhxlog.nsf", NOERROR, THREADMGR_CONTROL_SERVING},
        {"no log database", "1", "TALVEX_VHX_LOGDB", "missing.nsf", NOERROR, THREADMGR_CONTROL_SERVING},
        {"anti-spam engine", "3", "TALVEX_ZBX_REPOSITORY", "vhxlog.nsf", NOERROR, THREADMGR_CONTROL_SERVING},
        {"anti-spam engine fails", "3", "TALVEX_ZBX_REPOSITORY", "vhxlog.nsf", 0x3399, 0x3399},
        {"no anti-spam path", "3", "TALVEX_ZBX_ENGINE_PATH", "", NOERROR, VHERR_TM_NO_ANTISPAM_PATH},
    };
    for (const Case& rCase : cases) {
        SCOPED_TRACE(rCase.pszName);
        SetIni("TALVEX_INSTALLED_PRODUCTS", rCase.pszProducts);
        SetIni("TALVEX_VHX_LOGDB", "vhxlog.nsf");
        SetIni("TALVEX_ZBX_REPOSITORY", "vhxlog.nsf");
        SetIni("TALVEX_ZBX_ENGINE_PATH", "/opt/zbx/engine");
        SetIni(rCase.pszVariable, rCase.pszValue);
        ScannerDouble scanner(kOA, &m_MessagesOA, &m_LockOA, Timings());
        scanner.services.FailCreates(rCase.createStatus);
        EXPECT_EQ(rCase.expected == THREADMGR_CONTROL_SERVING, scanner.Start());
        EXPECT_EQ(rCase.expected, scanner.values.wStatus.load());
        bool bLoads = std::string(rCase.pszProducts) == "3" && rCase.expected != VHERR_TM_NO_ANTISPAM_PATH;
        EXPECT_EQ(bLoads ? 1 : 0, scanner.services.Creates());
        scanner.Stop();
        // The engine goes with the thread.
        EXPECT_FALSE(scanner.services.HasAntiSpamEngine());
    }
    EXPECT_NE(std::string::npos, ConsoleLog().find("Anti-spam engine version 3.2.1, rules version 2024.1"));
}

// An anti-spam update of another partition: the on-access scanner lets go of its anti-spam engine,
// takes it up again and tells the configuration manager; the on-demand scanner only answers.
TEST_F(PauseResumeTest, AntiSpamUpdateThroughTheBlock) {
    SetIni("TALVEX_INSTALLED_PRODUCTS", "3");
    SetIni("TALVEX_ZBX_REPOSITORY", "zbxrepo.nsf");
    ASSERT_EQ(NOERROR, NSFDbCreate("zbxrepo.nsf", DBCLASS_NOTEFILE, FALSE));
    CVH_UT_MessageQ configManager(CVH_UT_String(THREADMGR_CM_QUEUE), 0);
    StartScanners();
    ASSERT_EQ(1, m_pOA->services.Creates());

    ASSERT_EQ(NOERROR, m_Job.Claim(AUCOMM_KIND_ANTISPAM));
    EXPECT_EQ(NOERROR, m_Job.WaitPaused());
    EXPECT_TRUE(m_pOA->Paused());
    EXPECT_FALSE(m_pOA->services.HasAntiSpamEngine());
    EXPECT_FALSE(m_pOD->Paused());
    EXPECT_EQ(NOERROR, m_pOD->Post(5));
    EXPECT_EQ(NOERROR, m_Job.WaitResumed());
    m_Job.Release();
    AwaitRunning(*m_pOA);
    EXPECT_FALSE(m_pOA->Paused());
    EXPECT_EQ(2, m_pOA->services.Creates());
    EXPECT_TRUE(m_pOA->engine.IsInitialised());

    WORD wMsg = 0;
    WORD wLength = sizeof wMsg;
    ASSERT_EQ(NOERROR, configManager.MQGetStructMsg(MQ_WAIT_FOR_MSG, 20000, &wMsg, &wLength));
    EXPECT_EQ(MSG_CM_ANTISPAM_CHANGED, wMsg);
    ASSERT_TRUE(
        PollUntil([&] { return LogHasLine(LogLines(nullptr, true), EndLine(VHMSG_AULOG_COMPLETED)); }));
    std::vector<std::string> states;
    auto documents = LogLines(&states, true);
    ASSERT_EQ(1u, documents.size());
    EXPECT_EQ(Text(VHMSG_AULOG_COMPLETED), states[0]);
    for (WORD wLine : {0x33E0, 0x33E2, 0x33E4})
        EXPECT_TRUE(LogHasLine(documents, wLine)) << std::hex << wLine;
}

// An id the thread does not know gets no reply; the request after it gets the only one.
TEST_F(PauseResumeTest, UnknownMessagesAreIgnored) {
    StartScanners();
    m_Job.Send(0x77, kOA);
    m_Job.Send(MSG_TM_PAUSE_AV, kOA);
    // Replies come in the order of the requests.
    EXPECT_EQ((std::vector<Reply>{{0x3C, 1}}), m_Job.Collect(1, Timings().wPauseReplyPolls));
    EXPECT_TRUE(m_Job.Stray().empty());
    ExpectCounts(1, 0, 0);
}

} // namespace

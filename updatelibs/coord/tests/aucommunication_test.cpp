// The update coordination block on a temporary instance: claim and release, the counters and
// waits of the update job, the published engine versions, and several processes sharing it.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>
#include "updatelibs/coord/CVH_UT_AUCommunication.h"
#include "avengine/CVH_UT_Corvane.h"
#include "base/diag/CVH_UT_Status.h"
#include "tests/fixtures/engine_dir_fixture.h"
#include "testsupport/child_process.h"
#include "notesrt/osenv.h"
#include "testsupport/temp_instance.h"
#include "winrt/kernel.h"
#include "codes/VH_Codes.h"

static_assert(offsetof(AUCOMM_BLOCK, wRegistered) == 8 && offsetof(AUCOMM_BLOCK, wState) == 10 &&
              offsetof(AUCOMM_BLOCK, wFailed) == 16 && offsetof(AUCOMM_BLOCK, szEngineVersion) == 18 &&
              offsetof(AUCOMM_BLOCK, szDatVersion) == 38 && offsetof(AUCOMM_BLOCK, szExtraCount) == 58 &&
              offsetof(AUCOMM_BLOCK, dwNumericVersion) == 78 && offsetof(AUCOMM_BLOCK, dwClaimerPid) == 82);

namespace {

std::string Narrow(const CVH_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz ? psz : "";
}

class AUCommunicationTest : public ::testing::Test {
  protected:
    AUCommunicationTest() { WinRtSetRoot(WinRoot().c_str()); }
    void SetUp() override {
        ASSERT_EQ(m_Block.Create(), NOERROR);
        // A view of the block of our own, to see every field as other processes see it.
        void* pData = nullptr;
        BOOL bFirst = FALSE;
        ASSERT_EQ(m_View.Create(CVH_UT_String("vhx$aucomm"), sizeof(AUCOMM_BLOCK), &pData, &bFirst), NOERROR);
        EXPECT_FALSE(bFirst);
        m_pRaw = static_cast<AUCOMM_BLOCK*>(pData);
    }
    std::string WinRoot() const { return m_Instance.dataDir() + "/.win"; }
    void SetCounts(WORD wRegistered, WORD wPaused, WORD wResumed, WORD wFailed) {
        m_pRaw->wRegistered = wRegistered;
        m_pRaw->wPaused = wPaused;
        m_pRaw->wResumed = wResumed;
        m_pRaw->wFailed = wFailed;
    }

    testsupport::TempInstance m_Instance;
    CVH_UT_AUCommunication m_Block;
    CVH_UT_SharedMemoryFile m_View;
    AUCOMM_BLOCK* m_pRaw = nullptr;
    std::atomic<DWORD> m_dwStop{0};
};

TEST_F(AUCommunicationTest, ClaimIsExclusiveUntilReleased) {
    EXPECT_EQ(m_Block.Claim(AUCOMM_KIND_ANTISPAM, FALSE, nullptr), NOERROR);
    EXPECT_EQ(+m_pRaw->dwOwner, 1u);
    EXPECT_EQ(+m_pRaw->dwKind, AUCOMM_KIND_ANTISPAM);
    EXPECT_EQ(m_Block.Claim(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr), VHERR_AUCOMM_CLAIMED);
    m_dwStop = 1;
    EXPECT_EQ(m_Block.Claim(AUCOMM_KIND_ANTIVIRUS, TRUE, &m_dwStop), VHERR_AUCOMM_NOT_RELEASED);
    m_Block.Release();
    EXPECT_EQ(+m_pRaw->dwOwner, 0u);
    EXPECT_EQ(+m_pRaw->dwKind, 0u);
    EXPECT_EQ(m_Block.Claim(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr), NOERROR);
    EXPECT_EQ(m_Block.GetState(nullptr), 1u);
}

TEST_F(AUCommunicationTest, ClaimAndReleaseClearTheRequestButKeepTheRegistrations) {
    SetCounts(3, 1, 2, 1);
    m_pRaw->wState = AUCOMM_STATE_AV_PAUSE;
    ASSERT_EQ(m_Block.Claim(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr), NOERROR);
    EXPECT_EQ(+m_pRaw->wRegistered, 3);
    EXPECT_EQ(+m_pRaw->wState, 0);
    EXPECT_EQ(+m_pRaw->wPaused + m_pRaw->wResumed + m_pRaw->wFailed, 0);
    SetCounts(3, 1, 2, 1);
    m_Block.Release();
    EXPECT_EQ(+m_pRaw->wRegistered, 3);
    EXPECT_EQ(+m_pRaw->wPaused + m_pRaw->wResumed + m_pRaw->wFailed, 0);
}

TEST_F(AUCommunicationTest, CountersFollowTheScannersAnswers) {
    m_Block.RegisterScanner(FALSE);
    EXPECT_EQ(+m_pRaw->wRegistered, 0); // never below zero
    m_Block.RegisterScanner(TRUE);
    m_Block.RegisterScanner(TRUE);
    m_Block.RegisterScanner(FALSE);
    EXPECT_EQ(+m_pRaw->wRegistered, 1);
    m_Block.ReportDone(FALSE);
    m_Block.ReportDone(TRUE);
    m_Block.ReportDone(TRUE);
    m_Block.ReportFailed();
    EXPECT_EQ(+m_pRaw->wPaused, 1);
    EXPECT_EQ(+m_pRaw->wResumed, 2);
    EXPECT_EQ(+m_pRaw->wFailed, 1);
    m_pRaw->wState = AUCOMM_STATE_AS_RESUME;
    WORD wState = 0;
    EXPECT_EQ(m_Block.GetState(&wState), 0u);
    EXPECT_EQ(wState, AUCOMM_STATE_AS_RESUME);
    m_Block.ClearCounters();
    EXPECT_EQ(+m_pRaw->wState, 0);
    EXPECT_EQ(+m_pRaw->wPaused + m_pRaw->wResumed + m_pRaw->wFailed, 0);
    EXPECT_EQ(+m_pRaw->wRegistered, 1);
}

TEST_F(AUCommunicationTest, WaitsEndAtOnceWhenEveryScannerAnswered) {
    SetCounts(2, 1, 0, 1); // one paused, one failed
    EXPECT_EQ(m_Block.WaitScannersPaused(nullptr), VHERR_SCANNERS_NOT_PAUSED);
    EXPECT_EQ(+m_pRaw->wState, 0);
    EXPECT_EQ(+m_pRaw->wPaused + m_pRaw->wFailed, 0);
    SetCounts(2, 2, 0, 0);
    EXPECT_EQ(m_Block.WaitScannersPaused(nullptr), NOERROR);
    SetCounts(0, 0, 0, 0);
    EXPECT_EQ(m_Block.WaitScannersResumed(nullptr), NOERROR);
    EXPECT_EQ(+m_pRaw->wState, 0);
    SetCounts(1, 0, 0, 1);
    EXPECT_EQ(m_Block.WaitScannersResumed(nullptr), VHERR_SCANNERS_NOT_RESUMED);
}

TEST_F(AUCommunicationTest, StopFlagEndsAnUnsatisfiedWaitAfterOneLook) {
    m_dwStop = 1;
    struct Case {
        DWORD dwKind;
        BOOL bResume;
        WORD wState;
        STATUS status;
    };
    for (const Case& c :
         {Case{AUCOMM_KIND_ANTIVIRUS, FALSE, AUCOMM_STATE_AV_PAUSE, VHERR_SCANNERS_NOT_PAUSED},
          Case{AUCOMM_KIND_ANTISPAM, FALSE, AUCOMM_STATE_AS_PAUSE, VHERR_SCANNERS_NOT_PAUSED},
          Case{AUCOMM_KIND_ANTIVIRUS, TRUE, AUCOMM_STATE_AV_RESUME, VHERR_SCANNERS_NOT_RESUMED},
          Case{AUCOMM_KIND_ANTISPAM, TRUE, AUCOMM_STATE_AS_RESUME, VHERR_SCANNERS_NOT_RESUMED}}) {
        m_pRaw->dwKind = c.dwKind;
        SetCounts(2, 1, 1, 0);
        STATUS status =
            c.bResume ? m_Block.WaitScannersResumed(&m_dwStop) : m_Block.WaitScannersPaused(&m_dwStop);
        EXPECT_EQ(status, c.status);
        // The request stays written and the counters as they were.
        EXPECT_EQ(+m_pRaw->wState, c.wState);
        EXPECT_EQ(+m_pRaw->wPaused, 1);
        EXPECT_EQ(+m_pRaw->wResumed, 1);
    }
    m_pRaw->dwOwner = 1;
    EXPECT_EQ(m_Block.WaitReleased(&m_dwStop), VHERR_AUCOMM_NOT_RELEASED);
    m_pRaw->dwOwner = 0;
    EXPECT_EQ(m_Block.WaitReleased(&m_dwStop), NOERROR);
}

TEST_F(AUCommunicationTest, EngineVersionsFollowTheNumericRule) {
    EngineDir dir("full");
    dir.Write("fake_engine.txt", "version=4.1.60\ndat=4321\nfiles=1:9:9,3:2:3\n");
    CVH_UT_Corvane engine;
    ASSERT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), nullptr, nullptr), 1);
    ASSERT_EQ(m_Block.UpdateEngineInfo(&engine), NOERROR);
    EXPECT_TRUE(engine.IsInitialised()); // a given engine stays the caller's
    EXPECT_STREQ(m_pRaw->szEngineVersion, "4.1.60");
    EXPECT_STREQ(m_pRaw->szDatVersion, "4.3.21");
    EXPECT_STREQ(m_pRaw->szExtraCount, "5");
    EXPECT_EQ(+m_pRaw->dwNumericVersion, 4160u * 65536u + 4321u);
    CVH_UT_String strEngine, strDat, strExtra;
    m_Block.GetEngineInfo(&strEngine, &strDat, &strExtra);
    EXPECT_EQ(Narrow(strEngine), "4.1.60");
    EXPECT_EQ(Narrow(strDat), "4.3.21");
    EXPECT_EQ(Narrow(strExtra), "5");
    m_Block.GetEngineInfo(nullptr, nullptr, nullptr);
}

TEST_F(AUCommunicationTest, EngineVersionTextIsCutAndDatTextPadded) {
    EngineDir dir("full");
    dir.Write("fake_engine.txt", "version=12.34.56.78.90.1234.5678\ndat=7005\n");
    CVH_UT_Corvane engine;
    ASSERT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), nullptr, nullptr), 1);
    ASSERT_EQ(m_Block.UpdateEngineInfo(&engine), NOERROR);
    EXPECT_STREQ(m_pRaw->szEngineVersion, "12.34.56.78.90.1234");
    EXPECT_STREQ(m_pRaw->szDatVersion, "7.0.05");
    EXPECT_STREQ(m_pRaw->szExtraCount, "0");
    // The digits wrap in 32-bit arithmetic as they do on the writer's side everywhere.
    DWORD dwDigits = 0;
    for (char ch : std::string("123456789012345678"))
        dwDigits = dwDigits * 10 + static_cast<DWORD>(ch - '0');
    EXPECT_EQ(+m_pRaw->dwNumericVersion, dwDigits * 65536u + 7005u);
}

TEST_F(AUCommunicationTest, EngineFromNotesIniOrItsStatus) {
    EXPECT_EQ(m_Block.UpdateEngineInfo(nullptr), VHERR_NO_ENGINE_PATH);

    EngineDir broken("real");
    broken.Write("txscan32.dat", "TXSIG 1\n");
    OSSetEnvironmentVariable(VH_ENGINE_PATH_VAR, broken.Path().c_str());
    EXPECT_EQ(m_Block.UpdateEngineInfo(nullptr), VHERR_ENGINE_INIT);
    EXPECT_STREQ(m_pRaw->szEngineVersion, "");

    EngineDir real("real");
    std::string path = real.Path();
    std::replace(path.begin(), path.end(), '/', '\\');
    OSSetEnvironmentVariable(VH_ENGINE_PATH_VAR, path.c_str());
    ASSERT_EQ(m_Block.UpdateEngineInfo(nullptr), NOERROR);
    EXPECT_STREQ(m_pRaw->szEngineVersion, "4.3.27");
    EXPECT_STREQ(m_pRaw->szDatVersion, "4.3.21");
    EXPECT_STREQ(m_pRaw->szExtraCount, "2");
    EXPECT_EQ(+m_pRaw->dwNumericVersion, 4327u * 65536u + 4321u);
}

TEST_F(AUCommunicationTest, SecondUserSeesTheValuesLeft) {
    m_Block.RegisterScanner(TRUE);
    ASSERT_EQ(m_Block.Claim(AUCOMM_KIND_ANTISPAM, FALSE, nullptr), NOERROR);
    CVH_UT_AUCommunication second;
    ASSERT_EQ(second.Create(), NOERROR);
    EXPECT_EQ(second.GetState(nullptr), 1u);
    EXPECT_EQ(second.Claim(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr), VHERR_AUCOMM_CLAIMED);
    second.Close();
    EXPECT_EQ(+m_pRaw->wRegistered, 1);
}

TEST(AUCommunicationStateTest, OperationsBeforeCreateThrow) {
    CVH_UT_AUCommunication block;
    auto status = [](auto&& call) {
        try {
            call();
        } catch (DWORD dwStatus) {
            return dwStatus;
        }
        return DWORD{0};
    };
    EXPECT_EQ(status([&] { block.Release(); }), VHERR_OBJECT_STATE);
    EXPECT_EQ(status([&] { block.Claim(0, FALSE, nullptr); }), VHERR_OBJECT_STATE);
    EXPECT_EQ(status([&] { block.WaitScannersPaused(nullptr); }), VHERR_OBJECT_STATE);
    EXPECT_EQ(status([&] { block.GetEngineInfo(nullptr, nullptr, nullptr); }), VHERR_OBJECT_STATE);
    block.Close(); // harmless
}

// Several processes: two scanner tasks answer the update job of this process, and a second update
// job waits for this one's claim.
TEST_F(AUCommunicationTest, ScannersInOtherProcessesPauseAndResume) {
    std::string child = std::string(TALVEX_TEST_BIN_DIR) + "/aucoord_child_aucomm";
    testsupport::ChildProcess first(child, {m_Instance.iniArg(), WinRoot(), "scanner"});
    testsupport::ChildProcess second(child, {m_Instance.iniArg(), WinRoot(), "scanner"});
    ASSERT_TRUE(first.Started() && second.Started());
    ASSERT_EQ(first.ReadLine(), "ready");
    ASSERT_EQ(second.ReadLine(), "ready");
    EXPECT_EQ(+m_pRaw->wRegistered, 2);

    ASSERT_EQ(m_Block.Claim(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr), NOERROR);
    testsupport::ChildProcess updater(child, {m_Instance.iniArg(), WinRoot(), "updater"});
    ASSERT_EQ(updater.ReadLine(), "waiting");

    EXPECT_EQ(m_Block.WaitScannersPaused(&m_dwStop), NOERROR);
    EXPECT_EQ(first.ReadLine(), "paused 2");
    EXPECT_EQ(second.ReadLine(), "paused 2");
    EXPECT_EQ(+m_pRaw->wState, 0);
    EXPECT_EQ(m_Block.WaitScannersResumed(&m_dwStop), NOERROR);
    EXPECT_EQ(first.ReadLine(), "resumed 1");
    EXPECT_EQ(second.ReadLine(), "resumed 1");

    EXPECT_EQ(+m_pRaw->dwOwner, 1u); // the other job still waits
    m_Block.Release();
    EXPECT_EQ(updater.ReadLine(), "claimed 0x0000");
    EXPECT_EQ(updater.Wait(), 0);
}

TEST_F(AUCommunicationTest, FailingScannerMakesThePauseFail) {
    std::string child = std::string(TALVEX_TEST_BIN_DIR) + "/aucoord_child_aucomm";
    testsupport::ChildProcess good(child, {m_Instance.iniArg(), WinRoot(), "scanner"});
    testsupport::ChildProcess bad(child, {m_Instance.iniArg(), WinRoot(), "failing-scanner"});
    ASSERT_EQ(good.ReadLine(), "ready");
    ASSERT_EQ(bad.ReadLine(), "ready");
    ASSERT_EQ(m_Block.Claim(AUCOMM_KIND_ANTISPAM, FALSE, nullptr), NOERROR);
    EXPECT_EQ(m_Block.WaitScannersPaused(&m_dwStop), VHERR_SCANNERS_NOT_PAUSED);
    EXPECT_EQ(good.ReadLine(), "paused 4");
    EXPECT_EQ(bad.ReadLine(), "paused 4");
    EXPECT_EQ(+m_pRaw->wFailed, 0); // counted and cleared at the end of the wait
    m_Block.Release();
}

// A claim of a process that is gone: a live claimer keeps the block, a killed one's claim is taken
// over at once by the next Claim, which keeps its kind when it asks so that it can resume its
// scanners.
class DeadClaimTest : public AUCommunicationTest {
  protected:
    std::unique_ptr<testsupport::ChildProcess> Holder() {
        auto pHolder = std::make_unique<testsupport::ChildProcess>(
            std::string(TALVEX_TEST_BIN_DIR) + "/aucoord_child_aucomm",
            std::vector<std::string>{m_Instance.iniArg(), WinRoot(), "holder"});
        EXPECT_EQ(pHolder->ReadLine(), "holding 0x0000");
        EXPECT_EQ(+m_pRaw->dwClaimerPid, static_cast<DWORD>(pHolder->pid()));
        return pHolder;
    }
};

TEST_F(DeadClaimTest, LiveClaimerKeepsTheBlock) {
    auto pHolder = Holder();
    BOOL bTookOver = TRUE;
    EXPECT_EQ(m_Block.Claim(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr, &bTookOver), VHERR_AUCOMM_CLAIMED);
    EXPECT_FALSE(bTookOver);
    m_dwStop = 1;
    EXPECT_EQ(m_Block.WaitReleased(&m_dwStop), VHERR_AUCOMM_NOT_RELEASED);
    EXPECT_EQ(m_Block.Claim(AUCOMM_KIND_ANTIVIRUS, TRUE, &m_dwStop), VHERR_AUCOMM_NOT_RELEASED);
    pHolder->CloseInput(); // released by its claimer
    EXPECT_EQ(pHolder->Wait(), 0);
    EXPECT_EQ(+m_pRaw->dwClaimerPid, 0u);
    EXPECT_EQ(m_Block.Claim(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr, &bTookOver), NOERROR);
    EXPECT_FALSE(bTookOver);
    EXPECT_EQ(+m_pRaw->dwClaimerPid, GetCurrentProcessId());
}

TEST_F(DeadClaimTest, KilledClaimerIsTakenOverInItsKind) {
    auto pHolder = Holder();
    pHolder->Kill();
    m_pRaw->wState = AUCOMM_STATE_AS_PAUSE; // where the dead job stood
    // Neither waits: the hour WaitReleased would give a live claimer is not spent on a dead one.
    EXPECT_EQ(m_Block.WaitReleased(nullptr), NOERROR);
    BOOL bTookOver = FALSE;
    ASSERT_EQ(m_Block.Claim(AUCOMM_KIND_ANTIVIRUS, TRUE, nullptr, &bTookOver), NOERROR);
    EXPECT_TRUE(bTookOver);
    EXPECT_EQ(m_Block.GetKind(), AUCOMM_KIND_ANTISPAM);
    EXPECT_EQ(+m_pRaw->dwClaimerPid, GetCurrentProcessId());
    // Now this process's claim: another asker finds it live.
    CVH_UT_AUCommunication second;
    ASSERT_EQ(second.Create(), NOERROR);
    EXPECT_EQ(second.Claim(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr, &bTookOver), VHERR_AUCOMM_CLAIMED);
    EXPECT_FALSE(bTookOver);
    m_Block.Release();
    EXPECT_EQ(+m_pRaw->dwOwner, 0u);
    EXPECT_EQ(+m_pRaw->dwClaimerPid, 0u);
}

TEST_F(DeadClaimTest, ClaimThatDoesNotAskGetsItsOwnKind) {
    auto pHolder = Holder();
    pHolder->Kill();
    ASSERT_EQ(m_Block.Claim(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr), NOERROR);
    EXPECT_EQ(m_Block.GetKind(), AUCOMM_KIND_ANTIVIRUS);
    EXPECT_EQ(+m_pRaw->wState, AUCOMM_STATE_NONE);
    m_Block.Release();
}

// The claimer's start time tells it from a later process with its id; a claim that recorded nobody
// is taken for live, as before the claimer was recorded.
TEST_F(DeadClaimTest, RecordedStartMustMatch) {
    ASSERT_EQ(m_Block.Claim(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr), NOERROR);
    m_pRaw->ftClaimerStart.dwLowDateTime ^= 1;
    BOOL bTookOver = FALSE;
    EXPECT_EQ(m_Block.Claim(AUCOMM_KIND_ANTISPAM, FALSE, nullptr, &bTookOver), NOERROR);
    EXPECT_TRUE(bTookOver);
    m_pRaw->dwClaimerPid = 0;
    EXPECT_EQ(m_Block.Claim(AUCOMM_KIND_ANTISPAM, FALSE, nullptr, &bTookOver), VHERR_AUCOMM_CLAIMED);
    m_Block.Release();
}

// The whole takeover for a caller that goes on with its own update: the dead claim's resume, in
// its kind and while this process holds the block, then the block claimed again in the caller's
// kind with nothing of the dead job's request left.
TEST_F(DeadClaimTest, ClaimResumingDeadResumesTheDeadKindThenClaimsInItsOwn) {
    auto pHolder = Holder();
    pHolder->Kill();
    m_pRaw->wState = AUCOMM_STATE_AS_PAUSE; // where the dead job stood
    m_pRaw->wPaused = 1;
    std::vector<DWORD> resumed;
    auto resume = [&](DWORD dwDeadKind) {
        resumed.push_back(dwDeadKind);
        EXPECT_EQ(+m_pRaw->dwOwner, 1u);
        EXPECT_EQ(+m_pRaw->dwClaimerPid, GetCurrentProcessId()) << "held by the taker during the resume";
        EXPECT_EQ(+m_pRaw->wState, AUCOMM_STATE_AS_PAUSE) << "the dead job's request kept for its resume";
    };
    ASSERT_EQ(m_Block.ClaimResumingDead(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr, resume), NOERROR);
    EXPECT_EQ(resumed, std::vector<DWORD>{AUCOMM_KIND_ANTISPAM});
    EXPECT_EQ(m_Block.GetKind(), AUCOMM_KIND_ANTIVIRUS);
    EXPECT_EQ(+m_pRaw->dwClaimerPid, GetCurrentProcessId());
    EXPECT_EQ(+m_pRaw->wState, AUCOMM_STATE_NONE);
    EXPECT_EQ(+m_pRaw->wPaused, 0);
    m_Block.Release();
}

TEST_F(DeadClaimTest, ClaimResumingDeadResumesNothingElse) {
    int iResumes = 0;
    auto resume = [&](DWORD) { ++iResumes; };
    // A free block: claimed at once.
    ASSERT_EQ(m_Block.ClaimResumingDead(AUCOMM_KIND_ANTISPAM, FALSE, nullptr, resume), NOERROR);
    EXPECT_EQ(m_Block.GetKind(), AUCOMM_KIND_ANTISPAM);
    // This process's own live claim is not taken over.
    EXPECT_EQ(m_Block.ClaimResumingDead(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr, resume), VHERR_AUCOMM_CLAIMED);
    m_Block.Release();
    // Nor another live process's, waited for or not.
    auto pHolder = Holder();
    EXPECT_EQ(m_Block.ClaimResumingDead(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr, resume), VHERR_AUCOMM_CLAIMED);
    m_dwStop = 1;
    EXPECT_EQ(m_Block.ClaimResumingDead(AUCOMM_KIND_ANTIVIRUS, TRUE, &m_dwStop, resume),
              VHERR_AUCOMM_NOT_RELEASED);
    EXPECT_EQ(+m_pRaw->dwClaimerPid, static_cast<DWORD>(pHolder->pid()));
    EXPECT_EQ(iResumes, 0);
}

// A resume that throws does not leave the block claimed by a live process that never finished it.
TEST_F(DeadClaimTest, ClaimResumingDeadReleasesWhenTheResumeThrows) {
    auto pHolder = Holder();
    pHolder->Kill();
    auto resume = [](DWORD) { throw static_cast<DWORD>(VHERR_SCANNERS_NOT_RESUMED); };
    EXPECT_THROW(m_Block.ClaimResumingDead(AUCOMM_KIND_ANTIVIRUS, TRUE, nullptr, resume), DWORD);
    EXPECT_EQ(+m_pRaw->dwOwner, 0u);
    EXPECT_EQ(+m_pRaw->dwClaimerPid, 0u);
}

// A registration of a process that is gone: a killed scanner stops counting at the next
// registration and in the update job's waits, and a successor giving back the registration of
// the run it took over never gives back a live scanner's.
class DeadRegistrationTest : public AUCommunicationTest {
  protected:
    std::unique_ptr<testsupport::ChildProcess> Scanner() {
        auto pScanner = std::make_unique<testsupport::ChildProcess>(
            std::string(TALVEX_TEST_BIN_DIR) + "/aucoord_child_aucomm",
            std::vector<std::string>{m_Instance.iniArg(), WinRoot(), "scanner"});
        EXPECT_EQ(pScanner->ReadLine(), "ready");
        return pScanner;
    }
};

TEST_F(DeadRegistrationTest, AKilledScannerStopsCountingAtTheNextRegistration) {
    auto pScanner = Scanner();
    EXPECT_EQ(+m_pRaw->wRegistered, 1);
    pScanner->Kill();
    m_Block.RegisterScanner(TRUE);
    EXPECT_EQ(+m_pRaw->wRegistered, 1) << "the killed scanner's registration dropped";
    m_Block.RegisterScanner(FALSE);
    EXPECT_EQ(+m_pRaw->wRegistered, 0);
}

TEST_F(DeadRegistrationTest, AWaitDoesNotWaitForAScannerKilledMeanwhile) {
    auto pLive = Scanner();
    auto pKilled = Scanner();
    EXPECT_EQ(+m_pRaw->wRegistered, 2);
    pKilled->Kill();
    ASSERT_EQ(m_Block.Claim(AUCOMM_KIND_ANTIVIRUS, FALSE, nullptr), NOERROR);
    EXPECT_EQ(m_Block.WaitScannersPaused(&m_dwStop), NOERROR);
    EXPECT_EQ(pLive->ReadLine(), "paused 2");
    EXPECT_EQ(+m_pRaw->wRegistered, 1);
    EXPECT_EQ(m_Block.WaitScannersResumed(&m_dwStop), NOERROR);
    EXPECT_EQ(pLive->ReadLine(), "resumed 1");
    m_Block.Release();
}

TEST_F(DeadRegistrationTest, ASuccessorGivesBackTheDeadRunsRegistrationOnly) {
    // The dead run's slot still there: given back, then the successor's own.
    auto pDead = Scanner();
    pDead->Kill();
    m_Block.RegisterScanner(FALSE);
    EXPECT_EQ(+m_pRaw->wRegistered, 0);
    m_Block.RegisterScanner(TRUE);
    EXPECT_EQ(+m_pRaw->wRegistered, 1);
    m_Block.RegisterScanner(FALSE);
    // Dropped already by another scanner's registration: nothing more is given back.
    auto pDeadAgain = Scanner();
    pDeadAgain->Kill();
    auto pLive = Scanner();
    EXPECT_EQ(+m_pRaw->wRegistered, 1);
    m_Block.RegisterScanner(FALSE);
    EXPECT_EQ(+m_pRaw->wRegistered, 1) << "the live scanner still counts";
    // A registration without a slot (counted before slots were kept) is still given back.
    m_pRaw->wRegistered = 2;
    m_Block.RegisterScanner(FALSE);
    EXPECT_EQ(+m_pRaw->wRegistered, 1);
}

} // namespace

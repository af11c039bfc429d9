// The engine's events against the session's settings: scan status, counters, exception kind, log
// entries and quarantine attempts, over the scripted engine and a memory object.
#include "plclock.h"
#include "notesrt/ostime.h"
#include "session_fixture.h"
#include "winrt/fileapi.h"
#include "codes/VH_Codes.h"

namespace {

using namespace scripted;
using scantest::Config;
using scantest::ScanSessionTest;

struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<Step> events;
    DWORD status;
    DWORD cleaned, remaining;
    DWORD exceptionKind;
    size_t findings;      // groups of detail lines in the log
    BOOL quarantineTried; // the quarantine was asked for (and found unavailable)
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CallbackTable : public ScanSessionTest, public ::testing::WithParamInterface<Case> {};

size_t Groups(const std::vector<std::string>& details) {
    size_t n = 0;
    for (const std::string& line : details)
        n += line == " ";
    return n;
}

TEST_P(CallbackTable, SettlesTheObject) {
    const Case& c = GetParam();
    Config config{};
    for (const auto& [name, value] : c.settings)
        config.Set(name, value);
    Script script;
    script.steps = c.events;
    NOTEID id = MakeNote("a.com", "clean bytes of a.com");
    auto& s = Start(config, &script, id);
    CVH_UT_Item* attachment = OpenAttachment(id);
    CVH_NS_ScanData object(VH_OBJ_FILE);
    object.m_strObjectName = "a.com";
    object.m_strSourceName = "a.com";
    WORD status = 0;
    ASSERT_EQ(s.Decide(object, attachment, "com", &status), 1);
    ASSERT_EQ(s.FindVirus(object), 0);
    EXPECT_EQ(object.m_dwScanStatus, c.status);
    EXPECT_EQ(object.m_dwCleaned, c.cleaned);
    EXPECT_EQ(object.m_dwRemaining, c.remaining);
    EXPECT_EQ(object.m_dwExceptionKind, c.exceptionKind);
    EXPECT_EQ(s.QuarantineUnavailable(), c.quarantineTried);
    if (c.quarantineTried) {
        EXPECT_EQ(s.QuarantineStatus(), VHERR_NO_QUARANTINE_DB);
    }
    if (s.LogBegun())
        s.Finish(0);
    auto docs = LogDocuments();
    if (c.findings == 0) {
        EXPECT_TRUE(docs.empty());
    } else {
        ASSERT_EQ(docs.size(), 1u);
        EXPECT_EQ(Groups(docs[0]["LogExceptionDetails"]), c.findings);
    }
    s.EngineIO().Release(object);
}

const std::pair<std::string, std::string> kClean{"AttachScanAction", "C"};
const std::pair<std::string, std::string> kLogOnly{"AttachScanAction", "L"};
const std::pair<std::string, std::string> kMoveDelete{"AttachScanAction", "MD"};
const std::pair<std::string, std::string> kSecondaryMD{"AttachScanActionOnFail", "MD"};
const std::pair<std::string, std::string> kUnscannable{"UnscannableFlag", "1"};
const std::pair<std::string, std::string> kPassword{"PasswordProtectedFlag", "1"};
const std::pair<std::string, std::string> kFindMacros{"FindAllMacrosFlag", "1"};
const std::pair<std::string, std::string> kDeleteMacros{"DeleteAllMacrosFlag", "1"};

INSTANTIATE_TEST_SUITE_P(
    Events, CallbackTable,
    ::testing::Values(
        Case{"Clean", {kClean}, {ReadAll()}, VH_STATUS_NOTHING, 0, 0, 0, 0, FALSE},
        Case{"RepairedAfterDetection",
             {kClean},
             {Found("V1"), Repaired("V1")},
             VH_STATUS_CLEANED,
             1,
             0,
             0,
             1,
             FALSE},
        Case{"RepairFailed",
             {kClean},
             {Found("V1"), Ev(AVM_NOT_REPAIRED)},
             VH_STATUS_NOT_CLEANED,
             0,
             1,
             0,
             1,
             FALSE},
        Case{"PendingRepairSettledByClose",
             {kClean},
             {Found("V1"), Ev(AVM_CLOSED)},
             VH_STATUS_NOT_CLEANED,
             0,
             1,
             0,
             1,
             FALSE},
        Case{"NextObjectOpenedSettlesThePendingRepair",
             {kClean},
             {Found("V1"), Ev(AVM_OBJECT_OPENED), Ev(AVM_CLOSED)},
             VH_STATUS_NOT_CLEANED,
             0,
             1,
             0,
             1,
             FALSE},
        Case{"CleanWithSecondaryMDAsksForTheCopy",
             {kClean, kSecondaryMD},
             {Found("V1"), Ev(AVM_NOT_REPAIRED)},
             VH_STATUS_NOT_CLEANED,
             0,
             1,
             0,
             1,
             TRUE},
        Case{"DamagedVariantInACleanSession",
             {kClean},
             {Found("V1", AV_INFTYPE_VIRUS, 9)},
             VH_STATUS_NOT_CLEANED,
             0,
             2,
             0,
             1,
             FALSE},
        Case{"LogOnlyReportsAndNeverQuarantines",
             {kLogOnly},
             {Found("V1")},
             VH_STATUS_REPORTED,
             0,
             1,
             0,
             1,
             FALSE},
        Case{"MoveDeleteQuarantines", {kMoveDelete}, {Found("V1")}, VH_STATUS_NOT_CLEANED, 0, 1, 0, 1, TRUE},
        Case{"SuspiciousType",
             {kMoveDelete},
             {Found("H1", AV_INFTYPE_SUSPICIOUS)},
             VH_STATUS_NOT_CLEANED,
             0,
             1,
             1,
             1,
             TRUE},
        Case{"RemnantIsIgnored",
             {kMoveDelete},
             {Found("R1", AV_INFTYPE_REMNANT)},
             VH_STATUS_NOTHING,
             0,
             0,
             0,
             0,
             FALSE},
        Case{"EncryptedMemberWithPasswordAction",
             {kMoveDelete, kPassword},
             {NotScanned(3)},
             VH_STATUS_NOT_SCANNED,
             0,
             1,
             0,
             1,
             TRUE},
        Case{"EncryptedMemberWithoutActionIsStillNotScanned",
             {kMoveDelete},
             {NotScanned(3)},
             VH_STATUS_NOT_SCANNED,
             0,
             0,
             0,
             1,
             FALSE},
        Case{"CorruptMember",
             {kMoveDelete, kUnscannable},
             {NotScanned(14)},
             VH_STATUS_NOT_SCANNED,
             0,
             1,
             0,
             1,
             TRUE},
        Case{"CutOffMember",
             {kMoveDelete, kUnscannable},
             {NotScanned(18)},
             VH_STATUS_NOT_SCANNED,
             0,
             1,
             0,
             1,
             TRUE},
        Case{"UnsupportedMember",
             {kMoveDelete, kUnscannable},
             {NotScanned(2)},
             VH_STATUS_NOT_SCANNED,
             0,
             1,
             0,
             1,
             TRUE},
        Case{"DepthLimitIsUnscannable",
             {kMoveDelete, kUnscannable},
             {NotScanned(12)},
             VH_STATUS_NOT_SCANNED,
             0,
             1,
             0,
             1,
             TRUE},
        Case{"EmptyObjectPasses",
             {kMoveDelete, kUnscannable},
             {NotScanned(13)},
             VH_STATUS_NOTHING,
             0,
             0,
             0,
             0,
             FALSE},
        Case{"LogOnlyUnscannableIsLoggedNotCounted",
             {kLogOnly, kUnscannable},
             {NotScanned(14)},
             VH_STATUS_NOT_SCANNED,
             0,
             0,
             0,
             1,
             FALSE},
        Case{"NotScannedBeforeACleanMember",
             {kMoveDelete, kPassword},
             {Name("x.zip\\a.txt"), NotScanned(3), Name("x.zip\\b.txt"), Ev(AVM_OBJECT_OPENED)},
             VH_STATUS_NOT_SCANNED,
             0,
             1,
             0,
             1,
             TRUE},
        Case{"NotScannedAfterADetection",
             {kMoveDelete, kUnscannable},
             {Name("x.zip\\a.com"), Found("V1"), Name("x.zip\\b.txt"), NotScanned(14)},
             VH_STATUS_NOT_SCANNED,
             0,
             2,
             0,
             2,
             TRUE},
        Case{"MacrosFoundOnly",
             {kMoveDelete, kFindMacros},
             {Ev(AVM_MACROS)},
             VH_STATUS_QUARANTINED,
             0,
             1,
             8,
             1,
             TRUE},
        Case{"MacrosDeleted",
             {kMoveDelete, kDeleteMacros},
             {Ev(AVM_MACROS), Ev(AVM_MACROS_DELETED), Ev(AVM_CLOSED)},
             VH_STATUS_CLEANED,
             1,
             0,
             8,
             1,
             FALSE},
        Case{"MacrosLeftAtClose",
             {kMoveDelete, kDeleteMacros},
             {Ev(AVM_MACROS), Ev(AVM_CLOSED)},
             VH_STATUS_QUARANTINED,
             0,
             1,
             8,
             1,
             TRUE}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class CallbackTest : public ScanSessionTest {
  protected:
    // A memory object of a saved note, ready for the engine.
    void Prepare(Config& config, Script& script, SCANTYPE type = 1) {
        NOTEID id = MakeNote("a.com", "bytes of a.com");
        s_ = &Start(config, &script, id, type);
        attachment_ = OpenAttachment(id);
        object_.m_strObjectName = "a.com";
        object_.m_strSourceName = "a.com";
        WORD status = 0;
        ASSERT_EQ(s_->Decide(object_, attachment_, "com", &status), 1);
    }
    void TearDown() override {
        if (s_ != nullptr)
            s_->EngineIO().Release(object_);
        ScanSessionTest::TearDown();
    }
    CVH_NS_ScanSessionTestAccess* s_ = nullptr;
    CVH_UT_Item* attachment_ = nullptr;
    CVH_NS_ScanData object_{VH_OBJ_FILE};
};

TEST_F(CallbackTest, TimeOutAnswersStopOnceAndForcesMoveAndDelete) {
    plclock::ScopedTestClock clock;
    Config config{kClean};
    Script script;
    script.steps = {Ev(AVM_STOP_QUESTION), Ev(AVM_STOP_QUESTION), Ev(AVM_STOP_QUESTION)};
    Prepare(config, script);
    // Answers 0 before the deadline, then 1 with one finding however often the engine asks.
    script.steps = {Ev(AVM_STOP_QUESTION)};
    ASSERT_EQ(s_->FindVirus(object_), 0);
    EXPECT_EQ(script.answers, std::vector<uint32_t>{0});
    EXPECT_EQ(s_->Primary(), 3);
    clock.Advance(std::chrono::minutes(16));
    script.answers.clear();
    script.steps = {Ev(AVM_STOP_QUESTION), Ev(AVM_STOP_QUESTION), Ev(AVM_STOP_QUESTION)};
    ASSERT_EQ(s_->FindVirus(object_), 0);
    EXPECT_EQ(script.answers, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(object_.m_dwExceptionKind, VH_EXC_TIMEOUT);
    EXPECT_EQ(object_.m_dwScanStatus, VH_STATUS_QUARANTINED);
    EXPECT_EQ(object_.m_dwRemaining, 1u);
    EXPECT_EQ(s_->Primary(), 1);
    EXPECT_EQ(s_->Secondary(), 4);
    EXPECT_FALSE(s_->Clean());
    s_->Finish(0);
    auto docs = LogDocuments();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["LogExceptionType"], std::vector<std::string>{"9"});
    EXPECT_EQ(Groups(docs[0]["LogExceptionDetails"]), 1u);
}

TEST_F(CallbackTest, DeadlineFollowsTheTimeOutSetting) {
    plclock::ScopedTestClock clock;
    clock.Fix(int64_t(1800000000) * 1000000000);
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_DENIALOFSERVICE_TIMEOUT"),
                                        CVH_UT_String("2"));
    Config config{};
    Script script;
    auto& s = Start(config, &script);
    TIMEDATE now, deadline = s.Deadline();
    OSCurrentTIMEDATE(&now);
    EXPECT_EQ(TimeDateDifference(&deadline, &now), 120);
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_DENIALOFSERVICE_TIMEOUT"),
                                        CVH_UT_String("0"));
    CVH_NS_ScanSession* second = CVH_NS_ScanSession::NewScanSession();
    ASSERT_TRUE(second->Initialise(messages_.get(), nullptr, nullptr, 64));
    TIMEDATE secondDeadline = CVH_NS_ScanSessionTestAccess(second).Deadline();
    EXPECT_EQ(TimeDateDifference(&secondDeadline, &now), 15 * 60);
    CVH_NS_ScanSession::DeleteScanSession(second);
}

TEST_F(CallbackTest, InnerPathDropsTheScanDirectoryOnlyAtTheStart) {
    Config config{kMoveDelete};
    Script script;
    Prepare(config, script);
    std::string dir = s_->ScanDir().GetNative();
    script.steps = {Name(dir + "\\dummy.com\\docs\\a.com"), Found("V1")};
    ASSERT_EQ(s_->FindVirus(object_), 0);
    EXPECT_STREQ(object_.m_strVirusInnerPath.GetNative(), "dummy.com\\docs\\a.com");
    script.steps = {Name("x\\" + dir + "\\a.com"), Found("V1")};
    ASSERT_EQ(s_->FindVirus(object_), 0);
    EXPECT_EQ(std::string(object_.m_strVirusInnerPath.GetNative()), "x\\" + dir + "\\a.com");
}

// Without a scan directory the objects are written to the temporary directory, whose place is no
// more part of the path inside the scanned file than the scan directory's.
TEST_F(CallbackTest, InnerPathDropsTheTemporaryDirectoryWithoutAScanDirectory) {
    CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_VHX_SCAN_DIR"), CVH_UT_String(""));
    Config config{kMoveDelete};
    Script script;
    Prepare(config, script);
    ASSERT_TRUE(s_->ScanDir().IsEmpty());
    WCHAR wszTemp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH, wszTemp), 0u);
    CVH_UT_String strTemp(wszTemp);
    strTemp.ToBackslashes();
    std::string temp = strTemp.GetNative();
    if (temp.back() != '\\')
        temp += '\\';
    script.steps = {Name(temp + "vhx12.zip\\docs\\a.com"), Found("V1")};
    ASSERT_EQ(s_->FindVirus(object_), 0);
    EXPECT_STREQ(object_.m_strVirusInnerPath.GetNative(), "vhx12.zip\\docs\\a.com");
}

TEST_F(CallbackTest, InnerObjectsAreSkippedByExtension) {
    Config config{kMoveDelete, {"FileExtensionsToScan", "COM"}};
    Script script;
    Prepare(config, script);
    script.steps = {Name("m.zip\\docs\\a.txt"), Ev(AVM_INNER_QUESTION),       Name("m.zip\\b.com"),
                    Ev(AVM_INNER_QUESTION),     Name("m.zip\\dir.x\\readme"), Ev(AVM_INNER_QUESTION),
                    Name("plain.txt"),          Ev(AVM_INNER_QUESTION)};
    ASSERT_EQ(s_->FindVirus(object_), 0);
    EXPECT_EQ(script.answers, (std::vector<uint32_t>{0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CallbackTest, EventsOutsideTheRangeAndAMissingContextAnswerZero) {
    plclock::ScopedTestClock clock;
    Config config{kMoveDelete};
    Script script;
    Prepare(config, script);
    clock.Advance(std::chrono::hours(1)); // a stop question that reached the session would answer 1
    CVH_NS_CallbackContext context{&object_, s_->s};
    AV_CALLBACKRECORD record{0, reinterpret_cast<uintptr_t>(&context)};
    for (uint16_t event : {uint16_t(1026), uint16_t(1030), uint16_t(1038), uint16_t(1058)})
        EXPECT_EQ(CVH_NS_ScanSessionTestAccess::Callback(&record, event, 0, 0), 0u) << event;
    EXPECT_EQ(object_.m_bTimeOut, 0u);
    AV_CALLBACKRECORD empty{0, 0};
    EXPECT_EQ(CVH_NS_ScanSessionTestAccess::Callback(&empty, AVM_STOP_QUESTION, 0, 0), 0u);
    EXPECT_EQ(CVH_NS_ScanSessionTestAccess::Callback(nullptr, AVM_STOP_QUESTION, 0, 0), 0u);
    EXPECT_EQ(CVH_NS_ScanSessionTestAccess::Callback(&record, AVM_STOP_QUESTION, 0, 0), 1u);
}

} // namespace

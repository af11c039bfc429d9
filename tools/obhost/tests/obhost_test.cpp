// obhost plays one rule: three equal attachments fire IdAttCountInTime and run the reaction with the
// finding, the cleared condition undoes it; a trigger that faults in NewData is logged as failed and
// the records still leave the queue.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include "KVGShMem.h"
#include "outbreak/ObDetectionRecord.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

namespace {

// Fixture in which the test process and the host it starts share one Windows-side root: the test
// puts records into the queue and reads the host's printed lines to follow what the host did with
// them.
class ObHostTest : public ::testing::Test {
  protected:
    // Runs once for the suite. The directory object is a function-local static, so it outlives the
    // tests that use its path, and the variable is set before PP_Initialize so that this process
    // and the hosts work on the same root.
    static void SetUpTestSuite() {
        static testsupport::TempDir root("obhost");
        root_ = root.Path();
        ::setenv("TALVEX_WINROOT", root_.c_str(), 1);
        ASSERT_NE(PP_Initialize(), 0);
    }
    // state_ is an ordinary member and gtest builds a new fixture for each test, so a host starts
    // with a state directory of its own.
    testsupport::ChildProcess Start(const std::vector<std::string>& args) {
        testsupport::ChildOptions options;
        options.setEnv = {"TALVEX_WINROOT=" + root_, "TALVEX_PROGRAM_DIR=" + state_.Path()};
        std::vector<std::string> all = {"--state-dir", state_.Path()};
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::ChildProcess(TALVEX_BIN_DIR "/obhost", all, options);
    }
    // The block is exactly as long as the record, embedded zero bytes included, and it is unlocked
    // before it is submitted.
    static void Submit(const std::u16string& name, DWORD size) {
        std::string record = ObMakeDetectionRecord(name, size, u"", false, false);
        KVGHANDLE block = KVGMemAlloc(0, record.size());
        std::memcpy(KVGMemLock(block), record.data(), record.size());
        KVGMemUnlock(block);
        ASSERT_EQ(PP_SubmitNewData(block), 0);
    }
    static std::string root_;
    testsupport::TempDir state_{"obhoststate"};
};

std::string ObHostTest::root_;

const std::string kTestModule = TALVEX_TEST_BIN_DIR "/obmodules/obtestmodule.so";

TEST_F(ObHostTest, ThreeEqualAttachmentsFireTheRuleAndTheClearedConditionUndoesIt) {
    // The test module's reaction is "T": its Do answers 6 when the finding reached it, Undo 100 more.
    auto host = Start({"--trigger", TALVEX_BIN_DIR "/VHQObTrg.so", "IdAttCountInTime",
                       "<BN>3<EN><BH>0 x 1<EH>", "--action", kTestModule, "T", "--poll-ms", "100"});
    ASSERT_EQ(host.ReadUntil("ready"), "ready IdAttCountInTime instance 1");
    // Name and size are the same each time, so the third record reaches the 3 given between <BN>
    // and <EN>.
    for (int i = 0; i < 3; ++i)
        Submit(u"report.doc", 1234);
    // The finding carries the name in capitals although report.doc was submitted.
    EXPECT_EQ(host.ReadUntil("fired"), "fired IdAttCountInTime REPORT.DOC 1234");
    EXPECT_EQ(host.ReadLine(), "do T 6");
    // Nothing is submitted after the third record, so the condition clears without new data; 106
    // is the 6 of Do plus 100.
    EXPECT_EQ(host.ReadUntil("undo"), "undo T 106");
    EXPECT_EQ(host.ReadLine(), "cleared IdAttCountInTime");
    host.Send("quit");
    EXPECT_EQ(host.ReadUntil("ended"), "ended, saved 1");
    EXPECT_EQ(host.Wait(), 0);
}

TEST_F(ObHostTest, ATriggerThatFaultsInNewDataIsLoggedAsFailedAndTheRecordsStillGo) {
    auto host = Start({"--trigger", kTestModule, "Faulty", "1", "--poll-ms", "100"});
    ASSERT_EQ(host.ReadUntil("ready"), "ready Faulty instance 7");
    Submit(u"a.exe", 1);
    Submit(u"b.exe", 2);
    EXPECT_EQ(host.ReadUntil("record"), "record a.exe 1 ");
    // rfind with position 0 gives 0 only when the line begins with the text, which leaves the
    // dump's own file name open.
    EXPECT_EQ(host.ReadLine().rfind("NewData faulted: signal 11, dump " + root_ + "/dumps/", 0), 0u);
    EXPECT_EQ(host.ReadLine(), "trigger Faulty failed");
    EXPECT_EQ(host.ReadUntil("record"), "record b.exe 2 ");
    host.Send("quit");
    EXPECT_EQ(host.ReadUntil("ended"), "ended, saved 0");
    char buffer[512];
    // Asked once the host has ended: a 0 here shows that neither record stayed behind in the
    // queue.
    EXPECT_EQ(KVGTakeNextData(buffer, sizeof buffer), 0) << "every record was released";
}

} // namespace

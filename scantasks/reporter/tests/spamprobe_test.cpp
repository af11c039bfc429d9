// The anti-spam probe over a log database: batches of this server's records, events only on a
// managed server, records kept while the event library is missing or the server cannot be asked.
#include <gtest/gtest.h>

#include "scantasks/reporter/CVH_RP_LogSearch.h"
#include "scantasks/reporter/CVH_RP_SpamProbe.h"
#include "base/diag/CVH_UT_Session.h"
#include "alerting/mailalert/tests/alvend_fixture.h"
#include "notesrt/notesrt.h"
#include "tests/fixtures/nsf_fixture.h"
#include "codes/VH_Codes.h"

namespace {

// Drives the anti-spam probe over a log database, with a double in place of the event library.
// AddRecords stores waiting records, Context supplies the database, the server and the answer to
// whether it is managed, and each Probe call reports how many records it finished. The tests
// compare that number with the events the double logged and the console lines gathered in m_Lines.
// Records that were not finished stay in the database, so a later probe shows whether they were
// kept.
constexpr const char kServer[] = "CN=Srv1/O=Org1";

class RPSpamProbeTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        nsftest::NsfTest::SetUp();
        UseEngine(KVEVENTU_DOUBLE_BUILD_DIR);
        m_hDb = CreateDb(DataDir() + "/zbxlog.nsf");
    }
    // The directory is a session value that can change while a probe object lives, which lets a
    // test take the library away and bring it back.
    void UseEngine(const char* pszDir) {
        CVH_UT_Session::SetEnvironmentValue(CVH_UT_String("TALVEX_ZBX_ENGINE_PATH"), CVH_UT_String(pszDir));
    }
    void AddRecords(int iCount, const char* pszServer = kServer) {
        for (int i = 0; i < iCount; ++i)
            AddNote(m_hDb, {{"LG_ServerName", pszServer},
                            {"LG_ActionTaken", "M"},
                            {"LG_SourceAddress", "192.0.2." + std::to_string(i % 250)},
                            {"UnprocessedRecord", "(LogEntry)"}});
    }
    // The answer has three states: true sends events, false marks records without sending, and an
    // empty optional leaves them waiting. It is copied into the function, but the console function
    // holds the fixture's pointer, so a probe must not outlive the test.
    CVH_RP_SpamProbeContext Context(std::optional<bool> managed) {
        CVH_RP_SpamProbeContext context;
        context.hLogDb = m_hDb;
        context.strServer = CVH_UT_String(kServer);
        context.strIdName = CVH_UT_String(kServer);
        context.isManaged = [managed] { return managed; };
        context.consoleLine = [this](const std::string& line) { m_Lines.push_back(line); };
        return context;
    }
    size_t SpamEvents() const {
        size_t uCount = 0;
        // The comparison adds 0 or 1, so other library calls and other event ids are not counted.
        for (const auto& call : m_Env.Calls())
            uCount += call.dwFunction == KVEVENTU_DOUBLE_SEND_MESSAGE_EX && call.iEventId == 4650;
        return uCount;
    }

    alvendtest::AlvendEnvironment m_Env;
    DBHANDLE m_hDb = NULLHANDLE;
    std::vector<std::string> m_Lines;
};

TEST_F(RPSpamProbeTest, ManagedServerReportsABatchThenTheRest) {
    // One record more than the batch of 500, so the second probe has exactly one left and the
    // third shows that nothing is reported twice.
    AddRecords(501);
    AddRecords(3, "CN=Srv2/O=Org1"); // never touched
    CVH_RP_SpamProbe probe(Context(true));
    DWORD dwReported = 0;
    ASSERT_EQ(probe.Probe(500, nullptr, &dwReported), NOERROR);
    EXPECT_EQ(dwReported, 500u);
    ASSERT_EQ(probe.Probe(500, nullptr, &dwReported), NOERROR);
    // The count is that of the latest probe, not a running total.
    EXPECT_EQ(dwReported, 1u);
    ASSERT_EQ(probe.Probe(500, nullptr, &dwReported), NOERROR);
    EXPECT_EQ(dwReported, 0u);
    EXPECT_EQ(SpamEvents(), 501u);
    EXPECT_TRUE(m_Lines.empty());
}

TEST_F(RPSpamProbeTest, WithoutTheEventLibraryRecordsWaitUntilItIsThere) {
    AddRecords(3);
    UseEngine("/nonexistent/talvex");
    // The same probe object is used throughout because it remembers whether sends are failing.
    // Three records over two failing probes therefore give a single line.
    CVH_RP_SpamProbe probe(Context(true));
    DWORD dwReported = 0;
    ASSERT_EQ(probe.Probe(500, nullptr, &dwReported), NOERROR);
    EXPECT_EQ(dwReported, 0u);
    ASSERT_EQ(probe.Probe(500, nullptr, &dwReported), NOERROR);
    EXPECT_EQ(dwReported, 0u);
    EXPECT_EQ(m_Lines.size(), 1u); // one line when sends start failing
    UseEngine(KVEVENTU_DOUBLE_BUILD_DIR);
    ASSERT_EQ(probe.Probe(500, nullptr, &dwReported), NOERROR);
    EXPECT_EQ(dwReported, 3u);
    EXPECT_EQ(SpamEvents(), 3u);
    EXPECT_EQ(m_Lines.size(), 2u); // and one when they work again
}

TEST_F(RPSpamProbeTest, UnmanagedServerMarksEveryRecordWithoutEvents) {
    AddRecords(4);
    CVH_RP_SpamProbe probe(Context(false));
    DWORD dwReported = 0;
    ASSERT_EQ(probe.Probe(500, nullptr, &dwReported), NOERROR);
    EXPECT_EQ(dwReported, 4u);
    EXPECT_EQ(SpamEvents(), 0u);
}

TEST_F(RPSpamProbeTest, AServerThatCannotBeAskedKeepsItsRecordsAndAStopEndsTheProbe) {
    AddRecords(2);
    // The probe succeeds with a count of 0, so an unknown managed state is not treated as an
    // error.
    CVH_RP_SpamProbe unknown(Context(std::nullopt));
    DWORD dwReported = 0;
    ASSERT_EQ(unknown.Probe(500, nullptr, &dwReported), NOERROR);
    EXPECT_EQ(dwReported, 0u);
    const BOOL bStop = TRUE;
    CVH_RP_SpamProbe stopped(Context(true));
    EXPECT_EQ(stopped.Probe(500, &bStop, &dwReported), VHERR_RP_STOPPING);
    // Finding both records here proves that neither the unknown nor the stopped probe marked any.
    CVH_RP_SpamProbe probe(Context(true));
    ASSERT_EQ(probe.Probe(500, nullptr, &dwReported), NOERROR);
    EXPECT_EQ(dwReported, 2u);
}

} // namespace

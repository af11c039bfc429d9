// Pipe records through KVGLgPip and lqhost into the database: exchange lines, components, a log
// database of a version-2 record, the trace filter and level, and transactions.
#include "log_service_fixture.h"

namespace {

using logtest::LogService;

// Runs on a bare WinInstance, without the LogService fixture. The process must finish by itself
// with exit code 0 before the ProgIDs are looked up, and the empty server list shows that the
// lookups read the registration without COM starting a server.
TEST(Lqhost, StartedByHandRegistersItsClassesAndEnds) {
    testsupport::WinInstance win;
    ASSERT_EQ(testsupport::RunProcess({logtest::kBin + "/lqhost"}).exitCode, 0);
    CLSID logging{}, quarantine{};
    EXPECT_EQ(CLSIDFromProgID(u"lqhost.KVGLogging", &logging), S_OK);
    EXPECT_EQ(CLSIDFromProgID(u"lqhost.QTine", &quarantine), S_OK);
    EXPECT_TRUE(win.StartedServers().empty());
}

TEST_F(LogService, ExchangeLinesBecomeLinkedRowsWithOneComponentRow) {
    StartService();
    auto sent = Send({"--connections", "3", "--records", "20", "--component", "Scanner"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body", 60), 60);
    // 3 connections with 20 records each make 60. The inner join drops an exchange row that has no
    // Generic row, so 60 here means that every row is linked.
    EXPECT_EQ(
        Count("SELECT * FROM Generic g INNER JOIN Exchange_Body e ON g.ID = e.Generic WHERE g.Type = 1"), 60);
    EXPECT_EQ(Count("SELECT * FROM Components WHERE ComponentName = 'Scanner'"), 1);
    // Titles carry the connection and the record number, both counted from 0, so 2-19 is the last
    // record of the third connection.
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body WHERE Title = 'line 2-19'"), 1);
}

TEST_F(LogService, VersionTwoLogNameGetsItsOwnDatabaseAndARefusedOneKeepsTheDefault) {
    StartService();
    const std::string other = win_.Path("other.mdb");
    auto sent = Send({"--version", "2", "--log", other, "--records", "5"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body", 5, other), 5);
    // A name the path rule refuses: traced, and the records go where they went before.
    sent =
        Send({"--version", "2", "--log", win_.Path("../escape.mdb"), "--records", "3", "--title", "refused"});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body WHERE Title LIKE 'refused*'", 3), 3);
    // Three in the default database means the first five records never landed there; the 5 below
    // shows that the refused ones did not follow the earlier name into other.mdb.
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body"), 3);
    EXPECT_EQ(Count("SELECT * FROM Exchange_Body", other), 5);
}

TEST_F(LogService, TraceLinesNeedATraceLevelAndPassTheRegistryFilter) {
    logtest::SetNumber("Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB\\Filename_Include\\scan",
                       "x", 0);
    logtest::SetText("Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB\\Filename_Include\\scan", "r",
                     "10 20");
    StartService();
    HANDLE pipe = Connect();
    // No trace level: nothing; the exchange line after it shows the lines were handled.
    ASSERT_TRUE(Write(pipe, Trace("D:\\src\\Scan.cpp", 15, 1, "no level")));
    ASSERT_TRUE(Write(pipe, Exchange("fence")));
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body", 1), 1);
    EXPECT_EQ(Count("SELECT * FROM debugTraceEx"), 0);
    CloseHandle(pipe);

    logtest::SetNumber("SOFTWARE\\Talvex\\Vorholt Exchange", "DebugOn", 1);
    pipe = Connect(); // a new logging object reads the level at once
    ASSERT_TRUE(Write(pipe, Trace("D:\\src\\Scan.cpp", 15, 1, "in")));
    ASSERT_TRUE(Write(pipe, Trace("D:\\src\\Scan.cpp", 25, 1, "out of range")));
    ASSERT_TRUE(Write(pipe, Trace("main.cpp", 15, 1, "other file")));
    ASSERT_TRUE(Write(pipe, Exchange("fence")));
    // Two, because the fence of the first connection is still in the table. Once the second fence
    // is a row, the traces sent before it have been handled, so the counts below are final.
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body", 2), 2);
    EXPECT_EQ(Count("SELECT * FROM debugTraceEx"), 1);
    EXPECT_EQ(Count("SELECT * FROM debugTraceEx WHERE TraceText = 'in' AND LineNo = 15"), 1);
    CloseHandle(pipe);
}

// The number passed to Trace ties a line to the transaction begun under the same number. Nothing
// begins 8, so ending 7 must leave that line alone.
TEST_F(LogService, AnEndedTransactionsLinesGoUnlessKept) {
    logtest::SetNumber("SOFTWARE\\Talvex\\Vorholt Exchange", "DebugOn", 2);
    StartService();
    HANDLE pipe = Connect();
    ASSERT_TRUE(Write(pipe, Transaction(logcommon::kBeginTransaction, 7)));
    ASSERT_TRUE(Write(pipe, Trace("a.cpp", 1, 7, "dropped 1")));
    ASSERT_TRUE(Write(pipe, Trace("a.cpp", 2, 7, "dropped 2")));
    ASSERT_TRUE(Write(pipe, Trace("a.cpp", 3, 8, "no transaction")));
    ASSERT_TRUE(Write(pipe, Transaction(logcommon::kEndTransaction, 7)));
    ASSERT_TRUE(Write(pipe, Transaction(logcommon::kBeginTransaction, 9)));
    ASSERT_TRUE(Write(pipe, Trace("a.cpp", 4, 9, "kept")));
    // Keep has to arrive before the end, which would otherwise delete the line of 9. The kept row
    // still carries its transaction's id, hence the check for a nonzero TransactionID below.
    ASSERT_TRUE(Write(pipe, Transaction(logcommon::kKeepTransaction, 9)));
    ASSERT_TRUE(Write(pipe, Transaction(logcommon::kEndTransaction, 9)));
    ASSERT_TRUE(Write(pipe, Exchange("fence")));
    EXPECT_EQ(WaitForCount("SELECT * FROM Exchange_Body", 1), 1);
    EXPECT_EQ(Count("SELECT * FROM debugTraceEx WHERE TraceText LIKE 'dropped*'"), 0);
    EXPECT_EQ(Count("SELECT * FROM debugTraceEx WHERE TraceText = 'no transaction'"), 1);
    EXPECT_EQ(Count("SELECT * FROM debugTraceEx WHERE TraceText = 'kept' AND TransactionID <> 0"), 1);
    CloseHandle(pipe);
}

} // namespace

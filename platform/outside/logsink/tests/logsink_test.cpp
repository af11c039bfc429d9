// The log client's records as the log pipe receives them: version 2 with the logger's database,
// the context's component and version, exchange lines and formatted trace lines; a broken pipe loses
// the record it broke on, is reported, and the next record connects anew.
#include <gtest/gtest.h>
#include <thread>
#include "logcommon/log_pipe_message.h"
#include "logsink.h"
#include "testsupport/win_instance.h"
#include "winrt/kernel.h"
#include "winrt/namedpipeapi.h"

namespace {

constexpr const char* kPipe = "\\\\.\\pipe\\logsink_test";

logcommon::LogPipeMessage ReadRecord(HANDLE pipe) {
    uint8_t buffer[logcommon::kMaxLogPipeMessage];
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(pipe, buffer, sizeof buffer, &n, nullptr)) << GetLastError();
    auto message = logcommon::DecodeLogPipeMessage(buffer, n);
    EXPECT_TRUE(message.has_value());
    return message.value_or(logcommon::LogPipeMessage{});
}

TEST(LogSinkTest, RecordsCarryTheContextAndTheLoggersDatabaseAndABrokenPipeIsReported) {
    testsupport::WinInstance root;
    LogSinkSetPipeName(kPipe);
    HANDLE server = CreateNamedPipeA(kPipe, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1,
                                     8192, 8192, 100, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);

    EXPECT_EQ(LogExchW(3, u"before", u""), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "no context yet";
    ASSERT_TRUE(CreateLogContextW(u"Outbreak Service", u"4.7.0.12"));
    TraceDestination* first = CreateAPipeLoggerW(u".", u"/srv/bin\\OutbreakLog.mdb");
    TraceDestination* second = CreateAPipeLoggerW(u"peer", u"/srv/other.mdb");
    ASSERT_TRUE(first && second);

    EXPECT_EQ(LogExchW(1, u"Rule A fired – Straße", u"more"), 0u);
    logcommon::LogPipeMessage m = ReadRecord(server);
    EXPECT_EQ(m.version, 2u);
    EXPECT_EQ(m.recordType, logcommon::kExchangeLogRecord);
    EXPECT_EQ(m.componentName, "Outbreak Service");
    EXPECT_EQ(m.componentVersion, "4.7.0.12");
    EXPECT_EQ(m.machine, "peer");
    EXPECT_EQ(m.logName.value_or(""), "/srv/other.mdb") << "the newest logger";
    EXPECT_EQ(m.level, 1u);
    EXPECT_EQ(m.title, "Rule A fired – Straße");
    EXPECT_EQ(m.description, "more");
    EXPECT_GT(m.clientTime, 40000.0);

    DeletePipeLogger(second);
    EXPECT_EQ(
        MTraceNoInfoW(u"%s - %s (%lu) %5.2f %hs %d%%", u"title", u"text", DWORD{4000000000u}, 2.5, "n", -3),
        0u);
    m = ReadRecord(server);
    EXPECT_EQ(m.recordType, logcommon::kDebugTraceRecord);
    EXPECT_EQ(m.text, "title - text (4000000000)  2.50 n -3%");
    EXPECT_EQ(m.machine, "localhost") << "\".\" is this computer";
    EXPECT_EQ(m.logName.value_or(""), "/srv/bin\\OutbreakLog.mdb");
    EXPECT_EQ(m.threadId, GetCurrentThreadId());

    // The service lets go: that record is lost and said so; the next one connects again.
    ASSERT_TRUE(DisconnectNamedPipe(server));
    EXPECT_NE(LogExchW(3, u"lost", u""), 0u);
    std::thread connect([&] { ConnectNamedPipe(server, nullptr); });
    EXPECT_EQ(LogExchW(3, u"after", u""), 0u);
    connect.join();
    m = ReadRecord(server);
    EXPECT_EQ(m.title, "after");
    EXPECT_EQ(m.level, 3u);

    DeletePipeLogger(first);
    EXPECT_EQ(LogExchW(3, u"no logger", u""), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DeleteLogContext();
    CloseHandle(server);
}

} // namespace

// logpipesend against a pipe server of the test: the records it writes decode as asked, one per
// message over each connection, and a server that goes away shows as a broken pipe.
#include "logcommon/log_pipe_message.h"
#include "testsupport/child_process.h"
#include "testsupport/win_instance.h"
#include "winrt/namedpipeapi.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {

const std::string kTool = std::string(TALVEX_BIN_DIR) + "/logpipesend";
const char* kPipe = "\\\\.\\pipe\\KVG_Trisk_LogPipe";

class LogPipeSendTest : public ::testing::Test {
  protected:
    // Makes one server end of the pipe, which serves one client, so a test calls this once for
    // each connection it expects. It has to run before the tool starts: the tool retries only
    // while the pipe is busy and gives up at once when there is none.
    HANDLE Instance() {
        HANDLE pipe = CreateNamedPipeA(kPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                       PIPE_UNLIMITED_INSTANCES, 8192, 8192, 500, nullptr);
        EXPECT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
        return pipe;
    }
    // Reads the records of one connection until the client ends it.
    std::vector<logcommon::LogPipeMessage> Drain(HANDLE pipe) {
        std::vector<logcommon::LogPipeMessage> records;
        // A client may connect between the creation of the instance and this call.
        // ConnectNamedPipe then returns false with ERROR_PIPE_CONNECTED, which is a good
        // connection.
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
            return records;
        // In message mode a read returns at most one message, so each pass of the loop decodes one
        // record. A message larger than the buffer would fail the read and end the loop early.
        std::vector<uint8_t> buffer(logcommon::kMaxLogPipeMessage);
        DWORD n = 0;
        while (ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            auto m = logcommon::DecodeLogPipeMessage(buffer.data(), n);
            EXPECT_TRUE(m.has_value());
            if (m)
                records.push_back(*m);
        }
        // Any failed read ends the loop; only this error means that the client closed its end.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
        return records;
    }

    testsupport::WinInstance instance_;
};

TEST_F(LogPipeSendTest, RecordsOfEveryConnectionArriveOneMessageEach) {
    HANDLE pipes[] = {Instance(), Instance(), Instance()};
    std::vector<std::vector<logcommon::LogPipeMessage>> got(3);
    std::vector<std::thread> readers;
    // The readers must run before the output is awaited, since the tool flushes each pipe before
    // it closes it and so waits until its records are read.
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&, i] { got[static_cast<size_t>(i)] = Drain(pipes[i]); });
    testsupport::ChildProcess tool(kTool, {"--connections", "3", "--records", "50", "--version", "2", "--log",
                                           "Remote.mdb", "--component", "Talvex Scan", "--title", "t"});
    std::string output;
    ASSERT_TRUE(tool.ReadAll(output, std::chrono::seconds(60)));
    EXPECT_EQ(tool.Wait(), 0) << output;
    for (auto& t : readers)
        t.join();
    std::set<std::string> titles;
    for (const auto& connection : got) {
        EXPECT_EQ(connection.size(), 50u);
        for (const auto& m : connection) {
            EXPECT_EQ(m.version, 2u);
            EXPECT_EQ(m.recordType, logcommon::kExchangeLogRecord);
            EXPECT_EQ(m.componentName, "Talvex Scan");
            EXPECT_EQ(m.logName, std::optional<std::string>("Remote.mdb"));
            titles.insert(m.title);
        }
    }
    // The titles run from "t 0-0" to "t 2-49", 3 x 50 = 150 different ones, so a record lost or
    // delivered twice would show here or in the counts above.
    EXPECT_EQ(titles.size(), 150u);
    EXPECT_NE(output.find("total 150"), std::string::npos) << output;
    for (HANDLE p : pipes)
        CloseHandle(p);
}

TEST_F(LogPipeSendTest, ABrokenPipeAndNoPipeAreTold) {
    // No instance exists yet, so the first open fails with 2, ERROR_FILE_NOT_FOUND, and the tool
    // exits with 1 because no connection was made.
    testsupport::ChildProcess none(kTool, {"--records", "1"});
    std::string output;
    ASSERT_TRUE(none.ReadAll(output, std::chrono::seconds(60)));
    EXPECT_EQ(none.Wait(), 1);
    EXPECT_NE(output.find("connection 0 failed (2)"), std::string::npos) << output;

    HANDLE pipe = Instance();
    // Waits for the tool started below, takes a single message and drops the client.
    std::thread reader([&] {
        ASSERT_TRUE(ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
        std::vector<uint8_t> buffer(8192);
        DWORD n = 0;
        ReadFile(pipe, buffer.data(), 8192, &n, nullptr);
        DisconnectNamedPipe(pipe); // the server ends this client's connection
    });
    // A million records are far more than the one read and the pipe's buffer take, so the tool is
    // still writing when the connection ends.
    testsupport::ChildProcess tool(kTool, {"--type", "trace", "--records", "1000000"});
    output.clear();
    ASSERT_TRUE(tool.ReadAll(output, std::chrono::seconds(60)));
    reader.join();
    EXPECT_EQ(tool.Wait(), 3) << output;
    EXPECT_NE(output.find("connection 0 broken after"), std::string::npos) << output;
    CloseHandle(pipe);
}

} // namespace

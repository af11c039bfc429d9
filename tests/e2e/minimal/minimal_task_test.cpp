// The minimal task on a real server: loaded by "load", answers "tell" commands, traces, exchanges
// records with this process over its internal queues, and stops on "quit".
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "notesrt/init.h"
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "testsupport/server_instance.h"
#include "txminimal_protocol.h"
#include "base/diag/vhDebug.h"

using namespace testsupport;

namespace {

InstanceOptions Options(std::vector<std::string> ini = {}) {
    InstanceOptions options;
    options.binDir = TALVEX_BIN_DIR;
    options.iniLines = std::move(ini);
    return options;
}

void JoinInstance(const ServerInstance& server) {
    // The runtime takes an argument that starts with "=" as the path of the notes.ini to use,
    // which ties this process to the given server's instance.
    std::string arg = "=" + server.IniPath().string();
    char program[] = "e2e";
    std::vector<char*> argv = {program, arg.data()};
    ASSERT_EQ(NotesInitExtended(2, argv.data()), NOERROR);
}

// Opens a queue that the task creates, waiting until it is there.
MQHANDLE OpenWhenThere(const char* name) {
    MQHANDLE queue = NULLHANDLE;
    // At most 500 tries with 10 ms between them, so about five seconds; after that the caller gets
    // NULLHANDLE and has to check for it.
    for (int i = 0; i < 500; ++i) {
        if (MQOpen(name, 0, &queue) == NOERROR)
            return queue;
        struct timespec ts {
            0, 10 * 1000 * 1000
        };
        nanosleep(&ts, nullptr);
    }
    return NULLHANDLE;
}

#pragma pack(push, 1)
// Must match the trace records byte for byte, hence the packing: 4 + 2 + 2 + 1024 = 1032 bytes,
// which the assertion below pins down.
struct TraceRecord {
    DWORD dwProgram;
    WORD wCategory;
    WORD wLevel;
    char szText[1024];
};
#pragma pack(pop)
static_assert(sizeof(TraceRecord) == 1032);

// Takes records without waiting until MQGet reports anything but NOERROR, as it does on an empty
// queue. The records are removed, so a second call does not see them again.
std::vector<TraceRecord> DrainTraces(MQHANDLE queue) {
    std::vector<TraceRecord> records;
    TraceRecord record;
    WORD length = 0;
    while (MQGet(queue, reinterpret_cast<char*>(&record), sizeof record, 0, 0, &length) == NOERROR) {
        // A message of another length is not a complete trace record and is dropped.
        if (length == sizeof record)
            records.push_back(record);
    }
    return records;
}

// Program, category, level and the whole text must agree; a record that merely contains the text
// does not count.
bool HasTrace(const std::vector<TraceRecord>& records, WORD level, const std::string& text) {
    for (const auto& r : records)
        if (r.dwProgram == TRACE_PROG_RP && r.wCategory == VHXREPORTER && r.wLevel == level &&
            std::string(r.szText) == text)
            return true;
    return false;
}

} // namespace

TEST(MinimalTask, RunsUnderTheServerFromLoadToQuit) {
    ServerInstance server(Options({"VHX_DEBUG=1"}));
    server.AddProgram("nTalvexReport", TALVEX_TEST_BIN_DIR "/txminimal");
    server.Start();
    // This process must have joined the instance before it touches a queue, so that the queues it
    // creates and opens are that server's.
    JoinInstance(server);

    // Hold the trace queue from the start, so that no record is lost before we read.
    ASSERT_EQ(MQCreate("KVG$MQ_DBG_PRV", 0, 0), NOERROR);
    MQHANDLE traces = NULLHANDLE;
    ASSERT_EQ(MQOpen("KVG$MQ_DBG_PRV", 0, &traces), NOERROR);

    server.Command("load talvexreport");
    // The task writes this line only after its console queue is open, so the "tell" commands below
    // cannot come too early.
    ASSERT_TRUE(server.WaitForLine("Talvex Reporter: Talvex test task started")) << server.ConsoleLog();

    // The position returned by Command is where the search starts, so a line from an earlier step
    // cannot satisfy the check.
    size_t from = server.Command("tell talvexreport hello");
    EXPECT_TRUE(server.WaitForLine("^Talvex Reporter: Hello$", 10s, from)) << server.ConsoleLog();

    // The doubled blanks and the comma are deliberate: they must separate words and yield neither
    // empty words nor a comma in the answer.
    from = server.Command("tell talvexreport  echo  scan  db1.nsf, db2.nsf");
    EXPECT_TRUE(
        server.WaitForLine("^Talvex Reporter: Echo: \\[scan\\] \\[db1\\.nsf\\] \\[db2\\.nsf\\]$", 10s, from))
        << server.ConsoleLog();

    // A command with too few words: the text of the word-count status reaches the console.
    from = server.Command("tell talvexreport echo");
    EXPECT_TRUE(server.WaitForLine("Wrong number of words for this command", 10s, from))
        << server.ConsoleLog();

    // Fixed-layout records over the internal queues, both ways.
    MQHANDLE request = OpenWhenThere(TXM_REQUEST_QUEUE);
    MQHANDLE reply = OpenWhenThere(TXM_REPLY_QUEUE);
    ASSERT_NE(request, NULLHANDLE);
    ASSERT_NE(reply, NULLHANDLE);
    const char* texts[] = {"alpha", "scan db1.nsf", "x"};
    for (WORD i = 0; i < 3; ++i) {
        // Zeroed first, so the bytes after the text are defined. The longest text, "scan db1.nsf",
        // needs 13 bytes with its terminator and fits the 22 of szText.
        TXM_RECORD record{};
        record.wMsgID = TXM_MSG_REQUEST;
        record.wSequence = i;
        std::strcpy(record.szText, texts[i]);
        ASSERT_EQ(MQPut(request, 0xFFFF, reinterpret_cast<char*>(&record), sizeof record, 0), NOERROR);
    }
    for (WORD i = 0; i < 3; ++i) {
        TXM_RECORD answer{};
        WORD length = 0;
        // Waits up to 10000 ms for each reply, since the task handles the requests at its own
        // pace.
        ASSERT_EQ(
            MQGet(reply, reinterpret_cast<char*>(&answer), sizeof answer, MQ_WAIT_FOR_MSG, 10000, &length),
            NOERROR);
        ASSERT_EQ(length, sizeof answer);
        EXPECT_EQ(answer.wMsgID, TXM_MSG_REPLY);
        // The task copies the sequence number from the request, so this also checks that the
        // replies arrive in the order of the requests.
        EXPECT_EQ(answer.wSequence, i);
        std::string expected(texts[i]);
        // The task returns the text reversed: "alpha" comes back as "ahpla", which a mere echo of
        // the record could not pass.
        EXPECT_EQ(std::string(answer.szText), std::string(expected.rbegin(), expected.rend()));
    }

    // The task updates its status line before it sends a reply, so once the third reply is here
    // the count must already read 3.
    from = server.Command("show tasks");
    EXPECT_TRUE(server.WaitForLine("Talvex Reporter.*Answered 3 requests", 10s, from)) << server.ConsoleLog();

    EXPECT_EQ(server.Stop(), 0) << server.ServerOutput();
    EXPECT_TRUE(server.WaitForLine("Talvex Reporter: Talvex test task stopped", 1s)) << server.ConsoleLog();

    // Drained only after the server has stopped, because the task's last trace is written on its
    // way out. Until then the records wait in the queue that this process holds open.
    std::vector<TraceRecord> records = DrainTraces(traces);
    // The task passes just "main" at the levels DBG_IN and DBG_OUT; the words "Entering" and
    // "Exiting" are added by the tracing.
    EXPECT_TRUE(HasTrace(records, DBG_IN, "Entering main"));
    EXPECT_TRUE(HasTrace(records, DBG_INFO, "HELLO answered"));
    // Sequence numbers start at 0, so request 2 is the third and last one.
    EXPECT_TRUE(HasTrace(records, DBG_MSG_QUEUE, "Request 2 answered"));
    EXPECT_TRUE(HasTrace(records, DBG_OUT, "Exiting main"));
    MQClose(request, 0);
    MQClose(reply, 0);
    MQClose(traces, 0);
}

// Two instances side by side: each task hears only its own server.
TEST(MinimalTask, TwoInstancesShareNothing) {
    ServerInstance first(Options());
    ServerInstance second(Options());
    first.AddProgram("nTalvexReport", TALVEX_TEST_BIN_DIR "/txminimal");
    second.AddProgram("nTalvexReport", TALVEX_TEST_BIN_DIR "/txminimal");
    first.Start();
    second.Start();
    first.Command("load talvexreport");
    second.Command("load talvexreport");
    ASSERT_TRUE(first.WaitForLine("Talvex test task started")) << first.ConsoleLog();
    ASSERT_TRUE(second.WaitForLine("Talvex test task started")) << second.ConsoleLog();

    // Each server gets a different word, so an answer that strays to the other console can be
    // recognised.
    first.Command("tell talvexreport echo one");
    second.Command("tell talvexreport echo two");
    EXPECT_TRUE(first.WaitForLine("Echo: \\[one\\]")) << first.ConsoleLog();
    EXPECT_TRUE(second.WaitForLine("Echo: \\[two\\]")) << second.ConsoleLog();

    EXPECT_EQ(first.Stop(), 0);
    // The second server's task still runs after the first server has stopped.
    size_t from = second.Command("tell talvexreport hello");
    EXPECT_TRUE(second.WaitForLine("Talvex Reporter: Hello", 10s, from)) << second.ConsoleLog();
    EXPECT_EQ(second.Stop(), 0);

    // The brackets come from the task's answer and are not in the typed command, so this looks for
    // answers alone. Both servers have stopped by now, so no later line can be missed.
    EXPECT_EQ(first.ConsoleLog().find("[two]"), std::string::npos);
    EXPECT_EQ(second.ConsoleLog().find("[one]"), std::string::npos);
}

// Without message texts the task ends at once with its fixed console line.
TEST(MinimalTask, EndsWhenItsMessageTextsAreMissing) {
    ServerInstance server(Options());
    {
        // Point the message texts somewhere empty.
        std::ifstream in(server.IniPath());
        std::string ini, line;
        // Copies the file line by line and replaces only the line that begins with the key; rfind
        // with position 0 matches at the start of the line and nowhere else.
        while (std::getline(in, line))
            ini += (line.rfind("TALVEX_COMMON_PATH=", 0) == 0 ? "TALVEX_COMMON_PATH=" + server.Root().string()
                                                              : line) +
                   "\n";
        in.close();
        // The temporary stream is flushed and closed at the end of this statement, so the new file
        // is complete before the server starts and reads it.
        std::ofstream(server.IniPath()) << ini;
    }
    server.AddProgram("nTalvexReport", TALVEX_TEST_BIN_DIR "/txminimal");
    server.Start();
    server.Command("load talvexreport");
    // This text is fixed in the task's code, as there is no message file to take it from.
    EXPECT_TRUE(server.WaitForLine("the message texts cannot be loaded")) << server.ConsoleLog();
    EXPECT_EQ(server.Stop(), 0);
}

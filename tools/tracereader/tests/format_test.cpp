// The trace reader: record lines, its command line, and the program on a temporary instance.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include "notesrt/mq.h"
#include "testsupport/temp_instance.h"
#include "tools/tracereader/trace_format.h"
#include "tools/tracereader/trace_options.h"
#include "base/diag/vhDebug.h"

namespace {

// Builds a record as a sender would queue it. A text as long as the field or longer fills it and
// leaves no terminator, which the unterminated case relies on.
VHX_DEBUG_RECORD Record(DWORD dwProgram, WORD wCategory, WORD wLevel, const std::string& text) {
    VHX_DEBUG_RECORD record;
    // Clears the whole record, so a shorter text is followed by zeros and the fields not set here
    // have a known value.
    std::memset(&record, 0, sizeof record);
    record.dwProgram = dwProgram;
    record.wCategory = wCategory;
    record.wLevel = wLevel;
    std::memcpy(record.szText, text.data(), std::min(text.size(), sizeof record.szText));
    return record;
}

TEST(TraceFormat, OneLinePerRecord) {
    struct Case {
        const char* name;
        VHX_DEBUG_RECORD record;
        std::string line;
    };
    // Longer than the text field, so Record fills it to the last byte. The reader stops one byte
    // before the end, which gives the 1023 characters expected below.
    std::string unterminated(2000, 'x');
    // The numbers 77, 300 and 99 are in none of the name tables and come out as decimals. An empty
    // text still leaves the blank that follows the level.
    const Case cases[] = {
        {"names", Record(TRACE_PROG_OA, CVH_UT_MESSAGEQ, DBG_ERROR, "Error : queue gone"),
         "OA CVH_UT_MESSAGEQ DBG_ERROR Error : queue gone"},
        {"last entries", Record(TRACE_PROG_NONE, DBG_CATEGORY_ALL, DBG_LEVEL_ALL, ""), "NONE ALL ALL "},
        {"unknown numbers", Record(77, 300, 99, "t"), "77 300 99 t"},
        {"control characters", Record(TRACE_PROG_CM, CVH_CM_CONFIG, DBG_INFO, "two\nlines\tand\rmore"),
         "CM CVH_CM_CONFIG DBG_INFO two lines and more"},
        {"unterminated text", Record(TRACE_PROG_HK, VH_HK_HOOKS, DBG_IN, unterminated),
         "HK VH_HK_HOOKS DBG_IN " + std::string(1023, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line;
        ASSERT_TRUE(tracereader::FormatTraceRecord(&c.record, sizeof c.record, line));
        EXPECT_EQ(line, c.line);
    }
}

TEST(TraceFormat, OtherSizesAreNoRecord) {
    VHX_DEBUG_RECORD record = Record(0, 0, 0, "x");
    // A mark that shows whether a refused call wrote to the line.
    std::string line = "unchanged";
    // One byte short, far too short, and a null pointer with the right size: each call has a
    // single reason to be refused.
    EXPECT_FALSE(tracereader::FormatTraceRecord(&record, sizeof record - 1, line));
    EXPECT_FALSE(tracereader::FormatTraceRecord(&record, 8, line));
    EXPECT_FALSE(tracereader::FormatTraceRecord(nullptr, sizeof record, line));
    EXPECT_EQ(line, "unchanged");
}

TEST(TraceOptions, CommandLine) {
    // The defaults are those of an empty command line, so a refused case gives only its arguments
    // and false.
    struct Case {
        std::vector<const char*> args;
        bool ok;
        std::string ini = "";
        uint64_t count = 0;
        uint32_t timeout = 0;
        bool follow = false;
    };
    // "5ms" is refused because digits are followed by other signs, "-1" because the count is
    // unsigned, and "=" because no path follows it.
    const Case cases[] = {
        {{}, true, "", 0, 0, false},
        {{"=/srv/notes.ini", "--count", "3", "--timeout", "250", "--follow"},
         true,
         "=/srv/notes.ini",
         3,
         250,
         true},
        {{"--count"}, false},
        {{"--count", "-1"}, false},
        {{"--timeout", "5ms"}, false},
        {{"--verbose"}, false},
        {{"="}, false},
    };
    for (const Case& c : cases) {
        // ParseOptions starts at index 1, so the program name has to fill the first place.
        std::vector<const char*> argv{"tracereader"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        tracereader::Options options;
        std::string error;
        bool ok = tracereader::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
        EXPECT_EQ(ok, c.ok) << error;
        // The options are compared only after an expected success; a refusal must instead come
        // with a message.
        if (ok && c.ok) {
            EXPECT_EQ(options.iniArgument, c.ini);
            EXPECT_EQ(options.count, c.count);
            EXPECT_EQ(options.timeoutMs, c.timeout);
            EXPECT_EQ(options.follow, c.follow);
        } else if (!ok) {
            EXPECT_FALSE(error.empty());
        }
    }
}

// Runs the built program through the shell and returns standard output and error in one text, in
// the order written. The exit code is dropped, so the tests judge by the text alone.
std::string RunReader(const std::string& args) {
    std::string command = std::string(TALVEX_BIN_DIR "/tracereader ") + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Queues a record, a foreign message and two more records, then lets separate runs of the reader
// empty the queue. The order of the runs matters, as each one starts with what the last one left.
TEST(TraceReader, PrintsTheQueuedRecordsAndSkipsForeignMessages) {
    testsupport::TempInstance instance;
    ASSERT_EQ(MQCreate(VHX_DEBUG_QUEUE_NAME, 0, 0), NOERROR);
    MQHANDLE hQueue = NULLHANDLE;
    ASSERT_EQ(MQOpen(VHX_DEBUG_QUEUE_NAME, 0, &hQueue), NOERROR);
    VHX_DEBUG_RECORD first = Record(TRACE_PROG_OD, CVH_OD_SCAN, DBG_SCAN, "scanning db1.nsf");
    VHX_DEBUG_RECORD second = Record(TRACE_PROG_AU, VHXUPDATE, DBG_OUT, "Exiting Update");
    ASSERT_EQ(MQPut(hQueue, 0, reinterpret_cast<char*>(&first), sizeof first, 0), NOERROR);
    // Four bytes cannot be a record, as the formatter accepts only the exact size. The message
    // falls between the two records that the first run prints, which shows that a skipped message
    // does not use up the count.
    ASSERT_EQ(MQPut(hQueue, 0, "junk", 4, 0), NOERROR);
    ASSERT_EQ(MQPut(hQueue, 0, reinterpret_cast<char*>(&second), sizeof second, 0), NOERROR);
    // This third record is beyond the count of 2 and is there for the second run to find.
    ASSERT_EQ(MQPut(hQueue, 0, reinterpret_cast<char*>(&first), sizeof first, 0), NOERROR);

    // --count stops after two records; the rest stays queued for the next reader.
    EXPECT_EQ(RunReader(instance.iniArg() + " --count 2"),
              "OD CVH_OD_SCAN DBG_SCAN scanning db1.nsf\n"
              "tracereader: skipped a message of 4 bytes that is no trace record\n"
              "AU VHXUPDATE DBG_OUT Exiting Update\n");
    // Without a count the reader takes what is left, and without --follow it ends once the queue
    // is empty.
    EXPECT_EQ(RunReader(instance.iniArg()), "OD CVH_OD_SCAN DBG_SCAN scanning db1.nsf\n");
    // Nothing is queued now, so the reader waits its 10 ms and ends without output.
    EXPECT_EQ(RunReader(instance.iniArg() + " --timeout 10"), "");
    // The foreign message is gone as well: the reader removes what it skips.
    EXPECT_EQ(MQGetCount(hQueue), 0);
    MQClose(hQueue, 0);

    EXPECT_NE(RunReader("--bogus").find("usage:"), std::string::npos);
}

} // namespace

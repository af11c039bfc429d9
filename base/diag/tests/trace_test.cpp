// The trace facility on a temporary instance: the notes.ini switches, the record read back from the
// trace queue, the level texts, the length limit, the complaints and several threads at once.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "testsupport/temp_instance.h"
#include "base/diag/vhDebug.h"

namespace {

using testsupport::IniLines;
using testsupport::TempInstance;

// Runs the trace facility against a temporary instance and reads back what it put on the queue. A
// test calls Start with its notes.ini lines, then RegisterDebug, then vhTrace, and fetches the
// records through Next, which has a reader handle of its own. Start comes first because
// RegisterDebug reads the switches and opens the queue of the current instance. The registration
// belongs to the process and not to the fixture, so both Start and TearDown undo it before they
// drop the instance.
class TraceTest : public ::testing::Test {
  protected:
    // Queue handles are closed while the instance still exists. Without the unregistration, the
    // next test's RegisterDebug would meet this test's program and complain.
    void TearDown() override {
        UnRegisterDebug();
        if (m_hReader != NULLHANDLE)
            MQClose(m_hReader, 0);
        m_instance.reset();
    }

    void Start(IniLines ini) {
        UnRegisterDebug();
        if (m_hReader != NULLHANDLE)
            MQClose(m_hReader, 0);
        // Makes Next open the queue of the new instance instead of using the closed handle.
        m_hReader = NULLHANDLE;
        // The old instance goes before the new one is built; the assignment alone would construct
        // the second while the first still exists.
        m_instance.reset();
        m_instance = std::make_unique<TempInstance>(ini);
    }

    // The next record on the trace queue; fails the test when there is none.
    VHX_DEBUG_RECORD Next() {
        VHX_DEBUG_RECORD record;
        std::memset(&record, 0, sizeof(record));
        // Opened at the first read and kept for later ones. The queue must exist by then, so Next
        // comes after a successful RegisterDebug or an MQCreate.
        if (m_hReader == NULLHANDLE) {
            EXPECT_EQ(MQOpen(VHX_DEBUG_QUEUE_NAME, 0, &m_hReader), NOERROR);
        }
        // Larger than the 1032-byte record, so the length check has room to notice a longer
        // message.
        char buffer[2048];
        WORD length = 0;
        STATUS status = MQGet(m_hReader, buffer, sizeof(buffer), 0, 0, &length);
        EXPECT_EQ(status, NOERROR);
        EXPECT_EQ(length, sizeof(VHX_DEBUG_RECORD));
        // After a failed read the caller gets the zeroed record, whose empty text is still
        // terminated and can be compared.
        if (status == NOERROR)
            std::memcpy(&record, buffer, sizeof(record));
        return record;
    }

    std::unique_ptr<TempInstance> m_instance;
    MQHANDLE m_hReader = NULLHANDLE;
};

TEST_F(TraceTest, NotesIniSwitchesTracingOn) {
    struct Case {
        const char* vhxDebug; // NULL: not set
        const char* serverTasks;
        bool on;
    };
    // A nonzero VHX_DEBUG such as "-3" is enough, and so is the viewer task, even beside VHX_DEBUG
    // "0". The task name matches in either case, after a comma or a tab, but as a whole word:
    // "VHXLDIX" does not count.
    const Case cases[] = {
        {"1", nullptr, true},
        {"-3", nullptr, true},
        {"0", nullptr, false},
        {nullptr, nullptr, false},
        {nullptr, "Router, vhxldi, Replica", true},
        {"0", "Update\tVHXLDI", true},
        {nullptr, "Router,VHXLDIX", false},
        {"0", "Router, Replica", false},
        {nullptr, "", false},
    };
    for (const Case& c : cases) {
        std::string what = std::string("VHX_DEBUG=") + (c.vhxDebug ? c.vhxDebug : "-") +
                           " ServerTasks=" + (c.serverTasks ? c.serverTasks : "-");
        // A null setting is left out of notes.ini altogether, which is a different case from an
        // empty one such as the last.
        if (c.vhxDebug && c.serverTasks)
            Start({{"VHX_DEBUG", c.vhxDebug}, {"ServerTasks", c.serverTasks}});
        else if (c.vhxDebug)
            Start({{"VHX_DEBUG", c.vhxDebug}});
        else if (c.serverTasks)
            Start({{"ServerTasks", c.serverTasks}});
        else
            Start({});
        DWORD program = RegisterDebug(TRACE_PROG_OD);
        EXPECT_EQ(program, c.on ? TRACE_PROG_OD : TRACE_PROG_NONE) << what;
        EXPECT_EQ(vhIsTraceOn(), c.on ? TRUE : FALSE) << what;
        // "hello" has 5 characters; with tracing off vhTrace returns 0 before it formats anything.
        EXPECT_EQ(vhTrace(CVH_UT_DB, DBG_INFO, "hello"), c.on ? 5 : 0) << what;
        MQHANDLE hQueue = NULLHANDLE;
        // Opens the queue directly, because Next would fail the test in the cases where no queue
        // may exist.
        STATUS status = MQOpen(VHX_DEBUG_QUEUE_NAME, 0, &hQueue);
        if (c.on) {
            EXPECT_EQ(status, NOERROR) << what;
            EXPECT_EQ(MQGetCount(hQueue), 1) << what;
        } else {
            // RegisterDebug returns before OpenTraceQueue when both switches are off.
            EXPECT_EQ(ERR(status), ERR_MQ_NOSUCH) << what << ": off creates no queue";
        }
        if (status == NOERROR)
            MQClose(hQueue, 0);
        UnRegisterDebug();
    }
}

TEST_F(TraceTest, RecordLayoutReadBack) {
    Start({{"VHX_DEBUG", "1"}});
    ASSERT_EQ(RegisterDebug(TRACE_PROG_CM), TRACE_PROG_CM);
    // The expanded text "value 5 of x" has 12 characters; the terminator is not counted.
    EXPECT_EQ(vhTrace(CVH_UT_MSGQUEUES, DBG_INFO, "value %d of %s", 5, "x"), 12);
    VHX_DEBUG_RECORD record = Next();
    // Reads the bytes instead of the fields, so that a change in field order, width or packing
    // shows up. The viewer depends on this layout.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&record);
    // Lowest byte first: 3 is TRACE_PROG_CM. The two words after it hold category 18,
    // CVH_UT_MSGQUEUES, and level 8, DBG_INFO.
    EXPECT_EQ(raw[0] | raw[1] << 8 | raw[2] << 16 | raw[3] << 24, 3);
    EXPECT_EQ(raw[4] | raw[5] << 8, 18);
    EXPECT_EQ(raw[6] | raw[7] << 8, 8);
    // The text starts right behind the 4 + 2 + 2 bytes of numbers.
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 8), "value 5 of x");
}

TEST_F(TraceTest, LevelTexts) {
    Start({{"VHX_DEBUG", "1"}});
    ASSERT_EQ(RegisterDebug(TRACE_PROG_OA), TRACE_PROG_OA);
    struct Case {
        WORD level;
        const char* text;
    };
    // The first five levels wrap the text in words of their own; the other four pass it through
    // unchanged.
    const Case cases[] = {
        {DBG_ERROR, "Error : Open"},
        {DBG_IN, "Entering Open"},
        {DBG_OUT, "Exiting Open"},
        {DBG_CTOR, "In Open Constructor"},
        {DBG_DTOR, "In Open Destructor"},
        {DBG_INFO, "Open"},
        {DBG_VHERR, "Open"},
        {DBG_SUCCESS, "Open"},
        {DBG_LEVEL_ALL, "Open"},
    };
    for (const Case& c : cases) {
        // The result counts the caller's "Open", 4 characters, although the record for DBG_ERROR
        // holds the 12 of "Error : Open".
        EXPECT_EQ(vhTrace(CVH_UT_SESSION, c.level, "%s", "Open"), 4);
        VHX_DEBUG_RECORD record = Next();
        EXPECT_EQ(record.wLevel, c.level);
        EXPECT_EQ(record.wCategory, CVH_UT_SESSION);
        EXPECT_EQ(record.dwProgram, TRACE_PROG_OA);
        EXPECT_STREQ(record.szText, c.text);
    }
}

TEST_F(TraceTest, LongTextIsCut) {
    Start({{"VHX_DEBUG", "1"}});
    ASSERT_EQ(RegisterDebug(TRACE_PROG_RP), TRACE_PROG_RP);
    std::string text(2000, 'q');
    // 1023 is the text size of 1024 less the terminator, not the 2000 characters asked for.
    EXPECT_EQ(vhTrace(VHXREPORTER, DBG_GENERAL, "%s", text.c_str()), 1023);
    EXPECT_EQ(std::string(Next().szText), std::string(1023, 'q'));
    EXPECT_EQ(vhTrace(VHXREPORTER, DBG_ERROR, "%s", text.c_str()), 1023);
    // The prefix takes 8 of the 1023 characters, so 1015 of the caller's remain. The return value
    // above is still 1023 because it is fixed before the prefix is added.
    EXPECT_EQ(std::string(Next().szText), "Error : " + std::string(1023 - 8, 'q'));
}

TEST_F(TraceTest, SecondRegistrationComplainsAndKeepsTheFirst) {
    Start({{"VHX_DEBUG", "1"}});
    // The hook program is used because its complaints go to standard output, where they can be
    // captured.
    ASSERT_EQ(RegisterDebug(TRACE_PROG_HK), TRACE_PROG_HK);
    ::testing::internal::CaptureStdout();
    // The refused call returns its own argument, so the return value does not tell which program
    // is in force; vhGetTraceProgram does.
    EXPECT_EQ(RegisterDebug(TRACE_PROG_AU), TRACE_PROG_AU);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("VHX Debug : RegisterDebug after RegisterDebug\n"), std::string::npos) << out;
    EXPECT_EQ(vhGetTraceProgram(), TRACE_PROG_HK);
    vhTrace(VH_HK_HOOKS, DBG_INFO, "still");
    EXPECT_EQ(Next().dwProgram, TRACE_PROG_HK);
}

TEST_F(TraceTest, UnregisterEndsTracingAndAllowsANewStart) {
    Start({{"VHX_DEBUG", "1"}});
    ASSERT_EQ(RegisterDebug(TRACE_PROG_OD), TRACE_PROG_OD);
    UnRegisterDebug();
    EXPECT_EQ(vhGetTraceProgram(), TRACE_PROG_NONE);
    EXPECT_EQ(vhTrace(CVH_UT_DB, DBG_INFO, "gone"), 0);
    // The first call left NULLHANDLE behind, so there is no handle to close twice.
    UnRegisterDebug(); // a second one does nothing
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RegisterDebug(TRACE_PROG_NS), TRACE_PROG_NS);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no complaint after an unregistration";
    EXPECT_EQ(vhTrace(CVH_NS_COMMON, DBG_INFO, "back"), 4);
    EXPECT_STREQ(Next().szText, "back");
}

TEST_F(TraceTest, FullQueueIsReportedAndTracingGoesOn) {
    Start({{"VHX_DEBUG", "1"}});
    // Created with room for one message before RegisterDebug, which then opens this queue instead
    // of creating its own.
    ASSERT_EQ(MQCreate(VHX_DEBUG_QUEUE_NAME, 1, 0), NOERROR);
    ASSERT_EQ(MQOpen(VHX_DEBUG_QUEUE_NAME, 0, &m_hReader), NOERROR); // keeps the small queue alive
    ASSERT_EQ(RegisterDebug(TRACE_PROG_HK), TRACE_PROG_HK);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(vhTrace(VH_HK_HOOKS, DBG_INFO, "one"), 3);
    // The return value is 3 although the record is lost: it describes the text, not the delivery.
    EXPECT_EQ(vhTrace(VH_HK_HOOKS, DBG_INFO, "two"), 3);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "VHX Debug : ERR_MQ_EXCEEDED_QUOTA\n");
    // Reading "one" makes room again, so "three" arrives and "two" is missing between them.
    EXPECT_STREQ(Next().szText, "one");
    EXPECT_EQ(vhTrace(VH_HK_HOOKS, DBG_INFO, "three"), 5);
    EXPECT_STREQ(Next().szText, "three");
}

TEST_F(TraceTest, ThreadsTraceWholeRecords) {
    Start({{"VHX_DEBUG", "1"}});
    ASSERT_EQ(RegisterDebug(TRACE_PROG_OA), TRACE_PROG_OA);
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each thread has its own letter and length, from 100 to 700 characters, so mixed or
            // cut records would not match. The longest text, "3:49:" and 700 letters, stays below
            // the 1023 limit.
            std::string filler(100 + t * 200, char('a' + t));
            for (int i = 0; i < kEach; ++i)
                vhTrace(static_cast<WORD>(t), DBG_GENERAL, "%d:%d:%s", t, i, filler.c_str());
        });
    // All 200 records are on the queue before the reading starts, so Next need not wait for a
    // sender.
    for (std::thread& thread : threads)
        thread.join();
    // Holds the number expected next from each thread. Threads may interleave freely, but the
    // records of one thread must come in the order it sent them.
    std::vector<int> next(kThreads, 0);
    for (int n = 0; n < kThreads * kEach; ++n) {
        VHX_DEBUG_RECORD record = Next();
        int t = record.wCategory;
        // Guards the index into next, so a damaged category ends the test here.
        ASSERT_LT(t, kThreads);
        std::string expected = std::to_string(t) + ":" + std::to_string(next[t]++) + ":" +
                               std::string(100 + t * 200, char('a' + t));
        EXPECT_EQ(std::string(record.szText), expected);
    }
}

TEST(TraceTables, NamesInNumberOrderEndedByAnEmptyEntry) {
    int levels = 0;
    // Each value must equal its position, which lets a table be indexed by number, as the checks
    // below do. The loop stops at the entry without a name.
    for (const VHX_DEBUG_NAME* p = vhDebugLevels; p->pszName != nullptr; ++p, ++levels)
        EXPECT_EQ(p->wValue, levels) << p->pszName;
    // Levels run from 0 to 20. A missing end entry or a level added to one side only would change
    // this count.
    EXPECT_EQ(levels, 21);
    EXPECT_STREQ(vhDebugLevels[DBG_VHERR].pszName, "DBG_VHERR");
    EXPECT_STREQ(vhDebugLevels[20].pszName, "ALL");

    int programs = 0;
    for (const VHX_DEBUG_PROGRAM* p = vhDebugPrograms; p->pszLongName != nullptr; ++p, ++programs)
        EXPECT_EQ(p->wValue, programs) << p->pszLongName;
    EXPECT_EQ(programs, 9);
    EXPECT_STREQ(vhDebugPrograms[TRACE_PROG_HK].pszShortName, "HK");
    EXPECT_STREQ(vhDebugPrograms[TRACE_PROG_AU].pszLongName, "Auto Update");

    int categories = 0;
    for (const VHX_DEBUG_NAME* p = vhDebugCategories; p->pszName != nullptr; ++p, ++categories)
        EXPECT_EQ(p->wValue, categories) << p->pszName;
    EXPECT_EQ(categories, 55);
    EXPECT_STREQ(vhDebugCategories[CVH_UT_MSGQUEUES].pszName, "CVH_UT_MSGQUEUES");
    EXPECT_STREQ(vhDebugCategories[54].pszName, "ALL");
}

} // namespace

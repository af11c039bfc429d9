// The task queue set on a temporary instance: command parsing, dispatch to the command and queue
// handlers, the order of one pass, and what a pass writes to the console.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "base/diag/CVH_UT_Exception.h"
#include "base/ipc/CVH_UT_MsgQueues.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "testsupport/temp_instance.h"
#include "winrt/kernel.h"
#include "codes/VH_Codes.h"

namespace {

// The command table names a keyword by message number and not by text, so these tests need the
// real message file to match a typed line.
constexpr WORD kHelloKeyword = 0x3750; // "HELLO" in the common texts
constexpr WORD kEchoKeyword = 0x3751;  // "ECHO"
// Has to be the console queue that Initialise opens for VH_PROGID_OASCAN, the default program id
// of the fixture; otherwise Tell would write to a queue that the set does not read.
constexpr const char kConsoleQueue[] = "MQ$TALVEXOASCAN";
constexpr const char kWrongWordsText[] = "Wrong number of words for this command";
constexpr const char kRefusedText[] = "The command was refused";

std::string Narrow(const CVH_String& str) {
    CVH_UT_String copy(str);
    // A null pointer becomes an empty string, because std::string must not be built from null.
    const char* psz = copy.GetNative();
    return psz ? psz : "";
}

// What the handlers saw, in the order they ran.
struct Recorder {
    std::vector<std::string> calls; // "<label>:<id>" or "cmd:<id>:<word>|<word>..."
    // Only commands add an entry here, so an index into words matches the same index in calls only
    // while no queue handler has run.
    std::vector<std::vector<std::string>> words;
    STATUS result = NOERROR;
};

// Travels through the table as a uintptr_t and is cast back in OnQueueMessage, so the object must
// live as long as passes can reach its queue. Its result is separate from the recorder's, which
// lets a command fail while the queue handler succeeds.
struct QueueContext {
    Recorder* pRecorder;
    const char* pszLabel;
    STATUS result = NOERROR;
};

STATUS OnQueueMessage(WORD wQueueID, void* pMessage, uintptr_t dwContext) {
    auto* pContext = reinterpret_cast<QueueContext*>(dwContext);
    BYTE* pBytes = static_cast<BYTE*>(pMessage);
    // The first byte is the tag that Put wrote, so tag 1 on queue 13 with the label "before" is
    // recorded as "before:13:1".
    pContext->pRecorder->calls.push_back(std::string(pContext->pszLabel) + ":" + std::to_string(wQueueID) +
                                         ":" + std::to_string(pBytes[0]));
    return pContext->result;
}

STATUS OnCommand(WORD wCommandID, CVH_UT_String* pWords, uintptr_t dwContext) {
    auto* pRecorder = reinterpret_cast<Recorder*>(dwContext);
    std::vector<std::string> words;
    // Reads the full ten strings whatever the line held, since the handler is not given a count.
    // Words beyond those typed are recorded too, so a test can check that they are empty.
    for (int i = 0; i < VH_MAX_CMD_WORDS; ++i)
        words.push_back(Narrow(pWords[i]));
    pRecorder->calls.push_back("cmd:" + std::to_string(wCommandID));
    pRecorder->words.push_back(words);
    return pRecorder->result;
}

// The fixture sets this pointer in its constructor and clears it in its destructor, so it does not
// outlast the recorder it points to.
Recorder* g_pInvalidRecorder = nullptr; // the invalid-command handler gets no context

STATUS OnInvalidCommand(WORD wCommandID, CVH_UT_String* pLine, uintptr_t dwContext) {
    // The id and the context are recorded as well, to let a test check that they are VH_TABLE_END
    // (65535) and 0.
    g_pInvalidRecorder->calls.push_back("invalid:" + std::to_string(wCommandID) + ":" + Narrow(*pLine) + ":" +
                                        std::to_string(dwContext));
    return g_pInvalidRecorder->result;
}

STATUS OnThrowingCommand(WORD, CVH_UT_String*, uintptr_t) {
    throw static_cast<DWORD>(VHERR_MISSING_ARGUMENT);
}

// A test fills the two tables, calls Initialise, sends input with Put or Tell and runs Process;
// the handlers then leave their trace in m_Calls or m_Invalid. The set reads only what has been
// sent before a pass, so the order of these steps matters.
class MsgQueuesTest : public ::testing::Test {
  protected:
    MsgQueuesTest() {
        g_pInvalidRecorder = &m_Invalid;
        // A zero-filled entry has id 0, which is a valid id and does not end a table. Both tables
        // therefore need an end entry before a test may pass them on without adding anything.
        EndCommands(0);
        CVH_UT_MsgQueues::CreateTerminater(m_QueueTable, 0);
    }
    ~MsgQueuesTest() override { g_pInvalidRecorder = nullptr; }

    void SetUp() override {
        // Checked here because a fatal assertion cannot be used in a constructor. When it fails,
        // GoogleTest skips the test body, which could not match any keyword without the texts.
        ASSERT_EQ(m_pMessages->GetStatus(), -2) << "messages.drv not found in " TALVEX_BIN_DIR;
    }

    void EndCommands(int index) { m_Commands[index] = EXTERNAL_CMD{VH_TABLE_END, 0, 0, 0, 0, nullptr, 0}; }
    // HELLO takes exactly one word, ECHO any number.
    void UseStandardCommands(VH_EXTERNAL_CMD_HANDLER pHandler = OnCommand) {
        // The word check is on with a minimum and a maximum of 1. ECHO below has it off, so its
        // limits of 0 and 0 do not reject any words.
        m_Commands[0] =
            EXTERNAL_CMD{1, kHelloKeyword, TRUE, 1, 1, pHandler, reinterpret_cast<uintptr_t>(&m_Calls)};
        m_Commands[1] =
            EXTERNAL_CMD{2, kEchoKeyword, FALSE, 0, 0, pHandler, reinterpret_cast<uintptr_t>(&m_Calls)};
        EndCommands(2);
    }
    void AddQueue(int index, WORD wID, const char* pszName, WORD wOrderClass, DWORD bActive,
                  QueueContext* pContext) {
        // The table keeps a bare pointer to the name. Holding each string through a unique_ptr
        // keeps its address fixed when the vector grows.
        m_Names.push_back(std::make_unique<CVH_UT_String>(pszName));
        m_QueueTable[index] = MSGQUEUE_ENTRY{wID,
                                             m_Names.back().get(),
                                             0,
                                             0,
                                             0,
                                             wOrderClass,
                                             bActive,
                                             OnQueueMessage,
                                             reinterpret_cast<uintptr_t>(pContext)};
        // The end entry moves along behind the new one, so queues must be added in rising index
        // order; adding a lower index later would cut off the entries after it.
        CVH_UT_MsgQueues::CreateTerminater(m_QueueTable, static_cast<WORD>(index + 1));
    }
    STATUS Initialise(VH_EXTERNAL_CMD_HANDLER pInvalid = nullptr, WORD wProgramID = VH_PROGID_OASCAN) {
        return m_Set.Initialise(wProgramID, m_QueueTable, m_Commands, pInvalid);
    }

    static void Put(const char* pszQueue, BYTE tag) {
        // Opens the queue by name instead of asking the set for it, so a record can be sent even
        // while the set is not initialised.
        CVH_UT_MessageQ queue{CVH_UT_String(pszQueue), 0};
        const BYTE record[4] = {tag, 0, 0, 0};
        // A fatal assertion in a helper leaves only the helper; the calling test goes on.
        ASSERT_EQ(queue.MQSendStructMsg(record, sizeof record, 0), NOERROR);
    }
    static void Tell(const char* pszLine) {
        CVH_UT_MessageQ queue{CVH_UT_String(kConsoleQueue), 0};
        ASSERT_EQ(queue.MQSendMsg(CVH_UT_String(pszLine), 0), NOERROR);
    }
    int ConsoleCount(const char* pszText) const {
        // Reads the whole log afresh, so the count covers everything written since the instance
        // began and callers must compare it with a running total. A log that cannot be opened
        // counts as 0.
        std::ifstream in(m_Instance.dataDir() + "/console.log");
        std::stringstream text;
        text << in.rdbuf();
        std::string log = text.str();
        int count = 0;
        for (size_t at = log.find(pszText); at != std::string::npos; at = log.find(pszText, at + 1))
            ++count;
        return count;
    }

    // The message file's mutex lives under the instance's own Windows-side root.
    static std::unique_ptr<CVH_UT_MsgString> MakeMessages(const testsupport::TempInstance& instance) {
        // Must come before the message object is built, as that object uses the mutex.
        WinRtSetRoot((instance.dataDir() + "/.win").c_str());
        return std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_OA, FALSE, TRUE);
    }

    // Members are built in the order of declaration and destroyed in reverse: the messages need
    // the instance, and the set holds a bare pointer to the messages. Moving one of these three
    // lines would break that chain.
    testsupport::TempInstance m_Instance{
        testsupport::IniLines{{"ServerName", "CN=Mail One/O=Org"}, {"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}}};
    std::unique_ptr<CVH_UT_MsgString> m_pMessages = MakeMessages(m_Instance);
    CVH_UT_MsgQueues m_Set{m_pMessages.get()};
    // Both tables are larger than the set's limits of 10 queues and 15 commands, so that a test
    // can overfill them and still have room for the end entry.
    MSGQUEUE_ENTRY m_QueueTable[16] = {};
    EXTERNAL_CMD m_Commands[20] = {};
    std::vector<std::unique_ptr<CVH_UT_String>> m_Names;
    Recorder m_Calls;
    Recorder m_Invalid;
};

TEST_F(MsgQueuesTest, ParseSplitsKeywordAndWords) {
    struct Case {
        const char* line;
        const char* keyword;
        std::vector<std::string> words;
    };
    // Blanks and commas separate words, while a tab inside a word stays part of it and quotes do
    // not group. Of the eleven words after "cmd" the last is dropped, because VH_MAX_CMD_WORDS is
    // 10.
    const Case cases[] = {
        {"  scan  db1.nsf, db2.nsf", "SCAN", {"db1.nsf", "db2.nsf"}},
        {"hello", "HELLO", {}},
        {"Echo Mixed\tCase", "ECHO", {"Mixed\tCase"}},
        {"echo \"a b\"", "ECHO", {"\"a", "b\""}},
        {"cmd 1 2 3 4 5 6 7 8 9 10 11", "CMD", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        // A comma after blanks (or after another comma) belongs to the separator: no empty words.
        {"echo a ,b", "ECHO", {"a", "b"}},
        {"echo a,,b,", "ECHO", {"a", "b"}},
        {"echo, a", "ECHO", {"a"}},
        {" ,echo x", "ECHO", {"x"}},
        {" \t ", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Parsing works without Initialise. The same set takes every line, so the "hello" case
        // also shows that the two words of the line before it are gone.
        CVH_UT_String strKeyword = m_Set.ParseCommand(CVH_UT_String(c.line));
        EXPECT_EQ(Narrow(strKeyword), c.keyword);
        std::vector<std::string> words;
        for (WORD i = 0; i < m_Set.GetWordCount(); ++i)
            words.push_back(Narrow(*m_Set.GetWord(i)));
        EXPECT_EQ(words, c.words);
    }
}

TEST_F(MsgQueuesTest, ConsoleCommandsReachTheirHandlersWhenTheWordsFit) {
    struct Case {
        const char* line;
        bool handled;        // the command's handler ran
        int wrongWordsLines; // lines with the text of 0x334E written by the pass
        std::vector<std::string> words;
    };
    // HELLO needs exactly one word, so two words and none each write one line to the console and
    // do not reach the handler. The pass itself still succeeds.
    const Case cases[] = {
        {"hello one", true, 0, {"one"}},
        {"HeLLo one two", false, 1, {}},
        {"hello", false, 1, {}},
        {"echo a b c", true, 0, {"a", "b", "c"}},
        {"echo", true, 0, {}},
        {"hellox one", false, 0, {}}, // not a keyword; no invalid-command handler: nothing runs
    };
    UseStandardCommands();
    ASSERT_EQ(Initialise(), NOERROR);
    int expectedWrongWords = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Assigning a new value keeps the address of m_Calls, which the command table holds as
        // context.
        m_Calls = Recorder{};
        Tell(c.line);
        EXPECT_EQ(m_Set.Process(), NOERROR);
        expectedWrongWords += c.wrongWordsLines;
        EXPECT_EQ(ConsoleCount(kWrongWordsText), expectedWrongWords);
        // Fatal on a mismatch, because words[0] is read below.
        ASSERT_EQ(m_Calls.calls.size(), c.handled ? 1u : 0u);
        if (c.handled) {
            std::vector<std::string> expected = c.words;
            expected.resize(VH_MAX_CMD_WORDS); // the words beyond the count are empty
            EXPECT_EQ(m_Calls.words[0], expected);
        }
    }
}

TEST_F(MsgQueuesTest, UnknownKeywordGoesToTheInvalidCommandHandler) {
    UseStandardCommands();
    ASSERT_EQ(Initialise(OnInvalidCommand), NOERROR);
    m_Invalid.result = 0x4321;
    // The handler gets this line as typed, with its blanks, comma and lower case, and not the
    // upper-case keyword. The status it returns becomes the result of the pass.
    Tell("  frobnicate all, now ");
    EXPECT_EQ(m_Set.Process(), 0x4321);
    ASSERT_EQ(m_Invalid.calls.size(), 1u);
    EXPECT_EQ(m_Invalid.calls[0], "invalid:65535:  frobnicate all, now :0");
    EXPECT_TRUE(m_Calls.calls.empty());
}

TEST_F(MsgQueuesTest, HandlerResultsOfAPass) {
    struct Case {
        const char* name;
        STATUS handlerResult;
        STATUS passResult;
        int refusedLines;
    };
    // Only VHERR_CMD_REFUSED is turned into console output and swallowed. Another failure, here
    // 0x1234, is returned at once, before the queues of class 1 are read.
    const Case cases[] = {
        {"success", NOERROR, NOERROR, 0},
        {"refused is written, not returned", VHERR_CMD_REFUSED, NOERROR, 1},
        {"other failures end the pass", 0x1234, 0x1234, 0},
    };
    UseStandardCommands();
    QueueContext later{&m_Calls, "after"};
    // This handler always succeeds through its own result, so the status of a pass can come only
    // from the command.
    AddQueue(0, 7, "KVG$MQ_T_AFTER", VH_ORDER_AFTER_CONSOLE, TRUE, &later);
    ASSERT_EQ(Initialise(), NOERROR);
    int expectedRefused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Calls = Recorder{};
        m_Calls.result = c.handlerResult;
        Put("KVG$MQ_T_AFTER", 1);
        Tell("echo x");
        EXPECT_EQ(m_Set.Process(), c.passResult);
        expectedRefused += c.refusedLines;
        EXPECT_EQ(ConsoleCount(kRefusedText), expectedRefused);
        // The queue after the console waits for the next pass when the console ended this one.
        bool afterRan = !m_Calls.calls.empty() && m_Calls.calls.back().rfind("after:", 0) == 0;
        EXPECT_EQ(afterRan, c.passResult == NOERROR);
        if (!afterRan) {
            m_Calls.result = NOERROR;
            // The failed pass had already taken the console line, so only the waiting record is
            // left. Without this extra pass it would stay in the queue.
            EXPECT_EQ(m_Set.Process(), NOERROR); // takes it now
        }
    }
}

TEST_F(MsgQueuesTest, APassReadsClassTwoThenTheConsoleThenClassOne) {
    UseStandardCommands();
    QueueContext before{&m_Calls, "before"}, after{&m_Calls, "after"}, never{&m_Calls, "never"},
        inactive{&m_Calls, "inactive"};
    // The class 1 queue stands first in the table and the active class 2 queue last, so the
    // expected order can come only from the order class and not from the position.
    AddQueue(0, 10, "KVG$MQ_T_AFTER", VH_ORDER_AFTER_CONSOLE, TRUE, &after);
    AddQueue(1, 11, "KVG$MQ_T_NEVER", 0, TRUE, &never);
    AddQueue(2, 12, "KVG$MQ_T_INACTIVE", VH_ORDER_BEFORE_CONSOLE, FALSE, &inactive);
    AddQueue(3, 13, "KVG$MQ_T_BEFORE", VH_ORDER_BEFORE_CONSOLE, TRUE, &before);
    ASSERT_EQ(Initialise(), NOERROR);

    // Every queue gets a record, so a label missing from the calls means that its queue was not
    // read, not that it was empty.
    for (const char* pszQueue : {"KVG$MQ_T_AFTER", "KVG$MQ_T_NEVER", "KVG$MQ_T_INACTIVE", "KVG$MQ_T_BEFORE"})
        Put(pszQueue, 1);
    Tell("echo");
    ASSERT_EQ(m_Set.Process(), NOERROR);
    EXPECT_EQ(m_Calls.calls, (std::vector<std::string>{"before:13:1", "cmd:2", "after:10:1"}));

    EXPECT_FALSE(m_Set.IsQueueActive(12));
    m_Calls = Recorder{};
    ASSERT_EQ(m_Set.Process(), NOERROR);
    EXPECT_TRUE(m_Calls.calls.empty());

    // The record was sent while the queue was inactive. Being inactive stops the reading but not
    // the receiving, so the first pass after activation delivers it.
    ASSERT_TRUE(m_Set.ActivateQueue(12));
    EXPECT_TRUE(m_Set.IsQueueActive(12));
    ASSERT_EQ(m_Set.Process(), NOERROR);
    EXPECT_EQ(m_Calls.calls, (std::vector<std::string>{"inactive:12:1"}));

    // Class 0 is never read: its message is still there.
    WORD wLength = 26;
    BYTE buffer[26];
    // Reads past the set, directly from the queue object; success means that the record is still
    // waiting after three passes.
    EXPECT_EQ(m_Set.GetMessageQ(11)->MQGetStructMsg(0, 0, buffer, &wLength), NOERROR);

    // An id that is not in the table is answered with FALSE or a null pointer, without an
    // exception.
    EXPECT_FALSE(m_Set.ActivateQueue(99));
    EXPECT_FALSE(m_Set.DeactivateQueue(99));
    EXPECT_FALSE(m_Set.IsQueueActive(99));
    EXPECT_EQ(m_Set.GetMessageQ(99), nullptr);
}

TEST_F(MsgQueuesTest, TwoMessagesOnOneQueueTakeTwoPasses) {
    QueueContext context{&m_Calls, "q"};
    AddQueue(0, 3, "KVG$MQ_T_TWO", VH_ORDER_BEFORE_CONSOLE, TRUE, &context);
    ASSERT_EQ(Initialise(), NOERROR);
    Put("KVG$MQ_T_TWO", 1);
    Put("KVG$MQ_T_TWO", 2);
    // Both records are waiting, but a pass takes just one from a queue, the oldest first. The
    // recorder is not reset, so the list grows from pass to pass and stays at two when the queue
    // is empty.
    ASSERT_EQ(m_Set.Process(), NOERROR);
    EXPECT_EQ(m_Calls.calls, (std::vector<std::string>{"q:3:1"}));
    ASSERT_EQ(m_Set.Process(), NOERROR);
    EXPECT_EQ(m_Calls.calls, (std::vector<std::string>{"q:3:1", "q:3:2"}));
    ASSERT_EQ(m_Set.Process(), NOERROR);
    EXPECT_EQ(m_Calls.calls.size(), 2u);
}

// An entry that waits briefly for its messages: a wait that runs out is nothing there, not a failure.
TEST_F(MsgQueuesTest, AWaitThatRunsOutIsAQuietPass) {
    QueueContext context{&m_Calls, "w"};
    AddQueue(0, 4, "KVG$MQ_T_WAIT", VH_ORDER_BEFORE_CONSOLE, TRUE, &context);
    // Changed before Initialise, which is where the set takes in its table.
    m_QueueTable[0].dwReadOptions = MQ_WAIT_FOR_MSG;
    m_QueueTable[0].dwReadTimeout = 5;
    ASSERT_EQ(Initialise(), NOERROR);
    // Nothing has been sent, so the read waits its 5 milliseconds and times out, and the pass must
    // still report success.
    EXPECT_EQ(m_Set.Process(), NOERROR);
    Put("KVG$MQ_T_WAIT", 7);
    EXPECT_EQ(m_Set.Process(), NOERROR);
    EXPECT_EQ(m_Calls.calls, (std::vector<std::string>{"w:4:7"}));
}

TEST_F(MsgQueuesTest, FailedInitialiseLeavesTheSetUninitialised) {
    QueueContext context{&m_Calls, "q"};
    AddQueue(0, 3, "KVG$MQ_T_OK", VH_ORDER_BEFORE_CONSOLE, TRUE, &context);
    // Unknown program id: nothing is opened.
    EXPECT_NE(Initialise(nullptr, 3), NOERROR);
    // Put opens the queue itself, so a record now waits under a name from the table. A set that
    // had kept its entry would deliver it in the passes below.
    Put("KVG$MQ_T_OK", 1);
    EXPECT_EQ(m_Set.Process(), NOERROR);
    EXPECT_TRUE(m_Calls.calls.empty());
    EXPECT_EQ(m_Set.GetMessageQ(3), nullptr);

    // A queue that cannot be created: its status, and no queue of the table stays registered.
    std::string tooLong(MQ_MAX_NAME + 10, 'Q');
    // The first entry is valid and the second fails, so the set has to give up a queue it had
    // already accepted. The null result for id 3 checks this.
    AddQueue(1, 4, tooLong.c_str(), VH_ORDER_BEFORE_CONSOLE, TRUE, &context);
    STATUS status = Initialise();
    EXPECT_NE(status, NOERROR);
    EXPECT_EQ(m_Set.GetMessageQ(3), nullptr);
    EXPECT_EQ(m_Set.Process(), NOERROR);
    EXPECT_TRUE(m_Calls.calls.empty());
}

TEST_F(MsgQueuesTest, TablesBeyondTheirLimitsAreCut) {
    QueueContext context{&m_Calls, "q"};
    std::vector<std::string> names;
    for (int i = 0; i < 11; ++i)
        names.push_back("KVG$MQ_T_" + std::to_string(i));
    // The ids run from 0 to 10, so the eleventh entry is the first beyond VH_MAX_MSG_QUEUES: id 9
    // is found below and id 10 is not.
    for (int i = 0; i < 11; ++i)
        AddQueue(i, static_cast<WORD>(i), names[i].c_str(), VH_ORDER_BEFORE_CONSOLE, TRUE, &context);
    // Index 15 is the first beyond VH_MAX_EXTERNAL_CMDS, and only that entry carries the ECHO
    // keyword. If it were kept, "echo" would reach OnCommand.
    for (int i = 0; i < 16; ++i)
        m_Commands[i] = EXTERNAL_CMD{static_cast<WORD>(i),
                                     static_cast<WORD>(i == 15 ? kEchoKeyword : 0x3752),
                                     FALSE,
                                     0,
                                     0,
                                     OnCommand,
                                     reinterpret_cast<uintptr_t>(&m_Calls)};
    EndCommands(16);
    // A table that is too long is cut without a failure status.
    ASSERT_EQ(Initialise(), NOERROR);
    EXPECT_NE(m_Set.GetMessageQ(9), nullptr);
    EXPECT_EQ(m_Set.GetMessageQ(10), nullptr);
    Tell("echo"); // only the sixteenth command has this keyword
    ASSERT_EQ(m_Set.Process(), NOERROR);
    EXPECT_TRUE(m_Calls.calls.empty());
}

TEST_F(MsgQueuesTest, AThrownStatusBecomesThePassResult) {
    UseStandardCommands(OnThrowingCommand);
    ASSERT_EQ(Initialise(), NOERROR);
    Tell("echo");
    // The handler throws a bare DWORD; Process catches it and returns it as its status, so the
    // exception does not reach the task.
    EXPECT_EQ(m_Set.Process(), VHERR_MISSING_ARGUMENT);
}

TEST_F(MsgQueuesTest, AQuittingConsoleQueueEndsThePass) {
    ASSERT_EQ(Initialise(), NOERROR);
    MQHANDLE hQueue = NULLHANDLE;
    ASSERT_EQ(MQOpen(kConsoleQueue, 0, &hQueue), NOERROR);
    MQPutQuitMsg(hQueue);
    // Unlike an empty queue or a wait that ran out, quitting is handed to the caller, who can end
    // its loop on it.
    EXPECT_EQ(m_Set.Process(), ERR_MQ_QUITTING);
    MQClose(hQueue, 0);
}

TEST_F(MsgQueuesTest, ConstructionAndTerminator) {
    try {
        // This failure comes as a CVH_UT_Exception object, while other failures of the class are
        // thrown as bare numbers, so a handler for WORD or DWORD would miss it.
        CVH_UT_MsgQueues set(nullptr);
        FAIL() << "no exception";
    } catch (const CVH_UT_Exception& e) {
        EXPECT_EQ(e.GetStatus(), VHERR_MISSING_ARGUMENT);
    }

    MSGQUEUE_ENTRY table[2];
    // The non-zero fill makes a field that CreateTerminater leaves untouched visible; in a zeroed
    // table it would go unnoticed. A WORD of two such bytes reads 0x5A5A, the value expected in
    // the entry before.
    std::memset(table, 0x5A, sizeof table);
    CVH_UT_MsgQueues::CreateTerminater(table, 1);
    EXPECT_EQ(table[1].wQueueID, VH_TABLE_END);
    EXPECT_EQ(table[1].pstrName, nullptr);
    EXPECT_EQ(table[1].pHandler, nullptr);
    EXPECT_EQ(table[1].bActive, 0u);
    EXPECT_EQ(table[0].wQueueID, 0x5A5A); // the entry before is left alone
}

} // namespace

// The message object: where each kind of number gets its text, the program parts, the failures
// of construction, caching, status tracing, and the messages.drv the build ships.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>
#include "notesrt/mq.h"
#include "notesrt/nstatus.h"
#include "base/diag/CVH_UT_Exception.h"
#include "base/diag/CVH_UT_Messages.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "base/diag/CVH_UT_Status.h"
#include "tests/fixtures/msgdrv_fixture.h"
#include "testsupport/temp_instance.h"
#include "base/diag/vhDebug.h"
#include "codes/VH_Codes.h"

using namespace msgfixture;
using testsupport::TempInstance;

namespace {

// Each line gives a number, a program part and a text. The tests ask for the number as
// hexadecimal, so 3765 here is read back as 0x3765. That number has a different text in six parts,
// so the answer shows which part was read. 3351 carries percent signs to show that a text is
// handed out unformatted, and 3790 exists for the config manager alone.
const char kCatalogue[] = "3300 | common | Unable to allocate memory for a message queue\n"
                          "3351 | common | Refused: 100% of %s and %d\n"
                          "3750 | common | HELLO\n"
                          "3765 | on-access | On-access name\n"
                          "3765 | on-demand | On-demand name\n"
                          "3765 | config manager | Config manager name\n"
                          "3765 | auto-update | Auto-update name\n"
                          "3765 | e-mail alert | E-mail alert name\n"
                          "3765 | reporter | Reporter name\n"
                          "3790 | config manager | Config manager beyond the preload\n";

std::string Native(CVH_UT_String text) {
    return text.GetNative();
}

// The buffer starts as an empty string, so a load that writes nothing gives "" instead of stray
// bytes.
std::string RuntimeText(STATUS status) {
    char text[256] = "";
    OSLoadString(NULLHANDLE, status, text, sizeof(text));
    return text;
}

class MsgStringTest : public ::testing::Test {
  protected:
    // A new messages.drv is built for each test, which is why tests may delete or overwrite it
    // without disturbing others. When the build fails, the fatal assertion here keeps the test
    // body from running.
    void SetUp() override {
        m_drv = m_files.Path("messages.drv");
        ASSERT_TRUE(BuildDrv(m_files, kCatalogue, m_drv));
    }

    TempDir m_files;
    std::string m_drv;
};

} // namespace

TEST_F(MsgStringTest, EachRangeTakesItsTextFromItsPlace) {
    // The instance has to exist before the message objects, because they find messages.drv through
    // TALVEX_COMMON_PATH.
    TempInstance inst({{"TALVEX_COMMON_PATH", m_files.Path()}});
    CVH_UT_MsgString oa(VH_MSG_PROG_OA, TRUE, TRUE);
    CVH_UT_MsgString cm(VH_MSG_PROG_CM, TRUE, TRUE);
    ASSERT_EQ(oa.GetStatus(), MSGFILE_VALID);
    ASSERT_EQ(cm.GetStatus(), MSGFILE_VALID);

    EXPECT_EQ(Native(oa.GetMessage(0x3300)), "Unable to allocate memory for a message queue");
    EXPECT_EQ(Native(cm.GetMessage(0x3300)), "Unable to allocate memory for a message queue");
    EXPECT_EQ(Native(oa.GetMessage(0x3750)), "HELLO");
    EXPECT_EQ(Native(oa.GetMessage(0x3765)), "On-access name");
    EXPECT_EQ(Native(cm.GetMessage(0x3765)), "Config manager name");
    // Caching is on here, yet a number beyond the preloaded ones still gets its text.
    EXPECT_EQ(Native(cm.GetMessage(0x3790)), "Config manager beyond the preload");
    // 0x3301 lies among the numbers served from the file but has no entry there. The answer is
    // empty; no other source is asked.
    EXPECT_EQ(Native(oa.GetMessage(0x3301)), "") << "a number without a text";

    // Without this check the comparison below could succeed on two empty texts.
    ASSERT_NE(RuntimeText(ERR_MQ_EMPTY), "");
    EXPECT_EQ(Native(oa.GetMessage(ERR_MQ_EMPTY)), RuntimeText(ERR_MQ_EMPTY));
    // 0x3790 was answered from the file and 0x3800 gets whatever the runtime has, so the change
    // from one source to the other falls between 0x3791 and 0x3800.
    EXPECT_EQ(Native(oa.GetMessage(0x3800)), RuntimeText(0x3800));
}

TEST_F(MsgStringTest, TheLowestProgramFlagChoosesThePart) {
    TempInstance inst({{"TALVEX_COMMON_PATH", m_files.Path()}});
    // The last case sets two known flags and 0x40. The on-demand text must win over the config
    // manager's, and the extra bit must do no harm beside a known flag, although 0x40 alone makes
    // construction fail in UnknownProgramFlagsAreAFailure.
    struct {
        WORD flags;
        const char* name;
    } cases[] = {
        {VH_MSG_PROG_OA, "On-access name"},
        {VH_MSG_PROG_OD, "On-demand name"},
        {VH_MSG_PROG_CM, "Config manager name"},
        {VH_MSG_PROG_AU, "Auto-update name"},
        {VH_MSG_PROG_EA, "E-mail alert name"},
        {VH_MSG_PROG_RP, "Reporter name"},
        {VH_MSG_PROG_OD | VH_MSG_PROG_CM | 0x40, "On-demand name"},
    };
    for (const auto& c : cases) {
        // With neither cache nor common texts, the name can only come from the program's own part
        // of the file.
        CVH_UT_MsgString messages(c.flags, FALSE, FALSE);
        ASSERT_EQ(messages.GetStatus(), MSGFILE_VALID) << c.flags;
        EXPECT_EQ(Native(messages.GetMessage(0x3765)), c.name) << c.flags;
    }
}

TEST_F(MsgStringTest, CommonTextsOnlyWhenLoaded) {
    TempInstance inst({{"TALVEX_COMMON_PATH", m_files.Path()}});
    // All four combinations must agree, except that the common text depends on the third argument.
    // Caching changes where a text is held, not which texts exist.
    for (BOOL cache : {FALSE, TRUE}) {
        for (BOOL common : {FALSE, TRUE}) {
            SCOPED_TRACE(testing::Message() << "cache " << cache << " common " << common);
            CVH_UT_MsgString messages(VH_MSG_PROG_RP, cache, common);
            ASSERT_EQ(messages.GetStatus(), MSGFILE_VALID);
            EXPECT_EQ(Native(messages.GetMessage(0x3765)), "Reporter name");
            // When the common part is not loaded, its numbers give an empty text; they are not
            // passed on to the runtime. The program's part and the runtime's texts do not depend
            // on it.
            EXPECT_EQ(Native(messages.GetMessage(0x3300)),
                      common ? "Unable to allocate memory for a message queue" : "");
            EXPECT_EQ(Native(messages.GetMessage(ERR_MQ_EMPTY)), RuntimeText(ERR_MQ_EMPTY));
        }
    }
}

TEST_F(MsgStringTest, CachedTextsStayWhenTheFileGoes) {
    TempInstance inst({{"TALVEX_COMMON_PATH", m_files.Path()}});
    CVH_UT_MsgString cached(VH_MSG_PROG_OA, TRUE, TRUE);
    CVH_UT_MsgString uncached(VH_MSG_PROG_OA, FALSE, FALSE);
    // Both objects are built while the file still exists. After the removal the cached one answers
    // from memory, while the uncached one needs the file at lookup time and gives an empty text
    // instead of raising an error.
    std::filesystem::remove(m_drv);
    EXPECT_EQ(Native(cached.GetMessage(0x3300)), "Unable to allocate memory for a message queue");
    EXPECT_EQ(Native(cached.GetMessage(0x3765)), "On-access name");
    EXPECT_EQ(Native(uncached.GetMessage(0x3765)), "");
}

TEST_F(MsgStringTest, WithoutTheCommonPathNothingIsRead) {
    TempInstance inst({});
    CVH_UT_MsgString messages(VH_MSG_PROG_CM, TRUE, TRUE);
    EXPECT_EQ(messages.GetStatus(), MSGSTRING_NO_COMMON_PATH);
    // The runtime's own number is included on purpose: an object that failed to construct does not
    // fall back to the runtime either.
    for (STATUS s : {STATUS(0x3300), STATUS(0x3765), STATUS(ERR_MQ_EMPTY)}) {
        EXPECT_EQ(Native(messages.GetMessage(s)), "") << s;
    }
}

TEST_F(MsgStringTest, ADirectoryWithBackslashesIsFound) {
    std::string dir = m_files.Path();
    for (char& c : dir) {
        if (c == '/') {
            c = '\\';
        }
    }
    TempInstance inst({{"TALVEX_COMMON_PATH", dir + "\\"}});
    CVH_UT_MsgString messages(VH_MSG_PROG_OA, FALSE, FALSE);
    ASSERT_EQ(messages.GetStatus(), MSGFILE_VALID);
    EXPECT_EQ(Native(messages.GetMessage(0x3765)), "On-access name");
}

TEST_F(MsgStringTest, UnknownProgramFlagsAreAFailure) {
    TempInstance inst({{"TALVEX_COMMON_PATH", m_files.Path()}});
    // None of these values contains a known program flag. Common texts are requested as well, yet
    // 0x3300 stays empty: a missing program part disables the whole object, not just that part.
    for (WORD flags : {WORD(0), WORD(0x40), WORD(0x8000)}) {
        for (BOOL cache : {FALSE, TRUE}) {
            CVH_UT_MsgString messages(flags, cache, TRUE);
            EXPECT_EQ(messages.GetStatus(), MSGFILE_NO_PROGRAM) << flags;
            EXPECT_EQ(Native(messages.GetMessage(0x3300)), "");
            EXPECT_EQ(Native(messages.GetMessage(0x3765)), "");
        }
    }
}

// Construction failures leave their status, whatever the caching, and give only empty texts.
TEST_F(MsgStringTest, ABadFileFailsEveryConfiguration) {
    // The directory can only be edited in the descrambled bytes, so the two section cases change a
    // copy of them and scramble it again below. Every variant is prepared before the loop, because
    // the loop deletes and overwrites the file they are made from.
    Bytes plain = Descramble(ReadBytes(m_drv));
    Bytes noCommon = plain;
    // Overwriting the code in the directory record leaves the section in place but makes it
    // impossible to find under its own code. MSGFILE_CODE_UT marks the common section,
    // MSGFILE_CODE_OA the on-access one.
    PutWord(noCommon, DirectoryRecord(noCommon, MSGFILE_CODE_UT), 0x4242);
    Bytes noProgram = plain;
    PutWord(noProgram, DirectoryRecord(noProgram, MSGFILE_CODE_OA), 0x4242);
    Bytes badSum = ReadBytes(m_drv);
    // Flipping one bit is certain to change the byte whatever its value. Here it is the last byte
    // of the file, and for the banner case the first.
    badSum.back() ^= 1;
    Bytes badBanner = ReadBytes(m_drv);
    badBanner[0] ^= 1;
    // An empty file member stands for a file that does not exist. onlyWithCommon marks damage that
    // is noticed only if the common texts are asked for.
    struct {
        const char* name;
        Bytes file;
        int status;
        bool onlyWithCommon;
    } cases[] = {
        {"Missing", {}, MSGFILE_CANNOT_OPEN, false},
        {"NoCommonSection", Scramble(noCommon), MSGFILE_NO_PROGRAM, true},
        {"NoProgramSection", Scramble(noProgram), MSGFILE_NO_PROGRAM, false},
        {"BadChecksum", badSum, MSGFILE_BAD_CHECKSUM, false},
        {"BadBanner", badBanner, MSGFILE_BAD_BANNER, false},
    };
    TempInstance inst({{"TALVEX_COMMON_PATH", m_files.Path()}});
    for (const auto& c : cases) {
        // Each case sets the complete state of the file, so the missing file of the first case
        // does not affect the later ones.
        if (c.file.empty()) {
            std::filesystem::remove(m_drv);
        } else {
            WriteBytes(m_drv, c.file);
        }
        for (BOOL cache : {FALSE, TRUE}) {
            for (BOOL common : {FALSE, TRUE}) {
                SCOPED_TRACE(testing::Message() << c.name << " cache " << cache << " common " << common);
                CVH_UT_MsgString messages(VH_MSG_PROG_OA, cache, common);
                // NoCommonSection with common FALSE expects MSGFILE_VALID, since that section is
                // never needed. With common TRUE it expects MSGFILE_NO_PROGRAM, and the other
                // cases expect their status in both settings.
                int expected = c.onlyWithCommon && !common ? MSGFILE_VALID : c.status;
                EXPECT_EQ(messages.GetStatus(), expected);
                if (expected != MSGFILE_VALID) {
                    EXPECT_EQ(Native(messages.GetMessage(0x3765)), "");
                    EXPECT_EQ(Native(messages.GetMessage(ERR_MQ_EMPTY)), "");
                }
            }
        }
    }
}

TEST_F(MsgStringTest, AnObjectWithoutReadersGivesEmptyTexts) {
    // A default-constructed object reports a valid status and still has no texts, not even the
    // runtime's. MSGFILE_VALID therefore means that nothing failed, not that lookups will find
    // something.
    CVH_UT_MsgString messages;
    EXPECT_EQ(messages.GetStatus(), MSGFILE_VALID);
    EXPECT_EQ(Native(messages.GetMessage(0x3300)), "");
    EXPECT_EQ(Native(messages.GetMessage(ERR_MQ_EMPTY)), "");
}

TEST_F(MsgStringTest, ExceptionTextComesFromTheMessageObject) {
    TempInstance inst({{"TALVEX_COMMON_PATH", m_files.Path()}});
    CVH_UT_MsgString messages(VH_MSG_PROG_CM, TRUE, TRUE);
    // Without a message object an exception has no text; it does not look for one elsewhere.
    EXPECT_EQ(Native(CVH_UT_Exception(VHERR_MUTEX_TIMEOUT).GetText(nullptr)), "");
    // The percent sequences must come back unchanged. If the text were used as a format string, %s
    // and %d would read arguments that nobody passed.
    EXPECT_EQ(Native(CVH_UT_Exception(VHERR_CMD_REFUSED).GetText(&messages)), "Refused: 100% of %s and %d");
    EXPECT_EQ(Native(CVH_UT_Exception(ERR_MQ_EMPTY).GetText(&messages)), RuntimeText(ERR_MQ_EMPTY));
}

// Lookups from several threads of an object that has no file mutex share one reader.
TEST_F(MsgStringTest, ThreadsShareTheReaders) {
    TempInstance inst({{"TALVEX_COMMON_PATH", m_files.Path()}});
    // The first round looks up in an uncached object, the second in one with cached and common
    // texts, so both ways of reading are used concurrently.
    for (BOOL cacheAndCommon : {FALSE, TRUE}) {
        CVH_UT_MsgString messages(VH_MSG_PROG_OD, cacheAndCommon, cacheAndCommon);
        std::vector<std::thread> threads;
        // Each thread writes only its own element and the vector is read after the joins, so no
        // lock is needed. Elements of type int are separate memory locations, which packed bool
        // elements would not be.
        std::vector<int> wrong(4, 0);
        for (int t = 0; t < 4; ++t) {
            // t is captured by value because the loop goes on changing it while the threads run.
            // The rest is captured by reference, which holds because all threads are joined before
            // those objects go out of scope.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 100; ++i) {
                    wrong[t] += Native(messages.GetMessage(0x3765)) != "On-demand name";
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        EXPECT_EQ(wrong, std::vector<int>(4, 0));
    }
}

namespace {

// Takes the trace records put on the trace queue since the last call.
std::vector<VHX_DEBUG_RECORD> TakeTraceRecords() {
    std::vector<VHX_DEBUG_RECORD> records;
    MQHANDLE queue = NULLHANDLE;
    // A queue that cannot be opened counts as having no records.
    if (MQOpen(VHX_DEBUG_QUEUE_NAME, 0, &queue) != NOERROR) {
        return records;
    }
    VHX_DEBUG_RECORD record;
    WORD length = 0;
    // The wait time is zero, so the loop ends as soon as the queue is empty instead of blocking
    // for another record.
    while (MQGet(queue, reinterpret_cast<char*>(&record), sizeof(record), 0, 0, &length) == NOERROR) {
        records.push_back(record);
    }
    MQClose(queue, 0);
    return records;
}

// The texts of the error records of one category.
std::vector<std::string> ErrorTexts(WORD category) {
    // This empties the whole queue, including records of other categories and levels, which are
    // dropped. A second call sees only what was traced in between.
    std::vector<std::string> texts;
    for (const VHX_DEBUG_RECORD& r : TakeTraceRecords()) {
        if (r.wCategory == category && r.wLevel == DBG_ERROR) {
            texts.emplace_back(r.szText);
        }
    }
    return texts;
}

} // namespace

TEST_F(MsgStringTest, StatusTracingTracesTheTextAsItIs) {
    TempInstance inst({{"TALVEX_COMMON_PATH", m_files.Path()}, {"VHX_DEBUG", "1"}});
    ASSERT_EQ(RegisterDebug(TRACE_PROG_CM), TRACE_PROG_CM);
    // Records left by the registration are thrown away, since the checks below compare the
    // complete list of error texts.
    TakeTraceRecords();

    // Before a message object is set, and after it is gone: the runtime's text.
    EXPECT_FALSE(vhSetTraceMsgString(nullptr));
    vhTraceStatus(VHXCONFIG, ERR_MQ_EMPTY);
    EXPECT_EQ(ErrorTexts(VHXCONFIG), std::vector<std::string>{"Error : " + RuntimeText(ERR_MQ_EMPTY)});
    {
        // The block limits the lifetime of the object. The test never unsets it, so its
        // destruction must detach it from tracing; otherwise the trace after the block would use a
        // dead object.
        CVH_UT_MsgString messages(VH_MSG_PROG_CM, TRUE, TRUE);
        ASSERT_EQ(messages.GetStatus(), MSGFILE_VALID);
        EXPECT_TRUE(vhSetTraceMsgString(&messages));
        TakeTraceRecords();
        vhTraceStatus(VHXCONFIG, VHERR_CMD_REFUSED);
        vhTraceStatus(VHXCONFIG, 0x3765);
        EXPECT_EQ(ErrorTexts(VHXCONFIG), (std::vector<std::string>{"Error : Refused: 100% of %s and %d",
                                                                   "Error : Config manager name"}));
    }
    vhTraceStatus(VHXCONFIG, static_cast<STATUS>(0xC000 | ERR_MQ_EMPTY));
    EXPECT_EQ(ErrorTexts(VHXCONFIG), std::vector<std::string>{"Error : " + RuntimeText(ERR_MQ_EMPTY)})
        << "the flag bits are masked off for the runtime's text";
    UnRegisterDebug();
}

// The file the build ships: valid for every program, with the texts the foundation shows.
TEST(ShippedMessages, HoldsTheTextsTheFoundationUses) {
    std::string shipped = std::string(TALVEX_BIN_DIR) + "/messages.drv";
    ASSERT_TRUE(std::filesystem::exists(shipped)) << shipped;
    TempInstance inst({{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}});
    // The names are collected in the order of the flag list, so index 0 is on-access and index 2
    // the config manager.
    std::vector<std::string> names;
    for (WORD flags :
         {VH_MSG_PROG_OA, VH_MSG_PROG_OD, VH_MSG_PROG_CM, VH_MSG_PROG_AU, VH_MSG_PROG_EA, VH_MSG_PROG_RP}) {
        CVH_UT_MsgString messages(flags, TRUE, TRUE);
        ASSERT_EQ(messages.GetStatus(), MSGFILE_VALID) << flags;
        names.push_back(Native(messages.GetMessage(0x3765)));
    }
    EXPECT_NE(names[0], "");
    EXPECT_NE(names[0], names[2]) << "on-access and configuration manager have their own names";

    CVH_UT_MsgString messages(VH_MSG_PROG_CM, TRUE, TRUE);
    // These numbers only need some text, so their wording can change without breaking the test.
    // HELLO and ECHO below are compared exactly.
    for (STATUS s : {0x3300, 0x3303, 0x3305, 0x3306, 0x3315, 0x3317, 0x3318, 0x331B, 0x331C, 0x334D, 0x334E,
                     0x3351, 0x3357, 0x3372, 0x3373, 0x3752, 0x3753}) {
        EXPECT_NE(Native(messages.GetMessage(s)), "") << std::hex << s;
    }
    EXPECT_EQ(Native(messages.GetMessage(0x3750)), "HELLO");
    EXPECT_EQ(Native(messages.GetMessage(0x3751)), "ECHO");
}

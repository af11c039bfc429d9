// The alert event client against a double of the alert event library: finding and binding the
// library, the variable fields at their offsets in the blocks, the engine status numbers, and sending.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include "alerting/mailalert/CVH_UT_Alvend.h"
#include "alvend_fixture.h"
#include "codes/VH_Codes.h"

namespace {

using alvendtest::FieldNumber;
using alvendtest::FieldText;

// Checks the alert client against the double, which logs each call together with the blocks it
// received. Most tests point the registry at the double, call Initialise, set variables, and then
// read the fields at fixed byte offsets, either in the client's own blocks or in the logged
// copies. The offsets are written as numbers so that a change in the packed layout shows up as a
// failure. googletest builds a new fixture for each test, so registry and call log start empty
// every time.
class AlvendTest : public ::testing::Test {
  protected:
    alvendtest::AlvendEnvironment m_Env;
};

// Initialise has to load the library and make exactly one call, the population, without sending
// anything.
TEST_F(AlvendTest, InitialiseLoadsTheLibraryAndPopulatesWithTheSource) {
    m_Env.UseDouble();
    CVH_UT_Alvend alvend(u"OnAccess Scanner");
    ASSERT_EQ(alvend.Initialise(), NOERROR);

    auto calls = m_Env.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dwFunction, KVEVENTU_DOUBLE_POPULATE);
    EXPECT_EQ(calls[0].iAppType, 4);
    EXPECT_EQ(std::u16string(calls[0].wszSoftwareName), u"OnAccess Scanner");
    // The blocks reach the library zero-filled.
    const auto* pDetail = reinterpret_cast<const unsigned char*>(&calls[0].Detail);
    // The double logs the blocks before it writes the task name, so the record shows what the
    // client passed in, not what came back.
    EXPECT_TRUE(
        std::all_of(pDetail, pDetail + sizeof(EventDetailInfo), [](unsigned char b) { return b == 0; }));
    // The library's copy of the source lands in the task name, cut to 15 characters.
    EXPECT_EQ(FieldText(&alvend.GetDetailInfo(), 2572, 16), u"OnAccess Scanne");
    // The path is joined with a backslash and the name the client asks for, even though the
    // directory uses forward slashes and the file found has another name.
    EXPECT_EQ(alvend.GetLibraryPath(), CVH_UT_String(KVEVENTU_DOUBLE_BUILD_DIR "\\kveventu.dll"));
}

// The default source has 14 characters and fits the 15 that the task name can hold. A null source
// reaches the library as an empty text, for which the double leaves the zeroed task name alone.
TEST_F(AlvendTest, TheDefaultAndANullSource) {
    m_Env.UseDouble();
    {
        CVH_UT_Alvend alvend;
        ASSERT_EQ(alvend.Initialise(), NOERROR);
        EXPECT_EQ(FieldText(&alvend.GetDetailInfo(), 2572, 16), u"Vorholt Domino");
    }
    CVH_UT_Alvend alvend(nullptr);
    ASSERT_EQ(alvend.Initialise(), NOERROR);
    // Both clients write to the same log, so the last record is the one of the null source.
    EXPECT_EQ(std::u16string(m_Env.Calls().back().wszSoftwareName), u"");
    EXPECT_EQ(FieldText(&alvend.GetDetailInfo(), 2572, 16), u"");
}

TEST_F(AlvendTest, SendEventHandsTheBlocksAndEventIdOverAndKeepsTheResult) {
    m_Env.UseDouble();
    // A number other than 0 lets the test tell the library's result from a default.
    m_Env.SetSendResult(10);
    CVH_UT_Alvend alvend(u"Reporter");
    ASSERT_EQ(alvend.Initialise(), NOERROR);
    // Offsets count bytes and capacities count UTF-16 units, including the terminator. The note
    // id, for example, starts at 9832 and takes 16 * 2 = 32 bytes, so the server name follows at
    // 9864; that takes 258 * 2 = 516 bytes, and the database name starts at 10380.
    struct Field {
        WORD wId;
        const char* pszText;
        bool bMessageBlock;
        size_t uOffset;
        size_t uCapacity;
    } fields[] = {
        {ALV_NOTEID, "8F6", false, 9832, 16},
        {ALV_NOTESSERVERNAME, "CN=Srv1/O=Org1", false, 9864, 258},
        {ALV_NOTESDBNAME, "mail\\jdoe.nsf", false, 10380, 258},
        {ALV_ENGINEVERSION, "4.3.20", false, 8, 16},
        {ALV_DATVERSION, "4.0.4400", false, 40, 16},
        {ALV_SOFTWAREVERSION, "5.3", true, 36, 16},
        {ALV_FILENAME, "report.doc", false, 268, 1024},
        {ALV_VIRUSNAME, "EICAR test file", false, 76, 64},
        {ALV_TASKNAME, "nTalvexUpdate", false, 2572, 16},
        {ALV_USERNAME, "Jane Doe", false, 2316, 64},
    };
    for (const Field& f : fields)
        ASSERT_EQ(alvend.SetVariable(f.wId, CVH_UT_String(f.pszText)), NOERROR);
    ASSERT_EQ(alvend.SetEngineStatus(ALV_ENGINESTATUS, 2), NOERROR);

    DWORD dwResult = 0xDEAD;
    // The return value says that the library was called, not that it succeeded: it is true here
    // although the library answered 10, which is passed on in dwResult.
    ASSERT_TRUE(alvend.SendEvent(1805, &dwResult));
    EXPECT_EQ(dwResult, 10u);
    auto sends = m_Env.Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].iAppType, 4);
    EXPECT_EQ(sends[0].iEventId, 1805);
    // Reads the blocks as the double received them, so a field that was set in the client but not
    // handed over would be noticed. Only the software version lies in the message block.
    for (const Field& f : fields) {
        const void* pBlock = f.bMessageBlock ? static_cast<const void*>(&sends[0].Message) : &sends[0].Detail;
        EXPECT_EQ(FieldText(pBlock, f.uOffset, f.uCapacity), alvendtest::Utf16(f.pszText)) << f.pszText;
    }
    // The engine status is a 32-bit number between the DAT version, which ends at 40 + 32 = 72,
    // and the virus name at 76. Action code 2 is stored as 57.
    EXPECT_EQ(FieldNumber(&sends[0].Detail, 72), 57u);
}

// Each text is 20 characters longer than its field. For the note id that means 36 characters, of
// which 15 stay, with the terminator at bytes 9862 and 9863, just before the server name at 9864.
TEST_F(AlvendTest, TextsAreCutToTheirFieldAndNeverReachTheNext) {
    m_Env.UseDouble();
    CVH_UT_Alvend alvend;
    ASSERT_EQ(alvend.Initialise(), NOERROR);
    struct Case {
        WORD wId;
        size_t uOffset;
        size_t uCapacity;
    } cases[] = {{ALV_NOTEID, 9832, 16},     {ALV_NOTESSERVERNAME, 9864, 258}, {ALV_NOTESDBNAME, 10380, 258},
                 {ALV_ENGINEVERSION, 8, 16}, {ALV_DATVERSION, 40, 16},         {ALV_FILENAME, 268, 1024},
                 {ALV_VIRUSNAME, 76, 64},    {ALV_TASKNAME, 2572, 16},         {ALV_USERNAME, 2316, 64}};
    for (const Case& c : cases) {
        // The snapshot is taken anew for every case, because the earlier cases have already
        // changed their own fields.
        EventDetailInfo before;
        std::memcpy(&before, &alvend.GetDetailInfo(), sizeof before);
        std::string strLong(c.uCapacity + 20, 'x');
        alvend.SetVariable(c.wId, CVH_UT_String(strLong.c_str()));
        const auto* pAfter = reinterpret_cast<const unsigned char*>(&alvend.GetDetailInfo());
        const auto* pBefore = reinterpret_cast<const unsigned char*>(&before);
        EXPECT_EQ(FieldText(pAfter, c.uOffset, c.uCapacity).size(), c.uCapacity - 1) << c.wId;
        // FieldNumber reads four bytes but the terminator has only two. The mask keeps the low
        // half, which on a little-endian machine is the terminator; the high half already belongs
        // to whatever follows the field.
        EXPECT_EQ(FieldNumber(pAfter, c.uOffset + (c.uCapacity - 1) * 2) & 0xFFFF, 0u) << "terminated";
        // Nothing outside the field changes.
        EXPECT_EQ(std::memcmp(pAfter, pBefore, c.uOffset), 0) << c.wId;
        size_t uEnd = c.uOffset + c.uCapacity * 2;
        EXPECT_EQ(std::memcmp(pAfter + uEnd, pBefore + uEnd, sizeof before - uEnd), 0) << c.wId;
    }
    // The software version lives in the message block.
    alvend.SetVariable(ALV_SOFTWAREVERSION, CVH_UT_String("12345678901234567890"));
    // 20 digits are cut to 15. The field ends at 36 + 16 * 2 = 68, and the text starting there
    // must still be empty.
    EXPECT_EQ(FieldText(&alvend.GetMessageInfo(), 36, 16), u"123456789012345");
    EXPECT_EQ(FieldText(&alvend.GetMessageInfo(), 68, 16), u"");
}

TEST_F(AlvendTest, ClearVariableEmptiesTheWholeFieldAndOtherIdsChangeNothing) {
    m_Env.UseDouble();
    CVH_UT_Alvend alvend;
    ASSERT_EQ(alvend.Initialise(), NOERROR);
    alvend.SetVariable(ALV_USERNAME, CVH_UT_String("Jane Doe"));
    alvend.SetVariable(ALV_USERNAME, CVH_UT_String("Al"));
    EXPECT_EQ(FieldText(&alvend.GetDetailInfo(), 2316, 64), u"Al") << "a shorter text leaves no tail";
    alvend.ClearVariable(ALV_USERNAME);
    EXPECT_EQ(FieldText(&alvend.GetDetailInfo(), 2316, 64), u"");

    // Both blocks are saved whole, so the comparisons at the end catch a stray write at any
    // offset, not just in known fields.
    EventDetailInfo detail;
    EventMessageInfo message;
    std::memcpy(&detail, &alvend.GetDetailInfo(), sizeof detail);
    std::memcpy(&message, &alvend.GetMessageInfo(), sizeof message);
    // Ids that name no text variable are accepted with NOERROR and ignored. The engine status is
    // among them, since it is a number and is set only through SetEngineStatus.
    for (WORD wId : {WORD(10), WORD(ALV_ENGINESTATUS), WORD(12), WORD(0xFFFF)}) {
        EXPECT_EQ(alvend.SetVariable(wId, CVH_UT_String("ignored")), NOERROR);
        alvend.ClearVariable(wId);
    }
    // In the other direction, SetEngineStatus ignores ids other than ALV_ENGINESTATUS.
    for (WORD wId : {WORD(0), WORD(9), WORD(10), WORD(12)})
        EXPECT_EQ(alvend.SetEngineStatus(wId, 1), NOERROR);
    EXPECT_EQ(std::memcmp(&detail, &alvend.GetDetailInfo(), sizeof detail), 0);
    EXPECT_EQ(std::memcmp(&message, &alvend.GetMessageInfo(), sizeof message), 0);
}

// Needs no library, because the client translates the code itself and writes straight into its
// block. Several codes share a number, such as 4, 5 and 7 giving 52, and codes from 9 up to
// 0xFFFF, as sampled here, give 0.
TEST_F(AlvendTest, EngineStatusNumbersByActionCode) {
    CVH_UT_Alvend alvend;
    const std::pair<WORD, uint32_t> cases[] = {{0, 54}, {3, 54}, {1, 50}, {2, 57}, {6, 57},    {4, 52},
                                               {5, 52}, {7, 52}, {8, 59}, {9, 0},  {0xFFFF, 0}};
    for (auto [wValue, dwExpected] : cases) {
        // Stores 59 first, so that an expected 0 proves the field was overwritten. Without this,
        // 0xFFFF would find the 0 left by the case before it.
        alvend.SetEngineStatus(ALV_ENGINESTATUS, 8);
        alvend.SetEngineStatus(ALV_ENGINESTATUS, wValue);
        EXPECT_EQ(FieldNumber(&alvend.GetDetailInfo(), 72), dwExpected) << wValue;
    }
}

// Each failure of Initialise, and a client that stays unusable after it.
TEST_F(AlvendTest, InitialiseFailuresAndTheirStatuses) {
    testsupport::TempDir empty;
    // The arrange steps are plain function pointers, to which only lambdas without captures
    // convert, so the environment and the empty directory are passed in as arguments.
    struct Case {
        const char* pszName;
        void (*arrange)(alvendtest::AlvendEnvironment&, const std::string& strEmptyDir);
        STATUS expected;
    } cases[] = {
        {"no key", [](alvendtest::AlvendEnvironment&, const std::string&) {}, VHERR_ALV_NO_KEY},
        {"key without the value",
         [](alvendtest::AlvendEnvironment&, const std::string&) {
             alvendtest::CreateRegistryKey(alvendtest::kTxPalKey);
         },
         VHERR_ALV_NO_PATH},
        {"empty value",
         [](alvendtest::AlvendEnvironment& env, const std::string&) { env.UseLibraryDirectory(""); },
         VHERR_ALV_NO_PATH},
        {"value longer than 255 characters",
         [](alvendtest::AlvendEnvironment& env, const std::string&) {
             // Makes a path of 301 characters, above the 255 that the client accepts; the result
             // is the same status as for an absent value.
             env.UseLibraryDirectory("/" + std::string(300, 'd'));
         },
         VHERR_ALV_NO_PATH},
        {"directory without the library",
         [](alvendtest::AlvendEnvironment& env, const std::string& dir) { env.UseLibraryDirectory(dir); },
         VHERR_ALV_NO_LIBRARY},
        {"library without the send entry point",
         [](alvendtest::AlvendEnvironment& env, const std::string&) {
             env.UseLibraryDirectory(KVEVENTU_NOSEND_BUILD_DIR);
         },
         VHERR_ALV_NO_EXPORT},
        {"library without the population entry point",
         [](alvendtest::AlvendEnvironment& env, const std::string&) {
             env.UseLibraryDirectory(KVEVENTU_NOPOPULATE_BUILD_DIR);
         },
         VHERR_ALV_NO_EXPORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each case gets a registry and log of its own, which take the place of the fixture's.
        // Their destructor resets the root to null and not to the fixture's directory, so m_Env
        // can't be used once a case has run.
        alvendtest::AlvendEnvironment env;
        c.arrange(env, empty.Path());
        CVH_UT_Alvend alvend;
        EXPECT_EQ(alvend.Initialise(), c.expected);
        // A refused send must leave the caller's variable as it was, which a recognisable starting
        // value makes visible.
        DWORD dwResult = 0xBEEF;
        EXPECT_FALSE(alvend.SendEvent(1804, &dwResult));
        EXPECT_EQ(dwResult, 0xBEEFu);
        // Matters most for the library without the population entry point: it does export the send
        // function, yet the client must not call it.
        EXPECT_TRUE(env.Sends().empty());
    }
}

TEST_F(AlvendTest, SendEventBeforeInitialiseIsRefused) {
    CVH_UT_Alvend alvend;
    DWORD dwResult = 3;
    EXPECT_FALSE(alvend.SendEvent(1804, &dwResult));
    EXPECT_EQ(dwResult, 3u);
}

TEST_F(AlvendTest, ALibraryFileInAnotherCaseIsFound) {
    // The double is KVEventU.so; the client asks for kveventu.dll in a directory also written in
    // another case.
    std::string strDir = KVEVENTU_DOUBLE_BUILD_DIR;
    // Only the last directory name is put in upper case; the parents keep theirs. So /a/build
    // becomes /a/BUILD.
    size_t uSlash = strDir.rfind('/');
    std::string strUpper = strDir.substr(0, uSlash + 1);
    for (char ch : strDir.substr(uSlash + 1))
        strUpper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    m_Env.UseLibraryDirectory(strUpper);
    CVH_UT_Alvend alvend;
    EXPECT_EQ(alvend.Initialise(), NOERROR);
}

} // namespace

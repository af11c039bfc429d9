// The reporter's alert event binding against the library double: loading from the engine directory
// and from the platform key, the variable fields at their offsets and cuts, and the two sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include "scantasks/reporter/CVH_RP_Alvend.h"
#include "alerting/mailalert/tests/alvend_fixture.h"
#include "testsupport/files.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

using alvendtest::FieldText;

// Checks the binding from both ends: the bytes it writes into its message and detail blocks, and
// the calls that arrive in the library double. A test first creates the temporary instance, whose
// setting says where the engine library lies, then loads a binding, fills variables and sends. The
// environment records what the double received, and the tests compare return values, call order
// and fields with that record. The setting or registry key has to be in place before the load, and
// a test with several cases drops its instance after each one.
class RPAlvendTest : public ::testing::Test {
  protected:
    void UseEngineDir(const std::string& strDir) {
        m_pInstance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{"TALVEX_ZBX_ENGINE_PATH", strDir}});
    }
    // Filters the double's record by entry point and keeps the order of the calls; the result is a
    // copy, so later sends do not show up in it.
    std::vector<KVEventUDoubleCall> CallsOf(uint32_t dwFunction) const {
        std::vector<KVEventUDoubleCall> out;
        for (const auto& call : m_Env.Calls())
            if (call.dwFunction == dwFunction)
                out.push_back(call);
        return out;
    }

    alvendtest::AlvendEnvironment m_Env;
    // Declared after the environment, so it is destroyed before it.
    std::unique_ptr<testsupport::TempInstance> m_pInstance;
};

TEST_F(RPAlvendTest, LoadsFromTheEngineDirectoryAppendingOneSlash) {
    const std::string strDir = KVEVENTU_DOUBLE_BUILD_DIR;
    struct Case {
        std::string strIni;
        std::string strPath;
    } cases[] = {
        {strDir, strDir + "/kveventu.dll"},
        {strDir + "/", strDir + "/kveventu.dll"},
        {strDir + "\\", strDir + "\\/kveventu.dll"}, // a backslash is no slash: one is still added
    };
    for (const Case& c : cases) {
        UseEngineDir(c.strIni);
        CVH_RP_Alvend alvend;
        EXPECT_EQ(alvend.LoadFromAntiSpamEngine(), NOERROR) << c.strIni;
        EXPECT_EQ(alvend.GetEnginePath(), CVH_UT_String(c.strPath.c_str()));
        EXPECT_FALSE(alvend.GetComputerName().IsEmpty());
        // Dropped here because the next assignment would construct the new instance while the old
        // one still existed.
        m_pInstance.reset();
    }
}

TEST_F(RPAlvendTest, MissingSettingLibraryOrEntryPoint) {
    // The two incomplete libraries fail the load with the same status but differ afterwards.
    // Without the populate entry point SendMessageEx still returns 0, since its own entry point
    // was already bound; without the send entry point it returns 1.
    struct Case {
        const char* pszDir; // nullptr: no setting
        STATUS expected;
        int iMessageResult; // what SendMessageEx gives: the entry points bound before the gap still work
    } cases[] = {
        {nullptr, VHERR_ALV_NO_LIBRARY, 1},
        {"/nonexistent/talvex", VHERR_ALV_NO_LIBRARY, 1},
        {KVEVENTU_NOPOPULATE_BUILD_DIR, VHERR_ALV_NO_EXPORT, 0},
        {KVEVENTU_NOSEND_BUILD_DIR, VHERR_ALV_NO_EXPORT, 1},
    };
    for (const Case& c : cases) {
        if (c.pszDir)
            UseEngineDir(c.pszDir);
        else
            m_pInstance = std::make_unique<testsupport::TempInstance>();
        CVH_RP_Alvend alvend;
        EXPECT_EQ(alvend.LoadFromAntiSpamEngine(), c.expected) << (c.pszDir ? c.pszDir : "(none)");
        EXPECT_EQ(alvend.SendMessageEx(4650, 1), c.iMessageResult);
        EXPECT_EQ(alvend.SendEvent(4650, 1), 1); // never without all three
        m_pInstance.reset();
    }
    // Of the four cases only the library without populate lets a call through. A total of one also
    // shows that the SendEvent calls, made in every case, never reached the double.
    EXPECT_EQ(CallsOf(KVEVENTU_DOUBLE_SEND_MESSAGE_EX).size(), 1u);
    EXPECT_EQ(m_Env.Calls().size(), 1u);
}

TEST_F(RPAlvendTest, VariablesLandInTheirFieldsCutAndTerminated) {
    CVH_RP_Alvend alvend;
    // Longer than the widest field, which takes 1023 characters, so each case has to cut.
    const std::string strLong(1100, 'x');
    // Offsets count bytes, while uChars counts 2-byte characters without the terminator. Variable
    // 0 starts at 9832 and takes 15 characters plus a terminator, 32 bytes, which ends at 9864,
    // exactly where variable 1 begins. A cut one character too late would therefore run into the
    // neighbouring field.
    struct Case {
        int iVariable;
        bool bMessageBlock;
        size_t uOffset;
        size_t uChars;
    } cases[] = {
        {0, false, 9832, 15},   {1, false, 9864, 257}, {2, false, 10380, 257}, {3, false, 8, 15},
        {4, false, 40, 15},     {6, false, 268, 1023}, {7, false, 76, 63},     {8, false, 2572, 15},
        {9, false, 2316, 63},   {10, false, 204, 31},  {12, true, 4, 15},      {14, true, 68, 15},
        {16, false, 4200, 255},
    };
    for (const Case& c : cases) {
        alvend.SetVariable(c.iVariable, CVH_UT_String(strLong.c_str()));
        const void* pBlock = c.bMessageBlock ? static_cast<const void*>(&alvend.GetMessageInfo())
                                             : static_cast<const void*>(&alvend.GetDetailInfo());
        EXPECT_EQ(FieldText(pBlock, c.uOffset, c.uChars + 1), std::u16string(c.uChars, u'x')) << c.iVariable;
        // A shorter text is followed by zeros over the rest of the field.
        alvend.SetVariable(c.iVariable, CVH_UT_String("ab"));
        // Starts 4 bytes in, past the two characters of "ab". In a field of 15 characters plus
        // terminator that leaves 14 of 16 places, which held x before and must not show through.
        EXPECT_EQ(FieldText(pBlock, c.uOffset + 4, c.uChars + 1 - 2), u"") << c.iVariable;
        EXPECT_EQ(FieldText(pBlock, c.uOffset, c.uChars + 1), u"ab");
    }
}

TEST_F(RPAlvendTest, SharedDoubledAndIgnoredVariables) {
    CVH_RP_Alvend alvend;
    // Points into the binding's own block, so each later SetVariable is visible through it without
    // asking again.
    const auto* pMessage = &alvend.GetMessageInfo();
    alvend.SetVariable(5, CVH_UT_String("5.1"));
    alvend.SetVariable(13, CVH_UT_String("thirteen"));
    EXPECT_EQ(FieldText(pMessage, 36, 16), u"thirteen"); // one field for both
    // One call fills two adjacent fields: 32 characters of 2 bytes from offset 100 end at 164,
    // where the second copy starts.
    alvend.SetVariable(15, CVH_UT_String("fifteen"));
    EXPECT_EQ(FieldText(pMessage, 100, 32), u"fifteen");
    EXPECT_EQ(FieldText(pMessage, 164, 32), u"fifteen");

    // 11, negative and above 16 touch nothing.
    EventMessageInfo message;
    EventDetailInfo detail;
    // Raw copies taken while the blocks hold text, so the comparison below notices any changed
    // byte, even a field that was merely cleared.
    std::memcpy(&message, pMessage, sizeof message);
    std::memcpy(&detail, &alvend.GetDetailInfo(), sizeof detail);
    for (int iVariable : {11, 17, 18, 1000, -1})
        EXPECT_EQ(alvend.SetVariable(iVariable, CVH_UT_String("ignored")), NOERROR);
    EXPECT_EQ(std::memcmp(&message, pMessage, sizeof message), 0);
    EXPECT_EQ(std::memcmp(&detail, &alvend.GetDetailInfo(), sizeof detail), 0);

    alvend.ClearVariables();
    const auto* pBytes = reinterpret_cast<const unsigned char*>(pMessage);
    EXPECT_TRUE(std::all_of(pBytes, pBytes + sizeof message, [](unsigned char b) { return b == 0; }));
}

TEST_F(RPAlvendTest, SendMessageExHandsOnTheCallersBlocks) {
    UseEngineDir(KVEVENTU_DOUBLE_BUILD_DIR);
    setenv("COMPUTERNAME", "REPORTHOST", 1);
    CVH_RP_Alvend alvend;
    ASSERT_EQ(alvend.LoadFromAntiSpamEngine(), NOERROR);
    // Removed before the send: the name expected in the call must be the one the binding had kept
    // by the end of the load.
    unsetenv("COMPUTERNAME");
    alvend.ClearVariables();
    alvend.SetVariable(12, CVH_UT_String("Srv1"));
    alvend.SetVariable(6, CVH_UT_String("rcpt@example.org"));
    // An arbitrary result that differs from the binding's own 0 and 1, so getting 7 back proves
    // that the library's value is passed through unchanged.
    m_Env.SetSendResult(7);
    EXPECT_EQ(alvend.SendMessageEx(4650, 1), 7);

    auto sends = CallsOf(KVEVENTU_DOUBLE_SEND_MESSAGE_EX);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(m_Env.Calls().size(), 1u); // no population before a message send
    EXPECT_EQ(std::u16string(sends[0].wszComputerName), u"REPORTHOST");
    // The caller gives only the event id and the always-alert flag; the application type 4 and the
    // reserved 0 are added by the binding.
    EXPECT_EQ(sends[0].iAppType, 4);
    EXPECT_EQ(sends[0].iEventId, 4650);
    EXPECT_EQ(sends[0].iAlwaysAlertOnly, 1);
    EXPECT_EQ(sends[0].iReserved, 0);
    EXPECT_EQ(FieldText(&sends[0].Message, 4, 16), u"Srv1");
    EXPECT_EQ(FieldText(&sends[0].Detail, 268, 1024), u"rcpt@example.org");
}

TEST_F(RPAlvendTest, SendEventPopulatesThenSendsTheSoftwareName) {
    UseEngineDir(KVEVENTU_DOUBLE_BUILD_DIR);
    CVH_RP_Alvend alvend;
    ASSERT_EQ(alvend.LoadFromAntiSpamEngine(), NOERROR);
    EXPECT_EQ(alvend.SendEvent(4651, 1), 0);
    auto calls = m_Env.Calls();
    // Stops the test before the indexing below if a call is missing. The order matters too:
    // populate has to come first, and the two calls carry different software names.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].dwFunction, KVEVENTU_DOUBLE_POPULATE);
    EXPECT_EQ(std::u16string(calls[0].wszSoftwareName), u"Vorholt Domino");
    EXPECT_EQ(calls[1].dwFunction, KVEVENTU_DOUBLE_SEND_EVENT_EX);
    EXPECT_EQ(calls[1].iEventId, 4651);
    EXPECT_EQ(std::u16string(calls[1].wszSoftwareName), u"Zembla");
    EXPECT_EQ(calls[1].iAlwaysAlertOnly, 1);
}

TEST_F(RPAlvendTest, LoadsFromThePlatformKeyWithTheAlertingComputerName) {
    // Created without an engine path, so this test depends on the registry alone. The steps build
    // it up: no key, then a key without a path, then the double's path. Each failed load has a
    // binding of its own, so nothing carries over into the next.
    m_pInstance = std::make_unique<testsupport::TempInstance>();
    {
        CVH_RP_Alvend alvend;
        EXPECT_EQ(alvend.LoadFromPlatformKey(), VHERR_ALV_NO_KEY);
    }
    alvendtest::CreateRegistryKey(alvendtest::kTxPalKey);
    {
        CVH_RP_Alvend alvend;
        EXPECT_EQ(alvend.LoadFromPlatformKey(), VHERR_ALV_NO_PATH);
    }
    m_Env.UseDouble();
    alvendtest::SetRegistryText(
        u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\LocalComputerName", u"ComputerName",
        u"ALERTPC");
    CVH_RP_Alvend alvend;
    ASSERT_EQ(alvend.LoadFromPlatformKey(), NOERROR);
    EXPECT_EQ(alvend.GetPlatformPath(), CVH_UT_String(KVEVENTU_DOUBLE_BUILD_DIR "/kveventu.dll"));
    // Here the name comes from the alerting components' registry key, and the send below must
    // carry the same one.
    EXPECT_EQ(alvend.GetComputerName(), CVH_UT_String("ALERTPC"));
    EXPECT_EQ(alvend.SendMessageEx(4651, 1), 0);
    ASSERT_EQ(CallsOf(KVEVENTU_DOUBLE_SEND_MESSAGE_EX).size(), 1u);
    EXPECT_EQ(std::u16string(CallsOf(KVEVENTU_DOUBLE_SEND_MESSAGE_EX)[0].wszComputerName), u"ALERTPC");
}

// The real library: with its language library beside it the reporter binds it; copied alone it
// refuses to load, which the reporter reports as no library while the library's debug log says why.
TEST_F(RPAlvendTest, TheRealLibraryBindsAndWithoutItsLanguageLibraryIsNoLibrary) {
    const std::filesystem::path alone = m_Env.Dir().Path("alone");
    std::filesystem::create_directories(alone);
    // Only the library itself is copied, which leaves its language library behind and makes the
    // second case fail.
    std::filesystem::copy_file(KVEVENTU_REAL_DIR "/KVEventU.so", alone / "KVEventU.so");
    struct Case {
        std::string strDir;
        STATUS expected;
    } cases[] = {
        {KVEVENTU_REAL_DIR, NOERROR},
        {alone.string(), VHERR_ALV_NO_LIBRARY},
    };
    for (const Case& c : cases) {
        UseEngineDir(c.strDir);
        CVH_RP_Alvend alvend;
        EXPECT_EQ(alvend.LoadFromAntiSpamEngine(), c.expected) << c.strDir;
        if (c.expected != NOERROR) {
            EXPECT_EQ(alvend.SendMessageEx(4650, 1), 1) << "nothing is sent without the library";
        }
        m_pInstance.reset();
    }
    // Read after both cases; the text has to name the language library, which ties the failed load
    // to that cause and not to a wrong path.
    const std::string debug = testsupport::ReadWholeFile(m_Env.Dir().Path("win/debug.log"));
    EXPECT_NE(debug.find("Error loading language resource DLL (kvEvtRes.dll)"), std::string::npos) << debug;
    EXPECT_TRUE(m_Env.Calls().empty()) << "the double is not what was loaded";
}

} // namespace

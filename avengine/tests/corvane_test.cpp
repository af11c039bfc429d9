// The engine binding on a temporary instance: against the stand-in engine (versions, counts,
// extensions, extra names, damaged signatures) and against test doubles that report what they were
// given and answer as the test says.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include "avengine/CVH_UT_Corvane.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "tests/fixtures/engine_dir_fixture.h"
#include "notesrt/osenv.h"
#include "testsupport/temp_instance.h"
#include "winrt/kernel.h"

namespace {

// GetNative() is called on a local copy, so its characters have to be in the returned std::string
// before that copy is destroyed. A null pointer becomes an empty text, because building a
// std::string from null is undefined behaviour.
std::string Narrow(const CVH_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz ? psz : "";
}

class CorvaneTest : public ::testing::Test {
  protected:
    // m_Instance is a member and is therefore already built when this body runs, so its data
    // directory can be used for the root here.
    CorvaneTest() { WinRtSetRoot((m_Instance.dataDir() + "/.win").c_str()); }

    // Reads the log afresh at each call, so a test has to call it after the step whose messages it
    // checks. If the file cannot be opened the result is an empty string, which means a check that
    // a text is absent also passes when nothing was ever logged.
    std::string Console() const {
        std::ifstream in(m_Instance.dataDir() + "/console.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Built on first use and then shared by the whole test, so the texts handed to the engine and
    // the texts expected from the log come from the same object. The status check uses EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    CVH_UT_MsgString* Messages() {
        if (!m_pMessages) {
            m_pMessages = std::make_unique<CVH_UT_MsgString>(VH_MSG_PROG_OA, FALSE, TRUE);
            EXPECT_EQ(m_pMessages->GetStatus(), -2);
        }
        return m_pMessages.get();
    }
    // Looks the expected wording up by its code, so the tests hold no message text of their own.
    // An empty result needs care: find("") gives 0, which looks like a match.
    std::string Text(STATUS status) { return Narrow(Messages()->GetMessage(status)); }

    testsupport::TempInstance m_Instance{testsupport::IniLines{{"TALVEX_COMMON_PATH", TALVEX_BIN_DIR}}};
    std::unique_ptr<CVH_UT_MsgString> m_pMessages;
};

TEST_F(CorvaneTest, StandInEngineGivesItsVersionsCountsExtensionsAndExtraNames) {
    EngineDir dir("real");
    CVH_UT_Corvane engine;
    CVH_UT_String strNames;
    // ASSERT rather than EXPECT, since the getters below have nothing to report if the engine did
    // not load. The third argument receives the extra names checked further down.
    ASSERT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), Messages(), &strNames), 1);
    EXPECT_TRUE(engine.IsInitialised());
    EXPECT_NE(engine.GetScanEntryPoint(), nullptr);
    EXPECT_NE(engine.GetHandle(), 0u);
    EXPECT_STREQ(engine.GetEngineVersion(), "4.3.27");
    EXPECT_EQ(engine.GetRevisionMajor(), 4);
    EXPECT_EQ(engine.GetRevisionMinor(), 3);
    EXPECT_EQ(engine.GetDatVersion(), 4321u);
    EXPECT_EQ(engine.GetVirusCount(), 11u);
    EXPECT_EQ(engine.GetExtraVirusCount(), 2u);
    ASSERT_NE(engine.GetExtensionList(), nullptr);
    EXPECT_EQ(Narrow(*engine.GetExtensionList()),
              "COM:EXE:DLL:SYS:SCR:PIF:BAT:CMD:VBS:JS:DOC:DOT:XLS:XLT:PPT:RTF:HTM:HTML:ZIP");
    EXPECT_EQ(Narrow(strNames), "Talvex.Extra.Alpha,Talvex.Extra.Beta");
    // Message texts were supplied, so this shows that a successful start does not log 0x33B2,
    // rather than that it had no text to log.
    EXPECT_EQ(Console().find(Text(0x33B2)), std::string::npos);

    // Unload() puts the getters back to their unloaded values. Note the difference between the two
    // texts: the version becomes an empty string, while the extension list becomes a null pointer,
    // so callers must test the list before dereferencing it.
    EXPECT_EQ(engine.Unload(), 1);
    EXPECT_FALSE(engine.IsInitialised());
    EXPECT_EQ(engine.GetScanEntryPoint(), nullptr);
    EXPECT_EQ(engine.GetHandle(), 0u);
    EXPECT_STREQ(engine.GetEngineVersion(), "");
    EXPECT_EQ(engine.GetExtensionList(), nullptr);
    EXPECT_EQ(engine.Unload(), 1); // a second time only clears
}

TEST_F(CorvaneTest, DamagedOrMissingSignaturesFailWithTheConsoleMessage) {
    EngineDir dir("real");
    // Replaces the main signature file before the engine is loaded, so the failure arises inside
    // Initialise() and not in a later call.
    dir.Write("txscan32.dat", "TXSIG 1\ndat 12\nsig Bad virus - 4G4G\n");
    CVH_UT_Corvane engine;
    EXPECT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), Messages(), nullptr), 0);
    EXPECT_FALSE(engine.IsInitialised());
    EXPECT_EQ(engine.GetScanEntryPoint(), nullptr);
    // Without this check an empty message text would make the next line pass for the wrong reason,
    // because find("") returns 0 and not npos.
    ASSERT_FALSE(Text(0x33B2).empty());
    EXPECT_NE(Console().find(Text(0x33B2)), std::string::npos);

    dir.Remove("txscan32.dat");
    dir.Write("txextra1.dat", "damaged");
    // A fresh object, so nothing from the first failed attempt can influence this one. With null
    // for both the messages and the names, the result 0 is what tells the caller of the failure.
    CVH_UT_Corvane again;
    EXPECT_EQ(again.Initialise(CVH_UT_String(dir.Library().c_str()), nullptr, nullptr), 0);
}

// The same object goes through both failures: the first attempt finds no library, the second finds
// one but cannot use it. A failed Initialise() therefore must not stop a later attempt on the same
// object.
TEST_F(CorvaneTest, MissingLibraryOrEntryPointHoldsNothing) {
    CVH_UT_Corvane engine;
    EXPECT_EQ(engine.Initialise(CVH_UT_String("/nonexistent/dir/txscan32.dll"), Messages(), nullptr), 0);
    EXPECT_FALSE(engine.IsInitialised());
    EngineDir noClose("noclose");
    // The configuration names a usable handle, so the failure is due to the library variant and
    // not to a handle of zero.
    noClose.Write("fake_engine.txt", "handle=7\n");
    EXPECT_EQ(engine.Initialise(CVH_UT_String(noClose.Library().c_str()), Messages(), nullptr), 0);
    EXPECT_EQ(engine.GetScanEntryPoint(), nullptr);
    EXPECT_EQ(noClose.Calls(), ""); // never initialised
}

// Compares the complete call log as one string, so an additional, missing or reordered call fails
// the test. In each ids entry the third number is a length: for 0x67 it equals the number of
// characters in the directory, without a terminator.
TEST_F(CorvaneTest, ParameterListCarriesCallbackDirectoryAndLanguage) {
    EngineDir dir("full");
    dir.Write("fake_engine.txt", "handle=7\nversion=1.0\n");
    std::string backslashed = dir.Library();
    // The library is given with backslashes while the log is expected to show the directory with
    // forward slashes, so the path has to be converted on its way to the engine.
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    {
        // The inner block destroys the engine before the log is read. The closing line "close
        // handle=7" comes from that destruction, as Unload() is not called here.
        CVH_UT_Corvane engine;
        ASSERT_EQ(engine.Initialise(CVH_UT_String(backslashed.c_str()), nullptr, nullptr), 1);
    }
    std::string dirText = dir.Path();
    EXPECT_EQ(dir.Calls(), "init header=8 ids=0x64/12/4,0x67/12/" + std::to_string(dirText.size()) +
                               ",0x235/12/4 dir=" + dirText +
                               " lang=1033 langsize=10 magic=10203 result=1580\n" +
                               "extensions\nclose handle=7\n");
}

// Backslashes become slashes and the text is then cut at the last slash: "a\b/c\txscan32.dll"
// turns into "a/b/c/txscan32.dll" and gives "a/b/c". A path without a slash, or whose last slash
// is its first character, comes back whole, so the result can be a file name rather than a
// directory.
TEST(CorvaneDirectoryTest, EngineDirectoryOfALibraryPath) {
    struct Case {
        const char* path;
        const char* directory;
    };
    for (const Case& c : {Case{"D:\\engine\\txscan32.dll", "D:/engine"}, Case{"txscan32.dll", "txscan32.dll"},
                          Case{"/opt/engine/txscan32.dll", "/opt/engine"},
                          Case{"/txscan32.dll", "/txscan32.dll"}, Case{"a\\b/c\\txscan32.dll", "a/b/c"}})
        EXPECT_EQ(Narrow(CVH_UT_Corvane::EngineDirectory(CVH_UT_String(c.path))), c.directory) << c.path;
}

TEST_F(CorvaneTest, SecondInitialiseReleasesTheFirstEngine) {
    EngineDir dir("full");
    dir.Write("fake_engine.txt", "handle=3\n");
    CVH_UT_Corvane engine;
    ASSERT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), nullptr, nullptr), 1);
    // Initialising a loaded object again is allowed. The handle from the line above has to be
    // closed as part of it, or the log would end up with a single close.
    ASSERT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), nullptr, nullptr), 1);
    engine.Unload();
    std::string calls = dir.Calls();
    // The second search starts one character after the first hit, so one log entry cannot be
    // counted twice. One close belongs to the second Initialise() and the other to Unload().
    size_t first = calls.find("close handle=3");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(calls.find("close handle=3", first + 1), std::string::npos) << calls;
}

// Passing a names string makes Initialise() run a scan call after the init call, and both must
// carry the same parameters. Compared with the plain start, the list gains 0x65, 0x6 and 0xc8.
// When the engine reports no names, the caller gets a fixed sentence instead of an empty string.
TEST_F(CorvaneTest, NamesQueryAsksForTheExtraFilesWithTheSameList) {
    struct Case {
        const char* names;
        const char* expected;
    };
    for (const Case& c : {Case{"", "no extra viruses found"}, Case{"A,B", "A,B"}, Case{"Only", "Only"}}) {
        // A new directory for each case keeps the call log free of entries from the previous one.
        EngineDir dir("full");
        dir.Write("fake_engine.txt", std::string("handle=9\nnames=") + c.names + "\n");
        CVH_UT_Corvane engine;
        CVH_UT_String strNames;
        ASSERT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), nullptr, &strNames), 1);
        EXPECT_EQ(Narrow(strNames), c.expected);
        std::string calls = dir.Calls();
        const std::string ids = "ids=0x64/12/4,0x67/12/" + std::to_string(dir.Path().size()) +
                                ",0x235/12/4,0x65/12/4,0x6/12/0,0xc8/12/4/3";
        // The blank after the list is part of the search text, so a further parameter at the end
        // would make this fail.
        EXPECT_NE(calls.find("init header=8 " + ids + " "), std::string::npos) << calls;
        EXPECT_NE(calls.find("scan handle=9 header=8 " + ids + " result=0\n"), std::string::npos) << calls;
    }
}

// A record counts when its first number is 3, and its other two numbers are added. With
// "3:1:1,1:9:9,3:4:4" the last such record gives 4 + 4 = 8; adding up both would give 10. Without
// a record of that kind the count is 0, and the main count of 40 is unaffected.
TEST_F(CorvaneTest, ExtraSignatureCountComesFromTheLastExtraFileRecord) {
    struct Case {
        const char* files;
        DWORD extra;
    };
    for (const Case& c :
         {Case{"1:5:6", 0}, Case{"1:5:6,3:2:3", 5}, Case{"3:1:1,1:9:9,3:4:4", 8}, Case{"", 0}}) {
        EngineDir dir("full");
        dir.Write("fake_engine.txt", std::string("sigcount=40\nfiles=") + c.files + "\n");
        CVH_UT_Corvane engine;
        ASSERT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), nullptr, nullptr), 1);
        EXPECT_EQ(engine.GetExtraVirusCount(), c.extra) << c.files;
        EXPECT_EQ(engine.GetVirusCount(), 40u);
    }
}

// The 40 characters of the version must be cut to 32. That text contains no dot, so 7 and 65 can
// come only from the separate revision setting: the part after the dot is read as a whole number,
// not as a decimal fraction.
TEST_F(CorvaneTest, LongVersionTextIsCutTo32Characters) {
    EngineDir dir("full");
    const std::string version = "1234567890123456789012345678901234567890";
    dir.Write("fake_engine.txt", "version=" + version + "\nrevision=7.65\ndat=4321\n");
    CVH_UT_Corvane engine;
    ASSERT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), nullptr, nullptr), 1);
    EXPECT_EQ(std::string(engine.GetEngineVersion()), version.substr(0, 32));
    EXPECT_EQ(engine.GetRevisionMajor(), 7);
    EXPECT_EQ(engine.GetRevisionMinor(), 65);
}

// An engine that offers no list, or whose list call fails, still initialises with result 1, and
// GetExtensionList() is then null. In the third block the parts are joined by colons and the nine
// characters of VERYLONGX are cut to seven.
TEST_F(CorvaneTest, ExtensionListIsOptional) {
    {
        EngineDir dir("noext");
        dir.Write("fake_engine.txt", "extensions=COM,EXE\n");
        CVH_UT_Corvane engine;
        ASSERT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), nullptr, nullptr), 1);
        EXPECT_EQ(engine.GetExtensionList(), nullptr);
    }
    {
        EngineDir dir("full");
        dir.Write("fake_engine.txt", "extensions=COM,EXE\nextstatus=3\n");
        CVH_UT_Corvane engine;
        ASSERT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), nullptr, nullptr), 1);
        EXPECT_EQ(engine.GetExtensionList(), nullptr);
    }
    {
        EngineDir dir("full");
        dir.Write("fake_engine.txt", "extensions=COM,EXE,VERYLONGX\n");
        CVH_UT_Corvane engine;
        ASSERT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), nullptr, nullptr), 1);
        ASSERT_NE(engine.GetExtensionList(), nullptr);
        EXPECT_EQ(Narrow(*engine.GetExtensionList()), "COM:EXE:VERYLON");
    }
}

// One engine configuration with its expected outcome: the result of Initialise(), the message
// codes that must and must not appear in the log, and whether the call log must contain a close.
struct ConditionCase {
    const char* conf;
    int result;
    std::vector<STATUS> shown, hidden;
    bool closed;
};

// WithParamInterface adds just the parameter access. TestWithParam would bring in a second
// ::testing::Test base next to the one CorvaneTest already has.
class CorvaneConditionTest : public CorvaneTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(CorvaneConditionTest, ConditionWordsWriteTheirConsoleMessages) {
    const ConditionCase& c = GetParam();
    EngineDir dir("full");
    dir.Write("fake_engine.txt", c.conf);
    {
        // Destroyed at the end of the block, so a close made by the destructor is already in the
        // call log when it is searched below.
        CVH_UT_Corvane engine;
        EXPECT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), Messages(), nullptr), c.result);
    }
    std::string console = Console();
    for (STATUS s : c.shown) {
        // Guards the search that follows, since an empty text would be found in whatever the log
        // holds.
        ASSERT_FALSE(Text(s).empty());
        EXPECT_NE(console.find(Text(s)), std::string::npos) << s;
    }
    for (STATUS s : c.hidden)
        EXPECT_EQ(console.find(Text(s)), std::string::npos) << s;
    // An engine that handed out a handle is closed again, also after a failure.
    EXPECT_EQ(dir.Calls().find("close") != std::string::npos, c.closed);
}

// With status=12 the value 3 logs 0x33B2 for cond1 and 0x33B3 for cond2, and 0 logs nothing; with
// status=5 neither is reported. The last two rows succeed and still log: value 1 gives 0x33B4 and
// 0x33B5, value 2 gives 0x33B2 and 0x33B3. A close is expected wherever the handle is not set to
// 0, including the failed first row.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorvaneConditionTest,
    ::testing::Values(
        ConditionCase{"status=12\ncond1=3\ncond2=3\nhandle=5\n", 0, {0x33B2, 0x33B3}, {0x33B4, 0x33B5}, true},
        ConditionCase{"status=12\ncond1=3\ncond2=0\nhandle=0\n", 0, {0x33B2}, {0x33B3}, false},
        ConditionCase{"status=5\ncond1=3\ncond2=3\nhandle=0\n", 0, {}, {0x33B2, 0x33B3}, false},
        ConditionCase{"cond1=1\ncond2=1\n", 1, {0x33B4, 0x33B5}, {0x33B2, 0x33B3}, true},
        ConditionCase{"cond1=2\ncond2=2\n", 1, {0x33B2, 0x33B3}, {0x33B4, 0x33B5}, true}));

TEST_F(CorvaneTest, FailureWithoutMessageTextsWritesNothing) {
    EngineDir dir("full");
    dir.Write("fake_engine.txt", "status=12\ncond1=3\ncond2=3\n");
    CVH_UT_Corvane engine;
    EXPECT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), nullptr, nullptr), 0);
    // The message object is first created here, after the failure, so Initialise() had no texts to
    // write although status and conditions match a case that otherwise logs both messages.
    EXPECT_EQ(Console().find(Text(0x33B2)), std::string::npos);
    EXPECT_EQ(Console().find(Text(0x33B3)), std::string::npos);
}

// The value is read as hexadecimal without a prefix and in either letter case: "40c" is 4 * 256 +
// 12 = 1036. The default 1033 applies to an absent or empty value, to "4O9" with its letter O, to
// the overlong "40C0C" and to "0x40c". A well-formed number is not enough either, as "809" also
// gives 1033.
TEST_F(CorvaneTest, LanguageFromNotesIni) {
    struct Case {
        const char* value;
        WORD language;
    };
    const Case cases[] = {{nullptr, 1033}, {"", 1033},    {"40c", 1036},   {"0411", 1041},
                          {"809", 1033},   {"4O9", 1033}, {"40C0C", 1033}, {"407", 1031},
                          {"40A", 1034},   {"409", 1033}, {"0x40c", 1033}};
    for (const Case& c : cases) {
        OSSetEnvironmentVariable(VH_ENGINE_LANGUAGE_VAR, c.value);
        // Cleared in each round, so a value left from the previous case cannot pass for a result.
        WORD wLanguage = 0;
        CVH_UT_Corvane::GetLanguage(&wLanguage);
        EXPECT_EQ(wLanguage, c.language) << (c.value ? c.value : "(absent)");
    }
}

TEST_F(CorvaneTest, LanguageReachesTheEngine) {
    // Has to be set before Initialise(), which passes the language along with its first call to
    // the engine.
    OSSetEnvironmentVariable(VH_ENGINE_LANGUAGE_VAR, "40c");
    EngineDir dir("full");
    dir.Write("fake_engine.txt", "\n");
    CVH_UT_Corvane engine;
    ASSERT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), nullptr, nullptr), 1);
    EXPECT_NE(dir.Calls().find(" lang=1036 "), std::string::npos);
}

TEST_F(CorvaneTest, UnpackingLimitsAndDatabasesFromNotesIni) {
    EngineDir dir("full");
    dir.Write("fake_engine.txt", "\n");
    // Returns the first line of the log, which is the init call, and drops the lines after it. The
    // library is loaded anew each time, so the settings in force at that moment are the ones used.
    auto initCall = [&] {
        CVH_UT_Corvane engine;
        EXPECT_EQ(engine.Initialise(CVH_UT_String(dir.Library().c_str()), nullptr, nullptr), 1);
        std::string calls = dir.Calls();
        return calls.substr(0, calls.find('\n'));
    };
    // Unset: the engine's defaults, nothing passed.
    EXPECT_EQ(initCall().find("0x26"), std::string::npos);
    OSSetEnvironmentVariable(VH_ENGINE_MAX_DEPTH_VAR, "3");
    // Given in megabytes but passed on in bytes: 5 * 1024 * 1024 = 5242880. The depth and the
    // seconds are passed on unchanged.
    OSSetEnvironmentVariable(VH_ENGINE_MAX_MBYTES_VAR, "5");
    OSSetEnvironmentVariable(VH_ENGINE_MAX_MEMBERS_VAR, "-4"); // not positive: the default
    OSSetEnvironmentVariable(VH_ENGINE_MAX_SECONDS_VAR, "30");
    OSSetEnvironmentVariable(VH_ENGINE_DATABASES_VAR, "/var/lib/outside");
    // Empties the log of the first start. Otherwise initCall() would return that older first line
    // again, without the new settings.
    dir.Write("fake_calls.txt", "");
    std::string call = initCall();
    EXPECT_NE(call.find(",0x262/12/8/3"), std::string::npos) << call;
    EXPECT_NE(call.find(",0x263/12/8/5242880"), std::string::npos) << call;
    EXPECT_EQ(call.find(",0x264/"), std::string::npos) << call;
    EXPECT_NE(call.find(",0x265/12/8/30"), std::string::npos) << call;
    EXPECT_NE(call.find(",0x68/12/16//var/lib/outside"), std::string::npos) << call;
}

TEST_F(CorvaneTest, CallbackCollectsNonEmptyNamesOnly) {
    CVH_UT_String strNames;
    // The second member carries the address of the string to be filled, which is how a static
    // callback reaches its caller's data.
    AV_CALLBACKRECORD record{0, reinterpret_cast<uintptr_t>(&strNames)};
    // Names are collected for message 1048 alone; 1050 and 1041 are ignored. Null or empty names
    // add no comma, so "One" and "Two" end up joined by a single one. A record without a string
    // and a null record are both accepted, and the answer is 0 in every case here.
    EXPECT_EQ(CVH_UT_Corvane::EngineCallback(&record, 1048, 0, reinterpret_cast<uintptr_t>("One")), 0u);
    EXPECT_EQ(CVH_UT_Corvane::EngineCallback(&record, 1048, 0, reinterpret_cast<uintptr_t>("")), 0u);
    EXPECT_EQ(CVH_UT_Corvane::EngineCallback(&record, 1048, 0, 0), 0u);
    EXPECT_EQ(CVH_UT_Corvane::EngineCallback(&record, 1048, 0, reinterpret_cast<uintptr_t>("Two")), 0u);
    EXPECT_EQ(CVH_UT_Corvane::EngineCallback(&record, 1050, 0, reinterpret_cast<uintptr_t>("Three")), 0u);
    EXPECT_EQ(CVH_UT_Corvane::EngineCallback(&record, 1041, 0, reinterpret_cast<uintptr_t>("Four")), 0u);
    AV_CALLBACKRECORD noText{0, 0};
    EXPECT_EQ(CVH_UT_Corvane::EngineCallback(&noText, 1048, 0, reinterpret_cast<uintptr_t>("Five")), 0u);
    EXPECT_EQ(CVH_UT_Corvane::EngineCallback(nullptr, 1048, 0, reinterpret_cast<uintptr_t>("Six")), 0u);
    EXPECT_EQ(Narrow(strNames), "One,Two");
}

} // namespace

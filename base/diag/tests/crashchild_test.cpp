// The crash handler in programs that really fail: each case starts the helper program on an
// instance and a Windows-side root of its own and checks how it ended and what it left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/fixtures/crash_fixture.h"
#include <filesystem>
#include <memory>
#include "testsupport/child_process.h"
#include "testsupport/temp_instance.h"

using namespace crashfixture;
using dirfixture::TempDir;
using testsupport::IniLines;
using testsupport::TempInstance;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above under -fsanitize=address. A compiler that does not define it
// gets false, and the cases without a dump must then end by the plain signal.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The defaults stand for a child whose status could not be had: with signal 0 and exit code -1
// such a result matches neither an expected SIGSEGV nor the 42 of the helper's own handler, so a
// failed wait cannot pass a crash case.
struct Outcome {
    int iSignal = 0;    // the signal that ended it, 0 when it exited
    int iExitCode = -1; // when it exited
    std::string strOutput;
};

// Runs the helper with its standard output in a file and waits for its end.
Outcome RunChild(const TempInstance& instance, const std::string& winRoot,
                 const std::vector<std::string>& args) {
    std::string program = std::string(TALVEX_TEST_BIN_DIR) + "/diag_child_crash";
    std::string output = instance.dataDir() + "/child.out";
    std::vector<std::string> argv = {instance.iniArg()};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildOptions options = testsupport::SharedStreams();
    std::filesystem::remove(output);
    options.outputFile = output;
    // The helper builds its handler as a global object, before main sees any argument, so the
    // component's name has to reach it through the environment.
    options.setEnv = {"TALVEX_WINROOT=" + winRoot, "CHILD_COMPONENT=Crash Child"};
    testsupport::ChildProcess child(program, argv, options);
    Outcome outcome;
    int status = child.WaitStatus();
    if (status == -1)
        return outcome;
    if (WIFSIGNALED(status))
        outcome.iSignal = WTERMSIG(status);
    else if (WIFEXITED(status))
        outcome.iExitCode = WEXITSTATUS(status);
    // Read only after the wait. The helper flushes its "installed" line before it fails, so that
    // line is here even when a signal ended the process.
    outcome.strOutput = dirfixture::ReadFile(output);
    return outcome;
}

struct CrashCase {
    const char* pszName;
    std::vector<std::string> args;
    const char* pszReporting; // notes.ini TALVEX_DISABLE_ERROR_REPORTING, or null
    FaultTapValues key;       // DataPath is filled in
    int iSignal;              // how it ends (0: exit 42 from the program's own handler)
    // False also demands that the data directory was never created.
    bool bWritten;
    // Starts with a newline so that it matches only at the start of a line. It stays empty where
    // nothing is written, as the test returns before it searches for it.
    const char* pszSignalLine;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the structure's raw bytes.
void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.pszName;
}

class CrashChildTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashChildTest, EndsAndReportsAsConfigured) {
    const CrashCase& c = GetParam();
    // A null leaves the setting out of notes.ini altogether, which is not the same case as a value
    // other than "1".
    std::unique_ptr<TempInstance> pInstance =
        c.pszReporting
            ? std::make_unique<TempInstance>(IniLines{{"TALVEX_DISABLE_ERROR_REPORTING", c.pszReporting}})
            : std::make_unique<TempInstance>();
    const TempInstance& instance = *pInstance;
    TempDir winRoot;
    // This process takes the child's root just long enough to write the key there; the helper then
    // finds it through TALVEX_WINROOT.
    WinRtSetRoot(winRoot.Path().c_str());
    std::string data = winRoot / "Dumps";
    FaultTapValues key = c.key;
    key.dataPath = data;
    WriteFaultTapKey(key);
    WinRtSetRoot(nullptr);

    Outcome outcome = RunChild(instance, winRoot.Path(), c.args);
    if (kSanitized && !c.bWritten) {
        // Handed on to the sanitizer's own handler, which reports and exits.
        EXPECT_EQ(outcome.iSignal, 0) << outcome.strOutput;
        EXPECT_NE(outcome.iExitCode, 0);
    } else {
        EXPECT_EQ(outcome.iSignal, c.iSignal) << outcome.strOutput;
    }
    // Signal 0 alone would also fit a helper that never failed; the exit code and the text show
    // that its own handler ran.
    if (c.iSignal == 0) {
        EXPECT_EQ(outcome.iExitCode, 42);
        EXPECT_NE(outcome.strOutput.find("own handler"), std::string::npos) << "the previous handler ran";
    }
    if (!c.bWritten) {
        EXPECT_FALSE(dirfixture::fs::exists(data)) << "nothing written, not even the directory";
        return;
    }
    ASSERT_EQ(Dumps(data), std::vector<std::string>{"ChildCrash.dmp"});
    std::string dump = dirfixture::ReadFile(data + "/ChildCrash.dmp");
    EXPECT_NE(dump.find(c.pszSignalLine), std::string::npos) << dump.substr(0, 400);
    EXPECT_NE(dump.find("\nComponent: Crash Child\n"), std::string::npos);
    EXPECT_NE(dump.find("child_crash"), std::string::npos) << "the backtrace and the map name the program";
    // The closing line proves that the dump was written to its end and not cut off by a second
    // fault.
    EXPECT_EQ(dump.substr(dump.size() - 4), "End\n");
    auto sections = ReadIni(data + "/" VH_FAULTTAP_INI);
    ASSERT_EQ(sections.size(), 1u);
    // The handler joins directory and file name with a backslash, hence the conversion before the
    // comparison.
    EXPECT_EQ(Linux(Value(sections[0], "ErrorData")), data + "/ChildCrash.dmp");
    EXPECT_EQ(Value(sections[0], "Application"), "Talvex Test");
    EXPECT_EQ(Value(sections[0], "CompVer"), "4.5.6");
}

const FaultTapValues kOn{0, "/opt/faulttap", std::nullopt};

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashChildTest,
    ::testing::Values(
        CrashCase{"segv",
                  {"segv"},
                  nullptr,
                  kOn,
                  SIGSEGV,
                  true,
                  "\nSignal: 11 SIGSEGV\nCode: 1\nFaultAddress: 0000000000000010\n"},
        CrashCase{"abort", {"abort"}, nullptr, kOn, SIGABRT, true, "\nSignal: 6 SIGABRT\n"},
        CrashCase{"fpe", {"fpe"}, nullptr, kOn, SIGFPE, true, "\nSignal: 8 SIGFPE\n"},
        CrashCase{"overflow", {"overflow"}, nullptr, kOn, SIGSEGV, true, "\nSignal: 11 SIGSEGV\n"},
        CrashCase{"disabled", {"segv"}, nullptr, {1, "/opt/faulttap", std::nullopt}, SIGSEGV, false, ""},
        CrashCase{"no tool", {"segv"}, nullptr, {0, std::nullopt, std::nullopt}, SIGSEGV, false, ""},
        CrashCase{"notes.ini off", {"segv"}, "1", kOn, SIGSEGV, false, ""},
        CrashCase{"notes.ini other", {"segv"}, "yes", kOn, SIGSEGV, true, "\nSignal: 11 SIGSEGV\n"},
        // Written and handled: the process ends by the signal, not through the handler before it.
        CrashCase{"chain", {"segv", "chain"}, nullptr, kOn, SIGSEGV, true, "\nSignal: 11 SIGSEGV\n"},
        // Written, then handed on to the handler that was there before.
        CrashCase{"restore", {"segv", "restore"}, nullptr, kOn, 0, true, "\nSignal: 11 SIGSEGV\n"}),
    [](const ::testing::TestParamInfo<CrashCase>& info) {
        // Test names may hold only letters, digits and underscores, so "notes.ini off" becomes
        // "notes_ini_off". Two case names that differ only in punctuation would collide.
        std::string name;
        for (const char* p = info.param.pszName; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// "none" matches no way to fail, so the helper runs to its end and returns 0; leaving it out would
// give the usage text and 2. Value "1" removes the filter and prints "installed 0", while "0"
// keeps it and prints "installed 1", although no registry key is written here.
TEST(CrashChild, TheProgramSaysWhetherTheHandlerIsInForce) {
    for (const char* value : {"1", "0"}) {
        TempInstance instance({{"TALVEX_DISABLE_ERROR_REPORTING", value}});
        TempDir winRoot;
        Outcome outcome = RunChild(instance, winRoot.Path(), {"none"});
        EXPECT_EQ(outcome.iExitCode, 0);
        EXPECT_EQ(outcome.strOutput, std::string("installed ") + (value[0] == '1' ? "0" : "1") + "\n");
    }
}

} // namespace

// The crash handler inside one process: its settings from the registry, the dump and information
// file its filter writes, its flags, and what it leaves behind when it is taken away.
#include <gtest/gtest.h>

#include <signal.h>
#include <ucontext.h>
#include "tests/fixtures/crash_fixture.h"

using namespace crashfixture;
using dirfixture::TempDir;
using dirfixture::fs::exists;

namespace {

// Gives each test a registry and file root of its own and calls the filter directly instead of
// raising a signal, so that its result can be checked and the test program lives on. A result of 1
// means the fault was dealt with, 0 that it goes on to whatever handler came before. Tests write
// the key first and build the handler after it, because installing is what reads the settings.
class CrashHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WinRtSetRoot(m_Root.Path().c_str());
        // Only the name is made here. The directory is left for the filter to create, so its
        // absence can prove that nothing was written.
        m_strData = m_Root / "Dumps";
    }
    void TearDown() override { WinRtSetRoot(nullptr); }

    // The filter as the signal handler runs it, for a fault at address 0x10.
    int Fail() {
        // Zeroed first, so the fields not set below hold no stray values.
        siginfo_t info{};
        info.si_signo = SIGSEGV;
        info.si_code = SEGV_MAPERR;
        info.si_addr = reinterpret_cast<void*>(0x10);
        ucontext_t context;
        // Puts this thread's real registers into the context, so the filter gets a usable
        // instruction and stack address for RIP, RSP and the stack memory it shows.
        getcontext(&context);
        return CVH_UT_MiniDumpHandler::ExceptionFilter(SIGSEGV, &info, &context);
    }

    // The data path as the key names it.
    std::string Dumpsdir() const { return m_strData; }

    TempDir m_Root;
    std::string m_strData;
};

TEST_F(CrashHandlerTest, WritesTheDumpAndItsSection) {
    WriteFaultTapKey({0, "/opt/faulttap", Dumpsdir()});
    CVH_UT_MiniDumpHandler handler("Talvex", "Scanner", "1.0", "TalvexScan", "2.0");
    ASSERT_TRUE(CVH_UT_MiniDumpHandler::IsFilterInstalled());
    // Clears one of the two flags so that they can be told apart below: NotifyAlv must be 1 and
    // NotifyUI 0. It has to come before the filter runs, as the section is written then.
    CVH_UT_MiniDumpHandler::ClearNotifyUser();
    EXPECT_EQ(Fail(), 1);

    ASSERT_EQ(Dumps(m_strData), std::vector<std::string>{"TalvexScan.dmp"});
    std::string dump = dirfixture::ReadFile(m_strData + "/TalvexScan.dmp");
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(dump.rfind("TALVEX CRASH DUMP 1\n", 0), 0u);
    for (const char* part : {"\nApplication: Talvex\n", "\nComponent: Scanner\n", "\nSignal: 11 SIGSEGV\n",
                             "\nFaultAddress: 0000000000000010\n", "\nRIP ", "\nRSP ", "\nBacktrace:\n",
                             "\nMemory fault 0000000000000000 256:\n", "\nMemory stack ", "\nMaps:\n"})
        EXPECT_NE(dump.find(part), std::string::npos) << part;
    // The page at 0 is never mapped: its bytes are shown as unreadable, not read.
    EXPECT_NE(dump.find("0000000000000010: ?? ??"), std::string::npos);
    EXPECT_EQ(dump.substr(dump.size() - 4), "End\n");

    auto sections = ReadIni(m_strData + "/" VH_FAULTTAP_INI);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].first.size(), 8u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : sections[0].second)
        keys.push_back(key);
    // Compares vectors, so the order of the entries counts as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"Application", "Component", "Version", "ErrorData", "Address",
                                              "CompVer", "NotifyAlv", "NotifyUI"}));
    EXPECT_EQ(Value(sections[0], "ErrorData"), Dumpsdir() + "\\TalvexScan.dmp");
    EXPECT_EQ(Value(sections[0], "CompVer"), "2.0");
    EXPECT_EQ(Value(sections[0], "NotifyAlv"), "1");
    EXPECT_EQ(Value(sections[0], "NotifyUI"), "0");
    EXPECT_NE(Value(sections[0], "Address"), "00000000") << "the instruction's address";
}

// The three files take the plain name and numbers 1 and 2, so two faults in a row must give 3 and
// 4 and leave the old files as they were. The disable value is left out of the key, which counts
// as not disabled.
TEST_F(CrashHandlerTest, TakenNamesGetTheNextNumber) {
    dirfixture::MakeDir(m_strData);
    for (const char* name : {"Dump.dmp", "Dump(1).dmp", "Dump(2).dmp"})
        dirfixture::WriteFile(m_strData + "/" + name, "old");
    // Either separator and any case name the data path.
    WriteFaultTapKey({std::nullopt, "/opt/faulttap", dirfixture::Backslashes(m_Root / "DUMPS")});
    CVH_UT_MiniDumpHandler handler("Talvex", "Scanner", "1.0", "Dump", "2.0");
    EXPECT_EQ(Fail(), 1);
    EXPECT_EQ(Fail(), 1);
    // In this order "(" comes before ".", which is why the unnumbered name stands last.
    EXPECT_EQ(Dumps(m_strData), (std::vector<std::string>{"Dump(1).dmp", "Dump(2).dmp", "Dump(3).dmp",
                                                          "Dump(4).dmp", "Dump.dmp"}));
    EXPECT_EQ(dirfixture::ReadFile(m_strData + "/Dump.dmp"), "old");
    auto sections = ReadIni(m_strData + "/" VH_FAULTTAP_INI);
    // One section for each fault, the newer one behind the older.
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(Value(sections[1], "ErrorData"), dirfixture::Backslashes(m_Root / "DUMPS") + "\\Dump(4).dmp")
        << "the data path as configured";
}

TEST_F(CrashHandlerTest, SettingsThatStopTheFilter) {
    struct Case {
        const char* pszName;
        FaultTapValues values;
    } cases[] = {
        {"disabled", {1, "/opt/faulttap", Dumpsdir()}},
        {"no tool path", {0, std::nullopt, Dumpsdir()}},
        {"empty tool path", {0, "", Dumpsdir()}},
        {"no data path", {0, "/opt/faulttap", std::nullopt}},
        {"tool path too long", {0, std::string(250, 't'), Dumpsdir()}},
        {"drive letter", {0, "/opt/faulttap", "C:\\Dumps"}},
    };
    for (const Case& c : cases) {
        // A fresh root for each case, or values written for one case would still be found by the
        // next.
        TempDir root;
        WinRtSetRoot(root.Path().c_str());
        WriteFaultTapKey(c.values);
        CVH_UT_MiniDumpHandler handler("Talvex", "Scanner", "1.0", "Dump", "2.0");
        EXPECT_EQ(Fail(), 0) << c.pszName;
        EXPECT_FALSE(exists(m_strData)) << c.pszName << ": not even the data directory";
    }
}

TEST_F(CrashHandlerTest, AnInformationFileWhosePathIsTooLongEndsTheFilter) {
    // 250 characters: the dump's path fits 259, the information file's does not.
    std::string strData = m_Root.Path() + "/" + std::string(249 - m_Root.Path().size(), 'd');
    ASSERT_EQ(strData.size(), 250u);
    WriteFaultTapKey({0, "/opt/faulttap", strData});
    CVH_UT_MiniDumpHandler handler("Talvex", "Scanner", "1.0", "D", "2.0");
    EXPECT_EQ(Fail(), 0);
    // "/D.dmp" brings the path to 256 characters, so the dump is there although the filter returns
    // 0: it is written before the information file and stays when that one fails.
    EXPECT_EQ(Dumps(strData), std::vector<std::string>{"D.dmp"});
    EXPECT_FALSE(exists(strData + "/" VH_FAULTTAP_INI));
}

// The root is empty here, so the key itself is missing and not just one of its values.
TEST_F(CrashHandlerTest, WithoutTheKeyNothingIsWritten) {
    CVH_UT_MiniDumpHandler handler("Talvex", "Scanner", "1.0", "Dump", "2.0");
    EXPECT_EQ(Fail(), 0);
}

TEST_F(CrashHandlerTest, AfterRestoreErrorModeItWritesButHandsOn) {
    WriteFaultTapKey({0, "/opt/faulttap", Dumpsdir()});
    // Null for component and version is allowed; both appear as "Undefined" in the section.
    CVH_UT_MiniDumpHandler handler("Talvex", nullptr, nullptr, "Dump", "2.0");
    CVH_UT_MiniDumpHandler::RestoreErrorMode();
    EXPECT_TRUE(CVH_UT_MiniDumpHandler::IsErrorModeRestored());
    EXPECT_EQ(Fail(), 0);
    EXPECT_EQ(Dumps(m_strData), std::vector<std::string>{"Dump.dmp"});
    auto sections = ReadIni(m_strData + "/" VH_FAULTTAP_INI);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(Value(sections[0], "Component"), "Undefined");
    EXPECT_EQ(Value(sections[0], "Version"), "Undefined");
    // The mode can be switched back without installing again: the same filter now claims the
    // fault.
    CVH_UT_MiniDumpHandler::SuppressErrorBoxes();
    EXPECT_EQ(Fail(), 1);
}

TEST_F(CrashHandlerTest, ASecondObjectChangesNothing) {
    WriteFaultTapKey({0, "/opt/faulttap", Dumpsdir()});
    // The second object lives and ends inside its own block, so the fault below comes after its
    // destructor. The file name and the application must still be the first object's.
    CVH_UT_MiniDumpHandler first("First", "One", "1", "First", "1");
    { CVH_UT_MiniDumpHandler second("Second", "Two", "2", "Second", "2"); }
    EXPECT_TRUE(CVH_UT_MiniDumpHandler::IsFilterInstalled()) << "the second object's end leaves it installed";
    EXPECT_EQ(Fail(), 1);
    EXPECT_EQ(Dumps(m_strData), std::vector<std::string>{"First.dmp"});
    auto sections = ReadIni(m_strData + "/" VH_FAULTTAP_INI);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(Value(sections[0], "Application"), "First");
}

TEST_F(CrashHandlerTest, InstallingReadsTheSettingsAgain) {
    WriteFaultTapKey({1, "/opt/faulttap", Dumpsdir()});
    CVH_UT_MiniDumpHandler handler("Talvex", "Scanner", "1.0", "Dump", "2.0");
    EXPECT_EQ(Fail(), 0);
    // Values given as nullopt are left as they stand in the key, so the tool and data paths
    // written above still apply and only the disable value changes from 1 to 0.
    WriteFaultTapKey({0, std::nullopt, std::nullopt});
    CVH_UT_MiniDumpHandler::RemoveFilter();
    EXPECT_FALSE(CVH_UT_MiniDumpHandler::IsFilterInstalled());
    // The new value takes effect here, because installing reads the key again.
    CVH_UT_MiniDumpHandler::InstallFilter();
    EXPECT_EQ(Fail(), 1);
}

// Does nothing, as only its address is compared and no signal is raised.
void OwnHandler(int) {}

TEST_F(CrashHandlerTest, RemovingPutsThePreviousHandlersBack) {
    struct sigaction own {};
    own.sa_handler = OwnHandler;
    sigemptyset(&own.sa_mask);
    struct sigaction saved[2];
    // Has to be in place before the handler object exists, or it would not be the previous handler
    // that removal puts back. What was there before is saved for the end of the test.
    sigaction(SIGSEGV, &own, &saved[0]);
    sigaction(SIGABRT, &own, &saved[1]);
    auto current = [](int iSignal) {
        struct sigaction now {};
        // A null new action only queries, so looking at the handler does not change it.
        sigaction(iSignal, nullptr, &now);
        return reinterpret_cast<void*>(now.sa_handler);
    };
    {
        CVH_UT_MiniDumpHandler handler("Talvex", "Scanner", "1.0", "Dump", "2.0");
        EXPECT_NE(current(SIGSEGV), reinterpret_cast<void*>(OwnHandler));
        CVH_UT_MiniDumpHandler::RemoveFilter();
        EXPECT_EQ(current(SIGSEGV), reinterpret_cast<void*>(OwnHandler));
        // Installed once more so that the object's destructor, and not RemoveFilter, has to put
        // the handlers back.
        CVH_UT_MiniDumpHandler::InstallFilter();
        EXPECT_NE(current(SIGABRT), reinterpret_cast<void*>(OwnHandler));
    }
    // The end of the handler's object also puts them back rather than leaving none.
    EXPECT_EQ(current(SIGSEGV), reinterpret_cast<void*>(OwnHandler));
    EXPECT_EQ(current(SIGABRT), reinterpret_cast<void*>(OwnHandler));
    EXPECT_FALSE(CVH_UT_MiniDumpHandler::IsFilterInstalled());
    // The checks above are expectations and not assertions, so this is reached even when one fails
    // and later tests keep the original handlers.
    sigaction(SIGSEGV, &saved[0], nullptr);
    sigaction(SIGABRT, &saved[1], nullptr);
}

TEST_F(CrashHandlerTest, NotifyFlags) {
    CVH_UT_MiniDumpHandler handler("Talvex", "Scanner", "1.0", "Dump", "2.0");
    // A new handler starts with both flags set, whatever an earlier test in the same process
    // cleared.
    EXPECT_TRUE(CVH_UT_MiniDumpHandler::GetNotifyAlerting());
    EXPECT_TRUE(CVH_UT_MiniDumpHandler::GetNotifyUser());
    CVH_UT_MiniDumpHandler::ClearNotifyAlerting();
    EXPECT_FALSE(CVH_UT_MiniDumpHandler::GetNotifyAlerting());
    CVH_UT_MiniDumpHandler::SetNotifyAlerting();
    EXPECT_TRUE(CVH_UT_MiniDumpHandler::GetNotifyAlerting());
}

TEST_F(CrashHandlerTest, RegistryValuesThatCannotBeReadWholeCountAsMissing) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, VH_FAULTTAP_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &hKey, nullptr),
              ERROR_SUCCESS);
    // 300 characters and the terminator make the 301 bytes stored below, more than the reader's
    // buffer can take whole.
    std::string strLong(300, 'x');
    RegSetValueExA(hKey, VH_FAULTTAP_DATAPATH, 0, REG_SZ, reinterpret_cast<const BYTE*>(strLong.c_str()),
                   301);
    RegSetValueExA(hKey, VH_FAULTTAP_TOOLPATH, 0, REG_SZ, reinterpret_cast<const BYTE*>("/tool"),
                   5); // no terminator
    const char szText[] = "1";
    RegSetValueExA(hKey, VH_FAULTTAP_DISABLE, 0, REG_SZ, reinterpret_cast<const BYTE*>(szText),
                   sizeof szText);
    RegCloseKey(hKey);

    // Filled beforehand so that the check below shows a failed read emptying the buffer instead of
    // leaving old text or a cut-off value.
    char szValue[VH_FAULTTAP_TEXT_SIZE] = "x";
    EXPECT_FALSE(CVH_UT_MiniDumpHandler::ReadRegistryText(HKEY_LOCAL_MACHINE, VH_FAULTTAP_KEY,
                                                          VH_FAULTTAP_DATAPATH, szValue, sizeof szValue));
    EXPECT_STREQ(szValue, "");
    // Stored as 5 bytes without a terminator, the text still comes back terminated.
    EXPECT_TRUE(CVH_UT_MiniDumpHandler::ReadRegistryText(HKEY_LOCAL_MACHINE, VH_FAULTTAP_KEY,
                                                         VH_FAULTTAP_TOOLPATH, szValue, sizeof szValue));
    EXPECT_STREQ(szValue, "/tool");
    // Starts at 7 so that the 0 below can only come from the failed read.
    DWORD dwValue = 7;
    EXPECT_FALSE(CVH_UT_MiniDumpHandler::ReadRegistryNumber(HKEY_LOCAL_MACHINE, VH_FAULTTAP_KEY,
                                                            VH_FAULTTAP_DISABLE, &dwValue))
        << "a text is not a number";
    EXPECT_EQ(dwValue, 0u);
    EXPECT_FALSE(CVH_UT_MiniDumpHandler::ReadRegistryNumber(HKEY_LOCAL_MACHINE, "SOFTWARE\\None", "Disable",
                                                            &dwValue));
}

} // namespace

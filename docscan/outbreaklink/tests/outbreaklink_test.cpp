// The link to the outbreak transport: unbound without the ini, with a path that lacks its trailing
// separator, with a library that misses an entry point or fails to start (never ended then), and bound
// with the transport, whose records the reader takes in order.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include "docscan/outbreaklink/CVH_UT_OutbreakLink.h"
#include "testsupport/temp_instance.h"
#include "winrt/profile.h"

namespace {

// Gives the suite one temporary Windows root and builds links against the ini files written there.
// The link reads the ini in its constructor, so a test writes the file first. The unbound cases
// are judged by the link's fields and by a marker file after its destruction; the bound case sends
// records through the link's pointers and takes them back from the same library.
class OutbreakLinkTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The Windows root is taken once per process: this program's own temporary one.
        static char pattern[] = "/tmp/outbreaklink_test.XXXXXX";
        // mkdtemp writes the final name into the array, so it cannot be a literal. The variable
        // must be set before the first GetWindowsDirectoryA call, which fixes the root.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        ::setenv("TALVEX_WINROOT", pattern, 1);
        root_ = pattern;
        char windows[260] = {};
        ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);
        windows_ = windows;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(root_); }
    void SetUp() override { std::filesystem::remove(windows_ + "/OUTBREAK.INI"); }
    static void WriteIni(const std::string& installPath) {
        // Checks that the helper writes to the very file the link will look for.
        EXPECT_EQ(testsupport::WriteOutbreakIni(root_, installPath), windows_ + "/OUTBREAK.INI");
    }
    static std::string root_;
    static std::string windows_;
};

std::string OutbreakLinkTest::root_;
std::string OutbreakLinkTest::windows_;

TEST_F(OutbreakLinkTest, EveryMissingPieceLeavesTheLinkUnbound) {
    const std::string tests = std::string(TALVEX_TEST_BIN_DIR);
    struct Case {
        const char* what;
        const char* ini; // nullptr: no ini file
        bool uninitialiseCalled;
    } cases[] = {
        {"no ini file", nullptr, false},
        {"an empty install path", "", false},
        {"a path without its trailing separator", TALVEX_BIN_DIR, false},
        {"a library without PP_SubmitNewData", "kvgNoSubmit/", false},
        {"PP_Initialize failing", "kvgFailInit/", false},
    };
    for (const Case& c : cases) {
        // SetUp runs once per test, not per case, so the previous case's file has to go here.
        std::filesystem::remove(windows_ + "/OUTBREAK.INI");
        if (c.ini != nullptr) {
            std::string path = c.ini;
            // Paths that begin with "kvg" lie below the test binaries' directory; the empty path
            // and TALVEX_BIN_DIR go into the ini unchanged.
            if (path.rfind("kvg", 0) == 0)
                path = tests + "/" + path;
            WriteIni(path);
        }
        {
            // The inner block destroys the link before the marker file is looked for, so a call to
            // PP_Uninitialize from the destructor would be noticed too.
            CVH_UT_OutbreakLink link;
            EXPECT_EQ(link.m_bInitialised, 0u) << c.what;
            EXPECT_EQ(link.m_hModule, nullptr) << c.what;
        }
        EXPECT_FALSE(std::filesystem::exists(windows_ + "/outbreak.uninitialized")) << c.what;
    }
}

TEST_F(OutbreakLinkTest, TheBoundTransportQueuesRecordsThatTheReaderTakesInOrder) {
    WriteIni(testsupport::KvgShMemDir());
    CVH_UT_OutbreakLink link;
    ASSERT_EQ(link.m_bInitialised, 1u);
    for (const char* text : {"first", "second record", "third"}) {
        // The block holds the text without a terminator; the reader goes by the returned length.
        KVGHANDLE block = link.m_pfnMemAlloc(0, std::strlen(text));
        ASSERT_NE(block, 0u);
        char* p = static_cast<char*>(link.m_pfnMemLock(block));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(link.m_pfnMemHandle(p), block);
        EXPECT_EQ(link.m_pfnMemSize(block), std::strlen(text));
        std::memcpy(p, text, std::strlen(text));
        EXPECT_EQ(link.m_pfnMemUnlock(block), 0);
        EXPECT_EQ(link.m_pfnSubmitNewData(block), 0);
    }
    // The reader is not among the link's ten pointers, so it is looked up in the loaded module and
    // is valid while the link lives.
    auto take = reinterpret_cast<long (*)(void*, size_t)>(GetProcAddress(link.m_hModule, "KVGTakeNextData"));
    ASSERT_NE(take, nullptr);
    char buffer[64];
    EXPECT_EQ(take(buffer, 3), -1) << "too small: the record stays";
    for (const char* text : {"first", "second record", "third"}) {
        // A negative result becomes length 0 below, as its cast to size_t would give a huge one.
        long n = take(buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(n > 0 ? n : 0)), text);
    }
    // An empty queue gives 0, unlike the -1 for a buffer that is too small.
    EXPECT_EQ(take(buffer, sizeof buffer), 0);
}

} // namespace

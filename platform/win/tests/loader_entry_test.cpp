// A library's DllMain: attach on the first load, detach on the last free, and a refused attach.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include "testsupport/temp_dir.h"
#include "winrt/dllentry.h"
#include "winrt/kernel.h"

namespace {

// The reasons the library's DllMain was called with, in order.
std::string Calls(const std::string& log) {
    std::ifstream in(log);
    std::string line, out;
    while (std::getline(in, line))
        out += line + ";";
    return out;
}

class LoaderEntryTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("ENTRYLIB_LOG", log_.c_str(), 1); }
    void TearDown() override {
        unsetenv("ENTRYLIB_LOG");
        unsetenv("ENTRYLIB_REFUSE");
    }
    testsupport::TempDir dir_;
    std::string log_ = dir_.Path() + "/calls";
};

TEST_F(LoaderEntryTest, AttachOnFirstLoadDetachOnLastFree) {
    HMODULE first = LoadLibraryA("EntryLib.dll");
    ASSERT_NE(first, nullptr) << GetLastError();
    HMODULE second = LoadLibraryA("entrylib.DLL");
    EXPECT_EQ(second, first);
    EXPECT_EQ(Calls(log_), "1;");
    ASSERT_TRUE(FreeLibrary(second));
    EXPECT_EQ(Calls(log_), "1;");
    ASSERT_TRUE(FreeLibrary(first));
    EXPECT_EQ(Calls(log_), "1;0;");
}

TEST_F(LoaderEntryTest, RefusedAttachFailsTheLoad) {
    setenv("ENTRYLIB_REFUSE", "1", 1);
    EXPECT_EQ(LoadLibraryA("EntryLib.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(Calls(log_), "1;0;");
    // Not left loaded: the next load attaches again.
    unsetenv("ENTRYLIB_REFUSE");
    HMODULE module = LoadLibraryA("EntryLib.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Calls(log_), "1;0;1;");
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "EntryLibAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    FreeLibrary(module);
}

TEST_F(LoaderEntryTest, ALibraryWithoutEntryPointLoads) {
    // TestLib has no DllMain of its own, while it links winrt, which has none either.
    HMODULE module = LoadLibraryA("testlib.dll");
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(Calls(log_), "");
}

} // namespace

// Free disk space: the file system's figures, found by name in the system library, and the tests'
// override of the free bytes under a directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include "testsupport/temp_dir.h"
#include "winrt/devices.h"
#include "winrt/kernel.h"
#include "winrt/libloader.h"

namespace {

using testsupport::TempDir;

// Builds a root and, beside it, the directories the overrides are tried on. "database" is there
// because its name begins with "data" without lying below it.
class DiskFreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.Path() + "/root");
        std::filesystem::create_directories(dir_.Path() + "/data/Sub/deeper");
        std::filesystem::create_directories(dir_.Path() + "/database");
        WinRtSetRoot((dir_.Path() + "/root").c_str());
    }
    std::string Path(const std::string& rest) const { return dir_.Path() + rest; }
    // Also checks on each call that the free bytes do not exceed the total, so an override has to
    // keep the figures consistent.
    static ULONGLONG Available(const std::string& path) {
        ULARGE_INTEGER available{}, total{}, free{};
        EXPECT_TRUE(GetDiskFreeSpaceExA(path.c_str(), &available, &total, &free)) << path;
        EXPECT_LE(free.QuadPart, total.QuadPart);
        return available.QuadPart;
    }

    TempDir dir_;
};

TEST_F(DiskFreeTest, TheSystemLibraryGivesTheFileSystemsFigures) {
    HMODULE kernel = GetModuleHandleA("kernel32");
    ASSERT_NE(kernel, nullptr);
    using Fn = BOOL (*)(LPCWSTR, ULARGE_INTEGER*, ULARGE_INTEGER*, ULARGE_INTEGER*);
    // Fn must match the real signature exactly, since the cast removes the compiler's check.
    auto fn = reinterpret_cast<Fn>(GetProcAddress(kernel, "GetDiskFreeSpaceExW"));
    ASSERT_NE(fn, nullptr);
    ULARGE_INTEGER available{}, total{}, free{};
    const std::string narrow = Path("/data");
    const std::u16string wide(narrow.begin(), narrow.end());
    ASSERT_TRUE(fn(reinterpret_cast<LPCWSTR>(wide.c_str()), &available, &total, &free));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(available.QuadPart, free.QuadPart);
    EXPECT_LE(free.QuadPart, total.QuadPart);
    EXPECT_TRUE(fn(reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr, nullptr, nullptr)) << "outputs optional";

    EXPECT_FALSE(GetDiskFreeSpaceExA(Path("/none").c_str(), &available, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Two overrides are nested here: 5000 on /data and 700 on /data/sub. A path takes the figure of
// the deepest directory that contains it.
TEST_F(DiskFreeTest, AnOverrideHoldsForItsDirectoryAndBelowTheLongestWinning) {
    ASSERT_TRUE(WinRtSetTestDiskFree(Path("/data").c_str(), 5000));
    ASSERT_TRUE(WinRtSetTestDiskFree(Path("/data/sub").c_str(), 700)) << "names without regard to case";
    EXPECT_EQ(Available(Path("/data")), 5000u);
    EXPECT_EQ(Available(Path("/data/")), 5000u) << "a trailing separator";
    EXPECT_EQ(Available(Path("\\data\\Sub\\deeper")), 700u) << "below the longest";
    // A plain comparison of leading characters would wrongly give 5000 here.
    EXPECT_NE(Available(Path("/database")), 5000u) << "a name that only begins the same";

    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA(Path("/data").c_str(), &available, &total, &free));
    EXPECT_EQ(free.QuadPart, 5000u);
    // The total must not fall below the overridden free bytes, even on a smaller disk.
    EXPECT_GE(total.QuadPart, 5000u);

    // -1 removes an override. It was set as "sub" and is removed as "Sub", so removal ignores case
    // as well.
    ASSERT_TRUE(WinRtSetTestDiskFree(Path("/data/Sub").c_str(), -1));
    EXPECT_EQ(Available(Path("/data/Sub/deeper")), 5000u) << "removed: the outer one again";
    // 0 is a real override, a full disk, and must not be taken for a removal.
    ASSERT_TRUE(WinRtSetTestDiskFree(Path("/data").c_str(), 0));
    EXPECT_EQ(Available(Path("/data")), 0u) << "nothing free at all";
    ASSERT_TRUE(WinRtSetTestDiskFree(Path("/data").c_str(), -1));
    EXPECT_NE(Available(Path("/data")), 0u);
    // A directory that does not exist cannot be given an override.
    EXPECT_FALSE(WinRtSetTestDiskFree(Path("/none").c_str(), 10));
}

} // namespace

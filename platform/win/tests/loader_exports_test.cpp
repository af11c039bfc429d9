// Exports found by ordinal and by the further names of a library's export table.
#include <gtest/gtest.h>

#include "winrt/libloader.h"

namespace {

TEST(LoaderExportsTest, OrdinalsAndFurtherNamesReachTheSameFunctions) {
    HMODULE lib = LoadLibraryA(TALVEX_TEST_BIN_DIR "/testlib.dll");
    ASSERT_NE(lib, nullptr);
    FARPROC add = GetProcAddress(lib, "TestLibAdd");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(GetProcAddress(lib, MAKEINTRESOURCEA(5)), add);
    EXPECT_EQ(GetProcAddress(lib, "_TestLibAdd@8"), add);
    EXPECT_EQ(GetProcAddress(lib, MAKEINTRESOURCEA(7)), GetProcAddress(lib, "TestLibLoads"));
    EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(GetProcAddress(lib, MAKEINTRESOURCEA(5)))(2, 3), 5);
    for (int missing : {1, 6, 0xFFFF}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(lib, MAKEINTRESOURCEA(missing)), nullptr) << missing;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(lib, "_TestLibAdd@12"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // The program itself has no table: ordinals find nothing there.
    EXPECT_EQ(GetProcAddress(nullptr, MAKEINTRESOURCEA(5)), nullptr);
    EXPECT_TRUE(FreeLibrary(lib));
}

} // namespace

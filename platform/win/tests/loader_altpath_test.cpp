// LoadLibraryEx with the altered search path: a library's dependencies are taken from its own
// directory first, through a chain, while plain loads and other directories do not find them.
#include "testsupport/temp_dir.h"
#include "winrt/libloader.h"

#include <filesystem>
#include <link.h>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kBuilt = std::string(TALVEX_TEST_BIN_DIR) + "/altpath";

using ValueFn = int (*)();

class LoaderAltPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"altmain.so", "libaltmid.so", "libaltdep.so"})
            fs::copy_file(kBuilt + "/" + name, dir_.Path(name));
    }
    // The Windows name of the main library, with backslashes and the ".DLL" ending.
    std::string MainName() const {
        std::string name = dir_.Path("AltMain.DLL");
        for (char& c : name)
            if (c == '/')
                c = '\\';
        return name;
    }
    static std::string PathOf(HMODULE module) {
        char path[4096] = {};
        GetModuleFileNameA(module, path, sizeof path);
        return path;
    }
    // The path of the loaded object named `name`, "" when none is (looked up without holding it).
    static std::string Loaded(const std::string& name) {
        struct Search {
            std::string name, found;
        } search{name, {}};
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                auto* s = static_cast<Search*>(data);
                std::string path = info->dlpi_name ? info->dlpi_name : "";
                if (fs::path(path).filename() == s->name)
                    s->found = path;
                return 0;
            },
            &search);
        return search.found;
    }

    testsupport::TempDir dir_;
};

TEST_F(LoaderAltPathTest, DependenciesBesideTheLibraryAreFoundOnlyWithTheFlag) {
    // Neither the plain load nor the flag-less one looks beside the library.
    EXPECT_EQ(LoadLibraryA(MainName().c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryExA(MainName().c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(Loaded("libaltmid.so"), "");

    HMODULE module = LoadLibraryExA(MainName().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module, nullptr) << GetLastError();
    auto value = reinterpret_cast<ValueFn>(GetProcAddress(module, "AltMainValue"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 420);
    // The chain's libraries are the ones beside it.
    EXPECT_EQ(PathOf(module), dir_.Path("altmain.so"));
    EXPECT_EQ(Loaded("libaltmid.so"), dir_.Path("libaltmid.so"));
    EXPECT_EQ(Loaded("libaltdep.so"), dir_.Path("libaltdep.so"));

    // The wide form gives the same library, one more reference.
    std::string name = MainName();
    HMODULE again = LoadLibraryExW(std::u16string(name.begin(), name.end()).c_str(), nullptr,
                                   LOAD_WITH_ALTERED_SEARCH_PATH);
    EXPECT_EQ(again, module);
    EXPECT_TRUE(FreeLibrary(again));
    // The dependencies go with the library: the loader keeps no reference of its own.
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(Loaded("libaltmid.so"), "");
    EXPECT_EQ(Loaded("libaltdep.so"), "");
}

TEST_F(LoaderAltPathTest, AMissingOrBrokenDependencyGivesModNotFound) {
    fs::remove(dir_.Path("libaltdep.so"));
    EXPECT_EQ(LoadLibraryExA(MainName().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // What was loaded for it on the way is not left behind.
    EXPECT_EQ(Loaded("libaltmid.so"), "");

    fs::copy_file(kBuilt + "/altmain.so", dir_.Path("libaltdep.so")); // an object without that name
    EXPECT_EQ(LoadLibraryExA(MainName().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(Loaded("libaltmid.so"), "");
}

TEST_F(LoaderAltPathTest, RefusesFileHandlesAndOtherFlags) {
    int dummy = 0;
    EXPECT_EQ(LoadLibraryExA(MainName().c_str(), &dummy, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(LoadLibraryExA(MainName().c_str(), nullptr, 0x100 /* a directory search flag */), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(LoadLibraryExA("", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace

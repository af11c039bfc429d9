// DirLookup over the published-server list: the default, a name in any case, the enumeration into
// the caller's room, and no directory without the list.
#include <gtest/gtest.h>

#include "dirlookup.h"
#include "testsupport/win_instance.h"
#include "winrt/libloader.h"
#include "winrt/objbase.h"
#include "winrt/registry.h"

#include <string>

namespace {

// Tests the lookup library through its exported functions, loaded by name as a client would do it.
// SetUp resolves the three exports and each test then fills the registry through Set before
// calling them. The published list is created by the first value written under its key, so a test
// that leaves that out runs without a directory. Return codes are compared as plain numbers: 0, 2,
// 3, 5 and 234.
class DirLookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        library_ = LoadLibraryA(TALVEX_BIN_DIR "/alerting/DirLookup.so");
        ASSERT_NE(library_, nullptr);
        lookup_ = reinterpret_cast<ALVEND_AD_LOOKUP>(GetProcAddress(library_, "AlvendADLookup"));
        enumerate_ = reinterpret_cast<ALVEND_AD_ENUMERATOR>(GetProcAddress(library_, "AlvendADEnumerator"));
        available_ = reinterpret_cast<IS_ACTIVE_DIRECTORY_AVAILABLE>(
            GetProcAddress(library_, "IsActiveDirectoryAvailable"));
        // A fatal failure in SetUp skips the test body, so no test calls through a null pointer.
        ASSERT_TRUE(lookup_ && enumerate_ && available_);
    }
    void TearDown() override { FreeLibrary(library_); }

    static void Set(const char16_t* path, const char16_t* name, const std::u16string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(path), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * 2));
        RegCloseKey(key);
    }
    // The default is the second entry on purpose of contrast with the first: a lookup that just
    // took the first value would return ALVMAIN and fail.
    void PublishThree() {
        Set(DIRLOOKUP_KEY, u"Default", u"Branch");
        Set(DIRLOOKUP_PUBLISHED_KEY, u"Main", u"ALVMAIN");
        Set(DIRLOOKUP_PUBLISHED_KEY, u"Branch", u"ALVBRANCH");
        Set(DIRLOOKUP_PUBLISHED_KEY, u"Lab", u"ALVLAB");
    }

    testsupport::WinInstance win_;
    HMODULE library_ = nullptr;
    ALVEND_AD_LOOKUP lookup_ = nullptr;
    ALVEND_AD_ENUMERATOR enumerate_ = nullptr;
    IS_ACTIVE_DIRECTORY_AVAILABLE available_ = nullptr;
};

TEST_F(DirLookupTest, LookupsByDefaultAndByName) {
    PublishThree();
    // Inputs first, then the expected code and both buffers afterwards. Successful rows get the
    // published spelling back ("main" becomes "Main"); in the failing rows the name stays as
    // passed and the server stays empty.
    struct Case {
        int findDefault, findByName;
        const char16_t* name;
        int result;
        const char16_t* server;
        const char16_t* nameOut;
    } cases[] = {
        {1, 0, u"", 0, u"ALVBRANCH", u"Branch"},
        {0, 1, u"main", 0, u"ALVMAIN", u"Main"},
        {0, 1, u"LAB", 0, u"ALVLAB", u"Lab"},
        {0, 1, u"Gone", 2, u"", u"Gone"},
        {0, 1, u"", 2, u"", u""},
        {1, 1, u"Main", 5, u"", u"Main"},
        {0, 0, u"Main", 5, u"", u"Main"},
    };
    for (const Case& c : cases) {
        char16_t server[260] = {}, name[260] = {};
        // copy adds no terminator; the zeroed buffer and the limit of 259 supply it.
        std::u16string(c.name).copy(name, 259);
        EXPECT_EQ(lookup_(server, c.findDefault, c.findByName, name), c.result);
        EXPECT_EQ(std::u16string(server), c.server);
        EXPECT_EQ(std::u16string(name), c.nameOut);
    }
    EXPECT_TRUE(available_());
}

TEST_F(DirLookupTest, TheEnumerationFillsTheRoomGiven) {
    PublishThree();
    char16_t* names[3] = {};
    char16_t* servers[3] = {};
    uint32_t count = 3;
    ASSERT_EQ(enumerate_(&count, names, servers, nullptr), 0);
    ASSERT_EQ(count, 3u);
    // Checks one name and one server from opposite ends of the list, which also pins the order to
    // that of publishing.
    EXPECT_EQ(std::u16string(names[0]), u"Main");
    EXPECT_EQ(std::u16string(servers[2]), u"ALVLAB");
    // The texts belong to the caller after the call, including those from the short enumeration
    // below.
    for (uint32_t i = 0; i < count; ++i) {
        CoTaskMemFree(names[i]);
        CoTaskMemFree(servers[i]);
    }
    // One slot fewer than published: the first two entries are still delivered and count stays 2,
    // so 234 comes with usable data.
    count = 2;
    EXPECT_EQ(enumerate_(&count, names, servers, nullptr), 234) << "more are published than fit";
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::u16string(names[1]), u"Branch");
    for (uint32_t i = 0; i < count; ++i) {
        CoTaskMemFree(names[i]);
        CoTaskMemFree(servers[i]);
    }
}

TEST_F(DirLookupTest, WithoutTheListThereIsNoDirectory) {
    // Writes only the default's name. That creates the parent key but not the published list, so a
    // default alone must not make a directory.
    Set(DIRLOOKUP_KEY, u"Default", u"Main");
    EXPECT_FALSE(available_());
    char16_t server[260] = {}, name[260] = {};
    EXPECT_EQ(lookup_(server, 1, 0, name), 3);
    // Starts above zero to show that the failing call resets it. The arrays may stay
    // uninitialised, as no entry is filled or read.
    uint32_t count = 5;
    char16_t* names[5];
    char16_t* servers[5];
    EXPECT_EQ(enumerate_(&count, names, servers, nullptr), 3);
    EXPECT_EQ(count, 0u);
}

} // namespace

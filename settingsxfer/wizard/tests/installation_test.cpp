// The data directory over registry layouts, and the library found through "Common Directory" in
// winrt's registry: loaded from the program directory, refused where it is missing.
#include "settingsxfer/wizard/Installation.h"
#include "testsupport/machine_keys.h"
#include "testsupport/temp_dir.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

namespace {

using namespace eiwizard;

using Layout = std::map<std::string, std::map<std::string, std::string>>;

// Holds the registry as key, then value name, then text, so each layout can be tested without
// touching winrt's registry.
class FakeKeys : public MachineKeys {
  public:
    explicit FakeKeys(Layout layout) : layout_(std::move(layout)) {}
    // A key listed with no values still opens; the stray server key case depends on that.
    bool Opens(const std::string& key) const override { return layout_.count(key) != 0; }
    std::optional<std::string> Value(const std::string& key, const std::string& name) const override {
        auto k = layout_.find(key);
        // A missing key and a missing value look the same to the caller.
        if (k == layout_.end() || k->second.count(name) == 0) {
            return std::nullopt;
        }
        return k->second.at(name);
    }

  private:
    Layout layout_;
};

const char* kN4 = "SOFTWARE\\Lotus\\Notes\\4.0";
const char* kN6 = "SOFTWARE\\Lotus\\Notes\\6.0";
const char* kD6 = "SOFTWARE\\Lotus\\Domino\\6.0";
const char* kD5 = "SOFTWARE\\Lotus\\Domino\\5.0";
const char* kQP = "SOFTWARE\\Lotus\\QuickPlace";

// A client or server key counts only with a Description; the last key, QuickPlace, needs just a
// Path. Client key 4.0 reads CLIENT1 and 6.0 reads PARTITION1, with Path as the fallback. A server
// key that counts replaces the client's directory, while one that merely opens leaves it alone.
TEST(DataDirectory, RegistryLayouts) {
    const struct {
        const char* name;
        Layout layout;
        std::optional<std::string> dir;
    } cases[] = {
        {"the first client key reads CLIENT1",
         {{kN4, {{"Description", "c"}, {"CLIENT1", "/d/client"}, {"Path", "/d/path"}}},
          {kN6, {{"Description", "c"}, {"PARTITION1", "/d/six"}}}},
         "/d/client"},
        {"a later client key reads PARTITION1",
         {{kN6, {{"Description", "c"}, {"PARTITION1", "/d/six"}}}},
         "/d/six"},
        {"Path when the value is absent", {{kN6, {{"Description", "c"}, {"Path", "/d/path"}}}}, "/d/path"},
        {"a key without Description does not count",
         {{kN4, {{"CLIENT1", "/d/no"}}}, {kN6, {{"Description", "c"}, {"PARTITION1", "/d/six"}}}},
         "/d/six"},
        {"the server key wins over the client",
         {{kN6, {{"Description", "c"}, {"PARTITION1", "/d/six"}}},
          {kD6, {{"Description", "s"}, {"Path", "/d/srv"}}}},
         "/d/srv"},
        {"a stray server key keeps the client found",
         {{kN6, {{"Description", "c"}, {"PARTITION1", "/d/six"}}}, {kD6, {}}},
         "/d/six"},
        {"an older server key", {{kD5, {{"Description", "s"}, {"Path", "/d/five"}}}}, "/d/five"},
        {"only the last key with Path", {{kD5, {{"Path", "/d/no"}}}, {kQP, {{"Path", "/d/qp"}}}}, "/d/qp"},
        {"no installation", {{kD5, {{"Path", "/d/no"}}}}, std::nullopt},
        {"a key used without either value", {{kN6, {{"Description", "c"}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Comparing optionals also tells no installation from an empty path.
        EXPECT_EQ(FindNotesDataDirectory(FakeKeys(c.layout)), c.dir) << c.name;
    }
}

// The registry root is shared by the tests of this suite, so values set by one stay for the next.
// They use different keys and can run in either order.
class WinrtRegistry : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Static, because the environment names this directory for the rest of the process.
        static testsupport::TempDir root("eiwizroot");
        ::setenv("TALVEX_WINROOT", root.Path().c_str(), 1);
    }
    static void Set(const char* key, const char* name, const std::string& value) {
        // A failed assertion here leaves only Set; the calling test goes on.
        ASSERT_TRUE(testsupport::SetMachineString(key, name, value));
    }
};

TEST_F(WinrtRegistry, LibraryFromTheCommonDirectory) {
    WinrtMachineKeys keys;
    {
        // Nothing has set "Common Directory" yet, so this step must come before the first Set.
        ExpImpLibrary none;
        EXPECT_FALSE(none.Load(keys));
    }
    testsupport::TempDir empty("eiwizempty");
    Set(kProductKey, "Common Directory", empty.Path());
    {
        // The value is now there, but its directory holds no library.
        ExpImpLibrary missing;
        EXPECT_FALSE(missing.Load(keys));
    }
    Set(kProductKey, "Common Directory", TALVEX_BIN_DIR);
    ExpImpLibrary found;
    ASSERT_TRUE(found.Load(keys));
    // Bound to the library itself: with nothing failed yet it has no error text.
    char buffer[16] = {};
    // The size passed is one less than the buffer, which keeps a zero at the end whatever is
    // written.
    EXPECT_EQ(found.Calls().getErrorStr(buffer, 15), -2);
}

TEST_F(WinrtRegistry, DataDirectoryFromTheMachineKeys) {
    Set(kD6, "Description", "server");
    Set(kD6, "Path", "/srv/notesdata");
    EXPECT_EQ(FindNotesDataDirectory(WinrtMachineKeys()), "/srv/notesdata");
}

} // namespace

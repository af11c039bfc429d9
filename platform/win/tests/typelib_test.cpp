// Type-library registration: the keys a library's attributes give, and their removal version by version.
#include "testsupport/temp_dir.h"
#include "winrt/kernel.h"
#include "winrt/typelib.h"
#include "winrt/registry.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// {AE11E291-919F-11D3-A2EC-00C04F23DCE0}
constexpr GUID kLib = {0xAE11E291, 0x919F, 0x11D3, {0xA2, 0xEC, 0x00, 0xC0, 0x4F, 0x23, 0xDC, 0xE0}};
// Registers type libraries and reads the resulting keys back under HKEY_CLASSES_ROOT. The fixture
// points the registry at a temporary directory before each test, so no test sees another's keys.
// Below kRoot come the version, the locale and the platform, with FLAGS and HELPDIR beside the
// locale; Default reads any of these keys as text.
constexpr char kRoot[] = "TypeLib\\{AE11E291-919F-11D3-A2EC-00C04F23DCE0}";

// The default value of HKCR\key; "<none>" without the key.
std::string Default(const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return "<none>";
    char value[512] = {0};
    // One byte is held back from the zeroed buffer, so the text stays terminated even if the
    // stored value is not.
    DWORD size = sizeof(value) - 1;
    if (RegQueryValueExA(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) !=
        ERROR_SUCCESS)
        value[0] = 0;
    RegCloseKey(k);
    return value;
}

class TypeLibTest : public ::testing::Test {
  protected:
    void SetUp() override { WinRtSetRoot(root_.Path().c_str()); }
    testsupport::TempDir root_{"typelib"};
};

TEST_F(TypeLibTest, AttributesGiveTheVersionModuleFlagsAndHelpDirectory) {
    struct Case {
        TLIBATTR attributes;
        const char16_t* helpDir;
        // helpDir is what the call is given and helpDir_ what HELPDIR must hold; a null helpDir
        // gives the directory of the library file.
        std::string version, module, flags, helpDir_;
    } cases[] = {
        {{kLib, 0, SYS_WIN32, 1, 0, 0}, nullptr, "1.0", "0\\win32", "0", "/opt/talvex/bin"},
        {{kLib, 0x409, SYS_WIN64, 2, 10, 4}, u"/opt/help", "2.a", "409\\win64", "4", "/opt/help"},
    };
    // Numbers in key names are hexadecimal: version 2 with minor 10 becomes 2.a, and locale 0x409
    // becomes 409.
    for (const Case& c : cases) {
        ASSERT_EQ(RegisterTypeLib(&c.attributes, u"KVARCrypto 1.0 Type Library",
                                  u"/opt/talvex/bin/TxCrypto.so", c.helpDir),
                  S_OK);
        const std::string version = std::string(kRoot) + "\\" + c.version;
        EXPECT_EQ(Default(version), "KVARCrypto 1.0 Type Library") << c.version;
        EXPECT_EQ(Default(version + "\\" + c.module), "/opt/talvex/bin/TxCrypto.so") << c.version;
        EXPECT_EQ(Default(version + "\\FLAGS"), c.flags) << c.version;
        EXPECT_EQ(Default(version + "\\HELPDIR"), c.helpDir_) << c.version;
    }
    EXPECT_EQ(RegisterTypeLib(nullptr, nullptr, u"/x.so", nullptr), E_INVALIDARG);
    const TLIBATTR attributes{kLib, 0, SYS_WIN32, 1, 0, 0};
    EXPECT_EQ(RegisterTypeLib(&attributes, nullptr, u"", nullptr), E_INVALIDARG);
}

TEST_F(TypeLibTest, UnregisteringRemovesOneVersionAndTheLibraryWithItsLast) {
    const TLIBATTR one{kLib, 0, SYS_WIN32, 1, 0, 0};
    const TLIBATTR two{kLib, 0, SYS_WIN32, 2, 0, 0};
    ASSERT_EQ(RegisterTypeLib(&one, u"one", u"/a/one.so", nullptr), S_OK);
    ASSERT_EQ(RegisterTypeLib(&two, u"two", u"/a/two.so", nullptr), S_OK);

    // The version exists, but only under locale 0; the refusal must leave that entry alone, as the
    // next line checks.
    EXPECT_EQ(UnRegisterTypeLib(kLib, 1, 0, 0x409, SYS_WIN32), TYPE_E_REGISTRYACCESS) << "another locale";
    EXPECT_EQ(Default(std::string(kRoot) + "\\1.0\\0\\win32"), "/a/one.so");
    EXPECT_EQ(UnRegisterTypeLib(kLib, 1, 0, 0, SYS_WIN32), S_OK);
    // Locale 0 was all that version 1.0 held, so the version key goes with it.
    EXPECT_EQ(Default(std::string(kRoot) + "\\1.0"), "<none>");
    EXPECT_EQ(Default(std::string(kRoot) + "\\2.0\\0\\win32"), "/a/two.so") << "the other version stays";
    EXPECT_EQ(UnRegisterTypeLib(kLib, 1, 0, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS) << "gone already";

    EXPECT_EQ(UnRegisterTypeLib(kLib, 2, 0, 0, SYS_WIN32), S_OK);
    HKEY key = nullptr;
    // Version 2.0 was the last one, so the library's own key must be gone too, not just emptied.
    EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, kRoot, 0, KEY_READ, &key), ERROR_SUCCESS);
}

} // namespace

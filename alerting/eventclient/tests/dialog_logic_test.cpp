// The event client's dialogs apart from their widgets: computer names, the configuration program's
// command line and start, the server-name rule, the central folder's checks, the remote browser's
// paths and entries, and placing a dialog over its owner.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "alerting/eventclient/src/client_config.h"
#include "alerting/eventclient/src/config_program.h"
#include "alerting/eventclient/src/dialog_rules.h"
#include "alerting/eventclient/src/remote_browse.h"
#include "alerting/eventclient/src/window_placement.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

namespace {

// Calls the kveventu rules behind the dialogs directly and compares their results with tables of
// expected values, without creating a window. DialogLogicTest supplies an emulated Windows
// instance and a fixed computer name. RemoteBrowseTest adds a second computer, built from
// directories and links, so that share paths end in real files. The tests pass UTF-16 text to the
// rules and narrow the answers for comparison and failure output. The placement test at the end is
// pure arithmetic and uses no fixture.
std::u16string U(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}
// Drops the upper byte of each UTF-16 unit, so a comparison made through it is meaningful for
// ASCII text alone. Keep expected values ASCII, or compare the UTF-16 strings themselves.
std::string N(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

class DialogLogicTest : public ::testing::Test {
  protected:
    // The 17-character name is longer than the 15 that normalising keeps, so every case falling
    // back to this computer also shows the cut to HOSTWITHALONGNA. Changing it means changing
    // those expected values.
    void SetUp() override { setenv("COMPUTERNAME", "HOSTWITHALONGNAME", 1); }
    void TearDown() override { unsetenv("COMPUTERNAME"); }
    testsupport::WinInstance win_;
};

// Null, empty text, "Local Computer" and drive paths all mean this computer. A UNC path yields its
// server part, so \\srv\x gives srv. Length is treated differently by form: the 17-character
// server in a UNC path is refused, while the plain 20-character name is accepted and cut to its
// first 15 characters.
TEST_F(DialogLogicTest, ComputerNamesAreNormalised) {
    struct Case {
        const char16_t* in;
        bool ok;
        std::u16string out;
    } cases[] = {
        {nullptr, true, u"HOSTWITHALONGNA"},
        {u"", true, u"HOSTWITHALONGNA"},
        {u"Local Computer", true, u"HOSTWITHALONGNA"},
        {u"C:", true, u"HOSTWITHALONGNA"},
        {u"d:\\alerts", true, u"HOSTWITHALONGNA"},
        {u"\\\\srv\\x", true, u"srv"},
        {u"\\\\ASERVERNAMEOF16CH\\x", false, u""},
        {u"ABCDEFGHIJKLMNOPQRST", true, u"ABCDEFGHIJKLMNO"},
        {u"SRV2", true, u"SRV2"},
    };
    for (const auto& c : cases) {
        // A null input needs its own label, because building a string from a null pointer is
        // undefined.
        SCOPED_TRACE(c.in ? N(c.in) : "<null>");
        std::u16string name;
        EXPECT_EQ(kveventu::NormaliseComputer(c.in, &name), c.ok);
        if (c.ok) {
            EXPECT_EQ(N(name), N(c.out));
        }
    }
}

// The directory may end in a backslash or not, and a server may carry leading backslashes; neither
// doubles up in the result. An empty directory leaves the bare program name, and an empty server
// drops the /SERVER switch altogether.
TEST_F(DialogLogicTest, ConfigProgramCommandLines) {
    struct Case {
        std::u16string dir, server;
        bool edit, ok;
        std::string line;
    } cases[] = {
        {u"C:\\Alv", u"SRV2", false, true, R"("C:\Alv\AlvCnfg.exe" /SERVER "SRV2")"},
        {u"C:\\Alv\\", u"\\\\SRV2", true, true, R"("C:\Alv\AlvCnfg.exe" /SERVER "SRV2" /EDITMESSAGE)"},
        {u"", u"", true, true, R"("AlvCnfg.exe" /EDITMESSAGE)"},
        {u"C:\\Alv", u"", false, true, R"("C:\Alv\AlvCnfg.exe")"},
        // A quote inside the name would close the quotes and add a switch of its own.
        {u"C:\\Alv", u"SRV\" /REGIN \"x", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.server));
        std::u16string line;
        EXPECT_EQ(kveventu::ConfigProgramCommandLine(c.dir, c.server, c.edit, &line), c.ok);
        if (c.ok) {
            EXPECT_EQ(N(line), c.line);
        }
    }
}

TEST_F(DialogLogicTest, ConfigProgramStartsFromTheInstallDirectoryWithItsSwitches) {
    testsupport::TempDir dir;
    // A helper that records its arguments takes the configuration program's place. It is copied
    // without an extension, although the command line says AlvCnfg.exe; the emulated process start
    // finds it under this name.
    std::filesystem::copy_file(std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_showargs",
                               dir.Path("AlvCnfg"));
    std::string record = dir.Path("args.txt");
    // Set before the start so that the child process inherits it and knows where to write.
    setenv("SHOWARGS_FILE", record.c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(kveventu::kAlertingProductKey), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::u16string install = U(dir.Path());
    // The size counts bytes and includes the terminator, hence one more character, times two.
    RegSetValueExW(key, reinterpret_cast<LPCWSTR>(u"szInstallDir"), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(install.c_str()),
                   static_cast<DWORD>((install.size() + 1) * 2));
    RegCloseKey(key);

    ASSERT_TRUE(kveventu::StartConfigProgram(u"\\\\SRV2", true));
    // The start returns without waiting for the child, so the test polls for its record before
    // reading it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(record); }));
    std::ifstream in(record);
    std::string first, second, third;
    std::getline(in, first);
    std::getline(in, second);
    std::getline(in, third);
    EXPECT_EQ(first, "arg /SERVER");
    EXPECT_EQ(second, "arg SRV2");
    EXPECT_EQ(third, "arg /EDITMESSAGE");
    // The quote rule holds on the starting path too: the call reports failure, although the
    // program and the install directory are both in place.
    EXPECT_FALSE(kveventu::StartConfigProgram(u"SRV\" /REGIN \"x", false));
    unsetenv("SHOWARGS_FILE");
}

// This rule is stricter than normalising: drive paths and names with a share behind them are
// refused here, though normalising accepts both. The length limit also differs, with 16 characters
// passing and 17 failing. Leading backslashes are fine as long as a name follows them.
TEST_F(DialogLogicTest, ServerNameRuleOfTheServerDialog) {
    struct Case {
        std::u16string text;
        bool ok;
    } cases[] = {
        {u"", true},         {u"Local Computer", true},   {u"SRV2", true},
        {u"\\\\SRV2", true}, {u"ABCDEFGHIJKLMNOP", true}, {u"ABCDEFGHIJKLMNOPQ", false},
        {u"C:", false},      {u"C:\\x", false},           {u"\\\\SRV2\\share", false},
        {u"SRV 2", false},   {u"SRV\"2", false},          {u"\\\\", false},
        {u"a/b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.text));
        EXPECT_EQ(kveventu::ServerNameAcceptable(c.text), c.ok);
    }
}

// The result is 0 when the folder can be used as it is, otherwise a number for the question or
// message to show. A folder holding CENTALRT.TXT gives 0, one without it 16. A missing path and a
// plain file both give 14, and a folder that cannot be written to gives 17.
TEST_F(DialogLogicTest, CentralFolderQuestions) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.Path("ready"));
    std::ofstream(dir.Path("ready/CENTALRT.TXT")) << "";
    std::filesystem::create_directories(dir.Path("bare"));
    std::filesystem::create_directories(dir.Path("locked"));
    std::filesystem::permissions(dir.Path("locked"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::ofstream(dir.Path("file")) << "x";
    EXPECT_EQ(kveventu::FolderQuestion(U(dir.Path("ready"))), 0);
    EXPECT_EQ(kveventu::FolderQuestion(U(dir.Path("bare"))), 16);
    EXPECT_EQ(kveventu::FolderQuestion(U(dir.Path("none"))), 14);
    EXPECT_EQ(kveventu::FolderQuestion(U(dir.Path("file"))), 14);
    // Root ignores permission bits, so the locked folder would be writable and could not give 17.
    if (geteuid() != 0) {
        EXPECT_EQ(kveventu::FolderQuestion(U(dir.Path("locked"))), 17);
    }
    std::filesystem::permissions(dir.Path("locked"), std::filesystem::perms::owner_all);
    // The check leaves nothing behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path("bare")), {}), 0);
}

class RemoteBrowseTest : public DialogLogicTest {
  protected:
    // Two links make the share path work: computers/SRV2 leads to srv2_, and drives/D inside it
    // leads to d_. So \\SRV2\D$\data\b.txt is the file data/b.txt in d_. The base SetUp has to be
    // called explicitly, or the computer name would stay unset.
    void SetUp() override {
        DialogLogicTest::SetUp();
        std::filesystem::create_directories(win_.Path("computers"));
        std::filesystem::create_directories(srv2_.Path("drives"));
        std::filesystem::create_directory_symlink(srv2_.Path(), win_.Path("computers/SRV2"));
        std::filesystem::create_directories(d_.Path("data/inner"));
        std::filesystem::create_directories(d_.Path("Archive"));
        std::ofstream(d_.Path("data/b.txt")) << "";
        std::ofstream(d_.Path("data/a.log")) << "";
        std::ofstream(d_.Path("data/c.doc")) << "";
        std::filesystem::create_directory_symlink(d_.Path(), srv2_.Path("drives/D"));
    }
    testsupport::TempDir srv2_, d_;
};

// D: comes from the link made in SetUp, while C: is offered without one. A computer with no entry
// under computers gives an empty list.
TEST_F(RemoteBrowseTest, AnotherComputerOffersTheDrivesItsSharesReach) {
    std::vector<std::string> texts;
    for (const auto& d : kveventu::browse::Drives(u"SRV2")) {
        texts.push_back(N(d.text));
        EXPECT_EQ(d.image, kveventu::browse::kNetwork);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"C:", "D:"}));
    EXPECT_TRUE(kveventu::browse::Drives(u"NOBODY").empty());
}

// A search goes through the share on another computer, but the path handed back for an item keeps
// its drive form, since it is meant as seen from that computer. Without any parts both give an
// empty string.
TEST_F(RemoteBrowseTest, SharePathsAndDriveForms) {
    using kveventu::browse::ItemPath;
    using kveventu::browse::SearchPath;
    EXPECT_EQ(N(SearchPath(u"SRV2", {u"D:", u"data"})), "\\\\SRV2\\D$\\data\\*.*");
    EXPECT_EQ(N(SearchPath(u"", {u"D:", u"data"})), "D:\\data\\*.*");
    EXPECT_EQ(N(SearchPath(u"SRV2", {})), "");
    EXPECT_EQ(N(ItemPath(u"SRV2", {u"D:", u"data"})), "D:\\data");
    EXPECT_EQ(N(ItemPath(u"SRV2", {u"D:"})), "D:");
    EXPECT_EQ(N(ItemPath(u"", {u"D:", u"data", u"b.txt"})), "D:\\data\\b.txt");
    EXPECT_EQ(N(ItemPath(u"SRV2", {})), "");
}

// Patterns filter files and leave folders alone, which is why inner/ stays in the list under
// *.txt. With foldersOnly set, even a file matching the pattern is left out. The files were
// created as b, a, c, so the expected order is sorted.
TEST_F(RemoteBrowseTest, EntriesOfAFolderThroughTheShare) {
    struct Case {
        bool foldersOnly;
        std::u16string patterns;
        std::string listed;
    } cases[] = {
        {false, u"", "a.log b.txt c.doc inner/"},
        {false, u"*.txt;*.log", "a.log b.txt inner/"},
        {true, u"*.txt", "inner/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.patterns));
        std::vector<kveventu::browse::Entry> entries;
        ASSERT_TRUE(
            kveventu::browse::Entries(u"\\\\SRV2\\D$\\data\\*.*", c.foldersOnly, c.patterns, &entries));
        std::string listed;
        for (const auto& e : entries)
            listed += (listed.empty() ? "" : " ") + N(e.name) + (e.folder ? "/" : "");
        EXPECT_EQ(listed, c.listed);
    }
    std::vector<kveventu::browse::Entry> entries;
    EXPECT_FALSE(kveventu::browse::Entries(u"\\\\SRV2\\D$\\missing\\*.*", false, u"", &entries));
    // An empty folder lists nothing, without an error.
    EXPECT_TRUE(kveventu::browse::Entries(u"\\\\SRV2\\D$\\data\\inner\\*.*", false, u"", &entries));
    EXPECT_TRUE(entries.empty());
}

// An empty path disables OK in any case. When a file is required, a path alone is not enough:
// D:\data stays disabled until the last argument says that a file is chosen.
TEST_F(RemoteBrowseTest, OkNeedsAFileWhenOneIsRequired) {
    EXPECT_FALSE(kveventu::browse::OkEnabled(u"", false, false));
    EXPECT_TRUE(kveventu::browse::OkEnabled(u"D:\\data", false, false));
    EXPECT_FALSE(kveventu::browse::OkEnabled(u"D:\\data", true, false));
    EXPECT_TRUE(kveventu::browse::OkEnabled(u"D:\\data\\b.txt", true, true));
}

// A connected drive is a text file holding its share, so N:\data becomes \\SRV2\D$\data. A drive
// without such a file, and a path already in share form, come back unchanged.
TEST_F(RemoteBrowseTest, ALocalDriveConnectedToAShareGivesTheSharesName) {
    std::filesystem::create_directories(win_.Path("drives"));
    std::ofstream(win_.Path("drives/N")) << "\\\\SRV2\\D$";
    EXPECT_EQ(N(kveventu::browse::WithShareName(u"N:\\data")), "\\\\SRV2\\D$\\data");
    EXPECT_EQ(N(kveventu::browse::WithShareName(u"C:\\data")), "C:\\data");
    EXPECT_EQ(N(kveventu::browse::WithShareName(u"\\\\SRV2\\D$")), "\\\\SRV2\\D$");
}

// Boxes are left, top, width and height. The window's left is the owner's left plus half the width
// difference, then held inside the screen. For the owner at 900 with width 300 that is 900 + (300
// - 200) / 2 = 950, pulled back to 1024 - 200 = 824. Without an owner the screen itself is the
// reference: (1024 - 200) / 2 = 412.
TEST(WindowPlacementTest, CenteredOverTheOwnerAndKeptOnTheScreen) {
    const kveventu::Box screen{0, 0, 1024, 768};
    struct Case {
        kveventu::Box window, owner;
        bool hasOwner;
        int left, top;
    } cases[] = {
        {{0, 0, 200, 100}, {100, 100, 400, 300}, true, 200, 200},
        {{0, 0, 200, 100}, {0, 0, 0, 0}, false, 412, 334},
        {{0, 0, 600, 400}, {50, 50, 200, 100}, true, 0, 0},       // larger: not beyond the top left
        {{0, 0, 600, 400}, {500, 400, 200, 100}, true, 300, 250}, // larger: moved by half the difference
        {{0, 0, 200, 100}, {900, 700, 300, 200}, true, 824, 668}, // smaller: kept off the right and bottom
        {{0, 0, 200, 100}, {-300, -200, 300, 200}, true, 0, 0},   // owner off the top left
    };
    for (const auto& c : cases) {
        // No case expects -1, so an output left unwritten fails the comparison.
        int left = -1, top = -1;
        kveventu::CenterOverParent(c.window, c.hasOwner ? &c.owner : nullptr, screen, &left, &top);
        EXPECT_EQ(left, c.left) << c.owner.left;
        EXPECT_EQ(top, c.top) << c.owner.top;
    }
}

} // namespace

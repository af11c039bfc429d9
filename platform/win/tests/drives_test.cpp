// Lettered drives: <root>/drives/<letter> is the directory standing for a drive or a file naming
// the share it is connected to; \\NAME\X$\ reaches drive X of a computer of the computers map.
#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"
#include "winrt/devices.h"
#include "winrt/fileapi.h"
#include "winrt/kernel.h"
#include "winrt/winnetwk.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Lays out two computers in temporary directories: here_ is the local root and srv2_ the root of
// SRV2, linked into the local computers map. dData_ stands for SRV2's drive D and eHere_ for the
// local drive E, each reached through a link. The tests then use only Windows paths, so a right
// answer shows that the links and connection files were followed.
class DrivesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(here_.Path("drives"));
        std::filesystem::create_directories(here_.Path("computers"));
        std::filesystem::create_directories(srv2_.Path("drives"));
        std::filesystem::create_directory_symlink(srv2_.Path(), here_.Path("computers/SRV2"));
        std::filesystem::create_directories(here_.Path("computers/Alpha"));
        std::filesystem::create_directories(dData_.Path("data/sub"));
        std::ofstream(dData_.Path("data/readme.txt")) << "on drive D of SRV2";
        std::filesystem::create_directory_symlink(dData_.Path(), srv2_.Path("drives/D"));
        std::filesystem::create_directory_symlink(eHere_.Path(), here_.Path("drives/E"));
        std::ofstream(eHere_.Path("local.txt")) << "on drive E";
        // N is a file, not a directory, which makes it a connected drive. Its text ends with a
        // newline and M's does not; the newline must not become part of the share name.
        std::ofstream(here_.Path("drives/N")) << "\\\\SRV2\\D$\n";
        std::ofstream(here_.Path("drives/M")) << "\\\\NOBODY\\C$";
        // The root is set once the whole tree exists.
        WinRtSetRoot(here_.Path().c_str());
    }
    // Runs before the temporary directories are deleted, so no later test keeps a root that is
    // gone.
    void TearDown() override { WinRtSetRoot(nullptr); }

    // The file's text, or "<error N>".
    static std::string Read(const std::string& path) {
        HANDLE h =
            CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return "<error " + std::to_string(GetLastError()) + ">";
        // One byte is held back from the read, so at most 255 bytes of text come back.
        char buffer[256] = {};
        DWORD got = 0;
        ReadFile(h, buffer, sizeof buffer - 1, &got, nullptr);
        CloseHandle(h);
        return std::string(buffer, got);
    }

    testsupport::TempDir here_, srv2_, dData_, eHere_;
};

TEST_F(DrivesTest, PathsOnDrivesAndAdministrativeSharesReachTheirDirectories) {
    // Error 53 (ERROR_BAD_NETPATH) means the computer itself is unknown; 3 (ERROR_PATH_NOT_FOUND)
    // means the drive is missing or its connection leads nowhere. Drive letters, computer names
    // and file names are matched without regard to case.
    struct Case {
        std::string path, text;
    } cases[] = {
        {"E:\\local.txt", "on drive E"},
        {"e:/LOCAL.TXT", "on drive E"},
        {"\\\\SRV2\\D$\\data\\readme.txt", "on drive D of SRV2"},
        {"\\\\srv2\\d$\\DATA\\README.TXT", "on drive D of SRV2"},
        {"N:\\data\\readme.txt", "on drive D of SRV2"}, // a drive connected to that share
        {"\\\\NOBODY\\D$\\data\\readme.txt", "<error 53>"},
        {"\\\\SRV2\\E$\\local.txt", "<error 3>"}, // SRV2 has no drive E
        {"Q:\\local.txt", "<error 3>"},
        {"M:\\x", "<error 3>"},                          // connected to a share that cannot be reached
        {"C:" + eHere_.Path("local.txt"), "on drive E"}, // C: is the file system's root
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Read(c.path), c.text);
    }
}

TEST_F(DrivesTest, DriveTypesFollowWhatTheDriveStandsFor) {
    // SRV2 has no entry for C, yet C$ is a remote drive, because C stands for a computer's own
    // root. F$ has neither an entry nor such a meaning, so it has no root.
    struct Case {
        const char* root;
        UINT type;
    } cases[] = {
        {"C:\\", DRIVE_FIXED},
        {"E:\\", DRIVE_FIXED},
        {"e:", DRIVE_FIXED},
        {"N:\\", DRIVE_REMOTE},
        {"Q:\\", DRIVE_NO_ROOT_DIR},
        {"\\\\SRV2\\D$\\", DRIVE_REMOTE},
        {"\\\\SRV2\\C$\\", DRIVE_REMOTE},
        {"\\\\SRV2\\F$\\", DRIVE_NO_ROOT_DIR},
        {"\\\\NOBODY\\C$\\", DRIVE_NO_ROOT_DIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ(GetDriveTypeA(c.root), c.type);
        std::u16string wide(c.root, c.root + std::char_traits<char>::length(c.root));
        EXPECT_EQ(GetDriveTypeW(reinterpret_cast<LPCWSTR>(wide.c_str())), c.type);
    }
}

TEST_F(DrivesTest, ConnectionOfADriveIsTheShareItStandsFor) {
    WCHAR remote[64];
    DWORD length = 64;
    ASSERT_EQ(WNetGetConnectionW(reinterpret_cast<LPCWSTR>(u"n:"), remote, &length), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(remote)), u"\\\\SRV2\\D$");
    // The name \\SRV2\D$ has 9 characters and needs 10 with its null. A length of 5 is too small,
    // and the call puts the needed 10 into length.
    length = 5;
    EXPECT_EQ(WNetGetConnectionW(reinterpret_cast<LPCWSTR>(u"N:"), remote, &length), ERROR_MORE_DATA);
    EXPECT_EQ(length, 10u);
    char narrow[16];
    length = sizeof narrow;
    // E is a directory and C the root, so neither is connected to a share. A path after the
    // letter, as in N:\x, is not a device name at all.
    EXPECT_EQ(WNetGetConnectionA("E:", narrow, &length), ERROR_NOT_CONNECTED);
    EXPECT_EQ(WNetGetConnectionA("C:", narrow, &length), ERROR_NOT_CONNECTED);
    EXPECT_EQ(WNetGetConnectionA("N:\\x", narrow, &length), ERROR_BAD_DEVICE);
    // Set again because a call may change length, as the one above did.
    length = sizeof narrow;
    ASSERT_EQ(WNetGetConnectionA("N:", narrow, &length), ERROR_SUCCESS);
    EXPECT_STREQ(narrow, "\\\\SRV2\\D$");
}

TEST_F(DrivesTest, KnownComputersAreTheComputersMap) {
    std::ofstream(here_.Path("computers/not-a-root")) << "a file is no computer";
    // The vectors are compared in order, so the names must come sorted. SRV2 counts although it is
    // a link to a directory.
    EXPECT_EQ(WinRtKnownComputers(), (std::vector<std::string>{"Alpha", "SRV2"}));
}

} // namespace

// File types, sizes through the run-time calls, global memory, the version, the instance's
// temporary directory and raw devices over image files.
#include <cctype>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"
#include "winrt/devices.h"
#include "winrt/fileapi.h"
#include "winrt/io.h"
#include "winrt/kernel.h"
#include "winrt/sysinfo.h"
#include "winrt/winerror.h"

namespace {

using testsupport::TempDir;

// The temporary stream is closed at the end of the statement, so the bytes can be read at once.
// Binary mode keeps them unchanged.
void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SystemTest, FileTypes) {
    TempDir dir;
    Write(dir.Path() + "/f", "x");
    ASSERT_EQ(mkfifo((dir.Path() + "/pipe").c_str(), 0600), 0);
    struct Case {
        std::string path;
        DWORD type;
    } cases[] = {{dir.Path() + "/f", FILE_TYPE_DISK}, {"/dev/null", FILE_TYPE_CHAR}};
    for (const auto& c : cases) {
        HANDLE h =
            CreateFileA(c.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.path;
        EXPECT_EQ(GetFileType(h), c.type) << c.path;
        // FILE_TYPE_UNKNOWN can be an answer or a failure, and only the last error tells them
        // apart. A success therefore has to clear it.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        CloseHandle(h);
    }
    // A pipe opened for reading and writing does not wait for a peer.
    HANDLE pipe = CreateFileA((dir.Path() + "/pipe").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(pipe), static_cast<DWORD>(FILE_TYPE_PIPE));
    CloseHandle(pipe);
    // No such handle was ever opened, so the unknown type comes with an error this time.
    EXPECT_EQ(GetFileType(reinterpret_cast<HANDLE>(0x4321)), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(SystemTest, ChsizeCutsAndExtends) {
    TempDir dir;
    std::string path = dir.Path() + "/f";
    Write(path, "0123456789");
    int fd = _open(path.c_str(), _O_BINARY | _O_RDWR);
    ASSERT_GE(fd, 0);
    // Cuts to "0123". Growing to 6 afterwards adds two zero bytes, not the old "45", and the
    // refused negative size changes nothing.
    EXPECT_EQ(_chsize(fd, 4), 0);
    EXPECT_EQ(_lseek(fd, 0, SEEK_END), 4);
    EXPECT_EQ(_chsize(fd, 6), 0);
    EXPECT_EQ(_chsize(fd, -1), -1);
    EXPECT_EQ(_close(fd), 0);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The length is given because the literal contains zero bytes, at which a plain conversion
    // would stop.
    EXPECT_EQ(bytes, std::string("0123\0\0", 6));
}

TEST(SystemTest, GlobalMemory) {
    HGLOBAL fixed = GlobalAlloc(GPTR, 64);
    ASSERT_NE(fixed, nullptr);
    auto* p = static_cast<unsigned char*>(GlobalLock(fixed));
    EXPECT_EQ(p, fixed); // a fixed block is its own handle
    // GPTR asks for zeroed memory.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(p[i], 0);
    EXPECT_EQ(GlobalSize(fixed), 64u);
    EXPECT_EQ(GlobalHandle(p), fixed);
    // GlobalFree returns null on success and the handle itself on failure, as the second free of
    // movable shows below.
    EXPECT_EQ(GlobalFree(fixed), nullptr);

    HGLOBAL movable = GlobalAlloc(GHND, 16);
    ASSERT_NE(movable, nullptr);
    void* a = GlobalLock(movable);
    // Each lock adds to a count, now 2, and the address stays the same.
    void* b = GlobalLock(movable);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, movable);
    EXPECT_EQ(a, b);
    EXPECT_EQ(GlobalHandle(a), movable);
    // TRUE means still locked, with the count down from 2 to 1. The next call returns FALSE with
    // no error because the count reached 0, and the one after returns FALSE with ERROR_NOT_LOCKED.
    // Only the last error separates the two.
    EXPECT_TRUE(GlobalUnlock(movable));
    EXPECT_FALSE(GlobalUnlock(movable));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(GlobalUnlock(movable));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
    EXPECT_EQ(GlobalFree(movable), nullptr);
    EXPECT_EQ(GlobalFree(movable), movable);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A freed handle is recognised as invalid and gives no address.
    EXPECT_EQ(GlobalLock(movable), nullptr);
}

TEST(SystemTest, VersionIsTheNtFamily) {
    OSVERSIONINFOA info{};
    // The size field is still 0, and the call refuses a structure that does not state its size.
    EXPECT_FALSE(GetVersionExA(&info));
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_GE(info.dwMajorVersion, 5u);
}

// Sets TALVEX_WINROOT (and clears TMP and TEMP) for one test.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const std::string& root) {
        for (const char* name : {"TALVEX_WINROOT", "TMP", "TEMP"}) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv, after which the pointer from getenv may no
            // longer be used. The names are literals and can be kept as pointers.
            saved_.push_back({name, value ? value : "", value != nullptr});
            unsetenv(name);
        }
        // Set after the loop, which has just removed the variable.
        setenv("TALVEX_WINROOT", root.c_str(), 1);
    }
    // Puts back all three variables, so a test may also set TMP itself, as the one below does.
    ~ScopedEnvironment() {
        for (const auto& s : saved_) {
            if (s.had)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }

  private:
    struct Saved {
        const char* name;
        std::string value;
        // Tells a variable that was unset from one that was set but empty.
        bool had;
    };
    std::vector<Saved> saved_;
};

TEST(SystemTest, TheTemporaryDirectoryBelongsToTheInstance) {
    TempDir dir;
    ScopedEnvironment env(dir.Path() + "/win");
    char path[MAX_PATH];
    // The win directory does not exist yet; the call is expected to create it together with temp,
    // as the stat below checks.
    DWORD n = GetTempPathA(sizeof path, path);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::string(path), dir.Path() + "/win/temp/");
    struct stat st;
    EXPECT_EQ(stat(path, &st), 0);
    // TMP takes precedence over the instance's own directory, and the closing slash is added here
    // too.
    setenv("TMP", (dir.Path() + "/mine").c_str(), 1);
    GetTempPathA(sizeof path, path);
    EXPECT_EQ(std::string(path), dir.Path() + "/mine/");
}

TEST(SystemTest, RawDevicesOpenTheirImages) {
    TempDir dir;
    ScopedEnvironment env(dir.Path() + "/win");
    ASSERT_EQ(mkdir((dir.Path() + "/win").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir.Path() + "/win/devices").c_str(), 0700), 0);
    // 737280 bytes are 80 cylinders * 2 heads * 9 sectors * 512 bytes, the geometry expected for
    // this image.
    Write(dir.Path() + "/win/devices/A:", std::string(737280, 'a'));
    // Two whole cylinders of 255 * 63 sectors and one sector more; the rest does not count, so 2
    // cylinders are expected.
    Write(dir.Path() + "/win/devices/PHYSICALDRIVE0", std::string(255 * 63 * 512 * 2 + 512, 'p'));
    // 4096 bytes are 8 sectors, less than one cylinder of 16065, hence 0 cylinders. The file is
    // "d:" while the device is opened as "D:", so case must not matter.
    Write(dir.Path() + "/win/devices/d:", std::string(4096, 'd'));

    // The paths also vary the slashes: both the backslash and the forward form must reach the
    // devices.
    struct Case {
        const char* path;
        int64_t cylinders;
        DWORD heads, sectors;
        MEDIA_TYPE media;
    } cases[] = {{"\\\\.\\A:", 80, 2, 9, F3_720_512},
                 {"//./physicaldrive0", 2, 255, 63, FixedMedia},
                 {"\\\\.\\D:", 0, 255, 63, FixedMedia}};
    for (const auto& c : cases) {
        HANDLE h = CreateFileA(c.path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.path;
        DISK_GEOMETRY g{};
        DWORD returned = 0;
        ASSERT_TRUE(
            DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned, nullptr));
        EXPECT_EQ(returned, sizeof g);
        EXPECT_EQ(g.Cylinders, c.cylinders) << c.path;
        EXPECT_EQ(g.TracksPerCylinder, c.heads) << c.path;
        EXPECT_EQ(g.SectorsPerTrack, c.sectors) << c.path;
        EXPECT_EQ(g.BytesPerSector, 512u);
        EXPECT_EQ(g.MediaType, c.media) << c.path;
        char byte = 0;
        DWORD read = 0;
        // A read of a single byte works, so reads need not cover whole sectors.
        EXPECT_TRUE(ReadFile(h, &byte, 1, &read, nullptr));
        EXPECT_EQ(read, 1u);
        // 8 bytes cannot hold the geometry, and the call fails without giving a part of it.
        EXPECT_FALSE(
            DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, 8, &returned, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_FALSE(DeviceIoControl(h, 0x1234, nullptr, 0, &g, sizeof g, &returned, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
        CloseHandle(h);
    }
    // Devices are never created; an ordinary file has no geometry.
    EXPECT_EQ(CreateFileA("\\\\.\\PHYSICALDRIVE1", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // ".." must not be taken as a path out of the devices directory.
    EXPECT_EQ(CreateFileA("\\\\.\\..", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    Write(dir.Path() + "/plain", "x");
    HANDLE plain =
        CreateFileA((dir.Path() + "/plain").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DISK_GEOMETRY g;
    DWORD returned;
    EXPECT_FALSE(
        DeviceIoControl(plain, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &returned, nullptr));
    CloseHandle(plain);

    EXPECT_EQ(GetDriveTypeA("A:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
    // The drive is recognised without a closing backslash and in small letters.
    EXPECT_EQ(GetDriveTypeA("d:"), static_cast<UINT>(DRIVE_FIXED));
    // There is no image for B:, so the drive does not exist.
    EXPECT_EQ(GetDriveTypeA("B:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    EXPECT_EQ(GetDriveTypeA(dir.Path().c_str()), static_cast<UINT>(DRIVE_FIXED));
    EXPECT_EQ(GetDriveTypeA((dir.Path() + "/none").c_str()), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    DWORD spc = 0, bps = 0, free = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA(dir.Path().c_str(), &spc, &bps, &free, &total));
    EXPECT_EQ(bps, 512u);
    EXPECT_GE(spc, 1u);
    EXPECT_LE(free, total);
    // A drive backed by an image answers too, while B: without one fails.
    EXPECT_TRUE(GetDiskFreeSpaceA("A:\\", &spc, &bps, &free, &total));
    EXPECT_FALSE(GetDiskFreeSpaceA("B:\\", &spc, &bps, &free, &total));
}

// Sets or removes COMPUTERNAME for one test and puts the old value back.
class ComputerNameVar {
  public:
    // Null removes the variable and "" sets it empty, which are different cases for the tests.
    explicit ComputerNameVar(const char* value) {
        // The old value is copied into saved_ before setenv or unsetenv can make the pointer
        // invalid.
        if (const char* old = std::getenv("COMPUTERNAME"))
            saved_ = old, had_ = true;
        if (value)
            setenv("COMPUTERNAME", value, 1);
        else
            unsetenv("COMPUTERNAME");
    }
    ~ComputerNameVar() {
        if (had_)
            setenv("COMPUTERNAME", saved_.c_str(), 1);
        else
            unsetenv("COMPUTERNAME");
    }

  private:
    std::string saved_;
    bool had_ = false;
};

// Keeps the low byte of each character, so it suits plain ASCII names only. It goes by length and
// does not look for a terminating zero.
std::string Narrow(const WCHAR* wide, DWORD length) {
    std::string out;
    for (DWORD i = 0; i < length; ++i)
        out += static_cast<char>(wide[i]);
    return out;
}

TEST(SystemTest, ComputerNameFromTheEnvironmentCutToFifteen) {
    // The second value has 19 letters, A to S, and is cut to the 15 from A to O.
    struct Case {
        const char* value;
        std::string expected;
    } cases[] = {{"SRV01", "SRV01"}, {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNO"}};
    for (const Case& c : cases) {
        ComputerNameVar var(c.value);
        WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
        // The size counts characters: the whole buffer with room for the zero going in, the name
        // without the zero coming out. That is why name[size] must be 0.
        DWORD size = std::size(name);
        ASSERT_TRUE(GetComputerNameW(name, &size)) << c.value;
        EXPECT_EQ(Narrow(name, size), c.expected);
        EXPECT_EQ(name[size], 0);
    }
}

TEST(SystemTest, ComputerNameFallsBackToTheHostNameInCapitals) {
    // An empty variable counts as none, so the host name is used.
    ComputerNameVar var("");
    char host[256] = {};
    // One byte less is offered, so the zeroed buffer stays terminated even if the name fills it.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = std::size(name);
    ASSERT_TRUE(GetComputerNameW(name, &size));
    std::string expected(host);
    // Only the part before the first dot counts, and of that at most 15 characters. Without a dot,
    // find returns npos and substr keeps the whole name.
    expected = expected.substr(0, expected.find('.')).substr(0, MAX_COMPUTERNAME_LENGTH);
    for (char& c : expected)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Narrow(name, size), expected);
}

TEST(SystemTest, ComputerNameFromTheRegistryComesWhole) {
    testsupport::WinInstance win;
    // Set to a different name to show that the registry comes before the environment.
    ComputerNameVar var("FROMENV");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char name[] = "REGNAME01";
    // sizeof includes the terminating zero, so 10 bytes are stored for 9 letters.
    ASSERT_EQ(
        RegSetValueExA(key, "ComputerName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name),
        ERROR_SUCCESS);
    RegCloseKey(key);
    WCHAR wide[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = std::size(wide);
    ASSERT_TRUE(GetComputerNameW(wide, &size));
    EXPECT_EQ(Narrow(wide, size), "REGNAME01");
}

TEST(SystemTest, ComputerNameTooSmallABufferTellsTheSizeNeeded) {
    ComputerNameVar var("SRV01");
    WCHAR name[8] = {u'x', u'x', u'x', u'x', u'x'};
    // One too few: "SRV01" needs 5 characters and the zero. The failed call puts the needed 6 into
    // size, and the successful one leaves the length without the zero, 5.
    DWORD size = 5;
    EXPECT_FALSE(GetComputerNameW(name, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(name[0], u'x'); // untouched
    size = 6;
    EXPECT_TRUE(GetComputerNameW(name, &size));
    EXPECT_EQ(size, 5u);
}

} // namespace

TEST(SystemInfoTest, TheProcessorCountATestSets) {
    // The real count, expected whenever the variable is unset or not accepted.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // Only a whole number in range is taken: 0 is too small, 1025 too large, and "12x" is refused
    // as a whole instead of being read as 12.
    struct Case {
        const char* value; // nullptr: unset
        DWORD processors;
    } cases[] = {{nullptr, static_cast<DWORD>(online)},
                 {"1", 1},
                 {"13", 13},
                 {"0", static_cast<DWORD>(online)},
                 {"12x", static_cast<DWORD>(online)},
                 {"1025", static_cast<DWORD>(online)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("TALVEX_CPU_COUNT", c.value, 1);
        else
            unsetenv("TALVEX_CPU_COUNT");
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        EXPECT_EQ(info.dwNumberOfProcessors, c.processors);
        EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
    }
    // The last row leaves the variable set, and later tests in this process would see it.
    unsetenv("TALVEX_CPU_COUNT");
}

// Temporary names, the temporary directory, moving and cutting files by handle, and streams over
// Windows-style paths.
#include "testsupport/temp_dir.h"
#include "winrt/fileapi.h"
#include "winrt/io.h"
#include "winrt/kernel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks temporary file names, the temporary path, file pointers and C streams through the
// runtime's Windows calls, then looks at the same files with plain host calls. The two sides must
// agree on the path, so a name given with backslashes or in another case is checked on disk with
// forward slashes and its stored case. Both character widths are covered, with small converters
// that hold for ASCII alone.
std::u16string W(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}
std::string N(const WCHAR* s) {
    std::string out;
    for (; *s; ++s)
        out += static_cast<char>(*s);
    return out;
}

class TempFileTest : public ::testing::Test {
  protected:
    std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    testsupport::TempDir temp_{"winrt-temp"};
    // Initialised from temp_, so it has to stay declared after it.
    std::string dir_ = temp_.Path();
};

TEST_F(TempFileTest, UniqueZeroCreatesAFreeNameExclusively) {
    char name[MAX_PATH];
    // Just the first three letters of the prefix are used, so "vhxtra" gives names such as
    // vhx1A2B.tmp. The return value is the number in the name, checked below by reading the four
    // hex digits back.
    UINT n = GetTempFileNameA(dir_.c_str(), "vhxtra", 0, name);
    ASSERT_NE(n, 0u);
    std::string text = name;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"((.*)\\vhx([0-9A-F]{4})\.tmp)"))) << text;
    EXPECT_EQ(m[1].str(), dir_);
    EXPECT_EQ(std::stoul(m[2].str(), nullptr, 16), n);
    std::string onDisk = dir_ + "/vhx" + m[2].str() + ".tmp";
    struct stat st;
    ASSERT_EQ(stat(onDisk.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // The next call never hands out the name whose file still exists.
    char second[MAX_PATH];
    ASSERT_NE(GetTempFileNameA(dir_.c_str(), "vhx", 0, second), 0u);
    EXPECT_STRNE(name, second);
}

TEST_F(TempFileTest, WideCallAndExplicitNumber) {
    WCHAR name[MAX_PATH];
    // The directory already ends in a slash, so no separator is added; the test above, without
    // one, got a backslash.
    std::u16string dir = W(dir_ + "/");
    ASSERT_EQ(GetTempFileNameW(reinterpret_cast<LPCWSTR>(dir.c_str()), u"vhx", 0x1A2B, name), 0x1A2Bu);
    EXPECT_EQ(N(name), dir_ + "/vhx1A2B.tmp");
    EXPECT_FALSE(fs::exists(dir_ + "/vhx1A2B.tmp")); // a given number only forms the name
    ASSERT_NE(GetTempFileNameW(reinterpret_cast<LPCWSTR>(dir.c_str()), u"vhx", 0, name), 0u);
    EXPECT_TRUE(fs::exists(fs::path(N(name))));
}

TEST_F(TempFileTest, ThreadsNeverShareAName) {
    std::mutex lock;
    std::set<std::string> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                char name[MAX_PATH];
                // Called outside the lock so that the threads really compete for names; the lock
                // covers just the set. An ASSERT that fails here ends this thread's lambda, not
                // the test.
                ASSERT_NE(GetTempFileNameA(dir_.c_str(), "vhx", 0, name), 0u);
                std::lock_guard guard(lock);
                EXPECT_TRUE(names.insert(name).second) << name;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(names.size(), 1600u);
}

TEST_F(TempFileTest, NoFreeNumberLeftGivesFileExists) {
    // Takes all 65535 numbers from 0001 to FFFF that four hex digits can give. Zero is left out
    // because a return of 0 means failure.
    for (UINT n = 1; n <= 0xFFFF; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "vhx%04X.tmp", n);
        std::ofstream(dir_ + "/" + name).put('x');
    }
    char out[MAX_PATH];
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameA(dir_.c_str(), "vhx", 0, out), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // Another prefix still has every number free.
    EXPECT_NE(GetTempFileNameA(dir_.c_str(), "abc", 0, out), 0u);
}

TEST_F(TempFileTest, MissingDirectoryAndBadPrefix) {
    char out[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA((dir_ + "/none").c_str(), "vhx", 0, out), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_EQ(GetTempFileNameA(dir_.c_str(), "../x", 0, out), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST_F(TempFileTest, TempPathFollowsTmpAndReportsTheSizeNeeded) {
    const char* old = std::getenv("TMP");
    // Copied because setenv may invalidate the pointer that getenv returned; afterwards old serves
    // just to tell whether TMP was set.
    std::string saved = old ? old : "";
    setenv("TMP", dir_.c_str(), 1);
    char buffer[MAX_PATH];
    DWORD length = GetTempPathA(MAX_PATH, buffer);
    EXPECT_EQ(std::string(buffer), dir_ + "/");
    EXPECT_EQ(length, dir_.size() + 1);
    // With a buffer too small the result counts the terminator, with one that fits it does not:
    // for a directory of 8 characters, 10 against 9, the slash included in both.
    EXPECT_EQ(GetTempPathA(3, buffer), dir_.size() + 2);
    WCHAR wide[MAX_PATH];
    EXPECT_EQ(GetTempPathW(MAX_PATH, wide), length);
    EXPECT_EQ(N(wide), dir_ + "/");
    // The environment belongs to the whole process, so later tests would otherwise inherit this
    // directory.
    if (old)
        setenv("TMP", saved.c_str(), 1);
    else
        unsetenv("TMP");
}

TEST_F(TempFileTest, SetFilePointerAndSetEndOfFileCutAndGrow) {
    std::string path = dir_ + "/cut.bin";
    std::ofstream(path, std::ios::binary) << "0123456789";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
    ASSERT_TRUE(SetEndOfFile(file));
    EXPECT_EQ(Read(path), "0123");
    // One before the end of 4 bytes is 3; three further is 6, past the end, which is allowed.
    // SetEndOfFile then grows the file to 6 bytes with two zeros.
    EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_END), 3u);
    EXPECT_EQ(SetFilePointer(file, 3, nullptr, FILE_CURRENT), 6u);
    ASSERT_TRUE(SetEndOfFile(file));
    EXPECT_EQ(Read(path), std::string("0123\0\0", 6));
    // From 6, seven back would be -1, before the start of the file.
    EXPECT_EQ(SetFilePointer(file, -7, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    LONG high = 0;
    EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_BEGIN), 0u);
    ASSERT_TRUE(SetEndOfFile(file));
    EXPECT_EQ(Read(path), "");
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    CloseHandle(file);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_FALSE(SetEndOfFile(file));
}

TEST_F(TempFileTest, ReadOnlyHandleCannotBeCut) {
    std::string path = dir_ + "/ro.bin";
    std::ofstream(path, std::ios::binary) << "abc";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(SetEndOfFile(file));
    EXPECT_EQ(Read(path), "abc");
    CloseHandle(file);
}

TEST_F(TempFileTest, StreamsOverWindowsPathsInEveryMode) {
    std::string windowsPath = dir_ + "\\Stream.BIN";
    FILE* out = WinRtFopen(windowsPath.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("abc", out);
    std::fclose(out);
    EXPECT_EQ(Read(dir_ + "/Stream.BIN"), "abc");
    // A differently cased name finds the same file.
    std::u16string wide = W(dir_ + "\\stream.bin");
    // Opens for update without truncating, so X replaces the first byte: abc becomes Xbc, and the
    // append further down makes it Xbc!, the 4 bytes read at the end.
    FILE* rw = _wfopen(reinterpret_cast<const WCHAR*>(wide.c_str()), u"r+b");
    ASSERT_NE(rw, nullptr);
    std::fputc('X', rw);
    std::fclose(rw);
    FILE* app = WinRtFopen((dir_ + "/stream.bin").c_str(), "a");
    ASSERT_NE(app, nullptr);
    std::fputs("!", app);
    std::fclose(app);
    FILE* in = _wfopen(reinterpret_cast<const WCHAR*>(wide.c_str()), u"rb");
    ASSERT_NE(in, nullptr);
    // Zeroed and larger than the content, so the bytes read end in a null for the string
    // comparison.
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, in), 4u);
    std::fclose(in);
    EXPECT_STREQ(text, "Xbc!");
    EXPECT_EQ(WinRtFopen((dir_ + "/none.bin").c_str(), "rb"), nullptr);
    // A mode of x alone is refused with EINVAL; the file exists, so a missing file is not the
    // reason.
    EXPECT_EQ(WinRtFopen(windowsPath.c_str(), "x"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

} // namespace

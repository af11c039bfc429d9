// Read-only mappings of files: whole and partial views, what cannot be mapped, and views that never
// write, whatever access the file was opened with.
#include "testsupport/temp_dir.h"
#include "winrt/fileapi.h"
#include "winrt/kernel.h"
#include "winrt/winerror.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

// Checks read-only file mappings made through the runtime's Windows calls, from opening a file to
// unmapping its views. A test writes a file in the temporary directory, opens it, maps it, and
// compares what a view shows or which last error a refusal leaves. The helpers put the handles
// they get into one list, which is closed after the test, so a test that closes one of them itself
// must also take it out of the list.
class FileMappingTest : public ::testing::Test {
  protected:
    void SetUp() override { WinRtSetRoot(dir_.Path().c_str()); }
    // Runs even when an ASSERT has ended the test early, so the handles are released then too.
    // Views are not tracked here; a test unmaps its own.
    void TearDown() override {
        for (HANDLE h : handles_)
            CloseHandle(h);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = dir_.Path(name);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    HANDLE Open(const std::string& path, DWORD access = GENERIC_READ) {
        HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            handles_.push_back(h);
        return h;
    }
    HANDLE Map(HANDLE file, DWORD size = 0) {
        HANDLE h = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, size, nullptr);
        if (h)
            handles_.push_back(h);
        return h;
    }
    // Bytes that differ from one 64 KB block to the next.
    static std::string Pattern(size_t size) {
        std::string bytes(size, '\0');
        // The second term is needed because 65536 * 7 is a multiple of 256: without it byte 65536
        // would equal byte 0. With it byte 0 is 0 and byte 65536 is 1, so a view taken from the
        // wrong block does not compare equal.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 + (i >> 16));
        return bytes;
    }

    testsupport::TempDir dir_;
    std::vector<HANDLE> handles_;
};

TEST_F(FileMappingTest, ViewsShowTheFileAndOutliveTheFileHandle) {
    std::string bytes = Pattern(200000);
    HANDLE file = Open(Write("pkg.dat", bytes));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE mapping = Map(file);
    ASSERT_NE(mapping, nullptr) << GetLastError();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

    // The mapping keeps the file open once its handle is closed.
    CloseHandle(file);
    // The file was opened first, so its handle is at the front; left there, it would be closed a
    // second time in TearDown.
    handles_.erase(handles_.begin());
    auto* whole = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(whole, nullptr) << GetLastError();
    EXPECT_EQ(std::string(whole, bytes.size()), bytes);
    auto* tail = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 1000));
    ASSERT_NE(tail, nullptr) << GetLastError();
    EXPECT_EQ(std::string(tail, 1000), bytes.substr(65536, 1000));
    EXPECT_TRUE(UnmapViewOfFile(tail));
    EXPECT_TRUE(UnmapViewOfFile(whole));
    EXPECT_FALSE(UnmapViewOfFile(whole));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

TEST_F(FileMappingTest, AGivenSizeLimitsTheViews) {
    HANDLE mapping = Map(Open(Write("pkg.dat", Pattern(5000))), 100);
    ASSERT_NE(mapping, nullptr) << GetLastError();
    // The file has 5000 bytes, but the mapping was made for 100, so 101 is refused and 100
    // accepted: the mapping's size is the limit, not the file's.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 101), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 100);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST_F(FileMappingTest, WhatCannotBeMappedGivesTheSystemsError) {
    std::string data = Write("data.bin", "some bytes");
    std::string empty = Write("empty.bin", "");
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    handles_.push_back(mutex);
    struct Case {
        const char* what;
        std::function<HANDLE()> create;
        DWORD error;
    };
    // The lambdas delay the open and the mapping until the loop has cleared the last error.
    // data.bin holds 10 bytes, so a size of 11 is one too many. Two cases call CreateFileMappingA
    // directly, since Map offers neither a protection nor a name.
    const Case cases[] = {
        {"an empty file", [&] { return Map(Open(empty)); }, ERROR_FILE_INVALID},
        {"more than the file holds", [&] { return Map(Open(data), 11); }, ERROR_NOT_ENOUGH_MEMORY},
        {"a file opened only for writing", [&] { return Map(Open(data, GENERIC_WRITE)); },
         ERROR_ACCESS_DENIED},
        {"a writable mapping",
         [&] { return CreateFileMappingA(Open(data), nullptr, PAGE_READWRITE, 0, 0, nullptr); },
         ERROR_NOT_SUPPORTED},
        {"a named mapping of a file",
         [&] { return CreateFileMappingA(Open(data), nullptr, PAGE_READONLY, 0, 0, "pkg"); },
         ERROR_NOT_SUPPORTED},
        {"a handle that is no file", [&] { return Map(mutex); }, ERROR_INVALID_HANDLE},
        {"a directory",
         [&] {
             // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened at all, and the
             // case would test a bad handle instead of a directory.
             HANDLE dir = CreateFileA(dir_.Path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
             handles_.push_back(dir);
             return Map(dir);
         },
         ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(c.create(), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST_F(FileMappingTest, NoViewWritesEvenOfAFileOpenForWriting) {
    std::string path = Write("pkg.dat", "signature data");
    HANDLE mapping = Map(Open(path, GENERIC_READ | GENERIC_WRITE));
    ASSERT_NE(mapping, nullptr) << GetLastError();
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);

    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // Not even the memory's protection can be raised: the view's descriptor is read-only.
    void* page = view;
    EXPECT_NE(mprotect(page, 4096, PROT_READ | PROT_WRITE), 0);
    // The write runs in a child process that must die of it; this process goes on with its view
    // still mapped.
    EXPECT_DEATH(view[0] = 'X', "");
    UnmapViewOfFile(view);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "signature data");
}

} // namespace

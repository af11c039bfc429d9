// Loading libraries by their Windows names, resolving exports, freeing, and module paths.
#include "testsupport/temp_dir.h"
#include "winrt/libloader.h"
#include "winrt/processthreads.h"
#include "winrt/synchapi.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// The expected module paths are made by appending "/TestLib.so" to this, so it must be spelled as
// the loader reports the directory, with no slash at its end.
const std::string kTestDir = TALVEX_TEST_BIN_DIR;

// Widens each char to one UTF-16 unit, which is right for ASCII only; a path with multi-byte
// characters would come out wrong.
std::u16string W(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}
// Reads up to the terminating zero, so a cut result must still be terminated to be passed here.
std::string N(const WCHAR* s) {
    std::string out;
    for (; *s; ++s)
        out += static_cast<char>(*s);
    return out;
}

using AddFn = int (*)(int, int);

// Holds a library for the length of a test.
class Library {
  public:
    // Takes over one reference of the module, or null from a failed load, so a load can be wrapped
    // first and asserted afterwards. Copying is deleted because two owners would free the same
    // reference twice.
    explicit Library(HMODULE module) : module_(module) {}
    ~Library() {
        if (module_)
            FreeLibrary(module_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    HMODULE get() const { return module_; }

  private:
    HMODULE module_;
};

TEST(LoaderTest, WindowsNameLoadsTheSharedObjectBesideTheProgram) {
    Library bare(LoadLibraryW(u"testlib.DLL"));
    ASSERT_NE(bare.get(), nullptr) << GetLastError();
    auto add = reinterpret_cast<AddFn>(GetProcAddress(bare.get(), "TestLibAdd"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);

    // The directory's slashes become backslashes and the case differs from the file's, so a full
    // path has to be translated as well as a bare name.
    std::string windowsPath = kTestDir + "\\TESTLIB.dll";
    for (char& c : windowsPath)
        if (c == '/')
            c = '\\';
    Library full(LoadLibraryA(windowsPath.c_str()));
    EXPECT_EQ(full.get(), bare.get()); // the same library, one more reference

    WCHAR path[4096];
    DWORD length = GetModuleFileNameW(bare.get(), path, 4096);
    EXPECT_EQ(N(path), kTestDir + "/TestLib.so");
    // The returned length leaves out the terminating zero.
    EXPECT_EQ(length, kTestDir.size() + std::string("/TestLib.so").size());
}

TEST(LoaderTest, MissingLibrariesAndExportsSetTheirErrors) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"nosuchlib.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // testlib.dll does exist beside the program, so this shows that a path with a directory does
    // not fall back to that search.
    EXPECT_EQ(LoadLibraryW(W(kTestDir + "/missing/testlib.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    testsupport::TempDir dir;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load. Asking for fake.dll finds Fake.so, hence a format error and not ERROR_MOD_NOT_FOUND.
    std::ofstream(dir.Path() + "/Fake.so") << "not a library";
    EXPECT_EQ(LoadLibraryA((dir.Path() + "/fake.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));

    Library lib(LoadLibraryW(u"TestLib"));
    ASSERT_NE(lib.get(), nullptr);
    EXPECT_EQ(GetProcAddress(lib.get(), "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // A lookup has to recognise such a small value before reading it as text, as address 1 cannot
    // be read.
    EXPECT_EQ(GetProcAddress(lib.get(), reinterpret_cast<LPCSTR>(uintptr_t{1})), nullptr); // by ordinal
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

TEST(LoaderTest, EveryLoadNeedsItsFree) {
    // Raw handles instead of Library, since the test counts the references itself: two loads, two
    // frees that succeed, and a third that fails.
    HMODULE first = LoadLibraryW(u"testlib.dll");
    HMODULE second = LoadLibraryW(u"TESTLIB.DLL");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first, second);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_NE(GetProcAddress(second, "TestLibAdd"), nullptr); // still held once
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_FALSE(FreeLibrary(second));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(second, "TestLibAdd"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(LoaderTest, BareNameIsAlsoFoundInTheCurrentDirectory) {
    testsupport::TempDir dir;
    std::filesystem::copy_file(kTestDir + "/TestLib.so", dir.Path() + "/Other.so");
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    Library lib(LoadLibraryW(u"OTHER.dll"));
    // The current directory belongs to the whole process, so it is put back before an assertion
    // can leave the test.
    EXPECT_EQ(chdir(saved), 0);
    ASSERT_NE(lib.get(), nullptr);
    char path[4096];
    GetModuleFileNameA(lib.get(), path, sizeof path);
    EXPECT_EQ(std::string(path), dir.Path() + "/Other.so");
}

TEST(LoaderTest, NullModuleIsTheProgramAndShortBuffersAreCut) {
    char path[4096];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string program = kTestDir + "/winrt_loader_test";
    EXPECT_EQ(std::string(path), program);
    EXPECT_EQ(length, program.size());

    WCHAR small[8];
    SetLastError(0);
    // Eight units hold seven characters and the zero. A cut path returns the buffer size, 8, and
    // not the length it would have needed.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(N(small), program.substr(0, 7));
}

struct ExitRun {
    HMODULE module = nullptr;
    bool unwound = false;
};

// Has no return statement because the last call does not come back. The local Unwind shows that
// ending the thread this way still runs the destructors on its stack.
DWORD ExitWithLibrary(void* parameter) {
    auto* run = static_cast<ExitRun*>(parameter);
    struct Unwind {
        bool* flag;
        ~Unwind() { *flag = true; }
    } unwind{&run->unwound};
    FreeLibraryAndExitThread(run->module, 7);
}

TEST(LoaderTest, FreeLibraryAndExitThreadEndsTheThreadThenReleasesTheLibrary) {
    ExitRun run;
    // Not wrapped in Library: the thread gives up this one reference, and a second free would
    // fail.
    run.module = LoadLibraryW(u"testlib.dll");
    ASSERT_NE(run.module, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, ExitWithLibrary, &run, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The limit of 20 seconds turns a thread that hangs into a failure. The wait also orders the
    // thread's write to run.unwound before the read below.
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(run.unwound);
    EXPECT_EQ(GetModuleHandleA("testlib.dll"), nullptr); // its only reference went with the thread
    CloseHandle(thread);
}

} // namespace

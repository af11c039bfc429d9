// Named mutexes and file mappings across threads and processes, handles and their errors.
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "winrt/kernel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

// Tests named mutexes, shared mappings, last errors, thread ids and the root directory, often from
// two sides: this process and a helper program that answers text commands. KernelTest sets a fresh
// root directory and starts the helper with the same one, so a name means the same object in both.
// Killing the helper shows what a crashed holder leaves behind. The Root tests look the directory
// up in child processes, away from the root the fixture has set here.
const std::string kPeer = std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_kernel_peer";

class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override { WinRtSetRoot(root_.Path().c_str()); }
    // Runs before the members are destroyed, so the handles are closed while the root directory
    // still exists.
    void TearDown() override {
        for (HANDLE h : handles_)
            CloseHandle(h);
    }
    // Hands the handle through, so a failed create can still be checked by the caller, and leaves
    // null out of the list. Tests read GetLastError after this returns, so it must not make calls
    // that change the last error.
    HANDLE Keep(HANDLE h) {
        if (h)
            handles_.push_back(h);
        return h;
    }
    // The helper gets this test's root as its argument; without it, the names used on the two
    // sides would not meet.
    std::unique_ptr<testsupport::ChildProcess> Peer() {
        return std::make_unique<testsupport::ChildProcess>(kPeer, std::vector<std::string>{root_.Path()});
    }
    // INVALID_HANDLE_VALUE asks for plain shared memory instead of a file. A failed create returns
    // null, which the misuse cases rely on.
    HANDLE Mapping(const char* name, DWORD size) {
        return Keep(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name));
    }

    // Each test has its own directory, so an object name used in one test cannot clash with
    // another's.
    testsupport::TempDir root_;
    std::vector<HANDLE> handles_;
};

TEST_F(KernelTest, MutexOfAKilledOwnerProcessIsAbandonedToTheNextWaiter) {
    auto peer = Peer();
    ASSERT_EQ(peer->Ask("mutex KVG$SLMAIL_ONE"), "created");
    ASSERT_EQ(peer->Ask("wait 0"), "object0");

    HANDLE m = Keep(CreateMutexA(nullptr, FALSE, "KVG$SLMAIL_ONE"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The owner is alive, so the wait has to time out. This also proves that the helper really
    // holds the mutex before it is killed.
    EXPECT_EQ(WaitForSingleObject(m, 20), WAIT_TIMEOUT);
    peer->Kill();
    // WAIT_ABANDONED still grants ownership, hence the release that follows.
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    // Abandonment is reported once: after a proper release the next wait is an ordinary one.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST_F(KernelTest, MutexOfAnEndedOwnerThreadIsAbandoned) {
    // The ending thread also owns a mutex whose only handle it closed: that one must not disturb the
    // take-over of the first (the thread's robust list still points at it).
    for (bool closeOwnHandle : {false, true}) {
        SCOPED_TRACE(closeOwnHandle);
        // Each round has its own name, because the handle of the first round stays open until
        // TearDown.
        std::string name = closeOwnHandle ? "ended-close" : "ended-keep";
        HANDLE m = Keep(CreateMutexA(nullptr, FALSE, name.c_str()));
        ASSERT_NE(m, nullptr);
        std::thread([&] {
            HANDLE own = CreateMutexA(nullptr, FALSE, name.c_str());
            EXPECT_EQ(WaitForSingleObject(own, INFINITE), WAIT_OBJECT_0);
            // Created as owned, so the thread ends holding two mutexes.
            HANDLE other = CreateMutexA(nullptr, TRUE, (name + "-other").c_str());
            if (closeOwnHandle) {
                // Closing a handle does not release the mutex. The thread still owns it when it
                // ends, so the waiter must see it as abandoned in this round too.
                CloseHandle(own);
                CloseHandle(other);
            }
        }).join();
        // A limited wait, so that a take-over that never happens fails the test instead of hanging
        // it.
        EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED);
        EXPECT_TRUE(ReleaseMutex(m));
    }
}

TEST_F(KernelTest, MutexIsRecursiveForItsOwnerOnly) {
    HANDLE m = Keep(CreateMutexA(nullptr, FALSE, "recursive"));
    HANDLE again = Keep(CreateMutexA(nullptr, FALSE, "recursive"));
    ASSERT_TRUE(m && again);
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    // Ownership belongs to the thread and the object, not to the handle. The count is now 2,
    // whichever handle was used.
    EXPECT_EQ(WaitForSingleObject(again, 100), WAIT_OBJECT_0) << "a second handle is the same mutex";
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    }).join();
    // Two waits need two releases: the count goes from 2 to 1 to 0, and the third release fails
    // because the thread no longer owns the mutex.
    EXPECT_TRUE(ReleaseMutex(again));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

TEST_F(KernelTest, InitialOwnershipOnlyForTheCreator) {
    HANDLE m = Keep(CreateMutexA(nullptr, TRUE, "initial"));
    ASSERT_NE(m, nullptr);
    // ERROR_SUCCESS after a create tells that the object is new; for an existing one the handle is
    // valid too, but the error is ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto peer = Peer();
    EXPECT_EQ(peer->Ask("mutex initial"), "exists");
    EXPECT_EQ(peer->Ask("wait 0"), "timeout");
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(peer->Ask("wait 0"), "object0");
    EXPECT_EQ(peer->Ask("release"), "ok");
    // One wait was matched by one release, so the second release is refused.
    EXPECT_EQ(peer->Ask("release"), "error 288");
}

TEST_F(KernelTest, NamesWithBlanksSlashesAndWideCharactersNameOneObject) {
    // The narrow names are the UTF-8 form of the wide ones: U+1F600 is a surrogate pair in one and
    // four bytes in the other. The literal is split before "e" because that letter would otherwise
    // be read as part of the hex escape. The slash and ".." must be treated as parts of a name,
    // not of a path.
    struct Case {
        const char16_t* wide;
        const char* narrow;
    } cases[] = {
        {u"KVG$SL MAIL ONE", "KVG$SL MAIL ONE"},
        {u"Global\\a/b", "Global\\a/b"},
        {u"Gr\u00FC\u00DFe \U0001F600", "Gr\xC3\xBC\xC3\x9F"
                                        "e \xF0\x9F\x98\x80"},
        {u"..", ".."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.narrow);
        HANDLE w = Keep(CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(c.wide)));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        HANDLE a = Keep(CreateMutexA(nullptr, FALSE, c.narrow));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    // Counts the entries directly in the root; a name taken as a path could have added another.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.Path()), {}), 1)
        << "nothing is created outside the objects directory";
}

TEST_F(KernelTest, MappingIsZeroForTheFirstCreatorAndSharedWithLaterOnes) {
    HANDLE first = Mapping("VHX$CMMAIL_ONE", 10000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // Length 0 maps everything from the offset to the end.
    auto* bytes = static_cast<unsigned char*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    std::strcpy(reinterpret_cast<char*>(bytes), "first");

    auto peer = Peer();
    EXPECT_EQ(peer->Ask("map VHX$CMMAIL_ONE 10000"), "exists");
    EXPECT_EQ(peer->Ask("read"), "[first]");
    EXPECT_EQ(peer->Ask("write second"), "ok");
    // The view made before the helper wrote shows the new text without being mapped again.
    EXPECT_STREQ(reinterpret_cast<char*>(bytes), "second");
    EXPECT_TRUE(UnmapViewOfFile(bytes));
}

TEST_F(KernelTest, MappingStartsFromZeroOnceEveryHolderIsGone) {
    auto peer = Peer();
    ASSERT_EQ(peer->Ask("map slots 4096"), "created");
    ASSERT_EQ(peer->Ask("write left-over"), "ok");
    ASSERT_EQ(peer->Ask("close"), "ok");
    // Created anew: closing the last handle ended the first mapping, its text included.
    ASSERT_EQ(peer->Ask("map slots 4096"), "created");
    ASSERT_EQ(peer->Ask("write crashed"), "ok");
    peer->Kill();

    // A killed process cannot tidy up after itself, so the object it left has to be cleared before
    // the name is used again.
    WinRtClearStaleObjects();
    for (const auto& entry : std::filesystem::directory_iterator(root_.Path() + "/objects"))
        EXPECT_EQ(entry.path().filename(), ".lock") << "the stale mapping is gone";
    HANDLE h = Mapping("slots", 4096);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // Both texts written earlier begin with a letter, so a zero first byte means that neither
    // survived.
    EXPECT_EQ(view[0], 0);
    UnmapViewOfFile(view);
}

TEST_F(KernelTest, ViewKeepsTheMappingAfterItsHandleIsClosed) {
    // Not passed to Keep, since the test closes this handle itself and TearDown would close it
    // again.
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "kept");
    auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 4096));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(CloseHandle(h));
    std::strcpy(view, "still here");
    auto peer = Peer();
    // With the handle closed, the view alone keeps the name alive for other processes.
    EXPECT_EQ(peer->Ask("map kept 4096"), "exists");
    EXPECT_EQ(peer->Ask("read"), "[still here]");
    EXPECT_TRUE(UnmapViewOfFile(view));
    // The address stopped being a view with the first call, so unmapping it again is an error.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

TEST_F(KernelTest, UnnamedMappingViewsShareMemory) {
    HANDLE h = Keep(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 70000, nullptr));
    ASSERT_NE(h, nullptr);
    auto* a = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    // Offsets must be multiples of 65536. The size of 70000 leaves 4464 bytes for this view, which
    // starts at the same byte as a + 65536.
    auto* b = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 65536, 0));
    ASSERT_TRUE(a && b);
    std::strcpy(a + 65536, "tail");
    EXPECT_STREQ(b, "tail");
    UnmapViewOfFile(a);
    UnmapViewOfFile(b);
}

TEST_F(KernelTest, MisuseGivesTheErrorsOfTheOriginal) {
    HANDLE map = Mapping("misuse-map", 4096);
    HANDLE mutex = Keep(CreateMutexA(nullptr, FALSE, "misuse-mutex"));
    ASSERT_TRUE(map && mutex);
    // A value that no create call returned.
    HANDLE bogus = reinterpret_cast<HANDLE>(uintptr_t{0x7777});
    // The function returns true when the call failed as it should; the error is compared
    // afterwards. Mutexes and mappings share one set of names, so a name taken by one kind is
    // refused to the other. For the 4096-byte mapping, a length of 4097 is one byte too many, and
    // an offset of 4096 fails on alignment although it is a whole page.
    struct Case {
        const char* what;
        std::function<bool()> fails;
        DWORD error;
    } cases[] = {
        {"close unknown handle", [&] { return !CloseHandle(bogus); }, ERROR_INVALID_HANDLE},
        {"wait on unknown handle", [&] { return WaitForSingleObject(bogus, 0) == WAIT_FAILED; },
         ERROR_INVALID_HANDLE},
        {"wait on a mapping", [&] { return WaitForSingleObject(map, 0) == WAIT_FAILED; },
         ERROR_INVALID_HANDLE},
        {"release a mapping", [&] { return !ReleaseMutex(map); }, ERROR_INVALID_HANDLE},
        {"view of a mutex", [&] { return !MapViewOfFile(mutex, FILE_MAP_READ, 0, 0, 0); },
         ERROR_INVALID_HANDLE},
        {"mapping named like a mutex", [&] { return !Mapping("misuse-mutex", 4096); }, ERROR_INVALID_HANDLE},
        {"mutex named like a mapping", [&] { return !CreateMutexA(nullptr, FALSE, "misuse-map"); },
         ERROR_INVALID_HANDLE},
        {"view beyond the end", [&] { return !MapViewOfFile(map, FILE_MAP_READ, 0, 0, 4097); },
         ERROR_ACCESS_DENIED},
        {"unaligned view", [&] { return !MapViewOfFile(map, FILE_MAP_READ, 0, 4096, 0); },
         ERROR_MAPPED_ALIGNMENT},
        {"mapping of size 0", [&] { return !Mapping("empty", 0); }, ERROR_INVALID_PARAMETER},
        {"mapping of a file", [&] { return !CreateFileMappingA(bogus, nullptr, PAGE_READWRITE, 0, 1, "f"); },
         ERROR_INVALID_HANDLE},
        {"open a missing mutex", [&] { return !OpenMutexA(SYNCHRONIZE, FALSE, "missing"); },
         ERROR_FILE_NOT_FOUND},
        {"open a missing mapping", [&] { return !OpenFileMappingA(FILE_MAP_READ, FALSE, "missing"); },
         ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        // Cleared before each case so that the error of the previous one cannot pass for this
        // one's.
        SetLastError(0);
        EXPECT_TRUE(c.fails()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    HANDLE readOnly =
        Keep(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr));
    // The protection given at creation limits the views: a read-only mapping gives no writable
    // view.
    EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(KernelTest, OpenFindsOnlyExistingObjects) {
    HANDLE m = Keep(CreateMutexA(nullptr, FALSE, "openable"));
    HANDLE opened = Keep(OpenMutexA(SYNCHRONIZE, FALSE, "openable"));
    ASSERT_TRUE(m && opened);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    // The wait went through the other handle, and the release works because both name one mutex.
    EXPECT_TRUE(ReleaseMutex(m));
    HANDLE map = Mapping("openable-map", 4096);
    HANDLE openedMap = Keep(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "openable-map"));
    ASSERT_TRUE(map && openedMap);
    auto* a = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto* b = static_cast<char*>(MapViewOfFile(openedMap, FILE_MAP_READ, 0, 0, 0));
    std::strcpy(a, "same");
    EXPECT_STREQ(b, "same");
    UnmapViewOfFile(a);
    UnmapViewOfFile(b);
}

TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_NOT_OWNER);
    std::thread([] {
        // A new thread starts without an error, whatever the thread that started it had set.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        SetLastError(ERROR_ACCESS_DENIED);
    }).join();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

// Each thread keeps its id; a forked child's thread is a thread of its own, not its parent's.
TEST(ThreadId, IsEachThreadsOwnAlsoInAForkedChild) {
    const DWORD dwMain = GetCurrentThreadId();
    // On Linux the main thread's id equals the process id, which gives the test a value to compare
    // with.
    EXPECT_EQ(dwMain, static_cast<DWORD>(::getpid())) << "the test runs on the main thread";
    DWORD dwOther = 0;
    std::thread([&] { dwOther = GetCurrentThreadId(); }).join();
    EXPECT_NE(dwOther, 0u);
    EXPECT_NE(dwOther, dwMain);
    EXPECT_EQ(GetCurrentThreadId(), dwMain);
    // The child reports through its exit status: 0 when its thread id equals its own process id,
    // so an id remembered from the parent would give 1.
    testsupport::ChildProcess child(
        [] { return GetCurrentThreadId() == static_cast<DWORD>(::getpid()) ? 0 : 1; });
    EXPECT_EQ(child.Wait(), 0);
}

TEST(Root, ComesFromTheEnvironmentWhenNotSet) {
    testsupport::TempDir dir;
    // A null entry means that the variable is unset. The root then is ".win" beside the notes
    // file: "data/notes.ini" leads to "data/.win".
    struct Case {
        const char* winroot;
        const char* notesIni;
        std::string expected;
    } cases[] = {
        {"win", "data/notes.ini", dir.Path() + "/win"},
        {nullptr, "data/notes.ini", dir.Path() + "/data/.win"},
    };
    for (const auto& c : cases) {
        auto set = [&](const char* var, const char* rel) {
            if (rel)
                ::setenv(var, (dir.Path() + "/" + rel).c_str(), 1);
            else
                ::unsetenv(var);
        };
        set("TALVEX_WINROOT", c.winroot);
        set("NOTES_INI", c.notesIni);
        // Started without a root argument, so it has to work the root out from the environment. It
        // inherits that at its start, so the variables must be set first.
        testsupport::ChildProcess peer(kPeer, {});
        EXPECT_EQ(peer.Ask("root"), c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(c.expected)) << "created on demand";
    }
    ::unsetenv("TALVEX_WINROOT");
    ::unsetenv("NOTES_INI");
}

// The root is kept between calls only while it cannot have moved: a changed value is followed at
// once, and a relative one follows the working directory.
TEST(Root, FollowsAChangedEnvironmentAndARelativeValuesWorkingDirectory) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.Path() + "/one");
    std::filesystem::create_directories(dir.Path() + "/two");
    // The working directory and the environment belong to the whole process, so the steps run in a
    // child and leave the test program unchanged.
    testsupport::ChildProcess child([&] {
        // Drops a root set by an earlier test; otherwise the environment would not be consulted.
        WinRtSetRoot(nullptr);
        ::unsetenv("TALVEX_WINROOT");
        // The steps build on each other: "a" twice for a kept root, "b" for a changed value, then
        // "w" from two directories, where the value stays the same but the root moves from one/w
        // to two/w. The last step shows that an absolute value ignores the working directory.
        struct Step {
            const char* winroot; // under the test's directory unless relative
            bool relative;
            const char* cwd;
            std::string expected;
        } steps[] = {
            {"a", false, "one", dir.Path() + "/a"},    {"a", false, "one", dir.Path() + "/a"},
            {"b", false, "one", dir.Path() + "/b"},    {"w", true, "one", dir.Path() + "/one/w"},
            {"w", true, "two", dir.Path() + "/two/w"}, {"b", false, "two", dir.Path() + "/b"},
        };
        int failures = 0;
        for (const auto& step : steps) {
            ::setenv("TALVEX_WINROOT",
                     step.relative ? step.winroot : (dir.Path() + "/" + step.winroot).c_str(), 1);
            // The directory is changed before the root is asked for, since a relative value is
            // resolved against it.
            if (::chdir((dir.Path() + "/" + step.cwd).c_str()) != 0 || WinRtGetRoot() != step.expected) {
                std::fprintf(stderr, "%s in %s: %s\n", step.winroot, step.cwd, WinRtGetRoot());
                ++failures;
            }
        }
        // The number of failed steps becomes the exit status, so only 0 passes.
        return failures;
    });
    EXPECT_EQ(child.Wait(), 0);
}

} // namespace

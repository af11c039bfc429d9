// The instance's process list: a program started on the instance is listed by its whole name, one
// of another instance or of none is not, and one that ended is gone, reaped or not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "winrt/tlhelp32.h"

namespace {

// Starts copies of a helper program under chosen environments and checks which of them a Toolhelp
// process snapshot contains. Snapshot walks a fresh snapshot into a vector and Find looks up one
// pid in it; the test that needs the handle itself does its own walk. A child that must appear is
// first waited for with Running, since a snapshot taken too early would miss it. The fixture sets
// the instance root before each test and clears it afterwards, and membership is judged against
// that root.
const std::string kListed = std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_listed";

// posix_spawn returns once the child's new program is mapped, a moment before the kernel has put its
// arguments and environment in place; until then /proc shows them empty and the child cannot be told
// apart from a process of no instance.
bool Running(pid_t pid) {
    // Polls for up to ten seconds. A file that cannot be opened and one that is still empty both
    // peek as eof, so a child that has already gone counts as not running. The stream is opened
    // anew on each try because one that has hit eof stays in that state.
    return testsupport::WaitUntil(
        [&] {
            std::ifstream environment("/proc/" + std::to_string(pid) + "/environ");
            return environment.peek() != std::ifstream::traits_type::eof();
        },
        std::chrono::seconds(10));
}

// Uses EXPECT, since ASSERT cannot return from a function with a result; a failed snapshot gives
// an empty vector.
std::vector<PROCESSENTRY32> Snapshot() {
    std::vector<PROCESSENTRY32> entries;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(snapshot, INVALID_HANDLE_VALUE) << GetLastError();
    if (snapshot == INVALID_HANDLE_VALUE)
        return entries;
    PROCESSENTRY32 entry{};
    // The walk needs the size set beforehand; a smaller one is refused with ERROR_BAD_LENGTH.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        entries.push_back(entry);
    // The loop ends on an error as well as at the end of the list, and only the last error tells
    // them apart. It is read before CloseHandle can change it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(CloseHandle(snapshot));
    return entries;
}

std::optional<PROCESSENTRY32> Find(const std::vector<PROCESSENTRY32>& entries, pid_t pid) {
    for (const PROCESSENTRY32& entry : entries)
        if (entry.th32ProcessID == static_cast<DWORD>(pid))
            return entry;
    return std::nullopt;
}

class ProcessListTest : public ::testing::Test {
  protected:
    void SetUp() override { WinRtSetRoot(root_.c_str()); }
    void TearDown() override { WinRtSetRoot(nullptr); }

    testsupport::TempDir dir_{"winrt-processes"};
    // Declared after dir_, from which it is built, as members are initialised in order of
    // declaration. The table below expects a child with data/notes.ini to belong to this root
    // beside it.
    std::string root_ = dir_.Path("data/.win");
};

TEST_F(ProcessListTest, OnlyTheInstancesProcessesAreListed) {
    // TALVEX_WINROOT decides when both variables are set, and NOTES_INI counts only without it.
    // Paths are compared by meaning, not spelling: data/./.win/ is data/.win.
    const struct {
        const char* what;
        std::vector<std::string> setEnv;
        bool listed;
    } cases[] = {
        {"its root", {"TALVEX_WINROOT=" + root_}, true},
        {"its root, written otherwise", {"TALVEX_WINROOT=" + dir_.Path("data/./.win/")}, true},
        {"its notes.ini", {"NOTES_INI=" + dir_.Path("data/notes.ini")}, true},
        {"the root wins over notes.ini",
         {"TALVEX_WINROOT=" + root_, "NOTES_INI=" + dir_.Path("other/notes.ini")},
         true},
        {"another root", {"TALVEX_WINROOT=" + dir_.Path("other/.win")}, false},
        {"another notes.ini", {"NOTES_INI=" + dir_.Path("other/notes.ini")}, false},
        {"another root over its notes.ini",
         {"TALVEX_WINROOT=" + dir_.Path("other/.win"), "NOTES_INI=" + dir_.Path("data/notes.ini")},
         false},
        {"no instance", {}, false},
    };
    // Holds all children so that they run together for the one snapshot, and keeps index i in step
    // with cases[i].
    std::vector<testsupport::ChildProcess> children;
    for (const auto& c : cases) {
        testsupport::ChildOptions options;
        options.pipeOutput = false;
        // Removes what the test itself may have inherited, which would otherwise put the "no
        // instance" child into some instance. Names given again in setEnv must still arrive.
        options.unsetEnv = {"TALVEX_WINROOT", "NOTES_INI"};
        options.setEnv = c.setEnv;
        children.emplace_back(kListed, std::vector<std::string>{}, options);
        ASSERT_TRUE(children.back().Started()) << c.what;
        ASSERT_TRUE(Running(children.back().pid())) << c.what;
    }
    const std::vector<PROCESSENTRY32> entries = Snapshot();
    for (size_t i = 0; i < children.size(); ++i) {
        const std::optional<PROCESSENTRY32> entry = Find(entries, children[i].pid());
        EXPECT_EQ(entry.has_value(), cases[i].listed) << cases[i].what;
        if (!entry)
            continue;
        // The whole name, longer than the kernel keeps.
        EXPECT_STREQ(entry->szExeFile, "winrt_child_listed") << cases[i].what;
        EXPECT_EQ(entry->th32ParentProcessID, static_cast<DWORD>(::getpid()));
        EXPECT_GE(entry->cntThreads, 1u);
    }
    // The caller itself, whatever environment it started with.
    ASSERT_TRUE(Find(entries, ::getpid()).has_value());
}

TEST_F(ProcessListTest, AProcessThatEndedIsGone) {
    testsupport::ChildOptions options;
    options.pipeOutput = false;
    options.setEnv = {"TALVEX_WINROOT=" + root_};
    testsupport::ChildProcess child(kListed, {}, options);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(Running(child.pid()));
    // Must be listed first, or the check for its absence would pass for a child that never
    // appeared.
    ASSERT_TRUE(Find(Snapshot(), child.pid()).has_value());
    // Ended but not reaped yet: not listed either.
    child.Signal(SIGKILL);
    bool gone = false;
    // The signal takes effect a little later, so this polls, sleeping 1 ms up to 2000 times. Wait
    // comes only after the loop because it would reap the child and lose the state under test.
    for (int i = 0; i < 2000 && !gone; ++i) {
        gone = !Find(Snapshot(), child.pid()).has_value();
        if (!gone)
            ::usleep(1000);
    }
    EXPECT_TRUE(gone);
    // A child ended by a signal has no exit code, and Wait gives -1.
    EXPECT_EQ(child.Wait(), -1);
    EXPECT_FALSE(Find(Snapshot(), child.pid()).has_value());
}

TEST_F(ProcessListTest, ASnapshotKeepsWhatRanWhenItWasTaken) {
    testsupport::ChildOptions options;
    options.pipeOutput = false;
    options.setEnv = {"TALVEX_WINROOT=" + root_};
    testsupport::ChildProcess first(kListed, {}, options);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(Running(first.pid()));
    // The handle is kept, unlike in Snapshot(), so that the same snapshot can be walked after
    // another child has started.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    testsupport::ChildProcess later(kListed, {}, options);
    ASSERT_TRUE(later.Started());
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    std::vector<DWORD> ids;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        ids.push_back(entry.th32ProcessID);
    EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<DWORD>(first.pid())), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), static_cast<DWORD>(later.pid())), ids.end());
    // Process32First starts over.
    ASSERT_TRUE(Process32First(snapshot, &entry));
    EXPECT_EQ(entry.th32ProcessID, ids.front());
    // A size that the entry does not fit.
    entry.dwSize = sizeof entry - 1;
    EXPECT_FALSE(Process32Next(snapshot, &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    EXPECT_TRUE(CloseHandle(snapshot));
    // entry.dwSize is still one byte short here, so this error also shows that the handle is
    // checked before the size.
    EXPECT_FALSE(Process32First(snapshot, &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Only processes are listed.
    EXPECT_EQ(CreateToolhelp32Snapshot(0x8 /* modules */, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

} // namespace

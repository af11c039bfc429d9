// The Windows-side file calls: search, attributes, directories, copy and move, and text-mode reads.
#include "testsupport/temp_dir.h"
#include "winrt/fileapi.h"
#include "winrt/io.h"

#include <algorithm>
#include <map>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// ASCII text as a wide Windows string.
std::u16string W(const std::string& s) {
    // One code unit for one byte, which holds for ASCII alone; the test with other letters goes
    // through the narrow calls instead.
    return std::u16string(s.begin(), s.end());
}
std::string N(const WCHAR* s) {
    std::string out;
    for (; *s; ++s)
        out += static_cast<char>(*s);
    return out;
}
std::string Backslashed(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// Gives each test a temporary directory of its own and two ways into it: the helpers that write,
// read and check files use host calls with the exact name, while the tests use the Windows calls,
// often with another case or other separators. A difference between the two shows up as a failure.
class FileTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) const { return dir_.Path() + "/" + name; }
    void Write(const std::string& name, const std::string& content) {
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    std::string Read(const std::string& name) {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& name) { return access(Path(name).c_str(), F_OK) == 0; }
    void MakeDir(const std::string& name) { ASSERT_EQ(mkdir(Path(name).c_str(), 0755), 0); }

    // Every entry a search of `pattern` returns, in order.
    std::vector<std::string> FindAll(const std::string& pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAW data;
        // A search that fails and one that matches nothing both come back as an empty list, so
        // tests of the reason call FindFirstFileW themselves.
        HANDLE search = FindFirstFileW(W(pattern).c_str(), &data);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do
            names.push_back(N(data.cFileName));
        while (FindNextFileW(search, &data));
        // Read before FindClose, which could change the last error. It tells a search that ran to
        // its end from one that broke off.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(search));
        return names;
    }

    testsupport::TempDir dir_;
};

using Names = std::vector<std::string>;

// Case is ignored in sorting too: by byte values Gamma.doc and README would come before beta.txt.
// The files are created in another order, so the order of creation cannot pass for the sorted one.
TEST_F(FileTest, WildcardsMatchWithoutRegardToCaseInSortedOrder) {
    for (const char* name : {"beta.txt", "Alpha.TXT", "Gamma.doc", "Long File Name.text", "README"})
        Write(name, "x");
    MakeDir("sub");
    const Names all = {".",      "..", "Alpha.TXT", "beta.txt", "Gamma.doc", "Long File Name.text",
                       "README", "sub"};
    // Several patterns follow DOS rules and not plain globbing: *.* also takes names without a
    // dot, readme.* takes README, and *. takes just the names without an extension, with . and ..
    // among them. *.txt does not take Long File Name.text.
    const struct {
        const char* pattern;
        Names expected;
    } cases[] = {
        {"*", all},
        {"*.*", all},
        {"*.txt", {"Alpha.TXT", "beta.txt"}},
        {"?ETA.*", {"beta.txt"}},
        {"*.t?t", {"Alpha.TXT", "beta.txt"}},
        {"*.tex*", {"Long File Name.text"}},
        {"readme.*", {"README"}},
        {"*.", {".", "..", "README", "sub"}},
        {"SUB", {"sub"}},
        {"g*", {"Gamma.doc"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindAll(Backslashed(dir_.Path()) + "\\" + c.pattern), c.expected) << c.pattern;
}

TEST_F(FileTest, FindDataCarriesAttributesSizesAndShortNames) {
    Write("Long File Name.text", "12345");
    Write("Long File Names.text", "");
    Write("short.txt", "");
    MakeDir("Program Files");
    ASSERT_EQ(chmod(Path("short.txt").c_str(), 0444), 0);
    int fd = open(Path("big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 0x100000005 splits into a high half of 1 and a low half of 5, so a size cut to 32 bits would
    // show as 5 bytes with a high half of 0.
    ASSERT_EQ(ftruncate(fd, 0x100000005LL), 0); // sparse: 4 GiB and 5 bytes
    close(fd);

    struct Seen {
        DWORD attributes, high, low;
        std::string shortName;
    };
    std::map<std::string, Seen> seen;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(W(dir_.Path() + "/*").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do
        seen[N(data.cFileName)] = {data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                                   N(data.cAlternateFileName)};
    while (FindNextFileW(search, &data));
    FindClose(search);

    EXPECT_EQ(seen["Long File Name.text"].low, 5u);
    // Spaces are dropped, letters raised, the base cut to six with a number added and the
    // extension cut to three: Long File Name.text becomes LONGFI~1.TEX. The second file would give
    // the same name, so it gets ~2.
    EXPECT_EQ(seen["Long File Name.text"].shortName, "LONGFI~1.TEX");
    EXPECT_EQ(seen["Long File Names.text"].shortName, "LONGFI~2.TEX");
    EXPECT_EQ(seen["Program Files"].shortName, "PROGRA~1");
    EXPECT_EQ(seen["short.txt"].shortName, ""); // already a short name
    EXPECT_TRUE(seen["Program Files"].attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(seen["short.txt"].attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(seen["short.txt"].attributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(seen["Long File Name.text"].attributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(seen["big.bin"].high, 1u);
    EXPECT_EQ(seen["big.bin"].low, 5u);
}

TEST_F(FileTest, SearchFailuresSayWhy) {
    Write("a.txt", "");
    const struct {
        std::string pattern;
        DWORD error;
    } cases[] = {
        {dir_.Path() + "/*.xyz", ERROR_FILE_NOT_FOUND},
        {dir_.Path() + "/missing/*.*", ERROR_PATH_NOT_FOUND},
        {dir_.Path() + "/a.txt/*", ERROR_PATH_NOT_FOUND},
        {dir_.Path() + "/*/a.txt", ERROR_INVALID_NAME},
        {"Q:\\data\\*.*", ERROR_PATH_NOT_FOUND}, // a drive that is not set
        {"", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        WIN32_FIND_DATAW data;
        SetLastError(0);
        EXPECT_EQ(FindFirstFileW(W(c.pattern).c_str(), &data), INVALID_HANDLE_VALUE) << c.pattern;
        EXPECT_EQ(GetLastError(), c.error) << c.pattern;
    }
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileTest, DirectoriesOfThePathAreFoundWithoutRegardToCase) {
    MakeDir("Data");
    MakeDir("Data/Mail");
    Write("Data/Mail/user.nsf", "db");
    EXPECT_EQ(FindAll(Backslashed(dir_.Path()) + "\\DATA\\mail\\*.NSF"), Names{"user.nsf"});

    EXPECT_NE(GetFileAttributesW(W(dir_.Path() + "\\data\\MAIL\\USER.NSF").c_str()), INVALID_FILE_ATTRIBUTES);
    // A new entry goes into the existing directory, under the name given.
    ASSERT_TRUE(CreateDirectoryW(W(dir_.Path() + "\\DATA\\Archive").c_str(), nullptr));
    EXPECT_TRUE(Exists("Data/Archive"));
}

// A folder looked up often is answered from an index; changes made behind the runtime's back (as
// another process makes them) must show in it at once.
TEST_F(FileTest, AFolderLookedUpOftenSeesEveryChangeMadeBehindIt) {
    MakeDir("Alerts");
    auto found = [&](const std::string& name) {
        return GetFileAttributesW(W(Path("Alerts/" + name)).c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    // Five misses come first so that the folder has already been looked up repeatedly when the
    // changes start; a stale index would then give wrong answers.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(found("missing" + std::to_string(i) + ".alr"));

    Write("Alerts/Report.TXT", "r");
    EXPECT_TRUE(found("report.txt"));
    ASSERT_EQ(rename(Path("Alerts/Report.TXT").c_str(), Path("Alerts/Other.Txt").c_str()), 0);
    EXPECT_FALSE(found("REPORT.TXT"));
    EXPECT_TRUE(found("other.TXT"));
    ASSERT_EQ(unlink(Path("Alerts/Other.Txt").c_str()), 0);
    EXPECT_FALSE(found("OTHER.txt"));

    // The folder replaced under the same name: the new one's entries, none of the old one's.
    Write("Alerts/Old.Dat", "o");
    EXPECT_TRUE(found("old.dat"));
    // The old folder lives on as Moved with Old.Dat in it, so an index that followed the folder
    // itself and not the path would still find OLD.DAT.
    ASSERT_EQ(rename(Path("Alerts").c_str(), Path("Moved").c_str()), 0);
    MakeDir("Alerts");
    Write("Alerts/Fresh.Dat", "f");
    EXPECT_FALSE(found("OLD.DAT"));
    EXPECT_TRUE(found("fresh.dat"));

    // A child shares the parent's notification queue; what it reads must not be lost to the parent.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(found("missing" + std::to_string(i) + ".alr"));
    // Written just before the fork, with no lookup between, so that the change can still be
    // waiting in the queue when the child starts to read from it.
    Write("Alerts/Before.Fork", "b");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 5; ++i)
            found("child" + std::to_string(i));
        // _exit skips the exit handlers and destructors that the child inherited, which could
        // otherwise act on the directory the parent still uses. The exit code carries the result:
        // 0 if the file was found.
        _exit(found("BEFORE.FORK") ? 0 : 1);
    }
    int status = 0;
    // The parent looks again after the child has ended, so whatever the child read from the queue
    // is gone by then.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(found("before.fork"));
}

TEST_F(FileTest, NarrowSearchCarriesUtf8Names) {
    Write("Grüße.txt", "");
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA((dir_.Path() + "/GRÜSSE.txt").c_str(), &data);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE); // folding is one to one: ß is not "SS"
    search = FindFirstFileA((dir_.Path() + "/GRÜßE.TXT").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "Grüße.txt");
    // ü and ß each become one underscore, though they take two bytes each in UTF-8. The base has
    // just five characters, so nothing is cut before ~1.
    EXPECT_STREQ(data.cAlternateFileName, "GR__E~1.TXT");
    FindClose(search);
}

TEST_F(FileTest, ReadOnlyFileIsDeletedOnlyAfterTheAttributeIsCleared) {
    Write("locked.dat", "x");
    std::u16string path = W(dir_.Path() + "\\LOCKED.DAT");
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);

    // On a POSIX host deleting depends on the folder's permissions and not on the file's, so a
    // plain unlink would succeed here; the refusal has to come from the runtime's own check of the
    // attribute.
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(Exists("locked.dat"));

    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(Exists("locked.dat"));
}

TEST_F(FileTest, DeleteAndDirectoryCallsReportWindowsErrors) {
    Write("file.txt", "");
    MakeDir("full");
    Write("full/inner.txt", "");
    // The table holds the function itself, which works because both calls take one path and return
    // a BOOL. A missing file and a missing folder before it give different errors, and so do a
    // full folder and a path that is no folder.
    const struct {
        const char* what;
        BOOL (*call)(LPCWSTR);
        std::string path;
        DWORD error;
    } cases[] = {
        {"delete missing", DeleteFileW, "nothing.txt", ERROR_FILE_NOT_FOUND},
        {"delete in missing dir", DeleteFileW, "nodir/nothing.txt", ERROR_PATH_NOT_FOUND},
        {"delete a directory", DeleteFileW, "full", ERROR_ACCESS_DENIED},
        {"remove non-empty", RemoveDirectoryW, "full", ERROR_DIR_NOT_EMPTY},
        {"remove a file", RemoveDirectoryW, "file.txt", ERROR_DIRECTORY},
        {"remove missing", RemoveDirectoryW, "none", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.call(W(Path(c.path)).c_str())) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_FALSE(CreateDirectoryW(W(Path("FULL")).c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryW(W(Path("a/b/c")).c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(W(Path("none")).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    EXPECT_TRUE(DeleteFileW(W(Path("FULL\\Inner.TXT")).c_str()));
    EXPECT_TRUE(RemoveDirectoryW(W(Path("Full")).c_str()));
    EXPECT_FALSE(Exists("full"));
}

TEST_F(FileTest, CurrentDirectorySizesAndCaseInsensitiveChange) {
    char saved[4096];
    // The working directory belongs to the whole process. It is put back at the end, so that later
    // tests do not run inside this test's temporary directory.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    MakeDir("Work");
    ASSERT_TRUE(SetCurrentDirectoryW(W(Backslashed(dir_.Path()) + "\\WORK").c_str()));
    std::string expected = Path("Work");

    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    // A call that does not fit returns the length with the terminator, a successful one the length
    // without it. The small buffer has room for the characters but not for the terminator, the
    // closest miss there is.
    EXPECT_EQ(needed, expected.size() + 1);
    std::vector<WCHAR> small(needed - 1, u'#');
    EXPECT_EQ(GetCurrentDirectoryW(static_cast<DWORD>(small.size()), small.data()), needed);
    EXPECT_EQ(small[0], u'#'); // nothing written when it does not fit
    std::vector<WCHAR> exact(needed);
    EXPECT_EQ(GetCurrentDirectoryW(needed, exact.data()), needed - 1);
    EXPECT_EQ(N(exact.data()), expected);

    EXPECT_FALSE(SetCurrentDirectoryW(W(Path("none")).c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(FileTest, CopyKeepsTargetOnRefusalAndCopiesContentAndMode) {
    Write("source.txt", "new content");
    ASSERT_EQ(chmod(Path("source.txt").c_str(), 0640), 0);
    Write("target.txt", "old");
    std::u16string source = W(Path("SOURCE.txt")), target = W(Path("target.TXT"));

    EXPECT_FALSE(CopyFileW(source.c_str(), target.c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(Read("target.txt"), "old");

    ASSERT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE));
    EXPECT_EQ(Read("target.txt"), "new content");
    struct stat st;
    ASSERT_EQ(stat(Path("target.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    ASSERT_TRUE(CopyFileW(source.c_str(), W(Path("fresh.txt")).c_str(), TRUE));
    EXPECT_EQ(Read("fresh.txt"), "new content");

    ASSERT_EQ(chmod(Path("target.txt").c_str(), 0444), 0);
    EXPECT_FALSE(CopyFileW(source.c_str(), target.c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(CopyFileW(W(Path("missing")).c_str(), W(Path("x")).c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Source and target are one file here; a copy that emptied its target first would lose the
    // content.
    EXPECT_FALSE(CopyFileW(source.c_str(), source.c_str(), FALSE));

    // No temporary copies are left behind.
    EXPECT_EQ(FindAll(dir_.Path() + "/*.*"), (Names{".", "..", "fresh.txt", "source.txt", "target.txt"}));
}

TEST_F(FileTest, MoveHonoursReplaceAndChangesCaseOnly) {
    Write("a.txt", "A");
    Write("b.txt", "B");
    EXPECT_FALSE(MoveFileExW(W(Path("a.txt")).c_str(), W(Path("B.TXT")).c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Read("b.txt"), "B");

    ASSERT_TRUE(MoveFileExW(W(Path("A.txt")).c_str(), W(Path("b.txt")).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read("b.txt"), "A");
    EXPECT_FALSE(Exists("a.txt"));

    // A lookup of B.TXT without regard to case finds b.txt, the source itself. That must not count
    // as an existing target, so the move succeeds without MOVEFILE_REPLACE_EXISTING and just
    // changes the stored name.
    ASSERT_TRUE(MoveFileW(W(Path("b.txt")).c_str(), W(Path("B.TXT")).c_str()));
    EXPECT_EQ(FindAll(dir_.Path() + "/*.txt"), Names{"B.TXT"});

    EXPECT_FALSE(
        MoveFileExW(W(Path("B.TXT")).c_str(), W(Path("c.txt")).c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(MoveFileExW(W(Path("gone")).c_str(), W(Path("c.txt")).c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileTest, FileHandlesReadWriteSizeAndClose) {
    std::u16string path = W(Path("scan.dat"));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS succeeds either way and uses the last error to tell a new file from an
    // existing one: ERROR_SUCCESS here, ERROR_ALREADY_EXISTS at the end of the test.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, &written, nullptr));
    EXPECT_EQ(written, 10u);
    char byte;
    DWORD read = 5;
    EXPECT_FALSE(ReadFile(file, &byte, 1, &read, nullptr)); // opened for writing only
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(CloseHandle(file));
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    file = CreateFileW(W(Path("SCAN.DAT")).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(file, &high), 10u);
    EXPECT_EQ(high, 0u);
    char buffer[16];
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "0123456789");
    // At the end of the file the read still succeeds, with a count of 0; callers must look at the
    // count, not just at the result.
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 0u); // the end of the file
    EXPECT_GE(WinRtFileDescriptor(file), 0);
    CloseHandle(file);
    EXPECT_EQ(WinRtFileDescriptor(file), -1);

    // CREATE_ALWAYS over an existing file empties it and says it existed.
    file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(GetFileSize(file, nullptr), 0u);
    CloseHandle(file);
}

TEST_F(FileTest, CreateFileRefusalsSayWhy) {
    Write("exists.txt", "x");
    Write("readonly.txt", "x");
    ASSERT_EQ(chmod(Path("readonly.txt").c_str(), 0444), 0);
    MakeDir("dir");
    // Each row must fail for its own reason: readonly.txt is refused even with CREATE_ALWAYS, and
    // dir lacks the flag that the open after the loop passes. The 9 is not one of the creation
    // dispositions, which run from 1 to 5.
    const struct {
        const char* name;
        DWORD access, disposition, flags, error;
    } cases[] = {
        {"exists.txt", GENERIC_WRITE, CREATE_NEW, 0, ERROR_FILE_EXISTS},
        {"missing.txt", GENERIC_READ, OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"nodir/missing.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_PATH_NOT_FOUND},
        {"readonly.txt", GENERIC_WRITE, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {"readonly.txt", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_ACCESS_DENIED},
        {"dir", GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {"exists.txt", GENERIC_READ, 9, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateFileA(Path(c.name).c_str(), c.access, 0, nullptr, c.disposition, c.flags, nullptr),
                  INVALID_HANDLE_VALUE)
            << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    HANDLE dir = CreateFileA(Path("DIR").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(dir, INVALID_HANDLE_VALUE);
    CloseHandle(dir);
    EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileTest, RuntimeStatAndChdirFindNamesWithoutRegardToCase) {
    MakeDir("Mail");
    Write("Mail/User.NSF", "12345");
    struct _stat st;
    ASSERT_EQ(_stat((Backslashed(dir_.Path()) + "\\mail\\user.nsf").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_TRUE(st.st_mode & _S_IFREG);
    ASSERT_EQ(_wstat(W(dir_.Path() + "\\MAIL").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & _S_IFMT, static_cast<unsigned>(_S_IFDIR));
    for (const std::string& missing :
         {Path("Mail/none.nsf"), Path("none/user.nsf"), std::string("C:\\Lotus\\Data")}) {
        errno = 0;
        EXPECT_EQ(_stat(missing.c_str(), &st), -1) << missing;
        EXPECT_EQ(errno, ENOENT) << missing;
    }

    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(_chdir((dir_.Path() + "\\MAIL").c_str()), 0);
    char now[4096];
    EXPECT_EQ(std::string(getcwd(now, sizeof now)), Path("Mail"));
    EXPECT_EQ(_wchdir(W(Path("none")).c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(chdir(saved), 0);
}

// Adds reading through the C-style descriptor calls, where text mode turns CR LF into a single LF
// and takes Ctrl-Z as the end of the file. The files are written byte for byte by the host, so the
// translation seen is that of the read.
class TextModeTest : public FileTest {
  protected:
    // Everything _read gives for the file, in reads of `chunk` bytes.
    std::string ReadAll(const std::string& name, int flags, unsigned chunk) {
        int fd = _wopen(W(Path(name)).c_str(), flags);
        EXPECT_GE(fd, 0);
        std::string out;
        std::vector<char> buffer(chunk);
        int n;
        // _read returns 0 at the end and a negative number on an error; both leave the loop, and
        // the check after it tells them apart.
        while ((n = _read(fd, buffer.data(), chunk)) > 0)
            out.append(buffer.data(), static_cast<size_t>(n));
        EXPECT_EQ(n, 0);
        EXPECT_EQ(_close(fd), 0);
        return out;
    }
};

TEST_F(TextModeTest, CrLfBecomesLfAndCtrlZEndsTheFile) {
    // The literal is split because a and f are hex digits and would be read as part of the \x1A
    // escape.
    Write("lines.txt", "one\r\ntwo\r\nlone\rcr\r\n\x1A"
                       "after");
    // The result must not depend on where a read ends. The first CR is the fourth byte of the
    // file, so a read of 4 can stop between it and its LF. The CR in the third line has no LF
    // after it and stays.
    for (unsigned chunk : {1u, 2u, 4u, 5u, 260u})
        EXPECT_EQ(ReadAll("LINES.TXT", _O_RDONLY, chunk), "one\ntwo\nlone\rcr\n") << chunk;
    EXPECT_EQ(ReadAll("lines.txt", _O_RDONLY | _O_TEXT, 260), "one\ntwo\nlone\rcr\n");
    EXPECT_EQ(ReadAll("lines.txt", _O_RDONLY | _O_BINARY, 260), "one\r\ntwo\r\nlone\rcr\r\n\x1A"
                                                                "after");
}

TEST_F(TextModeTest, SeekAfterCtrlZReadsOn) {
    Write("z.txt", "ab\x1A"
                   "cd\r\n");
    int fd = _sopen(Path("z.txt").c_str(), _O_RDONLY | _O_TEXT, _SH_DENYNO);
    ASSERT_GE(fd, 0);
    char buffer[16];
    // The bytes are a, b, Ctrl-Z, c, d, CR, LF at offsets 0 to 6. Reading stops before offset 2
    // and stays there on the next call; the seek to 3 gets past the Ctrl-Z, and the 4 bytes from
    // there come out as 3.
    EXPECT_EQ(_read(fd, buffer, sizeof buffer), 2);
    EXPECT_EQ(_read(fd, buffer, sizeof buffer), 0);
    EXPECT_EQ(_lseek(fd, 0, SEEK_CUR), 2); // stopped at the Ctrl-Z
    EXPECT_EQ(_lseek(fd, 3, SEEK_SET), 3);
    ASSERT_EQ(_read(fd, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "cd\n");
    EXPECT_EQ(_close(fd), 0);
}

TEST_F(TextModeTest, OpenFailuresSetErrno) {
    errno = 0;
    EXPECT_EQ(_open(Path("missing.txt").c_str(), _O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    int fd = _open(Path("new.txt").c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(_close(fd), 0);
    // NEW.TXT and new.txt are two names to a case-sensitive host, where an exclusive create would
    // succeed, so the runtime has to look for the existing name first.
    EXPECT_EQ(_open(Path("NEW.TXT").c_str(), _O_CREAT | _O_EXCL | _O_WRONLY), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(_close(fd), -1);

    ASSERT_EQ(chmod(Path("new.txt").c_str(), 0444), 0);
    // Root may write despite the mode on a POSIX host, so the refusal cannot be left to the
    // kernel; the runtime must look at the mode itself.
    EXPECT_EQ(_open(Path("new.txt").c_str(), _O_WRONLY | _O_BINARY), -1); // whoever runs the test
    EXPECT_EQ(errno, EACCES);
}

} // namespace

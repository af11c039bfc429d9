// The file and folder family of Txkrnl32.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <vector>
#include "testsupport/files.h"
#include "txkrnl32_library.h"

namespace fs = std::filesystem;
using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;
using txkrnl::testing::Txkrnl32Library;

namespace {

// Runs the file and folder exports of the loaded library against a temporary folder and compares
// their answers with what the host's own file functions see on disk. GoogleTest builds a new
// fixture for each test, so each one starts with its own folder and its own load of the library.
// The tests bind the exports they need, put files in place, then follow one file through a chain
// of calls, so many expected values depend on the lines before them. Tests that change TZ or TMP
// remove them again, because the environment belongs to the whole process.
class Txkrnl32FilesTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) const { return m_dir.Path(name); }

    testsupport::TempDir m_dir;
    // Declared after the folder, so it is destroyed first: the library is unloaded while the
    // folder object still exists.
    Txkrnl32Library m_lib;
};

TEST_F(Txkrnl32FilesTest, ExistenceAndKinds) {
    TX_BIND(m_lib, FileExists);
    TX_BIND(m_lib, FolderExists);
    TX_BIND(m_lib, FileSystemGetType);
    TX_BIND(m_lib, FolderCanCreate);
    TX_BIND(m_lib, AssertCheck);
    WriteWholeFile(Path("a.dat"), "abc");
    fs::create_directory(Path("dir"));
    // The expected kind is 4 for a file, 3 for a folder and 1 when nothing is found. "A.DAT" must
    // find a.dat, so the lookup ignores case, and "dir\..\a.dat" must resolve both the backslashes
    // and the step up.
    struct Case {
        std::string path;
        int file, folder, kind;
    } cases[] = {
        {Path("a.dat"), 1, 0, 4}, {Path("A.DAT"), 1, 0, 4}, {Path("dir"), 0, 1, 3},
        {Path("none"), 0, 0, 1},  {"D:\\", 0, 0, 1},        {Path("dir\\..\\a.dat"), 1, 0, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(c.path.c_str()), c.file) << c.path;
        EXPECT_EQ(FolderExists(c.path.c_str()), c.folder) << c.path;
        EXPECT_EQ(FileSystemGetType(c.path.c_str()), c.kind) << c.path;
    }
    EXPECT_EQ(FolderCanCreate(1, 2), 0);
    EXPECT_EQ(AssertCheck(1, 2, 3), 0);
}

TEST_F(Txkrnl32FilesTest, HandlesSeekReadWriteAndSizes) {
    TX_BIND(m_lib, FileCreate);
    TX_BIND(m_lib, FileOpen);
    TX_BIND(m_lib, FileWrite);
    TX_BIND(m_lib, FileRead);
    TX_BIND(m_lib, FileSeek);
    TX_BIND(m_lib, FileLength);
    TX_BIND(m_lib, FileEof);
    TX_BIND(m_lib, FileClose);
    TX_BIND(m_lib, FileSize);
    TX_BIND(m_lib, FileGetSize);
    TX_BIND(m_lib, FileChangeSize);
    TX_BIND(m_lib, FileSetSize);
    TX_BIND(m_lib, FileDelete);
    HANDLE file = FileCreate(Path("f.dat").c_str());
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileWrite(file, "0123456789", 10), 10);
    EXPECT_EQ(FileSeek(file, 3, 0), 3);
    EXPECT_EQ(FileLength(file), 10);
    // Origins are numbered 0 for the start, 1 for the end and 2 for the current position, so 1 and
    // 2 are the other way round from Win32's FILE_CURRENT and FILE_END. Here 0 from the current
    // position reports 3; below, -2 from position 10 gives 8.
    EXPECT_EQ(FileSeek(file, 0, 2), 3); // the length left the position where it was
    EXPECT_EQ(FileSeek(file, 0, 1), 10);
    EXPECT_TRUE(FileEof(file));
    EXPECT_EQ(FileSeek(file, -2, 2), 8);
    EXPECT_FALSE(FileEof(file));
    EXPECT_EQ(FileSeek(file, 4, 9), 4); // any other origin counts from the start
    // A target before the start of the file is refused with -1.
    EXPECT_EQ(FileSeek(file, -20, 0), -1);
    // Resizes through the open handle: the ten digits are cut to "012345", which the size checks
    // by path below rely on.
    EXPECT_TRUE(FileChangeSize(file, 6));
    EXPECT_EQ(FileLength(file), 6);
    EXPECT_TRUE(FileClose(file));

    EXPECT_EQ(FileSize(Path("f.dat").c_str()), 6);
    // FileSize gives 0 for a missing file just as for an empty one; FileGetSize tells them apart
    // by its result and still sets the size to 0 on failure.
    EXPECT_EQ(FileSize(Path("none").c_str()), 0);
    int size = -1;
    EXPECT_TRUE(FileGetSize(Path("f.dat").c_str(), &size));
    EXPECT_EQ(size, 6);
    EXPECT_FALSE(FileGetSize(Path("none").c_str(), &size));
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(FileSetSize(Path("f.dat").c_str(), 8));
    // Growing from 6 to 8 bytes fills the gap with zeros. The length is passed to the string
    // because the literal alone would end at its first zero byte.
    EXPECT_EQ(ReadWholeFile(Path("f.dat")), std::string("012345\0\0", 8));
    EXPECT_TRUE(FileSetSize(Path("f.dat").c_str(), 2));
    EXPECT_EQ(ReadWholeFile(Path("f.dat")), "01");

    // Mode 2 reads; writing through it fails.
    file = FileOpen(Path("f.dat").c_str(), 2);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[8] = {};
    // Eight bytes are asked for but the file holds only "01", so the count returned is 2.
    EXPECT_EQ(FileRead(file, buffer, 8), 2);
    EXPECT_EQ(FileWrite(file, "x", 1), 0);
    EXPECT_TRUE(FileClose(file));
    // Mode 1 reads and writes an existing file; a missing one does not open.
    file = FileOpen(Path("f.dat").c_str(), 1);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileWrite(file, "ab", 2), 2);
    EXPECT_TRUE(FileClose(file));
    EXPECT_EQ(ReadWholeFile(Path("f.dat")), "ab");
    EXPECT_EQ(FileOpen(Path("none").c_str(), 1), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FileDelete(Path("f.dat").c_str()));
    EXPECT_FALSE(fs::exists(Path("f.dat")));
}

TEST_F(Txkrnl32FilesTest, OpenModes) {
    TX_BIND(m_lib, FileOpen);
    TX_BIND(m_lib, FileOpenOffLine);
    TX_BIND(m_lib, FileRead);
    TX_BIND(m_lib, FileWrite);
    TX_BIND(m_lib, FileClose);
    WriteWholeFile(Path("m.dat"), "abc");
    struct Case {
        int mode;
        bool reads, writes;
    } cases[] = {{1, true, true}, {2, true, false}, {4, true, false}, {7, true, false}};
    for (const auto& c : cases) {
        // Both open functions have the same type, so one table of modes checks them both.
        for (auto open : {FileOpen, FileOpenOffLine}) {
            HANDLE file = open(Path("m.dat").c_str(), c.mode);
            ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.mode;
            char buffer[4] = {};
            EXPECT_EQ(FileRead(file, buffer, 1) == 1, c.reads) << c.mode;
            // The read has moved the position to 1, so in mode 1 the "x" replaces the "b" and the
            // file keeps its three bytes for the next rounds.
            EXPECT_EQ(FileWrite(file, "x", 1) == 1, c.writes) << c.mode;
            FileClose(file);
        }
    }
    // Any other mode opens for the attributes only; a missing file opens in no mode.
    HANDLE file = FileOpen(Path("m.dat").c_str(), 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileWrite(file, "x", 1), 0);
    FileClose(file);
    for (int mode : {0, 1, 2, 4, 7})
        EXPECT_EQ(FileOpen(Path("none").c_str(), mode), INVALID_HANDLE_VALUE) << mode;
}

TEST_F(Txkrnl32FilesTest, AttributesAndLastAccess) {
    TX_BIND(m_lib, FileGetAttributes);
    TX_BIND(m_lib, FileSetAttributes);
    TX_BIND(m_lib, FileSetLastAccess);
    TX_BIND(m_lib, FileGetLastAccess);
    WriteWholeFile(Path("a.dat"), "abc");
    // Starts at a value no call should leave behind, so an output that was never written shows up.
    int bits = -1;
    EXPECT_TRUE(FileGetAttributes(Path("a.dat").c_str(), &bits));
    EXPECT_EQ(bits, TX_ATTR_ARCHIVE);
    EXPECT_TRUE(FileSetAttributes(Path("a.dat").c_str(), TX_ATTR_READONLY | TX_ATTR_ARCHIVE));
    EXPECT_TRUE(FileGetAttributes(Path("a.dat").c_str(), &bits));
    EXPECT_EQ(bits, TX_ATTR_READONLY | TX_ATTR_ARCHIVE);
    // Compressed and offline pass no attribute: the read-only bit goes.
    EXPECT_TRUE(FileSetAttributes(Path("a.dat").c_str(), TX_ATTR_COMPRESSED | TX_ATTR_OFFLINE));
    EXPECT_TRUE(FileGetAttributes(Path("a.dat").c_str(), &bits));
    EXPECT_EQ(bits & TX_ATTR_READONLY, 0);
    EXPECT_FALSE(FileGetAttributes(Path("none").c_str(), &bits));
    EXPECT_EQ(bits, 0);
    fs::create_directory(Path("dir"));
    EXPECT_TRUE(FileGetAttributes(Path("dir").c_str(), &bits));
    // Compared whole, not masked: a folder carries the directory bit alone, without the archive
    // bit a new file gets.
    EXPECT_EQ(bits, TX_ATTR_DIRECTORY);

    // The rule is spelled out, one hour ahead of UTC and two from the last Sunday of March to the
    // last Sunday of October, so no time zone database is needed. The C library takes it over at
    // tzset.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // The arguments are hour, minute, second, year less 1900, month and day: 14:30:21 on 9 June
    // 2003. The second reads back as 20, in line with DOS times, which count in steps of two
    // seconds.
    EXPECT_TRUE(FileSetLastAccess(Path("a.dat").c_str(), 14, 30, 21, 103, 6, 9));
    uint8_t v[6] = {};
    EXPECT_TRUE(FileGetLastAccess(Path("a.dat").c_str(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]));
    EXPECT_EQ(std::vector<int>(v, v + 6), (std::vector<int>{14, 30, 20, 103, 6, 9}));
    // 14:30:20 in Central European summer time is 12:30:20 UTC.
    struct stat st;
    ASSERT_EQ(stat(Path("a.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1055161820);
    EXPECT_FALSE(FileGetLastAccess(Path("none").c_str(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]));
    // On failure all six outputs are cleared, so the values of the earlier call do not linger.
    EXPECT_EQ(std::vector<int>(v, v + 6), std::vector<int>(6, 0));
    unsetenv("TZ");
    tzset();
}

TEST_F(Txkrnl32FilesTest, UniqueNamesAndCanCreate) {
    TX_BIND(m_lib, FileGetUniqueNameEx);
    TX_BIND(m_lib, FileGetUniqueName);
    TX_BIND(m_lib, FileCanCreate);
    char name[MAX_PATH] = {};
    ASSERT_TRUE(FileGetUniqueNameEx("txk", Path("").c_str(), name, sizeof name));
    // Compares the folders themselves, so a different spelling of the same path still matches.
    EXPECT_TRUE(fs::equivalent(fs::path(name).parent_path(), m_dir.Path()));
    EXPECT_EQ(fs::path(name).filename().string().substr(0, 3), "txk");
    // The call creates the file as well as naming it, which keeps the name taken: the second call
    // with the same prefix must give another.
    EXPECT_TRUE(fs::exists(name));
    char other[MAX_PATH] = {};
    ASSERT_TRUE(FileGetUniqueNameEx("txk", Path("").c_str(), other, sizeof other));
    EXPECT_STRNE(name, other);
    EXPECT_FALSE(FileGetUniqueNameEx("txk", nullptr, name, sizeof name));
    EXPECT_FALSE(FileGetUniqueNameEx("txk", Path("").c_str(), name, 0));
    EXPECT_FALSE(FileGetUniqueName(nullptr, 10));
    // FileGetUniqueName takes no folder; the name must begin with the folder set in TMP.
    setenv("TMP", Path("").c_str(), 1);
    EXPECT_TRUE(FileGetUniqueName(name, sizeof name));
    unsetenv("TMP");
    EXPECT_EQ(std::string(name).find(Path("")), 0u);

    // With 0 as second argument the probe leaves no new file behind; with 1 the created file
    // stays. A file that already exists keeps its content.
    EXPECT_TRUE(FileCanCreate(Path("new.dat").c_str(), 0));
    EXPECT_FALSE(fs::exists(Path("new.dat")));
    EXPECT_TRUE(FileCanCreate(Path("kept.dat").c_str(), 1));
    EXPECT_TRUE(fs::exists(Path("kept.dat")));
    WriteWholeFile(Path("old.dat"), "keep me");
    EXPECT_TRUE(FileCanCreate(Path("old.dat").c_str(), 0));
    EXPECT_EQ(ReadWholeFile(Path("old.dat")), "keep me");
    fs::permissions(Path("old.dat"), fs::perms::owner_read);
    EXPECT_FALSE(FileCanCreate(Path("old.dat").c_str(), 0));
    EXPECT_EQ(ReadWholeFile(Path("old.dat")), "keep me");
    // The parent folder is missing and the probe does not create it.
    EXPECT_FALSE(FileCanCreate(Path("missing-dir/new.dat").c_str(), 0));
}

} // namespace

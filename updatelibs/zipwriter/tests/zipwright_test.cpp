// The zip writer, loaded by file name: archives that standard readers accept, the records' bytes,
// and the limits of one call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>
#include "testsupport/files.h"
#include "testsupport/child_process.h"
#include "plclock.h"
#include "testsupport/temp_dir.h"
#include "winrt/libloader.h"

namespace fs = std::filesystem;
using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

namespace {

typedef int (*CreateZipFunction)(const char*, int, const char**);

// A program's exit code and its output.
int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    testsupport::ProcessResult result = testsupport::RunProcess(argv);
    *output = result.output;
    return result.exitCode;
}

// 2004-03-05 14:37:58 UTC.
constexpr int64_t kEntryInstant = 1078497478LL * 1000000000LL;

// Each test gets the library freshly loaded, a directory of its own and UTC as local time, because
// the records carry local time and the expected bytes must not depend on the machine's zone.
class ZipwrightTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_module = LoadLibraryA(TALVEX_BIN_DIR "/zipwright.dll");
        ASSERT_NE(m_module, nullptr);
        m_create = reinterpret_cast<CreateZipFunction>(GetProcAddress(m_module, "CreateZIP"));
        ASSERT_NE(m_create, nullptr);
        const char* tz = std::getenv("TZ");
        // The value is copied before setenv, which may invalidate the pointer from getenv. m_hadTz
        // keeps an unset TZ apart from an empty one, so that TearDown can restore either.
        m_tz = tz ? tz : "";
        m_hadTz = tz != nullptr;
        setenv("TZ", "UTC0", 1);
        // The C library may keep the zone it has already read; tzset makes it take the new value.
        tzset();
    }
    void TearDown() override {
        if (m_hadTz)
            setenv("TZ", m_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        if (m_module)
            FreeLibrary(m_module);
    }

    std::string Path(const std::string& name) const { return m_dir.Path(name); }

    // The pointers lead into the strings of `files`, which live until the call returns. For an
    // empty list data() may be null, which CreateZIP accepts with a count of 0.
    int Create(const std::string& zip, const std::vector<std::string>& files) {
        std::vector<const char*> paths;
        for (const auto& f : files)
            paths.push_back(f.c_str());
        return m_create(zip.c_str(), static_cast<int>(paths.size()), paths.data());
    }

    // `unzip -t` of the archive: its exit code and output.
    int Test(const std::string& zip, std::string* output) {
        return RunProgram({"/usr/bin/unzip", "-t", zip}, output);
    }

    // File i holds i * 997 equal letters and "end", so sizes run from 3 bytes for f0 through 4988
    // for f5, the first to need a second 4096-byte read, to 48856 for f49. The letters start again
    // at 'a' with f26.
    std::vector<std::string> Sources(int count) {
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) {
            std::string name = Path("f" + std::to_string(i) + ".dat");
            WriteWholeFile(name, std::string(static_cast<size_t>(i) * 997, static_cast<char>('a' + i % 26)) +
                                     "end");
            files.push_back(name);
        }
        return files;
    }

    testsupport::TempDir m_dir;
    HMODULE m_module = nullptr;
    CreateZipFunction m_create = nullptr;
    plclock::ScopedTestClock m_clock;
    std::string m_tz;
    bool m_hadTz = false;
};

// m_create was itself looked up as "CreateZIP", the third name; the other two must lead to the
// same address.
TEST_F(ZipwrightTest, ExportedUnderItsThreeNames) {
    for (const char* name : {"_CreateZIP", "_CreateZIP@12"})
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m_module, name)), reinterpret_cast<void*>(m_create))
            << name;
}

TEST_F(ZipwrightTest, ArchivesOf0And1And50FilesPassUnzip) {
    // The two ends of the permitted range, 50 being kMaxEntries, and the single entry between
    // them.
    for (int count : {0, 1, 50}) {
        std::string zip = Path("n" + std::to_string(count) + ".zip");
        ASSERT_EQ(Create(zip, Sources(count)), 1) << count;
        std::string output;
        int code = Test(zip, &output);
        // unzip warns (1) of an archive without entries, and finds nothing wrong in it.
        EXPECT_EQ(code, count == 0 ? 1 : 0) << output;
        if (count == 0) {
            EXPECT_NE(output.find("zipfile is empty"), std::string::npos) << output;
        } else {
            EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
            // Finding the last name, f49.dat for 50 files, shows that unzip went through the whole
            // directory.
            EXPECT_NE(output.find("testing: f" + std::to_string(count - 1) + ".dat"), std::string::npos)
                << output;
        }
    }
    // Without entries only the end record is left, and it has 22 bytes.
    EXPECT_EQ(fs::file_size(Path("n0.zip")), 22u);
}

TEST_F(ZipwrightTest, OneEntryHasTheseBytes) {
    // The entry carries the moment it is added, not the date of its source file, so the clock has
    // to stand still for the bytes to be predictable.
    m_clock.Fix(kEntryInstant);
    // These are 18 bytes, 0x12 in the size fields, and they deflate to 11, 0x0B. The local record,
    // name and data thus take 30 + 5 + 11 = 46 bytes, which is where the directory starts.
    WriteWholeFile(Path("a.txt"), "hello hello hello\n");
    ASSERT_EQ(Create(Path("one.zip"), {Path("a.txt")}), 1);
    const unsigned char golden[] = {
        // local record: version 0, flags 0, method 8, time 0x74BD, date 0x3065, CRC, sizes, name
        0x50, 0x4B, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0xBD, 0x74, 0x65, 0x30, 0x3B, 0x7C, 0x8A,
        0xDF, 0x0B, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 'a', '.', 't', 'x', 't',
        // raw deflate of the data, no zlib header or checksum
        0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0x57, 0xC8, 0x40, 0x90, 0x5C, 0x00,
        // central record
        0x50, 0x4B, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0xBD, 0x74, 0x65, 0x30, 0x3B,
        0x7C, 0x8A, 0xDF, 0x0B, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'a', '.', 't', 'x', 't',
        // end record: 1 entry, directory of 51 bytes at offset 46
        0x50, 0x4B, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x33, 0x00, 0x00, 0x00, 0x2E,
        0x00, 0x00, 0x00, 0x00, 0x00};
    std::string bytes = ReadWholeFile(Path("one.zip"));
    // The length is given explicitly because the bytes contain zeros, at which a plain C string
    // would end.
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(golden), sizeof golden));
}

TEST_F(ZipwrightTest, NamesLoseTheirDirectoryWhateverTheSeparator) {
    fs::create_directories(Path("in"));
    WriteWholeFile(Path("in/a.txt"), "a");
    WriteWholeFile(Path("in/b.txt"), "b");
    // Every separator is turned, not just the last, so the library must also open a file by a path
    // made wholly of backslashes.
    std::string backslashed = Path("in/b.txt");
    for (auto& c : backslashed)
        if (c == '/')
            c = '\\';
    ASSERT_EQ(Create(Path("names.zip"), {Path("in/a.txt"), backslashed}), 1);
    std::string output;
    // With -Z1 unzip prints just the stored names, one to a line in directory order, so the
    // comparison covers the order of the entries too.
    ASSERT_EQ(RunProgram({"/usr/bin/unzip", "-Z1", Path("names.zip")}, &output), 0) << output;
    EXPECT_EQ(output, "a.txt\nb.txt\n");
}

TEST_F(ZipwrightTest, AnEmptySourceGivesAnEmptyEntry) {
    WriteWholeFile(Path("empty.dat"), "");
    ASSERT_EQ(Create(Path("empty.zip"), {Path("empty.dat")}), 1);
    std::string bytes = ReadWholeFile(Path("empty.zip"));
    // Stops here on a file shorter than a local record, since substr throws when its start lies
    // past the end.
    ASSERT_GE(bytes.size(), 30u);
    // The compressed size at offset 18 is left out on purpose: even an empty raw deflate stream
    // takes 2 bytes, so that field is not zero.
    EXPECT_EQ(bytes.substr(14, 4), std::string(4, '\0')); // CRC-32
    EXPECT_EQ(bytes.substr(22, 4), std::string(4, '\0')); // uncompressed size
    std::string output;
    EXPECT_EQ(Test(Path("empty.zip"), &output), 0) << output;
}

TEST_F(ZipwrightTest, MoreThan50FilesLeaveAnEmptyArchive) {
    WriteWholeFile(Path("big.zip"), "old contents");
    // 51 is one more than kMaxEntries. CreateZIP creates the archive before it checks the count,
    // so the old contents are gone although the call returns 0 and no source is read.
    EXPECT_EQ(Create(Path("big.zip"), Sources(51)), 0);
    EXPECT_EQ(fs::file_size(Path("big.zip")), 0u);
}

TEST_F(ZipwrightTest, AMissingSourceEndsTheCallAfterTheEntriesBeforeIt) {
    std::vector<std::string> files = Sources(2);
    // The order is now f0, missing, f1: one entry before the failure and one behind it.
    files.insert(files.begin() + 1, Path("missing.dat"));
    EXPECT_EQ(Create(Path("partial.zip"), files), 0);
    std::string bytes = ReadWholeFile(Path("partial.zip"));
    EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
    EXPECT_NE(bytes.find("f0.dat"), std::string::npos);
    EXPECT_EQ(bytes.find("f1.dat"), std::string::npos);
    // Finish is not reached after a failed Add, so the file ends behind f0's data with neither
    // directory nor end record.
    EXPECT_EQ(bytes.find("PK\x05\x06"), std::string::npos);
    EXPECT_EQ(Create(Path("none.zip"), {}), 1);
    // A null list with a count above 0 is refused before anything is created; with a count of 0
    // the list does not matter.
    EXPECT_EQ(m_create(Path("null.zip").c_str(), 1, nullptr), 0);
}

TEST_F(ZipwrightTest, TemporaryFilesGoAway) {
    fs::create_directories(Path("tmp"));
    // The temporary directory is moved to an empty one of the test's own, where a file left behind
    // by one of the three entries would show.
    setenv("TMP", Path("tmp").c_str(), 1);
    ASSERT_EQ(Create(Path("t.zip"), Sources(3)), 1);
    unsetenv("TMP");
    EXPECT_TRUE(fs::is_empty(Path("tmp")));
}

} // namespace

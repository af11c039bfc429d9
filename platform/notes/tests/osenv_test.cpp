// notes.ini variables: reading and writing, numbers, limits, the file's other lines, refused input,
// and other processes' writes.
#include "notesrt/osenv.h"
#include "notesrt/osenvhold.h"

#include "notesrt/global.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_instance.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::TempInstance;

namespace {

// Drives the environment calls against the notes.ini of a temporary instance. Values go in through
// the calls, through direct writes to the file, or through a child program given the same
// instance; they are then checked by reading variables back or by comparing the file's raw text.
// This shows that reads follow outside changes at once unless a hold is active, and that
// concurrent writers keep each other's lines. The last test uses no instance at all.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole content. The temporary stream closes at the end of the statement, so the text
// is in the file before the next line of a test reads it.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The buffer is one byte longer than the size passed in, and that extra 0x7F byte must survive the
// call. "<unset>" keeps a missing variable apart from an empty one.
std::string Get(const char* name, WORD len = MAXENVVALUE + 1) {
    std::vector<char> buf(len + 1, '\x7F');
    if (!OSGetEnvironmentString(name, buf.data(), len)) {
        return "<unset>";
    }
    EXPECT_EQ(buf[len], '\x7F') << "wrote past the buffer";
    return buf.data();
}

class OsEnv : public testing::Test {
  protected:
    TempInstance instance{{{"VHX_DEBUG", "1"}}};
};

TEST_F(OsEnv, SetsReadsAndRemovesWithoutRegardToCase) {
    EXPECT_EQ(Get("vhx_debug"), "1");
    EXPECT_EQ(Get("TALVEX_COMMON_PATH"), "<unset>");
    OSSetEnvironmentVariable("Talvex_Common_Path", "/opt/talvex");
    EXPECT_EQ(Get("TALVEX_COMMON_PATH"), "/opt/talvex");
    OSSetEnvironmentVariable("TALVEX_COMMON_PATH", "/srv");
    EXPECT_EQ(Get("talvex_common_path"), "/srv");
    // An empty value removes the variable, line and all, as the search in the file below confirms.
    OSSetEnvironmentVariable("talvex_common_path", "");
    EXPECT_EQ(Get("TALVEX_COMMON_PATH"), "<unset>");
    // Leaving out the first letter lets the search match both Common_ and common_, the two mixed
    // spellings used above.
    EXPECT_EQ(ReadFile(instance.iniPath()).find("ommon_"), std::string::npos);
}

TEST_F(OsEnv, ReadsNumbersAsDecimal) {
    struct Case {
        const char* text;
        long value;
    };
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // no digit: "12abc" gives 12, "0x10" gives 0. Numbers out of range stop at the int limits
    // instead of wrapping.
    const Case cases[] = {{"42", 42},
                          {"  -7", -7},
                          {"+5", 5},
                          {"0003", 3},
                          {"12abc", 12},
                          {"abc", 0},
                          {"0x10", 0},
                          {"- 3", 0},
                          {"-2147483648", INT_MIN},
                          {"99999999999", INT_MAX},
                          {"-99999999999", INT_MIN}};
    for (const Case& c : cases) {
        OSSetEnvironmentVariable("TALVEX_N", c.text);
        EXPECT_EQ(OSGetEnvironmentLong("TALVEX_N"), c.value) << c.text;
        // The WORD form keeps the low 16 bits: -7 becomes 0xFFF9, INT_MAX becomes 0xFFFF and
        // INT_MIN becomes 0.
        EXPECT_EQ(OSGetEnvironmentInt("TALVEX_N"), WORD(c.value)) << c.text;
    }
    EXPECT_EQ(OSGetEnvironmentLong("TALVEX_ABSENT"), 0);
    OSSetEnvironmentInt("TALVEX_N", -1);
    EXPECT_EQ(Get("TALVEX_N"), "-1");
    EXPECT_EQ(OSGetEnvironmentInt("TALVEX_N"), 0xFFFF);
}

TEST_F(OsEnv, KeepsLongValuesAndCutsOnlyBetweenCharacters) {
    std::string longValue(3000, 'v');
    OSSetEnvironmentVariable("ServerTasks", longValue.c_str());
    EXPECT_EQ(Get("ServerTasks", 4000), longValue);
    // A size of 1025 leaves 1024 characters and the terminator.
    EXPECT_EQ(Get("ServerTasks", 1025), longValue.substr(0, 1024));

    // Native text in the file is LMBCS to callers: "ab" and U+65E5 are 2 + 3 bytes.
    WriteFile(instance.iniPath(), ReadFile(instance.iniPath()) + "TALVEX_PATH=ab\u65E5\n");
    EXPECT_EQ(Get("TALVEX_PATH"), "ab\x14\x65\xE5");
    // The text needs 5 bytes and a terminator. Size 5 would leave room for only two of the last
    // character's three bytes, so the whole character is dropped; size 6 just fits.
    EXPECT_EQ(Get("TALVEX_PATH", 5), "ab");
    EXPECT_EQ(Get("TALVEX_PATH", 6), "ab\x14\x65\xE5");
    // The other direction: LMBCS passed in is converted to the file's native text.
    OSSetEnvironmentVariable("TALVEX_PATH", "\x14\x67\x2C");
    EXPECT_NE(ReadFile(instance.iniPath()).find("TALVEX_PATH=\u672C\n"), std::string::npos);
}

TEST_F(OsEnv, KeepsTheOtherLinesAndTheirOrder) {
    // KitType stands in the file twice with different case. The write must change the first line,
    // keep its spelling and drop the second; the new variable goes to the end with the file's own
    // CR LF.
    WriteFile(instance.iniPath(), "[Notes]\r\n; a comment\r\nDirectory=" + instance.dataDir() +
                                      "\r\nServerName=CN=Srv1/O=Org1\r\n\r\nKitType=2\r\nkittype=3\r\n");
    OSSetEnvironmentVariable("KITTYPE", "1");
    OSSetEnvironmentVariable("NewOne", "x");
    EXPECT_EQ(ReadFile(instance.iniPath()),
              "[Notes]\r\n; a comment\r\nDirectory=" + instance.dataDir() +
                  "\r\nServerName=CN=Srv1/O=Org1\r\n\r\nKitType=1\r\nNewOne=x\r\n");
}

TEST_F(OsEnv, RefusesNamesAndValuesThatWouldBreakTheFile) {
    std::string before = ReadFile(instance.iniPath());
    // A line break in a value would start a second line and so set another variable. In the names
    // below, "=" would move the point where the line is split.
    OSSetEnvironmentVariable("TALVEX_X", "1\nServerName=CN=Evil/O=Org1");
    OSSetEnvironmentVariable("TALVEX=X", "1");
    OSSetEnvironmentVariable("TALVEX\rX", "1");
    OSSetEnvironmentVariable("", "1");
    OSSetEnvironmentVariable(nullptr, "1");
    EXPECT_EQ(ReadFile(instance.iniPath()), before);
    EXPECT_EQ(Get("ServerName"), "CN=Srv1/O=Org1");
}

TEST_F(OsEnv, GivesTheDataDirectory) {
    char dir[MAXPATH];
    WORD n = OSGetDataDirectory(dir);
    EXPECT_EQ(std::string(dir, n), instance.dataDir());
}

// The first element is the program, the rest its arguments. Waiting here means the child's write
// is finished when the test goes on.
int RunChild(const std::vector<std::string>& args) {
    testsupport::ChildProcess child(args[0], {args.begin() + 1, args.end()}, testsupport::SharedStreams());
    return child.Wait();
}

const std::string kChild = std::string(TALVEX_TEST_BIN_DIR) + "/notesrt_child_iniwriter";

TEST_F(OsEnv, SeesAChangeInPlaceOfTheSameSizeAtOnce) {
    // An editor that writes the file in place keeps its inode and, within one tick of the file
    // clock, its time: neither a fresh file nor one settled long ago may give the old value.
    std::string text = ReadFile(instance.iniPath());
    for (bool settled : {false, true}) {
        WriteFile(instance.iniPath(), text + "TALVEX_SWITCH=1\n");
        if (settled) {
            // Sets access and modification time 60 seconds back, so the file looks long unchanged.
            struct timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, instance.iniPath().c_str(), old, 0), 0);
        }
        EXPECT_EQ(Get("TALVEX_SWITCH"), "1") << settled;
        // The second read gives a cache the chance to answer, so the old value is held before the
        // file changes.
        EXPECT_EQ(Get("TALVEX_SWITCH"), "1") << settled;
        // Opening for both reading and writing does not truncate. "TALVEX_SWITCH=" has 14
        // characters, so this position is the digit itself, and the file keeps its size.
        std::fstream(instance.iniPath(), std::ios::in | std::ios::out | std::ios::binary)
                .seekp(static_cast<std::streamoff>(text.size() + 14))
            << '2';
        EXPECT_EQ(Get("TALVEX_SWITCH"), "2") << settled;
    }
}

TEST_F(OsEnv, SeesAnotherProcessWriteAtOnce) {
    OSSetEnvironmentVariable("TALVEX_SHARED", "parent");
    ASSERT_EQ(Get("TALVEX_SHARED"), "parent");
    ASSERT_EQ(RunChild({kChild, instance.iniArg(), "set", "talvex_shared", "child"}), 0);
    EXPECT_EQ(Get("TALVEX_SHARED"), "child");
    OSSetEnvironmentVariable("TALVEX_SHARED", "parent again");
    EXPECT_EQ(RunChild({kChild, instance.iniArg(), "expect", "TALVEX_SHARED", "parent again"}), 0);
}

TEST_F(OsEnv, AHoldKeepsItsFirstReadAndItsOwnWritesUntilReleased) {
    OSSetEnvironmentVariable("TALVEX_SHARED", "before");
    OSEnvironmentHold();
    // This read is the one the hold keeps: the child's write that follows must stay unseen.
    ASSERT_EQ(Get("TALVEX_SHARED"), "before");
    ASSERT_EQ(RunChild({kChild, instance.iniArg(), "set", "talvex_shared", "child"}), 0);
    OSEnvironmentHold(); // nested: the outer hold still holds after this one's release
    EXPECT_EQ(Get("TALVEX_SHARED"), "before");
    OSEnvironmentRelease();
    EXPECT_EQ(Get("TALVEX_SHARED"), "before");
    OSSetEnvironmentVariable("TALVEX_OWN", "mine");
    EXPECT_EQ(Get("TALVEX_OWN"), "mine");
    EXPECT_EQ(Get("TALVEX_SHARED"), "child"); // the own write read the file again
    ASSERT_EQ(RunChild({kChild, instance.iniArg(), "set", "talvex_shared", "later"}), 0);
    EXPECT_EQ(Get("TALVEX_SHARED"), "child");
    OSEnvironmentRelease();
    EXPECT_EQ(Get("TALVEX_SHARED"), "later");
    // If the surplus release were counted, the state after it could be off by one; the next child
    // write must be seen at once, as without a hold.
    OSEnvironmentRelease(); // one too many changes nothing
    ASSERT_EQ(RunChild({kChild, instance.iniArg(), "set", "talvex_shared", "last"}), 0);
    EXPECT_EQ(Get("TALVEX_SHARED"), "last");
}

TEST_F(OsEnv, LosesNoWriteOfConcurrentProcesses) {
    // Four children and this process each write 40 variables, 200 in all. A writer that put back
    // an outdated copy of the file would drop somebody's line.
    const int kWriters = 4, kEach = 40;
    std::vector<testsupport::ChildProcess> writers;
    std::vector<std::string> prefixes;
    for (int w = 0; w < kWriters; ++w) {
        prefixes.push_back("W" + std::to_string(w) + "_");
    }
    for (const std::string& prefix : prefixes) {
        writers.emplace_back(
            kChild, std::vector<std::string>{instance.iniArg(), "burst", prefix, std::to_string(kEach)},
            testsupport::SharedStreams());
        ASSERT_TRUE(writers.back().Started());
    }
    // Written while the children are running, so that this process competes with them.
    for (int i = 0; i < kEach; ++i) {
        OSSetEnvironmentInt(("P_" + std::to_string(i)).c_str(), i);
    }
    for (testsupport::ChildProcess& writer : writers) {
        EXPECT_EQ(writer.Wait(), 0);
    }
    // Added only now, because no child is started for the parent's own prefix.
    prefixes.push_back("P_");
    for (const std::string& prefix : prefixes) {
        for (int i = 0; i < kEach; ++i) {
            std::string name = prefix + std::to_string(i);
            EXPECT_EQ(Get(name.c_str()), std::to_string(i)) << name;
        }
    }
    EXPECT_EQ(Get("ServerName"), "CN=Srv1/O=Org1");
}

// A plain TEST without the fixture, so no instance is set up. The directory buffer starts as "x"
// to show that the call empties it.
TEST(OsEnvWithoutInstance, ReadsNothingAndWritesNothing) {
    EXPECT_EQ(Get("ServerName"), "<unset>");
    EXPECT_EQ(OSGetEnvironmentLong("VHX_DEBUG"), 0);
    OSSetEnvironmentVariable("VHX_DEBUG", "1");
    char dir[MAXPATH] = "x";
    EXPECT_EQ(OSGetDataDirectory(dir), 0);
    EXPECT_STREQ(dir, "");
}

} // namespace

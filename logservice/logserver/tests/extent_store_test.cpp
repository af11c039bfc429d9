// Extent records and the extent store: record layout, zero fill, the consumed chain and the sweep,
// the choice of file names, and which names the store accepts as its own.
#include "logserver/extent_store.h"
#include "testsupport/win_instance.h"
#include "winrt/fileapi.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using logserver::ExtentHead;
using logserver::ExtentStore;
using logserver::ExtentStrings;

TEST(ExtentRecordTest, HeadLayoutAndWhatDecodingRefuses) {
    std::vector<uint8_t> empty = logserver::EncodeExtentHead({}, 0, 0);
    EXPECT_EQ(empty.size(), 56u); // 42 + 2 * 7
    // These strings have 32 characters; with six terminators and the final one that is 39 units,
    // so by the rule above the head takes 42 + 2 * 39 = 120 bytes.
    ExtentStrings strings = {u"Q-1", u"EICAR", u"a.com", u"mail.box", u"sender", u"owner"};
    std::vector<uint8_t> head = logserver::EncodeExtentHead(strings, 3, 1234);
    auto decoded = logserver::DecodeExtentHead(head.data(), head.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->strings, strings);
    EXPECT_EQ(decoded->action, 3);
    EXPECT_EQ(decoded->dataLength, 1234u);
    EXPECT_EQ(decoded->headBytes, head.size());
    struct Case {
        const char* name;
        // Held by value: each case damages its own copy, and head and empty stay intact for the
        // next.
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"cut", std::vector<uint8_t>(head.begin(), head.end() - 1)},
        {"tag",
         [&] {
             auto b = head;
             b[0] = 'X';
             return b;
         }()},
        {"n too small",
         [&] {
             auto b = empty;
             // The unit count n starts at byte 32, low byte first. Six empty strings need 7 units,
             // six terminators and a final one, so 6 cannot be right.
             b[32] = 6;
             return b;
         }()},
        {"n past the end",
         [&] {
             auto b = head;
             // Sets the third byte of n, which adds 65536 units, far more than the record holds.
             b[34] = 1;
             return b;
         }()},
        {"no final terminator",
         [&] {
             auto b = empty;
             // The strings start at byte 36 with two bytes a unit, so unit 6, the seventh and
             // last, lies at 36 + 12.
             b[36 + 12] = 'x';
             return b;
         }()},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(logserver::DecodeExtentHead(c.bytes.data(), c.bytes.size()));
    }
}

class ExtentStoreTest : public ::testing::Test {
  protected:
    std::string Dir() const { return instance_.Path("QtineExt"); }
    // A record of exactly `bytes` bytes (56 of head with empty strings).
    static bool Write(ExtentStore& store, uint32_t bytes, std::string& file, uint32_t& offset) {
        // bytes must be at least 56, since a smaller value would wrap around. At exactly 56 the
        // record has no data.
        std::vector<uint8_t> data(bytes - 56, 'd');
        size_t at = 0;
        return store.Write(
            {}, 0, bytes - 56,
            [&](uint8_t* out, size_t size) {
                // The store may ask in several pieces: at remembers how far the data has been
                // given, and 0 is returned once it is used up.
                size_t n = std::min(size, data.size() - at);
                std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), n, out);
                at += n;
                return n;
            },
            file, offset);
    }

    // A new fixture is built for each test, so each starts with an empty store whose first file is
    // qExt0000.
    testsupport::WinInstance instance_;
};

TEST_F(ExtentStoreTest, FileGoesOnceConsumedRecordsChainFromTheStart) {
    ExtentStore store(Dir());
    std::string first, second;
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(Write(store, 100, first, a));
    ASSERT_TRUE(Write(store, 200, second, b));
    EXPECT_EQ(first, Dir() + "/qExt0000");
    EXPECT_EQ(second, first);
    EXPECT_EQ(a, 0u);
    // The second record starts where the first one's 100 bytes end, in the same file.
    EXPECT_EQ(b, 100u);
    ExtentHead head;
    ASSERT_TRUE(store.Read(second, b, head));
    EXPECT_EQ(head.RecordBytes(), 200u);
    EXPECT_FALSE(store.Read(second, 50, head)); // no tag there
    EXPECT_FALSE(store.Read(Dir() + "/qExt0fff", 0, head));

    // Consumed in reverse order on purpose. The sweep needs a chain from offset 0 to the end of
    // the file: 0 + 100 reaches 100, and 100 + 200 reaches 300, the file's size.
    ASSERT_TRUE(store.MarkConsumed(second, b, 200));
    store.Sweep(first);
    EXPECT_TRUE(fs::exists(first)); // {100, 200} does not chain yet
    ASSERT_TRUE(store.MarkConsumed(first, a, 100));
    store.Sweep(first);
    EXPECT_FALSE(fs::exists(first));
    // The list of consumed records goes together with its file.
    EXPECT_FALSE(fs::exists(first + ".fin"));
}

TEST_F(ExtentStoreTest, ShortStreamIsFilledWithZerosToItsLength) {
    ExtentStore store(Dir());
    std::string file;
    uint32_t offset = 0;
    size_t given = 0;
    ASSERT_TRUE(store.Write(
        {u"Q"}, 1, 50000,
        [&](uint8_t* out, size_t size) {
            // Gives 30000 bytes in all and then 0, though 50000 were announced; the store must
            // make up the other 20000.
            size_t n = std::min(size, 30000 - given);
            std::fill_n(out, n, 'd');
            given += n;
            return n;
        },
        file, offset));
    ExtentHead head;
    ASSERT_TRUE(store.Read(file, offset, head));
    EXPECT_EQ(head.dataLength, 50000u);
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The only record in the file, so the head starts at byte 0. With the one-character string it
    // takes 58 bytes, which makes 50058 in all.
    ASSERT_EQ(bytes.size(), head.headBytes + 50000u);
    EXPECT_EQ(bytes.substr(head.headBytes, 30000), std::string(30000, 'd'));
    EXPECT_EQ(bytes.substr(head.headBytes + 30000), std::string(20000, '\0'));
}

TEST_F(ExtentStoreTest, NewFileTakesTheFirstFreeNameAndTheFullSweepComesAfterFiveMinutes) {
    std::time_t now = 1000;
    std::string file;
    uint32_t offset = 0;
    for (const char* expected : {"qExt0000", "qExt0001", "qExt0002"}) {
        // The clock is captured by reference, so changing now moves the time for the stores
        // already built.
        ExtentStore store(Dir(), [&] { return now; }); // a new store chooses a new file
        ASSERT_TRUE(Write(store, 60, file, offset));
        EXPECT_EQ(file, Dir() + "/" + expected);
    }
    ExtentStore store(Dir(), [&] { return now; });
    // Covers the whole 60-byte file, so a sweep may delete it, but marking alone does not.
    ASSERT_TRUE(store.MarkConsumed(Dir() + "/qExt0000", 0, 60));
    now += 300; // not yet more than 300 s
    ASSERT_TRUE(Write(store, 60, file, offset));
    // At exactly 300 s no full sweep has run: qExt0000 still exists and the first free name is
    // 0003.
    EXPECT_EQ(file, Dir() + "/qExt0003");
    std::time_t laterNow = now;
    ExtentStore later(Dir(), [&] { return laterNow; });
    // Moved on only after the store was built, so 301 s have passed for it at its first write. The
    // sweep comes before the name is chosen, which frees qExt0000 for this file.
    laterNow += 301;
    ASSERT_TRUE(Write(later, 60, file, offset));
    EXPECT_EQ(file, Dir() + "/qExt0000"); // swept away, then taken again
}

TEST_F(ExtentStoreTest, OnlyItsOwnExtentFilesAreAcceptedAndSwept) {
    ExtentStore store(Dir());
    std::string file;
    uint32_t offset = 0;
    ASSERT_TRUE(Write(store, 56, file, offset));
    std::string outside = instance_.Path("victim");
    std::ofstream(outside) << "data";
    // The name is well formed, so only a look at the file itself can turn it down.
    fs::create_symlink(outside, Dir() + "/qExt0010");
    // The letter g is no hexadecimal digit, so the name does not fit.
    std::ofstream(Dir() + "/qExt00g1") << "x";
    struct Case {
        std::string path;
        bool accepted;
    } cases[] = {
        {file, true},
        {Dir() + "/qExt0fff", false}, // missing
        {Dir() + "/qExt0010", false}, // a link
        {Dir() + "/qExt00g1", false},
        {Dir() + "/qExt0000.fin", false},
        {outside, false},
        {Dir() + "/../QtineExt/qExt0000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(store.IsExtentFile(c.path), c.accepted);
    }
    // A consumed list beside a file that is not ours deletes nothing.
    std::ofstream(outside + ".fin", std::ios::binary).write("\0\0\0\0\4\0\0\0", 8);
    store.Sweep(outside);
    EXPECT_TRUE(fs::exists(outside));
}

TEST_F(ExtentStoreTest, WriterAndSweepKeepApartThroughShareModes) {
    ExtentStore store(Dir());
    std::string file;
    uint32_t offset = 0;
    ASSERT_TRUE(Write(store, 56, file, offset));
    ASSERT_TRUE(store.MarkConsumed(file, 0, 56));
    // A writer holding the file (shared for reading only) keeps the sweep from deleting it.
    HANDLE writer = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    store.Sweep(file);
    EXPECT_TRUE(fs::exists(file));
    CloseHandle(writer);
    // The sweep that was held off left the consumed list in place, so repeating it is enough.
    store.Sweep(file);
    EXPECT_FALSE(fs::exists(file));
}

} // namespace

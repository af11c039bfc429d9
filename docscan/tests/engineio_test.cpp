// The engine's I/O requests on a memory object and on a temporary file, from one table: both kinds of
// storage must answer alike.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include "notesrt/osmem.h"
#include "session_fixture.h"

namespace {

using scantest::Config;
using scantest::ScanSessionTest;

// The values double as the parameter of every EngineIoTest and as the branch taken in Attach, so
// each test body runs once over a memory block and once over a file.
enum class Storage { Memory, Disk };

// Tests call Attach once to hand bytes to the engine's storage, then talk to it through Io with
// raw request codes, as the engine would. object_ carries the size, the flags and the storage
// handles between requests, so the tests also read its fields directly. path_ is set only for disk
// storage.
class EngineIoTest : public ScanSessionTest, public ::testing::WithParamInterface<Storage> {
  protected:
    void SetUp() override {
        ScanSessionTest::SetUp();
        // The script is passed by address, so it is a member and outlives the test body.
        s_ = &Start(config_, &script_);
    }
    void TearDown() override {
        // Release goes through s_, so it must come before the base class tears down. In the
        // release test it runs a second time on an object already released.
        s_->EngineIO().Release(object_);
        ScanSessionTest::TearDown();
    }
    // An ASSERT that fails in here only returns from Attach; the test body goes on with the
    // storage not attached.
    void Attach(const std::string& bytes, const std::string& name = "a.doc") {
        object_.m_strObjectName = name.c_str();
        if (GetParam() == Storage::Memory) {
            DHANDLE block = NULLHANDLE;
            // At least one byte is asked for, so empty content still gets a block; the true size
            // goes separately to AttachMemory.
            ASSERT_EQ(OSMemAlloc(0, bytes.size() ? bytes.size() : 1, &block), NOERROR);
            std::memcpy(OSLockObject(block), bytes.data(), bytes.size());
            OSUnlockObject(block);
            // Attach creates no file under this name; in the memory case the bytes live only in
            // the block.
            object_.m_strScanPath = (scanDir_ + "/dummy.com").c_str();
            ASSERT_EQ(s_->EngineIO().AttachMemory(object_, static_cast<DWORD>(bytes.size()), block), 1);
        } else {
            path_ = scanDir_ + "/vhx0001.doc";
            // The unnamed stream is destroyed at the end of this statement, so the bytes are
            // written and the file is closed before AttachDisk opens it.
            std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
            object_.m_strScanPath = path_.c_str();
            // The object holds the path with backslashes, while path_ keeps the slashes that
            // std::filesystem needs in the checks.
            object_.m_strScanPath.ToBackslashes();
            ASSERT_EQ(s_->EngineIO().AttachDisk(object_), 1);
        }
    }
    // value is both argument and answer: it goes in as a count, offset or address and is read back
    // after IO has replaced it.
    uintptr_t Io(uint16_t code, uintptr_t value = 0, void* buffer = nullptr) {
        AV_IOREQUEST request{};
        request.wSize = sizeof request;
        request.wCode = code;
        request.value = value;
        request.pBuffer = buffer;
        s_->IO(&request, &object_);
        return request.value;
    }
    // Reads as many bytes as the object says it has, from the start, and cuts the result to the
    // count answered, so a short read shows as a shorter string. It moves the position: seek again
    // before a request that depends on it.
    std::string ReadAll() {
        std::string bytes(object_.m_dwSize, '\0');
        Io(AVIO_SEEK_SET, 0);
        uintptr_t got = bytes.empty() ? 0 : Io(AVIO_READ, bytes.size(), bytes.data());
        return bytes.substr(0, got);
    }
    // Here value carries the buffer's address. The buffer is filled with 'x', so a missing
    // terminator shows up as trailing x characters, and strnlen keeps the scan inside the buffer.
    std::string Name(uint16_t code) {
        std::vector<char> buffer(AVIO_NAME_SIZE, 'x');
        EXPECT_EQ(Io(code, reinterpret_cast<uintptr_t>(buffer.data())), 1u);
        return std::string(buffer.data(), strnlen(buffer.data(), AVIO_NAME_SIZE));
    }

    Config config_{};
    scripted::Script script_;
    CVH_NS_ScanSessionTestAccess* s_ = nullptr;
    CVH_NS_ScanData object_{VH_OBJ_FILE};
    std::string path_;
};

TEST_P(EngineIoTest, FirstReadWithoutSeekAndSeeksFromTheEnd) {
    Attach("0123456789");
    EXPECT_EQ(Io(AVIO_OPEN), 1u); // takes over the pre-opened storage
    char buffer[4] = {};
    EXPECT_EQ(Io(AVIO_READ, 3, buffer), 3u);
    EXPECT_STREQ(buffer, "012");
    EXPECT_EQ(Io(AVIO_SIZE), 10u);
    // Offsets from the end are subtracted from the size: 10 gives 10 - 10 = 0. Offset 0 and an
    // offset beyond the size, such as 11, both leave position 11, one past the size, where reads
    // return 0.
    EXPECT_EQ(Io(AVIO_SEEK_END, 0), 1u);
    EXPECT_EQ(Io(AVIO_POSITION), 11u);
    EXPECT_EQ(Io(AVIO_AT_END), 1u);
    EXPECT_EQ(Io(AVIO_READ, 3, buffer), 0u);
    EXPECT_EQ(Io(AVIO_SEEK_END, 10), 1u);
    EXPECT_EQ(Io(AVIO_POSITION), 0u);
    EXPECT_EQ(Io(AVIO_SEEK_END, 11), 1u);
    EXPECT_EQ(Io(AVIO_POSITION), 11u);
    EXPECT_EQ(Io(AVIO_SEEK_SET, 9), 1u);
    // Three bytes are asked for at position 9 of 10, and only the one that exists is delivered.
    EXPECT_EQ(Io(AVIO_READ, 3, buffer), 1u);
    EXPECT_EQ(buffer[0], '9');
    EXPECT_EQ(Io(AVIO_SEEK_SET, 4), 1u);
    // The offset arrives as an unsigned 32-bit value, 0xFFFFFFFE, not widened with its sign, and
    // must still count as -2: 4 - 2 = 2.
    EXPECT_EQ(Io(AVIO_SEEK_CUR, static_cast<uint32_t>(-2)), 1u);
    EXPECT_EQ(Io(AVIO_POSITION), 2u);
    EXPECT_EQ(Io(AVIO_SEEK_SET, 50), 1u); // past the end: only recorded
    EXPECT_EQ(Io(AVIO_POSITION), 50u);
    EXPECT_EQ(Io(AVIO_AT_END), 1u);
    EXPECT_EQ(Io(1, 0), 1u);
    EXPECT_EQ(Io(1, 5), 0u);
    // Sending 7 and expecting 0 shows that the answer was really written and is not the argument
    // left in place.
    for (uint16_t code : {5, 6, 9, 20, 21, 22})
        EXPECT_EQ(Io(code, 7), 0u) << code;
}

TEST_P(EngineIoTest, WritesStayInsideTheObjectAndMarkIt) {
    Attach("abcdef");
    EXPECT_EQ(Io(AVIO_OPEN_RW), 1u);
    EXPECT_EQ(Io(AVIO_SEEK_SET, 4), 1u);
    // Position 4 of a six-byte object leaves room for two bytes, so "XY" is stored and the count
    // is 2; a write does not make the object grow.
    EXPECT_EQ(Io(AVIO_WRITE, 5, const_cast<char*>("XYZUV")), 2u);
    EXPECT_EQ(ReadAll(), "abcdXY");
    // Cleared so that the check below sees only what the requests after it set: a write at the end
    // that stores nothing still leaves the object marked.
    object_.m_bModified = 0;
    EXPECT_EQ(Io(AVIO_SEEK_SET, 6), 1u);
    EXPECT_EQ(Io(AVIO_WRITE, 1, const_cast<char*>("Q")), 0u);
    EXPECT_EQ(object_.m_bModified, 1u);
    EXPECT_EQ(ReadAll(), "abcdXY");
}

TEST_P(EngineIoTest, CutGrowAndEmpty) {
    Attach("abcdefgh");
    EXPECT_EQ(Io(AVIO_OPEN_RW), 1u);
    EXPECT_EQ(Io(AVIO_SET_SIZE, 3), 1u);
    EXPECT_EQ(Io(AVIO_SIZE), 3u);
    EXPECT_EQ(Io(AVIO_POSITION), 0u);
    EXPECT_EQ(ReadAll(), "abc");
    EXPECT_EQ(Io(AVIO_SET_SIZE, 12), 1u);
    EXPECT_EQ(Io(AVIO_SIZE), 12u);
    // After growing from 3 to 12, only the kept bytes 0 to 2 and the newly written 10 and 11 are
    // compared; what bytes 3 to 9 hold is left open.
    EXPECT_EQ(Io(AVIO_SEEK_SET, 10), 1u);
    EXPECT_EQ(Io(AVIO_WRITE, 2, const_cast<char*>("YZ")), 2u);
    std::string grown = ReadAll();
    ASSERT_EQ(grown.size(), 12u);
    EXPECT_EQ(grown.substr(0, 3), "abc");
    EXPECT_EQ(grown.substr(10), "YZ");
    // Cutting to a smaller size does not count as emptying; the flag is set by the request below.
    EXPECT_FALSE(object_.m_bEmptied);
    EXPECT_EQ(Io(AVIO_EMPTY), 1u);
    EXPECT_TRUE(object_.m_bEmptied);
    EXPECT_TRUE(object_.m_bModified);
    EXPECT_EQ(Io(AVIO_SIZE), 0u);
    EXPECT_EQ(ReadAll(), "");
    if (GetParam() == Storage::Disk) {
        EXPECT_EQ(std::filesystem::file_size(path_), 0u);
        // The emptied file stays open for reading and writing.
        EXPECT_EQ(Io(AVIO_SET_SIZE, 2), 1u);
        EXPECT_EQ(Io(AVIO_WRITE, 2, const_cast<char*>("ok")), 2u);
        EXPECT_EQ(ReadAll(), "ok");
    }
}

TEST_P(EngineIoTest, NamesAndExtensions) {
    Attach("x", "docs\\Report.v2.doc");
    std::string dir = scanDir_;
    std::replace(dir.begin(), dir.end(), '/', '\\');
    // The directory part of the object's name is dropped, and the full name joins the last
    // component to the scan directory. The extension starts after the last dot, hence "doc" and
    // not "v2.doc".
    EXPECT_EQ(Name(AVIO_FILE_NAME), "Report.v2.doc");
    EXPECT_EQ(Name(AVIO_FULL_NAME), dir + "\\Report.v2.doc");
    EXPECT_EQ(Name(AVIO_EXTENSION), "doc");
    // Once set, the engine file name is what the name requests answer from, in place of the
    // object's name.
    object_.m_strEngineFileName = "x.";
    EXPECT_EQ(Name(AVIO_EXTENSION), "");
    object_.m_strEngineFileName = "noextension";
    EXPECT_EQ(Name(AVIO_EXTENSION), "");
    // A name longer than the engine's buffer is cut on a character boundary, terminated.
    std::string longName(AVIO_NAME_SIZE - 2, 'n');
    longName += "\xC3\xA9\xC3\xA9"; // two two-byte characters across the limit
    object_.m_strEngineFileName = longName.c_str();
    std::string cut = Name(AVIO_FILE_NAME);
    // After the run of n, two bytes remain in the buffer. The first two-byte character would fill
    // both and leave no room for the terminator, so it is dropped whole.
    EXPECT_EQ(cut.size(), AVIO_NAME_SIZE - 2);
    EXPECT_EQ(cut, std::string(AVIO_NAME_SIZE - 2, 'n'));
}

TEST_P(EngineIoTest, ReleaseFreesTheStorageAndLeavesTheFile) {
    Attach("abc");
    s_->EngineIO().Release(object_);
    EXPECT_EQ(object_.m_hMemory, NULLHANDLE);
    EXPECT_EQ(object_.m_pFile, nullptr);
    if (GetParam() == Storage::Disk) {
        EXPECT_TRUE(std::filesystem::exists(path_));
    }
}

INSTANTIATE_TEST_SUITE_P(Storages, EngineIoTest, ::testing::Values(Storage::Memory, Storage::Disk),
                         [](const ::testing::TestParamInfo<Storage>& info) {
                             // These strings become the suffix of the test names, where googletest
                             // accepts only letters, digits and underscores.
                             return info.param == Storage::Memory ? std::string("Memory")
                                                                  : std::string("Disk");
                         });

} // namespace

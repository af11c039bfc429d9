// Memory streams: items and user data come back byte for byte from a save; a handle is the item's
// offset from the stream handle; freed room is used again; a file that is no save is refused and kept.
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "KVGShMem.h"
#include "testsupport/temp_dir.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces become a default iterator, which marks the end of the stream.
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Passes MSTREAMC_NOITEM on unchanged, so the caller can check for a failed allocation.
MSITEM Put(MSTREAMHANDLE& stream, const std::string& bytes) {
    MSITEM item = MSTREAMC_Allocate(&stream, static_cast<unsigned int>(bytes.size()));
    if (item != MSTREAMC_NOITEM) {
        std::memcpy(MSTREAMC_LockPointer(stream, item), bytes.data(), bytes.size());
        MSTREAMC_UnLockPointer(stream, item);
    }
    return item;
}

// The marker text keeps a missing item apart from an empty one.
std::string Get(MSTREAMHANDLE stream, MSITEM item) {
    long size = MSTREAMC_GetSizeOfItem(stream, item);
    auto* p = static_cast<const char*>(MSTREAMC_LockPointer(stream, item));
    if (size < 0 || p == nullptr)
        return "<no item>";
    std::string bytes(p, static_cast<size_t>(size));
    MSTREAMC_UnLockPointer(stream, item);
    return bytes;
}

TEST(StreamsTest, ItemsAndUserDataComeBackFromASave) {
    testsupport::TempDir dir("kvgstreams");
    std::string file = dir / "state.stm";
    // The file does not exist yet, so the stream starts empty.
    MSTREAMHANDLE stream = MSTREAMC_Open(file.c_str(), 10, 0, nullptr);
    ASSERT_NE(stream, 0u);
    // The handles follow from the layout: "alpha" has its header at 16 and its data at 32 with 8
    // bytes of room, the next item's data is at 56 with 104, and the last one's at 176.
    MSITEM a = Put(stream, "alpha");
    MSITEM gone = Put(stream, std::string(100, 'x'));
    // The explicit length keeps the zero byte and what follows it; a plain literal would stop at
    // "b".
    MSITEM b = Put(stream, std::string("b\0eta", 5));
    ASSERT_NE(a, MSTREAMC_NOITEM);
    ASSERT_NE(b, MSTREAMC_NOITEM);
    auto* address = static_cast<char*>(MSTREAMC_LockPointer(stream, a));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(address) - stream, a);
    MSTREAMC_UnLockPointer(stream, a);
    // Another item lies behind this one, so its room stays a hole in the middle and the save has
    // to carry a free item.
    EXPECT_EQ(MSTREAMC_Free(stream, gone), 1);
    EXPECT_EQ(MSTREAMC_SetUserData(stream, 0xCAFE1234u), 1);
    ASSERT_NE(MSTREAMC_SaveToFile(stream, file.c_str()), 0);
    MSTREAMC_Close(stream, file.c_str());

    MSTREAMHANDLE again = MSTREAMC_Open(file.c_str(), 10, 0, nullptr);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(Get(again, a), "alpha");
    EXPECT_EQ(Get(again, b), std::string("b\0eta", 5));
    EXPECT_EQ(MSTREAMC_GetSizeOfItem(again, gone), -1) << "a freed item stays freed";
    EXPECT_EQ(MSTREAMC_QueryUserData(again), 0xCAFE1234u);
    // 64 bytes fit the 104-byte hole, the first free one, so the new item gets the old handle
    // back.
    EXPECT_EQ(Put(again, std::string(64, 'y')), gone) << "freed room is used again";
    MSTREAMC_Close(again, file.c_str());
}

TEST(StreamsTest, HandlesThatNameNoItemAndLockedItemsAreRefused) {
    // An empty name loads nothing, so the stream has no file behind it.
    MSTREAMHANDLE stream = MSTREAMC_Open("", 0, 0, nullptr);
    ASSERT_NE(stream, 0u);
    MSITEM item = Put(stream, "held");
    // Zero, the offset just past the item's 8 bytes of room, the offset of its own header, and the
    // failure value: none is in the set of live handles.
    for (MSITEM bad : {MSITEM{0}, item + 8, item - 16, MSTREAMC_NOITEM}) {
        EXPECT_EQ(MSTREAMC_GetSizeOfItem(stream, bad), -1) << bad;
        EXPECT_EQ(MSTREAMC_LockPointer(stream, bad), nullptr) << bad;
        EXPECT_EQ(MSTREAMC_Free(stream, bad), 0) << bad;
    }
    ASSERT_NE(MSTREAMC_LockPointer(stream, item), nullptr);
    EXPECT_EQ(MSTREAMC_Free(stream, item), 0) << "a locked item stays";
    MSTREAMC_UnLockPointer(stream, item);
    EXPECT_EQ(MSTREAMC_Free(stream, item), 1);
    EXPECT_EQ(MSTREAMC_SaveToFile(stream, ""), 0);
    MSTREAMC_Close(stream, "");
    // The stream is looked up first, so its unmapped arena is not touched.
    EXPECT_EQ(MSTREAMC_GetSizeOfItem(stream, item), -1) << "a closed stream has no items";
}

TEST(StreamsTest, AFileThatIsNoSaveIsRefusedAndKept) {
    testsupport::TempDir dir("kvgstreams");
    std::string file = dir / "state.stm";
    MSTREAMHANDLE stream = MSTREAMC_Open(file.c_str(), 0, 0, nullptr);
    // These take 8 and 16 bytes of room, so the save is 16 + 24 + 32 = 72 bytes long.
    Put(stream, "one item");
    Put(stream, "two items");
    ASSERT_NE(MSTREAMC_SaveToFile(stream, file.c_str()), 0);
    MSTREAMC_Close(stream, file.c_str());
    const std::string good = ReadFile(file);
    // Works on a copy of the good save, so each patched case differs from it in a single byte.
    auto patched = [&](size_t at, char value) {
        std::string bytes = good;
        bytes[at] = value;
        return bytes;
    };
    // The first item header starts at byte 16 and its capacity at byte 24. Setting byte 25 to 0x7f
    // turns 8 into 32520 on a little-endian machine, still a multiple of 8, so only the check
    // against the remaining 40 bytes refuses it. Changing byte 17 spoils the item's magic instead.
    // The cut and lengthened files fail on the body length.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"another tag", patched(0, 'X')},
        {"cut in the items", good.substr(0, good.size() - 4)},
        {"bytes after the items", good + "tail"},
        {"an item longer than the save", patched(16 + 8 + 1, '\x7f')},
        {"an item header spoiled", patched(16 + 1, 'Z')},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        WriteFile(file, c.bytes);
        EXPECT_EQ(MSTREAMC_Open(file.c_str(), 0, 0, nullptr), 0u) << c.what;
        // A refused open must not create, shorten or rewrite the file, so its bytes are compared
        // again.
        EXPECT_EQ(ReadFile(file), c.bytes) << c.what << ": left as it was";
    }
}

} // namespace

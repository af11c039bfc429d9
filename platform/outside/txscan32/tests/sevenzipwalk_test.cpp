// The 7z walk's check of the start header: a next header that does not lie within the archive is
// that of a cut archive, reported so before the library allocates what the header claims.
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>
#include "sevenzipwalk.h"

namespace {

// Puts the next header's offset at byte 12 and its length at byte 20, both little-endian. The rest
// stays zero, checksums included. total must be at least 28 for these writes.
std::vector<uint8_t> StartHeader(uint64_t offset, uint64_t length, size_t total) {
    std::vector<uint8_t> bytes(total, 0);
    const uint8_t magic[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
    std::copy(std::begin(magic), std::end(magic), bytes.begin());
    for (int i = 0; i < 8; ++i) {
        bytes[12 + i] = static_cast<uint8_t>(offset >> (8 * i));
        bytes[20 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    return bytes;
}

TEST(SevenZipWalkTest, ANextHeaderBeyondTheArchiveIsACutArchive) {
    // Offsets count from the end of the 32-byte start header, so a 64-byte archive leaves 32 bytes
    // and a length of 33 is one too many. In the last case 16 plus the length wraps to 7, which a
    // plain sum would take as fitting.
    struct Case {
        const char* what;
        uint64_t offset, length;
    } cases[] = {
        {"a length of terabytes", 0, uint64_t{1} << 40},
        {"an offset past the end", 1000, 10},
        {"one byte too long", 0, 33},
        {"lengths that wrap around", 16, ~uint64_t{0} - 8},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = StartHeader(c.offset, c.length, 64);
        txscan::MemorySource source(bytes.data(), bytes.size());
        // Stops here if the signature is not recognised, so that the result below concerns the
        // header's bounds.
        ASSERT_TRUE(txscan::IsSevenZip(source)) << c.what;
        txscan::SevenZipWalk walk(source);
        std::string name;
        uint64_t size = 0;
        bool file = false;
        EXPECT_EQ(walk.Next(&name, &size, &file), txscan::SevenZipStep::Truncated) << c.what;
    }
}

// The counterpart to the test above: the bounds check must not reject a complete archive.
TEST(SevenZipWalkTest, AWholeArchiveIsStillWalked) {
    std::ifstream in(std::string(TALVEX_SOURCE_DIR) + "/fuzz/corpus/sevenzipwalk_fuzz/whole.7z",
                     std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened also reads as empty, and fails here.
    ASSERT_FALSE(bytes.empty());
    txscan::MemorySource source(bytes.data(), bytes.size());
    txscan::SevenZipWalk walk(source);
    std::string name;
    uint64_t size = 0;
    bool file = false;
    EXPECT_EQ(walk.Next(&name, &size, &file), txscan::SevenZipStep::Member);
    EXPECT_FALSE(name.empty());
}

} // namespace

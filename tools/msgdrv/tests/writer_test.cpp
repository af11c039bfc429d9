// The layout the writer produces: scrambled from offset 50, the seed being the checksum, and each
// part's section holding one record per number from its first number on.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include "base/diag/CVH_UT_MsgFileFormat.h"
#include "tools/msgdrv/msgdrv_catalogue.h"
#include "tools/msgdrv/msgdrv_writer.h"

namespace {

// Takes the catalogue through the real parser, so a mistake in a test's catalogue shows up as an
// exception and not as a wrong file.
std::vector<uint8_t> Build(const std::string& catalogue) {
    std::istringstream in(catalogue);
    return msgdrv::BuildMessageFile(msgdrv::ParseCatalogue(in, "cat.txt"));
}

// Undoes the scrambling with nothing but the file itself: bytes 48 and 49, low byte first, are
// stored plain and give the seed of the key.
std::vector<uint8_t> Descramble(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> plain = file;
    BYTE key[MSGFILE_KEY_SIZE];
    MsgFileDeriveKey(static_cast<WORD>(file[48] | (file[49] << 8)), key);
    for (size_t p = MSGFILE_PLAIN_SIZE; p < plain.size(); ++p) {
        // The key is indexed by the position in the file, so it does not start anew where the
        // scrambled part begins.
        plain[p] ^= key[p % MSGFILE_KEY_SIZE];
    }
    return plain;
}

uint32_t Dword(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened first, because a byte of 0x80 or more shifted by 24 would not fit a
    // signed int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The texts of one section, record by record.
std::vector<std::string> Section(const std::vector<uint8_t>& plain, WORD code) {
    // A directory entry takes 6 bytes, a 2-byte code and the 4-byte offset of its section. The
    // loop has no bound of its own: it ends at the end code, or by the exception of at() when that
    // code is lacking.
    for (size_t at = Dword(plain, MSGFILE_DIRECTORY_PTR);; at += 6) {
        WORD c = static_cast<WORD>(plain.at(at) | (plain.at(at + 1) << 8));
        if (c == MSGFILE_END_OF_DIRECTORY) {
            ADD_FAILURE() << "no section " << code;
            return {};
        }
        if (c != code) {
            continue;
        }
        std::vector<std::string> texts;
        // A record is a length byte and that many bytes of text, so "two" takes 4 bytes and an
        // empty text takes 1. The end mark stands where a length would, so no record may have that
        // length.
        for (size_t p = Dword(plain, at + 2); plain.at(p) != MSGFILE_END_OF_SECTION; p += 1 + plain[p]) {
            texts.emplace_back(reinterpret_cast<const char*>(&plain.at(p + 1)), plain[p]);
        }
        return texts;
    }
}

} // namespace

TEST(Writer, ScramblesEverythingAfterTheSeedAndTheSeedIsTheChecksum) {
    auto file = Build("3300 | common | Unable to allocate memory\n");
    // The comparison leaves out the terminating null of the banner literal.
    EXPECT_EQ(std::memcmp(file.data(), MSGFILE_BANNER, sizeof(MSGFILE_BANNER) - 1), 0);
    std::string stored(file.begin(), file.end());
    EXPECT_EQ(stored.find("Unable to allocate"), std::string::npos);

    auto plain = Descramble(file);
    uint16_t sum = 0;
    // The checksum is taken over the plain bytes, modulo 65536, so the file must be descrambled
    // before it is summed.
    for (size_t p = MSGFILE_PLAIN_SIZE; p < plain.size(); ++p) {
        sum = static_cast<uint16_t>(sum + plain[p]);
    }
    EXPECT_EQ(sum, file[48] | (file[49] << 8));
    EXPECT_EQ(plain[MSGFILE_VERSION_OFFSET], 1);
}

TEST(Writer, SectionsHoldOneRecordPerNumberFromTheirFirst) {
    // The catalogue is out of order and has a gap at 3301, so the positions checked below come
    // from the numbers and not from the order of the lines.
    auto plain = Descramble(Build("3302 | common | two\n"
                                  "3300 | common | zero\n"
                                  "3766 | on-access | OA second\n"
                                  "8001 | extra | extra one\n"));
    auto common = Section(plain, MSGFILE_CODE_UT);
    // Records run from number 0 to the highest one given, 0x3302, which makes 0x3303 of them.
    // Numbers without a message hold an empty record.
    ASSERT_EQ(common.size(), 0x3303u);
    EXPECT_EQ(common[0x3300], "zero");
    EXPECT_EQ(common[0x3301], "");
    EXPECT_EQ(common[0x3302], "two");
    EXPECT_EQ(common[0x32FF], "");

    auto oa = Section(plain, MSGFILE_CODE_OA);
    ASSERT_EQ(oa.size(), 0x3767u);
    EXPECT_EQ(oa[0x3766], "OA second");

    // Every part has its section, empty or not.
    EXPECT_TRUE(Section(plain, MSGFILE_CODE_RP).empty());
    auto extra = Section(plain, MSGFILE_CODE_EXTRA);
    // This part starts at 0x8000: 0x8001 is record 1, and an empty record 0 stands before it.
    ASSERT_EQ(extra.size(), 2u);
    EXPECT_EQ(extra[1], "extra one");
}

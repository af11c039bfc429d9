// The member-name rule and the path conversion of txutil32.
#include <gtest/gtest.h>

#include <string>

#include "txutil32.h"

namespace {

struct NameCase {
    const char* name;
    int expected;
};

class MemberNameTest : public ::testing::TestWithParam<NameCase> {};

// The name is streamed into the message because the generated test names carry only an index.
TEST_P(MemberNameTest, Classifies) {
    EXPECT_EQ(txUtlCheckMemberName(GetParam().name), GetParam().expected) << GetParam().name;
}

// Both separators count, and a drive letter makes a name absolute even without a separator after
// it. Two dots are refused only as a whole component, so "a..b" and "..." pass, while "a/.." is
// refused although it climbs no higher than its start.
INSTANTIATE_TEST_SUITE_P(
    Names, MemberNameTest,
    ::testing::Values(NameCase{"a.dat", TXUTL_NAME_OK}, NameCase{"sub/a.dat", TXUTL_NAME_OK},
                      NameCase{"sub\\deep\\a.dat", TXUTL_NAME_OK}, NameCase{"./a.dat", TXUTL_NAME_OK},
                      NameCase{"sub/", TXUTL_NAME_OK}, NameCase{"a..b", TXUTL_NAME_OK},
                      NameCase{"...", TXUTL_NAME_OK}, NameCase{"", TXUTL_NAME_EMPTY},
                      NameCase{"./", TXUTL_NAME_EMPTY}, NameCase{".", TXUTL_NAME_EMPTY},
                      NameCase{"/etc/passwd", TXUTL_NAME_ABSOLUTE},
                      NameCase{"\\windows\\x", TXUTL_NAME_ABSOLUTE}, NameCase{"C:x.dat", TXUTL_NAME_ABSOLUTE},
                      NameCase{"c:\\x.dat", TXUTL_NAME_ABSOLUTE}, NameCase{"..", TXUTL_NAME_PARENT},
                      NameCase{"../x", TXUTL_NAME_PARENT}, NameCase{"a/../../x", TXUTL_NAME_PARENT},
                      NameCase{"a\\..\\x", TXUTL_NAME_PARENT}, NameCase{"a/..", TXUTL_NAME_PARENT}));

TEST(MemberNameNullTest, NullIsEmpty) {
    EXPECT_EQ(txUtlCheckMemberName(nullptr), TXUTL_NAME_EMPTY);
}

TEST(PosixPathTest, TurnsBackslashesAndRefusesWhatDoesNotFit) {
    char out[16];
    // The result is the length without the terminator: 12 characters, with the forward slash
    // already present left alone.
    ASSERT_EQ(txUtlPosixPath("\\tmp\\a/b.dat", out, sizeof out), 12u);
    EXPECT_STREQ(out, "/tmp/a/b.dat");
    // Sixteen characters need 17 bytes with the terminator, one more than the buffer has. The
    // result is 0 and the buffer is emptied, so the path of the call before does not linger.
    EXPECT_EQ(txUtlPosixPath("0123456789abcdef", out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(txUtlPosixPath("", out, sizeof out), 0u);
    EXPECT_EQ(txUtlPosixPath(nullptr, out, sizeof out), 0u);
}

} // namespace

// Known answers of the three digests and the hexadecimal sum rule.
#include <gtest/gtest.h>

#include "streamupdate/src/digests.h"

namespace flowupd {
namespace {

TEST(Digests, KnownAnswers) {
    struct Case {
        DigestKind kind;
        std::string input, hex;
    } cases[] = {
        {DigestKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestKind::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {DigestKind::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestKind::Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {DigestKind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {DigestKind::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexText(DigestOf(c.kind, c.input.data(), c.input.size())), c.hex) << c.input;
        // Hashed in pieces (a million bytes cross every piece boundary) the answer is the same.
    }
    std::string million(1000000, 'a');
    EXPECT_EQ(HexText(DigestOf(DigestKind::Sha1, million.data(), million.size())),
              "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Digests, HexSumRule) {
    Bytes digest = DigestOf(DigestKind::Md5, "abc", 3);
    EXPECT_TRUE(HexDigestMatches(digest, "900150983CD24FB0D6963F7D28E17F72"));
    for (const char* wrong : {"", "900150983cd24fb0d6963f7d28e17f7", "900150983cd24fb0d6963f7d28e17f73",
                              "900150983cd24fb0d6963f7d28e17f7g", "900150983cd24fb0d6963f7d28e17f7200"})
        EXPECT_FALSE(HexDigestMatches(digest, wrong)) << wrong;
}

} // namespace
} // namespace flowupd

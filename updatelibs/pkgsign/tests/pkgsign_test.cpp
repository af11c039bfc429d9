// Package signatures: a good one with each key kind, and the ways a package must be refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>
#include "updatelibs/pkgsign/pkgsign.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each test runs once per key kind, on a fresh directory with two unrelated key pairs and one
// package signed with the first.
class PkgSignTest : public ::testing::TestWithParam<pkgsign::KeyKind> {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(pkgsign::MakeKeyPair(GetParam(), 2048, Path("key.pem"), Path("key.pub"), &error))
            << error;
        ASSERT_TRUE(pkgsign::MakeKeyPair(GetParam(), 2048, Path("other.pem"), Path("other.pub"), &error))
            << error;
        // The explicit length of 20 covers the whole header text, so the package is 70020 bytes
        // long.
        Write(Path("dat-4310.zip"), std::string("PK\x03\x04 signature files", 20) + std::string(70000, 'x'));
        ASSERT_TRUE(pkgsign::SignFile(Path("key.pem"), Path("dat-4310.zip"), &error)) << error;
    }
    fs::path Path(const std::string& name) const { return fs::path(m_Dir.Path()) / name; }
    // Derives the signature path from the package name, so a test that copies a package has to
    // copy its .sig file too.
    pkgsign::Verdict Verify(const std::string& file, const std::string& key = "key.pub") const {
        return pkgsign::VerifyFile(Path(key), Path(file), pkgsign::SignaturePath(Path(file)));
    }

    testsupport::TempDir m_Dir;
};

TEST_P(PkgSignTest, GoodAlteredRenamedWrongKeyAndMissingSignature) {
    EXPECT_EQ(Verify("dat-4310.zip"), pkgsign::Verdict::Good);
    struct stat st {};
    ASSERT_EQ(stat(Path("key.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the private key is for its owner only";

    // A well-formed key of the same kind, but not the one that signed.
    EXPECT_EQ(Verify("dat-4310.zip", "other.pub"), pkgsign::Verdict::BadSignature);
    // The name is signed, in lower case: another case still verifies, another name does not.
    fs::copy_file(Path("dat-4310.zip"), Path("DAT-4310.ZIP"));
    fs::copy_file(Path("dat-4310.zip.sig"), Path("DAT-4310.ZIP.sig"));
    EXPECT_EQ(Verify("DAT-4310.ZIP"), pkgsign::Verdict::Good);
    // Bytes and signature are the same as in the original; only the name in the digest differs.
    fs::copy_file(Path("dat-4310.zip"), Path("dat-4321.zip"));
    fs::copy_file(Path("dat-4310.zip.sig"), Path("dat-4321.zip.sig"));
    EXPECT_EQ(Verify("dat-4321.zip"), pkgsign::Verdict::BadSignature);

    // One byte changed, deep in the file.
    {
        std::fstream file(Path("dat-4310.zip"), std::ios::in | std::ios::out | std::ios::binary);
        // Offset 50000 lies within the run of 'x', so the byte really changes while the length
        // stays the same.
        file.seekp(50000);
        file.put('y');
    }
    EXPECT_EQ(Verify("dat-4310.zip"), pkgsign::Verdict::BadSignature);

    fs::remove(Path("dat-4321.zip.sig"));
    EXPECT_EQ(Verify("dat-4321.zip"), pkgsign::Verdict::NoSignature);
    Write(Path("dat-4321.zip.sig"), "\n");
    EXPECT_EQ(Verify("dat-4321.zip"), pkgsign::Verdict::NoSignature);
    // Each text breaks another rule: ten characters once blanks are gone, which is no multiple of
    // four; nothing but padding; '=' before the end; three padding characters.
    for (const char* pszText : {"not base64!\n", "========\n", "QQ=Q\n", "Q===\n"}) {
        Write(Path("dat-4321.zip.sig"), pszText);
        EXPECT_EQ(Verify("dat-4321.zip"), pkgsign::Verdict::BadSignature) << pszText;
    }
    std::vector<unsigned char> decoded;
    // Four characters with one '=' carry two bytes.
    ASSERT_TRUE(pkgsign::DecodeSignature("QUI=\n", &decoded));
    EXPECT_EQ(decoded, (std::vector<unsigned char>{'A', 'B'}));
    // Neither the package nor its signature exists, and the signature is looked for first.
    EXPECT_EQ(Verify("missing.zip"), pkgsign::Verdict::NoSignature);
}

TEST_P(PkgSignTest, KeysThatCannotBeTrusted) {
    EXPECT_EQ(pkgsign::VerifyFile("", Path("dat-4310.zip"), Path("dat-4310.zip.sig")),
              pkgsign::Verdict::NoKey);
    EXPECT_EQ(Verify("dat-4310.zip", "absent.pub"), pkgsign::Verdict::NoKey);
    // The PEM frame is right, but its content is no key. Mode 0644 gets it past the permission
    // check, so reading the key is what fails.
    Write(Path("junk.pub"), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    chmod(Path("junk.pub").c_str(), 0644);
    EXPECT_EQ(Verify("dat-4310.zip", "junk.pub"), pkgsign::Verdict::NoKey);
    // 0664 lets the group write and 0646 lets others write; either bit is enough.
    for (mode_t mode : {mode_t(0664), mode_t(0646)}) {
        chmod(Path("key.pub").c_str(), mode);
        EXPECT_EQ(Verify("dat-4310.zip"), pkgsign::Verdict::KeyWritable) << std::oct << mode;
    }
    // With the mode restored the same key verifies again, so the refusals above came from the
    // permissions alone.
    chmod(Path("key.pub").c_str(), 0644);
    EXPECT_EQ(Verify("dat-4310.zip"), pkgsign::Verdict::Good);
}

INSTANTIATE_TEST_SUITE_P(Keys, PkgSignTest,
                         ::testing::Values(pkgsign::KeyKind::Ed25519, pkgsign::KeyKind::Rsa),
                         [](const auto& info) {
                             // Gives the runs readable names, such as
                             // Keys/PkgSignTest.KeysThatCannotBeTrusted/Rsa, instead of index
                             // numbers.
                             return info.param == pkgsign::KeyKind::Ed25519 ? "Ed25519" : "Rsa";
                         });

} // namespace

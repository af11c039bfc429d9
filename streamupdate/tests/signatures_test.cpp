// Key files, detached signatures and the enciphered file of both schemes, against keys and
// signatures OpenSSL makes and a second implementation of the cipher written here from its
// description.
#include <cstring>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "streamupdate/src/digests.h"
#include "streamupdate/include/flowcipher.h"
#include "streamupdate/src/local_files.h"
#include "streamupdate/src/signatures.h"
#include "tools/flowsite/site_signing.h"
#include "testsupport/temp_dir.h"

namespace flowupd {
namespace {

// The cipher once more, from its description: words as little-endian numbers, sixteen rounds
// alternating on the halves, P[17] and P[16] folded into the output.
struct ReferenceCipher {
    uint32_t p[18];
    uint32_t s[4][256];

    explicit ReferenceCipher(const Bytes& key) {
        std::memcpy(p, flowcipher::kInitialTables.p, sizeof p);
        std::memcpy(s, flowcipher::kInitialTables.s, sizeof s);
        for (int i = 0; i < 18; ++i) {
            size_t at = (4 * i) % key.size();
            p[i] ^= key[at] | key[at + 1] << 8 | key[at + 2] << 16 | uint32_t(key[at + 3]) << 24;
        }
        uint32_t block[2] = {0, 0};
        uint32_t* targets[18 + 1024];
        int n = 0;
        for (auto& word : p)
            targets[n++] = &word;
        for (auto& box : s)
            for (auto& word : box)
                targets[n++] = &word;
        for (int i = 0; i < n; i += 2) {
            Encrypt(block);
            *targets[i] = block[0];
            *targets[i + 1] = block[1];
        }
    }
    uint32_t F(uint32_t x) const {
        uint8_t a = x >> 24, b = x >> 16, c = x >> 8, d = x;
        return (s[0][a] + s[1][b]) ^ (s[2][c] + s[3][d]);
    }
    void Encrypt(uint32_t block[2]) const {
        uint32_t a = block[0], b = block[1];
        for (int round = 0; round < 16; round += 2) {
            b ^= F(a ^ p[round]);
            a ^= F(b ^ p[round + 1]);
        }
        block[0] = a ^ p[17];
        block[1] = b ^ p[16];
    }
    Bytes EncryptCbc(Bytes data) const {
        uint32_t chain[2] = {0, 0};
        for (size_t at = 0; at < data.size(); at += 8) {
            uint32_t block[2];
            for (int half = 0; half < 2; ++half) {
                uint32_t word = 0;
                for (int k = 3; k >= 0; --k)
                    word = word << 8 | data[at + 4 * half + k];
                block[half] = word ^ chain[half];
            }
            Encrypt(block);
            for (int half = 0; half < 2; ++half) {
                chain[half] = block[half];
                for (int k = 0; k < 4; ++k)
                    data[at + 4 * half + k] = uint8_t(block[half] >> (8 * k));
            }
        }
        return data;
    }
};

Bytes Pattern(size_t size, uint8_t seed) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = uint8_t(seed + i * 7 + (i >> 8));
    return data;
}

void PutLe(Bytes& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(value >> (8 * i));
}

struct Keys {
    testsupport::TempDir dir{"flowupd-keys"};
    Bytes keyFile;
    std::optional<SiteKey> key;
    std::unique_ptr<flowsite::Signer> signer;

    explicit Keys(int bits) {
        flowsite::MakeKeyPair(dir.Path(), bits);
        keyFile = *ReadWholeFile(dir / "public.key");
        key = SiteKey::FromKeyFile(keyFile);
        signer = std::make_unique<flowsite::Signer>(dir / "private.pem");
    }
    bool Legacy() const { return signer->Legacy(); }
    // The enciphered file laid out by hand, data enciphered by the reference cipher.
    Bytes Enciphered(const Bytes& plain, const Bytes& contentKey, uint32_t n, uint32_t m) const {
        Bytes padded = plain;
        padded.resize((padded.size() + 7) / 8 * 8);
        auto cipherKey = flowcipher::ScrambleDigest(contentKey.data());
        Bytes cipherText = ReferenceCipher(Bytes(cipherKey.begin(), cipherKey.end())).EncryptCbc(padded);
        size_t block = Legacy() ? 128 : key->FieldLength();
        Bytes file(16 + block);
        PutLe(file, 4, n);
        PutLe(file, 8, m);
        PutLe(file, 12, Legacy() ? 20 : 32);
        file.insert(file.end(), contentKey.begin(), contentKey.end());
        file.insert(file.end(), cipherText.begin(), cipherText.end());
        Bytes signature;
        if (Legacy()) {
            signature = signer->SignDetached(contentKey);
        } else {
            Bytes message(file.begin(), file.begin() + 16);
            message.insert(message.end(), file.begin() + 16 + block, file.end());
            signature = signer->SignDetached(message);
        }
        std::copy(signature.begin(), signature.end(), file.begin() + 16 + block - signature.size());
        return file;
    }
};

TEST(BlockCipher, AgreesWithTheReferenceAndChainsAcrossPieces) {
    Bytes key = Pattern(20, 3);
    Bytes plain = Pattern(4096 * 2 + 808, 11);
    Bytes expected = ReferenceCipher(key).EncryptCbc(plain);
    flowcipher::BlockCipher cipher(key.data(), key.size());
    Bytes ours = plain;
    ASSERT_TRUE(cipher.EncipherChained(ours.data(), 4096));
    ASSERT_TRUE(cipher.EncipherChained(ours.data() + 4096, ours.size() - 4096));
    EXPECT_EQ(ours, expected);
    flowcipher::BlockCipher decipher(key.data(), key.size());
    for (size_t at = 0; at < ours.size(); at += 4096)
        ASSERT_TRUE(decipher.DecipherChained(ours.data() + at, std::min<size_t>(4096, ours.size() - at)));
    EXPECT_EQ(ours, plain);
    Bytes odd(12);
    EXPECT_FALSE(cipher.DecipherChained(odd.data(), odd.size()));
}

TEST(KeyFile, LengthTopBitShortFileAndSizes) {
    Keys keys(2048);
    ASSERT_TRUE(keys.key);
    EXPECT_EQ(keys.key->Scheme(), KeyScheme::Sha256);
    EXPECT_EQ(keys.key->FieldLength(), 257u); // a leading zero keeps the number positive
    Bytes good = keys.keyFile;
    auto withLength = [&](uint32_t length) {
        Bytes file = good;
        file[0] = length >> 24, file[1] = length >> 16, file[2] = length >> 8, file[3] = length;
        return file;
    };
    Bytes topBit = good;
    topBit.erase(topBit.begin() + 4); // the modulus without its leading zero
    topBit[3] = 0;
    topBit[2] = 1;
    Bytes shortFile(good.begin(), good.begin() + 100);
    Bytes small(4 + 100, 0x11);
    small[3] = 100;
    struct Case {
        const char* what;
        Bytes file;
    } refused[] = {{"length over the limit", withLength(513)},
                   {"top bit set", topBit},
                   {"short file", shortFile},
                   {"three bytes", Bytes(3, 0)},
                   {"100-byte modulus", small},
                   {"zero length", withLength(0)}};
    for (const auto& c : refused) {
        std::string why;
        EXPECT_FALSE(SiteKey::FromKeyFile(c.file, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
    Keys legacy(1024);
    ASSERT_TRUE(legacy.key);
    EXPECT_EQ(legacy.key->Scheme(), KeyScheme::Legacy);
    EXPECT_EQ(legacy.key->FieldLength(), 129u);
}

TEST(KeyFile, OldSchemeKeysNeedTheSwitch) {
    Keys legacy(1024);
    std::optional<SiteKey> key;
    std::string why;
    EXPECT_EQ(LoadSiteKey(legacy.dir / "public.key", false, key, &why), kSigOk);
    EXPECT_FALSE(key);
    EXPECT_NE(why.find("legacySignatures"), std::string::npos);
    EXPECT_EQ(LoadSiteKey(legacy.dir / "public.key", true, key), kSigOk);
    EXPECT_TRUE(key);
    EXPECT_EQ(LoadSiteKey(legacy.dir / "missing.key", true, key), kSigKeyUnreadable);
}

TEST(DetachedSignature, ResultCodes) {
    for (int bits : {2048, 1024}) {
        Keys keys(bits);
        testsupport::TempDir dir("flowupd-sig");
        Bytes data = Pattern(5000, 1);
        ReplaceFile(dir / "manifest.ini", data);
        ReplaceFile(dir / "manifest.ini.sig", keys.signer->SignDetached(data));
        Bytes changed = data;
        changed[4321] ^= 1;
        ReplaceFile(dir / "changed.ini", changed);
        ReplaceFile(dir / "nosuffix", keys.signer->SignDetached(data));
        std::string key = keys.dir / "public.key";
        struct Case {
            std::string signature, keyFile, data;
            uint32_t code;
        } cases[] = {
            {dir / "manifest.ini.sig", key, "", kSigOk},
            {dir / "manifest.ini.sig", key, dir / "changed.ini", kSigMismatch},
            {dir / "nosuffix", key, "", kSigNoSigName},
            {dir / "nosuffix", key, dir / "manifest.ini", kSigOk},
            {dir / "manifest.ini.sig", keys.dir / "absent.key", "", kSigKeyUnreadable},
            {dir / "manifest.ini.sig", key, dir / "absent.ini", kSigInputUnreadable},
            {dir / "absent.sig", key, dir / "manifest.ini", kSigSignatureUnreadable},
            {dir / "ab.sig", key, dir / "manifest.ini", kSigSignatureUnreadable},
        };
        for (const auto& c : cases)
            EXPECT_EQ(VerifyDetachedSignature(c.signature, c.keyFile, c.data, true), c.code)
                << bits << " " << c.signature << " " << c.data;
    }
}

TEST(DetachedSignature, AnotherKeysSignatureDoesNotMatch) {
    Keys keys(2048), other(2048);
    testsupport::TempDir dir("flowupd-sig");
    Bytes data = Pattern(300, 9);
    ReplaceFile(dir / "m.ini", data);
    ReplaceFile(dir / "m.ini.sig", other.signer->SignDetached(data));
    EXPECT_EQ(VerifyDetachedSignature(dir / "m.ini.sig", keys.dir / "public.key", "", false), kSigMismatch);
}

// A type 1 block over any bytes, signed with the key pair's private key.
Bytes RawBlock(const Keys& keys, const Bytes& data) {
    FILE* file = std::fopen((keys.dir / "private.pem").c_str(), "r");
    EVP_PKEY* pkey = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    Bytes out(EVP_PKEY_get_size(pkey));
    size_t length = out.size();
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EXPECT_EQ(EVP_PKEY_sign(ctx, out.data(), &length, data.data(), data.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return out;
}

TEST(DetachedSignature, OldSchemeDigestMustMatchExactly) {
    Keys legacy(1024);
    testsupport::TempDir dir("flowupd-sig");
    Bytes data = Pattern(700, 4);
    ReplaceFile(dir / "m.ini", data);
    Bytes digest = DigestOf(DigestKind::Sha1, data);
    struct Case {
        const char* what;
        Bytes signed_;
        uint32_t code;
    } cases[] = {{"the digest", digest, kSigOk},
                 {"the digest and more",
                  [&] {
                      Bytes d = digest;
                      d.push_back(0);
                      return d;
                  }(),
                  kSigMismatch},
                 {"a prefix of the digest", Bytes(digest.begin(), digest.begin() + 19), kSigMismatch}};
    for (const auto& c : cases) {
        ReplaceFile(dir / "m.ini.sig", RawBlock(legacy, c.signed_));
        EXPECT_EQ(VerifyDetachedSignature(dir / "m.ini.sig", legacy.dir / "public.key", "", true), c.code)
            << c.what;
    }
}

TEST(EncipheredFile, BothSchemesDecipherAcrossPieces) {
    for (int bits : {2048, 1024}) {
        Keys keys(bits);
        Bytes plain = Pattern(10000, 5), contentKey = Pattern(20, 77);
        Bytes file = keys.Enciphered(plain, contentKey, 10000, 10000);
        Bytes out;
        ASSERT_EQ(DecryptSignedBytes(file, &*keys.key, false, out), kSigOk) << bits;
        EXPECT_EQ(out, plain);
    }
}

TEST(EncipheredFile, ResultCodes) {
    Keys keys(2048), legacy(1024);
    Bytes plain = Pattern(100, 5), contentKey = Pattern(20, 77);
    Bytes good = keys.Enciphered(plain, contentKey, 104, 100);
    auto changed = [](Bytes file, size_t at, uint8_t value) {
        file[at] = value;
        return file;
    };
    size_t dataAt = 16 + keys.key->FieldLength() + 20;
    Bytes otherContent = keys.Enciphered(Pattern(100, 6), contentKey, 104, 100);
    Bytes swapped = good; // another file's ciphertext behind this file's signature block
    std::copy(otherContent.begin() + dataAt, otherContent.end(), swapped.begin() + dataAt);
    Bytes noData = keys.Enciphered({}, contentKey, 0, 0);
    Bytes legacyGood = legacy.Enciphered(plain, contentKey, 104, 100);
    struct Case {
        const char* what;
        Bytes file;
        const SiteKey* key;
        bool nosig;
        uint32_t code;
    } cases[] = {
        {"good", good, &*keys.key, false, kSigOk},
        {"ciphertext swapped", swapped, &*keys.key, false, kSigMismatch},
        {"ciphertext swapped, nosig", swapped, &*keys.key, true, kSigOk},
        {"content key changed", changed(good, 16 + keys.key->FieldLength(), 0), &*keys.key, false,
         kSigMismatch},
        {"digest length 20", changed(good, 12, 20), &*keys.key, false, kSigMismatch},
        {"N over the bytes", changed(good, 4, 112), &*keys.key, false, kSigOtherFailure},
        {"M over N", changed(good, 8, 105), &*keys.key, false, kSigOtherFailure},
        {"N not a multiple of 8", changed(good, 4, 100), &*keys.key, false, kSigOtherFailure},
        {"163 bytes", Bytes(good.begin(), good.begin() + 163), &*keys.key, false, kSigInputTooShort},
        {"no key", good, nullptr, false, kSigNotRaisable},
        {"another site's key", good, &*legacy.key, false, kSigMismatch},
        {"legacy good", legacyGood, &*legacy.key, false, kSigOk},
        {"legacy content key changed", changed(legacyGood, 150, 1), &*legacy.key, false, kSigMismatch},
        {"legacy block not raisable", changed(legacyGood, 16, 0xFF), &*legacy.key, true, kSigNotRaisable},
        {"N = M = 0", noData, &*keys.key, false, kSigOk},
    };
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_EQ(DecryptSignedBytes(c.file, c.key, c.nosig, out), c.code) << c.what;
    }
    // Written to a file, an empty result is not a complete write.
    testsupport::TempDir dir("flowupd-enc");
    ReplaceFile(dir / "empty.sig", noData);
    EXPECT_EQ(DecryptSignedFile(dir / "empty.sig", keys.dir / "public.key", dir / "out", false, false),
              kSigOtherFailure);
    EXPECT_TRUE(PathExists(dir / "out"));
    ReplaceFile(dir / "good.sig", good);
    EXPECT_EQ(DecryptSignedFile(dir / "good.sig", keys.dir / "public.key", dir / "out", false, false),
              kSigOk);
    EXPECT_EQ(*ReadWholeFile(dir / "out"), plain);
    EXPECT_EQ(DecryptSignedFile(dir / "good.sig", keys.dir / "public.key", dir / "no/such/dir", false, false),
              kSigCannotCreateOutput);
}

TEST(KeyHash, Base64UrlOfTheScrambledDigest) {
    char text[29];
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(ComputeKeyHash(bytes, sizeof bytes, text, sizeof text));
    EXPECT_EQ(std::strlen(text), 28u);
    EXPECT_EQ(text[27], '=');
    EXPECT_FALSE(ComputeKeyHash(bytes, sizeof bytes, text, 28));
    char out[16];
    const uint8_t fox[] = {0xFB, 0xFF, 0xBF, 'a'};
    ASSERT_EQ(Base64Encode(fox, 4, out, sizeof out, true), 0);
    EXPECT_STREQ(out, "-_-_YQ==");
    ASSERT_EQ(Base64Encode(fox, 4, out, sizeof out, false), 0);
    EXPECT_STREQ(out, "+/+/YQ==");
    EXPECT_EQ(Base64Encode(fox, 4, out, 8, false), 1);
}

} // namespace
} // namespace flowupd

// Signature checks and deciphering.  Every check happens before the output is written; the digest
// recovered from a signature block must equal the expected one exactly.
#include "signatures.h"

#include <cstdio>
#include <cstring>

#include "digests.h"
#include "streamupdate/include/flowcipher.h"
#include "local_files.h"

namespace flowupd {

namespace {

// Checks detached signatures over data files, and checks and deciphers files that carry their
// signature block inside. The file-based entry points load a key through LoadSiteKey and hand it
// on as a pointer that is null when the key was refused, so a refusal shows up later as
// kSigNotRaisable. Both kinds of check split on the key's scheme: the old one compares a recovered
// SHA-1 digest, the current one feeds a streaming SHA-256 verifier. The key hash functions at the
// end turn key file bytes into short URL-safe text.
uint32_t Le32(const uint8_t* p) {
    return flowcipher::LoadLe(p);
}

// Byte offsets from the start of one enciphered file. The 20-byte content key ends where the data
// begins, so dataOffset is keyOffset + 20 in both schemes.
struct Layout {
    size_t blockOffset = 16, blockSize, keyOffset, dataOffset, digestLength;
};

Layout LayoutFor(const SiteKey& key) {
    if (key.Scheme() == KeyScheme::Legacy)
        return {16, 128, 144, 164, 20};
    // A 2048-bit modulus needs a leading zero byte in its field, so L is at least 257: the block
    // then fills bytes 16 to 272, the content key starts at 273 and the data at 293.
    size_t l = key.FieldLength();
    return {16, l, 16 + l, 36 + l, 32};
}

} // namespace

// kSigOk says only that the file could be opened; a caller must also test `key`, which is cleared
// first so that an earlier key cannot survive a failure.
uint32_t LoadSiteKey(const std::string& keyFile, bool legacyAllowed, std::optional<SiteKey>& key,
                     std::string* why) {
    key.reset();
    FILE* file = keyFile.empty() ? nullptr : std::fopen(keyFile.c_str(), "rb");
    if (!file)
        return kSigKeyUnreadable;
    Bytes bytes(kKeyFileLimit);
    // Shrinks the buffer to what was read, so FromKeyFile judges a short file by its true length.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    key = SiteKey::FromKeyFile(bytes, why);
    if (key && key->Scheme() == KeyScheme::Legacy && !legacyAllowed) {
        if (why)
            *why = "old-scheme key (1024-bit, SHA-1) refused without legacySignatures=1";
        key.reset();
    }
    return kSigOk;
}

// The order of the steps decides the code when several things are wrong: data file first, then
// signature file, then key. Each return after the data file is opened has to close it.
uint32_t VerifyDetachedWithKey(const std::string& signatureFile, const SiteKey* key,
                               const std::string& given) {
    std::string dataFile = given;
    if (dataFile.empty()) {
        // "update.dat.sig" stands for the data file "update.dat".
        size_t at = signatureFile.find(".sig");
        if (at == std::string::npos)
            return kSigNoSigName;
        dataFile = signatureFile.substr(0, at);
        if (dataFile.empty())
            return kSigOtherFailure;
    }
    FILE* data = std::fopen(dataFile.c_str(), "rb");
    if (!data)
        return kSigInputUnreadable;
    auto signature = ReadWholeFile(signatureFile);
    if (!signature) {
        std::fclose(data);
        return kSigSignatureUnreadable;
    }
    if (!key) {
        std::fclose(data);
        return kSigNotRaisable;
    }
    uint8_t buffer[65536];
    size_t read;
    if (key->Scheme() == KeyScheme::Legacy) {
        Digest digest(DigestKind::Sha1);
        while ((read = std::fread(buffer, 1, 1024, data)) > 0)
            digest.Update(buffer, read);
        // fread gives 0 at the end and on an error alike, so without this test a partly read file
        // would be judged as if it were whole. It must come before fclose.
        bool failed = std::ferror(data);
        std::fclose(data);
        if (failed || signature->size() < 128)
            return kSigOtherFailure;
        Bytes recovered;
        if (!key->Recover(signature->data(), 128, recovered))
            return kSigMismatch;
        // The comparison covers the length too, so a recovered block of other than 20 bytes is a
        // mismatch.
        return recovered == digest.Final() ? kSigOk : kSigMismatch;
    }
    SiteKey::Sha256Verifier verifier(*key);
    while ((read = std::fread(buffer, 1, sizeof buffer, data)) > 0)
        verifier.Update(buffer, read);
    bool failed = std::ferror(data);
    std::fclose(data);
    if (failed)
        return kSigOtherFailure;
    return verifier.Final(signature->data(), signature->size()) ? kSigOk : kSigMismatch;
}

uint32_t VerifyDetachedSignature(const std::string& signatureFile, const std::string& keyFile,
                                 const std::string& dataFile, bool legacyAllowed) {
    std::optional<SiteKey> key;
    if (uint32_t code = LoadSiteKey(keyFile, legacyAllowed, key))
        return code;
    return VerifyDetachedWithKey(signatureFile, key ? &*key : nullptr, dataFile);
}

// Works in memory in a fixed order: bounds, signature, deciphering. `plain` may hold partly
// deciphered bytes after a late failure, so callers use it only on kSigOk.
uint32_t DecryptSignedBytes(const Bytes& input, const SiteKey* key, bool nosig, Bytes& plain) {
    plain.clear();
    // 164 is the old scheme's data offset and the smallest one, so the header fields below can be
    // read whichever scheme the key has.
    if (input.size() < 164)
        return kSigInputTooShort;
    if (!key)
        return kSigNotRaisable;
    Layout layout = LayoutFor(*key);
    // With L = 257 a 200-byte file passes the first size test and stops here. This also keeps the
    // subtraction in the test of N from wrapping.
    if (input.size() < layout.dataOffset)
        return kSigInputTooShort;
    // The length field also tells the schemes apart: 20 against 32. A file made for the other
    // scheme ends here, before any RSA work.
    if (Le32(input.data() + 12) != layout.digestLength)
        return kSigMismatch;
    uint32_t n = Le32(input.data() + 4), m = Le32(input.data() + 8);
    // For a 400-byte input with data at 293, N may be at most 107, and as a multiple of 8 at most
    // 104. M = 100 then drops the last 4 bytes; M can never make the result grow.
    if (n > input.size() - layout.dataOffset || m > n || n % 8)
        return kSigOtherFailure;
    const uint8_t* block = input.data() + layout.blockOffset;
    const uint8_t* contentKey = input.data() + layout.keyOffset;
    if (key->Scheme() == KeyScheme::Legacy) {
        Bytes recovered;
        // This runs even with nosig, which skips only the digest comparison; a block that cannot
        // be recovered still ends the call.
        if (!key->Recover(block, layout.blockSize, recovered))
            return kSigNotRaisable;
        if (!nosig && recovered != DigestOf(DigestKind::Sha1, contentKey, 20))
            return kSigMismatch;
    } else if (!nosig) {
        // Feeds the file in its own order around the block: with L = 257, bytes 0 to 15, then 273
        // to the end. That includes anything after the N enciphered bytes.
        SiteKey::Sha256Verifier verifier(*key);
        verifier.Update(input.data(), layout.blockOffset);
        verifier.Update(input.data() + layout.keyOffset, input.size() - layout.keyOffset);
        if (!verifier.Final(block, layout.blockSize))
            return kSigMismatch;
    }
    auto cipherKey = flowcipher::ScrambleDigest(contentKey);
    flowcipher::BlockCipher cipher(cipherKey.data(), cipherKey.size());
    plain.assign(input.begin() + layout.dataOffset, input.begin() + layout.dataOffset + n);
    // N = 5000 is deciphered as pieces of 4096 and 904 bytes; as N and 4096 are both multiples of
    // 8, the last piece is one too.
    for (size_t at = 0; at < plain.size(); at += 4096)
        if (!cipher.DecipherChained(plain.data() + at, std::min<size_t>(4096, plain.size() - at)))
            return kSigOtherFailure;
    plain.resize(m);
    return kSigOk;
}

uint32_t DecryptSignedFile(const std::string& input, const std::string& keyFile, const std::string& output,
                           bool nosig, bool legacyAllowed) {
    std::optional<SiteKey> key;
    if (uint32_t code = LoadSiteKey(keyFile, legacyAllowed, key))
        return code;
    auto bytes = ReadWholeFile(input);
    if (!bytes)
        return kSigInputUnreadable;
    Bytes plain;
    if (uint32_t code = DecryptSignedBytes(*bytes, key ? &*key : nullptr, nosig, plain))
        return code;
    // Opened only now because "wb" empties an existing file: a failed check leaves the earlier
    // output as it was.
    FILE* out = std::fopen(output.c_str(), "wb");
    if (!out)
        return kSigCannotCreateOutput;
    // A write of no bytes does not count as complete.
    bool complete = !plain.empty() && std::fwrite(plain.data(), 1, plain.size(), out) == plain.size();
    // fclose stands first so that it runs even after a failed write; buffered bytes that cannot
    // reach the disk are reported there.
    complete = std::fclose(out) == 0 && complete;
    return complete ? kSigOk : kSigOtherFailure;
}

int Base64Encode(const uint8_t* bytes, size_t length, char* output, size_t outputSize, bool urlSafe) {
    const char* alphabet = urlSafe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                   : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t needed = (length + 2) / 3 * 4;
    // Both bounds must hold: 3 bytes need 6 by the first and 5 by the second, 20 bytes need 28 and
    // 29, the latter being 28 characters and the terminator.
    if (outputSize < length * 4 / 3 + 2 || outputSize < needed + 1)
        return 1;
    size_t out = 0;
    for (size_t at = 0; at < length; at += 3) {
        // The single byte 0x4D makes the group 0x4D0000, which gives "TQ==".
        uint32_t group = uint32_t(bytes[at]) << 16;
        if (at + 1 < length)
            group |= uint32_t(bytes[at + 1]) << 8;
        if (at + 2 < length)
            group |= bytes[at + 2];
        output[out++] = alphabet[(group >> 18) & 63];
        output[out++] = alphabet[(group >> 12) & 63];
        output[out++] = at + 1 < length ? alphabet[(group >> 6) & 63] : '=';
        output[out++] = at + 2 < length ? alphabet[group & 63] : '=';
    }
    output[out] = '\0';
    return 0;
}

bool ComputeKeyHash(const uint8_t* bytes, size_t length, char* buffer, size_t size) {
    Bytes digest = DigestOf(DigestKind::Sha1, bytes, length);
    auto scrambled = flowcipher::ScrambleDigest(digest.data());
    char text[64];
    if (Base64Encode(scrambled.data(), scrambled.size(), text, sizeof text, true) != 0)
        return false;
    size_t textLength = std::strlen(text);
    // The buffer is left untouched when the text and its terminator do not fit.
    if (textLength + 1 > size)
        return false;
    std::memcpy(buffer, text, textLength + 1);
    return true;
}

std::string KeyHashText(const Bytes& keyFile) {
    char buffer[64];
    return ComputeKeyHash(keyFile.data(), keyFile.size(), buffer, sizeof buffer) ? std::string(buffer)
                                                                                 : std::string();
}

} // namespace flowupd

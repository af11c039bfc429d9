// Detached signatures, the signed and enciphered file, the key hash and their result codes.
//
// Enciphered file (numbers little-endian): 4 bytes unread, N (enciphered length), M (plain length),
// the digest length, a signature block, a 20-byte content key, then N enciphered bytes.  Old
// scheme: a 128-byte block over SHA-1 of the content key, digest length 20, data at 164.  Current
// scheme: an L-byte block (L of the key file) signing SHA-256 over every byte of the file but the
// block itself, digest length 32, content key at 16 + L, data at 36 + L.
#pragma once
#include <cstdint>
#include <string>

#include "site_key.h"

namespace flowupd {

enum : uint32_t {
    kSigOk = 0,
    kSigKeyUnreadable = 0x80000001,
    kSigNoSigName = 0x80000002,
    kSigNotRaisable = 0x80000003,
    kSigCannotCreateOutput = 0x80000004,
    kSigMismatch = 0x80000005,
    kSigInputUnreadable = 0x80000006,
    kSigSignatureUnreadable = 0x80000007,
    kSigInputTooShort = 0x80000009,
    kSigOtherFailure = 0xFFFFFFFF,
};

// Reads a key file (its first 516 bytes); kSigKeyUnreadable when it cannot be opened.  `key` stays
// empty for a file that holds no valid key, or an old-scheme key when those are not allowed.
uint32_t LoadSiteKey(const std::string& keyFile, bool legacyAllowed, std::optional<SiteKey>& key,
                     std::string* why = nullptr);

// With an empty data file, the signature file's name cut before its first ".sig".
uint32_t VerifyDetachedSignature(const std::string& signatureFile, const std::string& keyFile,
                                 const std::string& dataFile, bool legacyAllowed);
uint32_t VerifyDetachedWithKey(const std::string& signatureFile, const SiteKey* key,
                               const std::string& dataFile);

uint32_t DecryptSignedFile(const std::string& input, const std::string& keyFile, const std::string& output,
                           bool nosig, bool legacyAllowed);
uint32_t DecryptSignedBytes(const Bytes& input, const SiteKey* key, bool nosig, Bytes& plain);

// SHA-1 of the bytes, ScrambleDigest, URL-safe base64: 28 characters ending in "=".  False when it
// does not fit the buffer with its terminator.
bool ComputeKeyHash(const uint8_t* bytes, size_t length, char* buffer, size_t size);
std::string KeyHashText(const Bytes& keyFile);
// 0 on success, 1 when the output is too small (it needs length * 4 / 3 + 2 characters at least).
int Base64Encode(const uint8_t* bytes, size_t length, char* output, size_t outputSize, bool urlSafe);

} // namespace flowupd

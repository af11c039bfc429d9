// The primitives of IDs, signatures and seals: Ed25519 to sign, X25519 to agree a key with a
// recipient, AES-GCM for sealed bytes (a random nonce before the cipher text, the tag after it).
#pragma once
#include <array>
#include <string>
#include <string_view>

struct evp_md_ctx_st; // OpenSSL's digest state

namespace notesrt::keys {

using Key32 = std::array<unsigned char, 32>;
constexpr size_t kSignatureSize = 64;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kSealOverhead = kNonceSize + kTagSize;

bool RandomBytes(void* out, size_t size);
// A new private key and its public key.
bool NewSigningKey(Key32* privateKey, Key32* publicKey);
bool NewAgreementKey(Key32* privateKey, Key32* publicKey);
// The public key of a private key.
bool SigningPublicKey(const Key32& privateKey, Key32* publicKey);
bool AgreementPublicKey(const Key32& privateKey, Key32* publicKey);

bool Sign(const Key32& privateKey, std::string_view message, std::string* signature);
bool Verify(const Key32& publicKey, std::string_view message, std::string_view signature);
// The shared secret of a private key and a peer's public key (all-zero results are refused).
bool Agree(const Key32& privateKey, const Key32& peerPublicKey, Key32* shared);

// AES-GCM with a key of 16 or 32 bytes.  Open fails on any change of the sealed bytes.
bool SealBytes(const unsigned char* key, size_t keySize, std::string_view plain, std::string* sealed);
bool OpenBytes(const unsigned char* key, size_t keySize, std::string_view sealed, std::string* plain);

Key32 Sha256(std::string_view bytes);
// SHA-256 of bytes that arrive in parts.
class Sha256Digest {
  public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;
    bool Add(std::string_view bytes);
    bool Finish(Key32* digest);

  private:
    ::evp_md_ctx_st* context_;
};
// Private keys leave memory cleared.
void Wipe(void* bytes, size_t size);

std::string ToHex(const unsigned char* bytes, size_t size);
bool FromHex(std::string_view text, unsigned char* out, size_t size);

} // namespace notesrt::keys

// The update site's public key as its key file carries it: a 4-byte big-endian length L and an
// L-byte big-endian modulus whose top bit is 0; the exponent is always 65537.  L of 128 to 136 is
// the old scheme (raw SHA-1 digests in PKCS#1 type 1 blocks); moduli of 2048 bits and more sign
// SHA-256 the usual way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flowupd {

using Bytes = std::vector<uint8_t>;

enum class KeyScheme { Legacy, Sha256 };

inline constexpr size_t kLegacyKeyFileLimit = 140;
inline constexpr size_t kKeyFileLimit = 516;

class SiteKey {
  public:
    // Nullopt, with the reason in `why`, for a short file, a length over the limit, a modulus with
    // its top bit set or a size that fits neither scheme.
    static std::optional<SiteKey> FromKeyFile(const Bytes& file, std::string* why = nullptr);

    KeyScheme Scheme() const { return scheme_; }
    size_t FieldLength() const { return fieldLength_; } // L of the key file
    size_t ModulusBytes() const { return modulusBytes_; }

    // Raises the block with the key and takes off the block type 1 padding (00 01, at least eight
    // FF, 00); false when the block is not below the modulus or the padding is wrong.
    bool Recover(const uint8_t* block, size_t size, Bytes& data) const;

    // RSASSA-PKCS1-v1_5 with SHA-256 over everything fed in.
    class Sha256Verifier {
      public:
        explicit Sha256Verifier(const SiteKey& key);
        ~Sha256Verifier();
        Sha256Verifier(const Sha256Verifier&) = delete;
        Sha256Verifier& operator=(const Sha256Verifier&) = delete;
        void Update(const void* data, size_t size);
        // The signature may carry leading zero bytes up to L; the rest must be the modulus's length.
        bool Final(const uint8_t* signature, size_t size);

      private:
        const SiteKey& key_;
        void* ctx_;
    };

  private:
    // Left-pads or strips leading zeros to the modulus's length; false when it cannot.
    bool ToModulusLength(const uint8_t* block, size_t size, Bytes& out) const;

    std::shared_ptr<void> pkey_;
    KeyScheme scheme_ = KeyScheme::Sha256;
    size_t fieldLength_ = 0;
    size_t modulusBytes_ = 0;
};

} // namespace flowupd

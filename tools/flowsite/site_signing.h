// The signing side of the update site's formats, on a private key in a PEM file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace flowsite {

using Bytes = std::vector<uint8_t>;

// Writes private.pem, public.key (4-byte length and modulus with its top bit 0) and fingerprint
// (the key hash and a line feed) into the directory; the key hash.
std::string MakeKeyPair(const std::string& directory, int bits);

class Signer {
  public:
    explicit Signer(const std::string& privatePem); // throws when it cannot be read
    ~Signer();
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    bool Legacy() const { return legacy_; } // a 1024-bit-class key: the old scheme
    // Detached signature: PKCS#1 v1.5 SHA-256 as long as the modulus; old scheme a 128-byte block
    // over the raw SHA-1 digest.
    Bytes SignDetached(const Bytes& data) const;
    // The enciphered file of the plain text under the content key.
    Bytes Encipher(const Bytes& plain, const Bytes& contentKey) const;

  private:
    Bytes SignRaw(const Bytes& digest) const;
    Bytes SignSha256(const Bytes& message) const;
    void* pkey_ = nullptr;
    size_t fieldLength_ = 0;
    bool legacy_ = false;
};

// A zip of the named files, each stored under its own file name (or `entryPrefix` + it).
bool WriteZip(const std::string& zipPath, const std::vector<std::string>& files,
              const std::string& entryPrefix);

} // namespace flowsite

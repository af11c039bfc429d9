// SHA-1, SHA-256 and MD5 over memory and files, read in pieces so files of any size are hashed
// without being held whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flowupd {

using Bytes = std::vector<uint8_t>;

enum class DigestKind { Sha1, Sha256, Md5 };

class Digest {
  public:
    explicit Digest(DigestKind kind);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    void Update(const void* data, size_t size);
    Bytes Final();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

Bytes DigestOf(DigestKind kind, const void* data, size_t size);
inline Bytes DigestOf(DigestKind kind, const Bytes& data) {
    return DigestOf(kind, data.data(), data.size());
}
// Nullopt when the file cannot be read.
std::optional<Bytes> DigestOfFile(DigestKind kind, const std::string& path);

std::string HexText(const Bytes& bytes);
// Hexadecimal text (either case, whole pairs) against the bytes; anything else is a mismatch.
bool HexDigestMatches(const Bytes& digest, const std::string& text);

} // namespace flowupd

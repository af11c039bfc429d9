// Digests through OpenSSL's EVP interface.
#include "digests.h"

#include <cstdio>
#include <openssl/evp.h>
#include <stdexcept>

namespace flowupd {

// Wraps an OpenSSL digest context behind a pointer, so that the header needs no OpenSSL types. A
// Digest is started by its constructor, fed through Update and read once with Final; DigestOf and
// DigestOfFile do this for memory and files. HexText and HexDigestMatches convert the result to
// text and compare it with text.
struct Digest::Context {
    EVP_MD_CTX* ctx = nullptr;
};

Digest::Digest(DigestKind kind) : context_(std::make_unique<Context>()) {
    const EVP_MD* md = kind == DigestKind::Sha1     ? EVP_sha1()
                       : kind == DigestKind::Sha256 ? EVP_sha256()
                                                    : EVP_md5();
    context_->ctx = EVP_MD_CTX_new();
    // Throws here so that no Digest exists without a working context.
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, md, nullptr) != 1)
        throw std::runtime_error("digest unavailable");
}

Digest::~Digest() {
    EVP_MD_CTX_free(context_->ctx);
}

void Digest::Update(const void* data, size_t size) {
    EVP_DigestUpdate(context_->ctx, data, size);
}

Bytes Digest::Final() {
    // Sized for the largest digest and then cut to the real length: 20 bytes for SHA-1, 32 for
    // SHA-256, 16 for MD5.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx, out.data(), &length);
    out.resize(length);
    return out;
}

Bytes DigestOf(DigestKind kind, const void* data, size_t size) {
    Digest digest(kind);
    const auto* p = static_cast<const uint8_t*>(data);
    // 10000 bytes go in as 4096, 4096 and 1808. With size 0 the loop does not run and the digest
    // of empty input results.
    for (size_t at = 0; at < size; at += 4096)
        digest.Update(p + at, std::min<size_t>(4096, size - at));
    return digest.Final();
}

std::optional<Bytes> DigestOfFile(DigestKind kind, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::nullopt;
    Digest digest(kind);
    uint8_t buffer[65536];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        digest.Update(buffer, read);
    // fread returns 0 both at the end and on an error, so this tells them apart; it must be asked
    // before the file is closed. Otherwise a partly read file would yield a digest.
    bool failed = std::ferror(file);
    std::fclose(file);
    if (failed)
        return std::nullopt;
    return digest.Final();
}

std::string HexText(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

bool HexDigestMatches(const Bytes& digest, const std::string& text) {
    // The length test keeps the indexing below in bounds; a SHA-1 digest needs exactly 40
    // characters. An empty digest never matches, not even empty text.
    if (text.size() != 2 * digest.size() || digest.empty())
        return false;
    auto value = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < digest.size(); ++i) {
        int high = value(text[2 * i]), low = value(text[2 * i + 1]);
        // "3F" gives 3 and 15, which combine to 63.
        if (high < 0 || low < 0 || digest[i] != uint8_t(high << 4 | low))
            return false;
    }
    return true;
}

} // namespace flowupd

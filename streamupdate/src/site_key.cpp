// RSA public-key operations through OpenSSL 3: the key is built from the modulus and 65537.
#include "site_key.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

namespace flowupd {

namespace {

// Turns key file bytes into an OpenSSL public key and checks signature blocks with it. FromKeyFile
// validates the field, picks the scheme from its size and builds the key; Recover then serves raw
// digests, and Sha256Verifier serves data fed in pieces and ended by one Final. Both fit the block
// to the modulus through ToModulusLength first. Copies of a SiteKey share one OpenSSL key, while a
// verifier holds only a reference, so its SiteKey must outlive it.
bool Fail(std::string* why, const char* text) {
    if (why)
        *why = text;
    return false;
}

// The caller owns the result, which is null when any step fails. The free functions accept null,
// so one way out serves success and failure.
EVP_PKEY* BuildKey(const uint8_t* modulus, size_t size) {
    BIGNUM* n = BN_bin2bn(modulus, static_cast<int>(size), nullptr);
    BIGNUM* e = BN_new();
    EVP_PKEY* pkey = nullptr;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    if (n && e && bld && BN_set_word(e, 65537) && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e)) {
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1)
            EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
    }
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return pkey;
}

} // namespace

std::optional<SiteKey> SiteKey::FromKeyFile(const Bytes& file, std::string* why) {
    if (file.size() < 4)
        return Fail(why, "key file shorter than its length field"), std::nullopt;
    // Bytes 00 00 01 01 give 257. The limit is tested before the length is added to 4, so that sum
    // cannot wrap.
    size_t length = size_t(file[0]) << 24 | size_t(file[1]) << 16 | size_t(file[2]) << 8 | file[3];
    if (length > kKeyFileLimit - 4)
        return Fail(why, "key length over the limit"), std::nullopt;
    if (file.size() < 4 + length)
        return Fail(why, "key file shorter than its modulus"), std::nullopt;
    // The order matters: file[4] is sure to exist only when the length is not 0.
    if (length == 0 || (file[4] & 0x80))
        return Fail(why, "modulus is negative or empty"), std::nullopt;
    const uint8_t* modulus = file.data() + 4;
    size_t skip = 0;
    while (skip < length && modulus[skip] == 0)
        ++skip;
    size_t significant = length - skip;
    int bits = 0;
    if (significant > 0)
        for (uint8_t top = modulus[skip]; top; top >>= 1)
            ++bits;
    // A 257-byte field of 00 followed by C3 has 256 significant bytes and 8 bits in the top one:
    // 255 * 8 + 8 = 2048.
    size_t modulusBits = significant ? (significant - 1) * 8 + bits : 0;
    SiteKey key;
    key.fieldLength_ = length;
    // The two schemes cannot overlap: a field of at most 136 bytes with a clear top bit holds no
    // more than 1087 bits.
    if (length >= 128 && length <= kLegacyKeyFileLimit - 4 && modulusBits >= 1016)
        key.scheme_ = KeyScheme::Legacy;
    else if (modulusBits >= 2048)
        key.scheme_ = KeyScheme::Sha256;
    else
        return Fail(why, "modulus size fits no signature scheme"), std::nullopt;
    EVP_PKEY* pkey = BuildKey(modulus + skip, significant);
    if (!pkey)
        return Fail(why, "modulus is not a usable RSA key"), std::nullopt;
    // The deleter casts back to the real type, which lets the header do without OpenSSL's.
    key.pkey_ = std::shared_ptr<void>(pkey, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
    key.modulusBytes_ = static_cast<size_t>(EVP_PKEY_get_size(pkey));
    return key;
}

// For a 256-byte modulus, a 257-byte block loses a leading 00, a 255-byte block gains one, and a
// 257-byte block starting with another value is refused.
bool SiteKey::ToModulusLength(const uint8_t* block, size_t size, Bytes& out) const {
    size_t skip = 0;
    while (size - skip > modulusBytes_ && block[skip] == 0)
        ++skip;
    if (size - skip > modulusBytes_)
        return false;
    out.assign(modulusBytes_ - (size - skip), 0);
    out.insert(out.end(), block + skip, block + size);
    return true;
}

bool SiteKey::Recover(const uint8_t* block, size_t size, Bytes& data) const {
    Bytes input;
    if (!ToModulusLength(block, size, input))
        return false;
    auto* pkey = static_cast<EVP_PKEY*>(pkey_.get());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    bool ok = false;
    if (ctx && EVP_PKEY_verify_recover_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1) {
        // Goes in as the buffer size and comes out as the length recovered, 20 for a SHA-1 digest.
        // No digest type is set on the context, so the raw bytes inside the padding come back.
        size_t length = modulusBytes_;
        data.assign(length, 0);
        ok = EVP_PKEY_verify_recover(ctx, data.data(), &length, input.data(), input.size()) == 1;
        data.resize(ok ? length : 0);
    }
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// A failed setup leaves ctx_ null; Update then does nothing and Final gives false, so the failure
// shows there.
SiteKey::Sha256Verifier::Sha256Verifier(const SiteKey& key) : key_(key), ctx_(EVP_MD_CTX_new()) {
    auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
    if (ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr,
                                    static_cast<EVP_PKEY*>(key.pkey_.get())) != 1) {
        EVP_MD_CTX_free(ctx);
        ctx_ = nullptr;
    }
}

SiteKey::Sha256Verifier::~Sha256Verifier() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void SiteKey::Sha256Verifier::Update(const void* data, size_t size) {
    if (ctx_)
        EVP_DigestVerifyUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

bool SiteKey::Sha256Verifier::Final(const uint8_t* signature, size_t size) {
    Bytes block;
    if (!ctx_ || !key_.ToModulusLength(signature, size, block))
        return false;
    // OpenSSL gives 0 for a wrong signature and may give a negative value for other errors, so
    // only 1 counts as success.
    return EVP_DigestVerifyFinal(static_cast<EVP_MD_CTX*>(ctx_), block.data(), block.size()) == 1;
}

} // namespace flowupd

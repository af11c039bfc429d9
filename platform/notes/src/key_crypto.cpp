// OpenSSL behind the primitives of IDs, signatures and seals.
#include "key_crypto.h"

#include "plutf/digits.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>

namespace notesrt::keys {

namespace {

// These deleters let unique_ptr free the OpenSSL objects on each early return below.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The outputs count only when the result is true, as a failure can leave one of them already
// written.
bool NewKey(int type, Key32* privateKey, Key32* publicKey) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(type, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        return false;
    }
    // Takes ownership of the generated key at once, so it is freed however the export below ends.
    Pkey key(raw);
    // OpenSSL reads these sizes as the room in the buffers and writes back the bytes used; the
    // last comparison makes sure that both keys fill their 32 bytes.
    size_t privateSize = privateKey->size(), publicSize = publicKey->size();
    return EVP_PKEY_get_raw_private_key(key.get(), privateKey->data(), &privateSize) == 1 &&
           EVP_PKEY_get_raw_public_key(key.get(), publicKey->data(), &publicSize) == 1 &&
           privateSize == privateKey->size() && publicSize == publicKey->size();
}

bool PublicOf(int type, const Key32& privateKey, Key32* publicKey) {
    Pkey key(EVP_PKEY_new_raw_private_key(type, nullptr, privateKey.data(), privateKey.size()));
    size_t size = publicKey->size();
    return key && EVP_PKEY_get_raw_public_key(key.get(), publicKey->data(), &size) == 1 &&
           size == publicKey->size();
}

// The key size alone picks the cipher. Any other size gives null, on which SealBytes and OpenBytes
// fail.
const EVP_CIPHER* Cipher(size_t keySize) {
    return keySize == 16 ? EVP_aes_128_gcm() : keySize == 32 ? EVP_aes_256_gcm() : nullptr;
}

} // namespace

// On false the buffer must not be used as random data.
bool RandomBytes(void* out, size_t size) {
    return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1;
}

bool NewSigningKey(Key32* privateKey, Key32* publicKey) {
    return NewKey(EVP_PKEY_ED25519, privateKey, publicKey);
}

// Signing and agreement keys share the type Key32, so the compiler cannot catch one passed in
// place of the other; callers must keep them apart.
bool NewAgreementKey(Key32* privateKey, Key32* publicKey) {
    return NewKey(EVP_PKEY_X25519, privateKey, publicKey);
}

bool SigningPublicKey(const Key32& privateKey, Key32* publicKey) {
    return PublicOf(EVP_PKEY_ED25519, privateKey, publicKey);
}

bool AgreementPublicKey(const Key32& privateKey, Key32* publicKey) {
    return PublicOf(EVP_PKEY_X25519, privateKey, publicKey);
}

bool Sign(const Key32& privateKey, std::string_view message, std::string* signature) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(), privateKey.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing. It also takes the message in one
    // call, so there is no update step for a message in parts.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    signature->assign(kSignatureSize, '\0');
    size_t size = signature->size();
    return EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature->data()), &size,
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
           size == kSignatureSize;
}

bool Verify(const Key32& publicKey, std::string_view message, std::string_view signature) {
    // A wrong length is refused before OpenSSL is asked.
    if (signature.size() != kSignatureSize) {
        return false;
    }
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Comparing with 1 matters: OpenSSL can return 0 or a negative number on failure, and a plain
    // truth test would take the negative one for a valid signature. A false result does not tell a
    // wrong signature from a failed setup.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// Both sides get the same 32 bytes, each from its own private key and the other's public key. They
// are the raw X25519 result; no key derivation is applied here.
bool Agree(const Key32& privateKey, const Key32& peerPublicKey, Key32* shared) {
    Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
    Pkey peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()));
    if (!own || !peer) {
        return false;
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    size_t size = shared->size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared->data(), &size) != 1 || size != shared->size()) {
        return false;
    }
    // Some peer keys give zero whatever the private key is, so such a secret would be known to
    // anyone. The loop combines all bytes without leaving early, so its length does not depend on
    // the secret.
    unsigned char any = 0;
    for (unsigned char b : *shared) {
        any |= b;
    }
    return any != 0;
}

bool SealBytes(const unsigned char* key, size_t keySize, std::string_view plain, std::string* sealed) {
    const EVP_CIPHER* cipher = Cipher(keySize);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // OpenSSL takes lengths as int, and this bound keeps the cast below in range.
    if (cipher == nullptr || !ctx || plain.size() > 0x7FFFFFF0) {
        return false;
    }
    // A plain text of 100 bytes gives 12 + 100 + 16 = 128. OpenSSL's default GCM nonce length is
    // 12 bytes, equal to kNonceSize, so it need not be set.
    std::string out(kNonceSize + plain.size() + kTagSize, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    auto* body = nonce + kNonceSize;
    int written = 0, last = 0;
    // The nonce is new for each call because GCM loses its protection when a nonce repeats under
    // the same key. The tag can be fetched only after the final step. GCM does not pad, so the
    // cipher text is as long as the plain text and the tag belongs at body + plain.size().
    if (!RandomBytes(nonce, kNonceSize) || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + written, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) != 1) {
        return false;
    }
    *sealed = std::move(out);
    return true;
}

bool OpenBytes(const unsigned char* key, size_t keySize, std::string_view sealed, std::string* plain) {
    const EVP_CIPHER* cipher = Cipher(keySize);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // Exactly kSealOverhead bytes is valid and opens to an empty text.
    if (cipher == nullptr || !ctx || sealed.size() < kSealOverhead) {
        return false;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
    const size_t size = sealed.size() - kSealOverhead;
    std::string out(size, '\0');
    auto* target = reinterpret_cast<unsigned char*>(out.data());
    // A copy, since the control call takes a pointer to non-const data and the sealed bytes are
    // read-only.
    std::array<unsigned char, kTagSize> tag{};
    std::copy_n(nonce + kNonceSize + size, kTagSize, tag.begin());
    int written = 0, last = 0;
    // The tag has to be set before the final step, which compares it. Until that succeeds, the
    // decrypted bytes in out are unproven, so a failure wipes them and leaves *plain untouched.
    if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key, nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), target, &written, nonce + kNonceSize, static_cast<int>(size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), target + written, &last) != 1) {
        Wipe(out.data(), out.size());
        return false;
    }
    *plain = std::move(out);
    return true;
}

Key32 Sha256(std::string_view bytes) {
    Key32 digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

// A failed setup does not throw; it leaves context_ null, and then Add and Finish return false.
Sha256Digest::Sha256Digest() : context_(EVP_MD_CTX_new()) {
    if (context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
}

// The object is the sole owner of the context. Freeing null is allowed, so a failed constructor
// needs no special case.
Sha256Digest::~Sha256Digest() {
    EVP_MD_CTX_free(context_);
}

bool Sha256Digest::Add(std::string_view bytes) {
    return context_ != nullptr && EVP_DigestUpdate(context_, bytes.data(), bytes.size()) == 1;
}

// Ends the digest: the context is not set up again, so use a new object for the next one.
bool Sha256Digest::Finish(Key32* digest) {
    unsigned int size = 0;
    return context_ != nullptr && EVP_DigestFinal_ex(context_, digest->data(), &size) == 1 &&
           size == digest->size();
}

void Wipe(void* bytes, size_t size) {
    // Unlike a memset just before memory is released, this call is not optimised away.
    OPENSSL_cleanse(bytes, size);
}

// Two upper-case digits for each byte, the high half first: 0x3F becomes "3F".
std::string ToHex(const unsigned char* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

// The text must have exactly two digits for each byte of out, so an odd length always fails. A bad
// digit stops the loop with the earlier bytes already written; use out only when the result is
// true.
bool FromHex(std::string_view text, unsigned char* out, size_t size) {
    if (text.size() != size * 2) {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        int high = plutf::HexValue(text[2 * i]), low = plutf::HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

} // namespace notesrt::keys

// Key pairs, signatures and enciphering for the update site, through OpenSSL 3 and minizip.
#include "site_signing.h"

#include <cstdio>
#include <fstream>
#include <minizip/zip.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdexcept>

#include "streamupdate/src/digests.h"
#include "streamupdate/include/flowcipher.h"
#include "streamupdate/src/local_files.h"
#include "streamupdate/src/signatures.h"

namespace flowsite {

namespace {

// Makes RSA key pairs, signs and enciphers site files with them, and packs files into a zip. A
// Signer loads its private key once and picks the old or the new scheme from the length of the
// modulus field; SignDetached and Encipher then both follow that choice, through SignRaw or
// SignSha256. The same helper yields the modulus for the public key file and for the scheme
// choice, so both count its leading zero byte. The zip writer uses no key.
Bytes ModulusField(EVP_PKEY* pkey) {
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
    Bytes modulus(BN_num_bytes(n));
    BN_bn2bin(n, modulus.data());
    BN_free(n);
    // BN_bn2bin writes no sign, so a number with its top bit set would read as negative. A
    // 1024-bit modulus therefore takes 129 bytes, not 128.
    if (!modulus.empty() && (modulus[0] & 0x80))
        modulus.insert(modulus.begin(), 0); // the key file's number is signed
    return modulus;
}

void PutLe(Bytes& out, size_t at, uint32_t value) {
    flowcipher::StoreLe(out.data() + at, value);
}

} // namespace

std::string MakeKeyPair(const std::string& directory, int bits) {
    EVP_PKEY* pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (!pkey)
        throw std::runtime_error("key generation failed");
    std::string pem = flowupd::JoinPath(directory, "private.pem");
    FILE* file = std::fopen(pem.c_str(), "w");
    if (!file || !PEM_write_PrivateKey(file, pkey, nullptr, nullptr, 0, nullptr, nullptr))
        throw std::runtime_error("cannot write " + pem);
    std::fclose(file);
    Bytes modulus = ModulusField(pkey);
    EVP_PKEY_free(pkey);
    // The length is big-endian and includes the zero byte: a 2048-bit key gives 257, stored as 00
    // 00 01 01. The numbers in an enciphered file are little-endian instead.
    Bytes keyFile{uint8_t(modulus.size() >> 24), uint8_t(modulus.size() >> 16), uint8_t(modulus.size() >> 8),
                  uint8_t(modulus.size())};
    keyFile.insert(keyFile.end(), modulus.begin(), modulus.end());
    flowupd::ReplaceFile(flowupd::JoinPath(directory, "public.key"), keyFile);
    std::string hash = flowupd::KeyHashText(keyFile);
    std::string line = hash + "\n";
    flowupd::ReplaceFile(flowupd::JoinPath(directory, "fingerprint"), Bytes(line.begin(), line.end()));
    return hash;
}

Signer::Signer(const std::string& privatePem) {
    FILE* file = std::fopen(privatePem.c_str(), "r");
    if (!file)
        throw std::runtime_error("cannot read " + privatePem);
    pkey_ = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!pkey_)
        throw std::runtime_error("no private key in " + privatePem);
    fieldLength_ = ModulusField(static_cast<EVP_PKEY*>(pkey_)).size();
    // Compares bytes of the signed field: a 1024-bit key has 129 and takes the old scheme, a
    // 2048-bit key has 257 and takes the new one.
    legacy_ = fieldLength_ <= 136;
}

Signer::~Signer() {
    // The Signer is the sole owner of the key, which is why the class cannot be copied.
    EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
}

Bytes Signer::SignRaw(const Bytes& digest) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(pkey_), nullptr);
    size_t length = 0;
    Bytes out;
    // No digest type is set on the context, so the PKCS#1 padding goes round the bare digest,
    // without the algorithm identifier that SignSha256 gets. The call with a null output only asks
    // for the room needed.
    if (ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_sign(ctx, nullptr, &length, digest.data(), digest.size()) == 1) {
        out.resize(length);
        if (EVP_PKEY_sign(ctx, out.data(), &length, digest.data(), digest.size()) != 1)
            out.clear();
        out.resize(length);
    }
    EVP_PKEY_CTX_free(ctx);
    if (out.empty())
        throw std::runtime_error("signing failed");
    // Shorter signatures are filled up with zeros in front: 96 bytes get 32 of them.
    out.insert(out.begin(), 128 - std::min<size_t>(128, out.size()), 0); // a 128-byte block
    return out;
}

Bytes Signer::SignSha256(const Bytes& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 0;
    Bytes out;
    // Takes the message itself, not a digest; OpenSSL does the hashing.
    if (ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(pkey_)) == 1 &&
        EVP_DigestSign(ctx, nullptr, &length, message.data(), message.size()) == 1) {
        out.resize(length);
        if (EVP_DigestSign(ctx, out.data(), &length, message.data(), message.size()) != 1)
            out.clear();
        out.resize(length);
    }
    EVP_MD_CTX_free(ctx);
    if (out.empty())
        throw std::runtime_error("signing failed");
    return out;
}

Bytes Signer::SignDetached(const Bytes& data) const {
    return legacy_ ? SignRaw(flowupd::DigestOf(flowupd::DigestKind::Sha1, data)) : SignSha256(data);
}

Bytes Signer::Encipher(const Bytes& plain, const Bytes& contentKey) const {
    if (contentKey.size() != 20)
        throw std::runtime_error("the content key is 20 bytes");
    Bytes data = plain;
    // The cipher works on 8-byte blocks, so the text is filled up with zeros: 13 bytes become 16,
    // while 16 stay 16. Both lengths go into the header, so that the filling can be told from the
    // text.
    data.resize((data.size() + 7) / 8 * 8, 0);
    // The cipher runs on a key derived from the content key; a reader has to derive it the same
    // way.
    auto cipherKey = flowcipher::ScrambleDigest(contentKey.data());
    flowcipher::BlockCipher cipher(cipherKey.data(), cipherKey.size());
    cipher.EncipherChained(data.data(), data.size());
    size_t block = legacy_ ? 128 : fieldLength_;
    // The layout is a 16-byte header, the signature block, the 20-byte content key and the data. A
    // 2048-bit key puts the content key at 273 and the data at 293; the old scheme has them at 144
    // and 164.
    size_t keyAt = 16 + block, dataAt = keyAt + 20;
    Bytes out(dataAt, 0);
    PutLe(out, 4, static_cast<uint32_t>(data.size()));
    PutLe(out, 8, static_cast<uint32_t>(plain.size()));
    PutLe(out, 12, legacy_ ? 20 : 32);
    std::copy(contentKey.begin(), contentKey.end(), out.begin() + keyAt);
    out.insert(out.end(), data.begin(), data.end());
    Bytes signature;
    if (legacy_) {
        // The old signature covers the content key alone.
        signature = SignRaw(flowupd::DigestOf(flowupd::DigestKind::Sha1, contentKey));
    } else {
        // The new signature covers everything but its own block, so the header, content key and
        // data must be in place before this point.
        Bytes message(out.begin(), out.begin() + 16);
        message.insert(message.end(), out.begin() + keyAt, out.end());
        signature = SignSha256(message);
        // The block is as long as the modulus field, the signature as long as the bare modulus:
        // 256 bytes get one zero in front to make 257.
        signature.insert(signature.begin(), block - signature.size(), 0);
    }
    std::copy(signature.begin(), signature.end(), out.begin() + 16);
    return out;
}

bool WriteZip(const std::string& zipPath, const std::vector<std::string>& files,
              const std::string& entryPrefix) {
    zipFile zip = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const auto& path : files) {
        auto data = flowupd::ReadWholeFile(path);
        // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole path is
        // the name. Files of the same name from different directories get equal entry names.
        std::string name = entryPrefix + path.substr(path.find_last_of('/') + 1);
        zip_fileinfo info{};
        ok = data && zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                           Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, data->data(), static_cast<unsigned>(data->size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
        if (!ok)
            break;
    }
    // zipClose stands first so that the handle is closed after a failed entry too.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

} // namespace flowsite

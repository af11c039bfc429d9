/*
 * Signs and checks packages by way of one fixed-size digest, which Digest makes for both SignFile
 * and VerifyFile, so the two sides agree on what is covered. An RSA key signs that digest as a
 * ready-made hash with the PSS settings of SetPss; another key signs its bytes as a plain message.
 * The signature travels as base64 text through Base64 and FromBase64. Output files are written
 * under a temporary ".new" name and then renamed into place. OpenSSL objects and files are held by
 * owning pointers, so the early returns release them.
 */
#include "pkgsign.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace pkgsign {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileClose {
    void operator()(FILE* p) const { std::fclose(p); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using File = std::unique_ptr<FILE, FileClose>;

constexpr size_t kDigestSize = 32;
constexpr size_t kChunk = 1 << 20;
constexpr size_t kMaxSignatureText = 8192;

// Fills pDigest, which must have room for kDigestSize bytes. Only the last part of the path is
// hashed, so a package may move to another directory and still verify.
bool Digest(const std::filesystem::path& file, unsigned char* pDigest) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
    std::string name = file.filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The zero byte marks where the name ends. Without it, name "ab" with content "c" would hash
    // the same as name "a" with content "bc".
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(md.get(), name.data(), name.size()) != 1 || EVP_DigestUpdate(md.get(), "", 1) != 1)
        return false;
    std::vector<char> buffer(kChunk);
    // The last read usually comes up short and sets the fail state, yet gcount still reports its
    // bytes. A file of 1.5 MiB gives 1048576 bytes, then 524288, and the loop ends.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got > 0 && EVP_DigestUpdate(md.get(), buffer.data(), static_cast<size_t>(got)) != 1)
            return false;
    }
    // Reaching the end sets eof and fail as well, so only bad() tells a real read error from a
    // normal finish.
    if (in.bad())
        return false;
    unsigned int length = 0;
    return EVP_DigestFinal_ex(md.get(), pDigest, &length) == 1 && length == kDigestSize;
}

bool IsRsa(EVP_PKEY* pKey) {
    return EVP_PKEY_get_base_id(pKey) == EVP_PKEY_RSA;
}

// Call it after the sign or verify init, as these settings belong to a started operation. Both
// sides use it, so padding, hash and the 32-byte salt match; a change here makes existing RSA
// signatures fail.
bool SetPss(EVP_PKEY_CTX* pCtx) {
    return EVP_PKEY_CTX_set_rsa_padding(pCtx, RSA_PKCS1_PSS_PADDING) > 0 &&
           EVP_PKEY_CTX_set_signature_md(pCtx, EVP_sha256()) > 0 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(pCtx, RSA_PSS_SALTLEN_DIGEST) > 0;
}

std::string Base64(const std::vector<unsigned char>& data) {
    // Four characters for every three bytes begun, plus one for the null that EVP_EncodeBlock
    // appends. A 64-byte signature needs 88 characters and that null, which the resize below cuts
    // off.
    std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                       static_cast<int>(data.size()));
    text.resize(static_cast<size_t>(std::max(length, 0)));
    return text;
}

// Stores into pData only on success; on false the caller's vector is unchanged.
bool FromBase64(std::string text, std::vector<unsigned char>* pData) {
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }),
               text.end());
    if (text.empty() || text.size() % 4 != 0)
        return false;
    std::vector<unsigned char> data(text.size() / 4 * 3);
    const int length = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0)
        return false;
    // The padding decodes as zero bytes: at most two, and only at the end.
    const size_t padding = text.size() - (text.find_last_not_of('=') + 1);
    // "QUI=" decodes to three bytes with one of padding, which leaves two. "QQ=Q" fails because
    // its '=' stands before the end, and "Q===" because it has three. Text without '=' passes,
    // since find then returns npos, which is not below the size.
    if (padding > 2 || text.find('=') < text.size() - padding || static_cast<size_t>(length) < padding)
        return false;
    data.resize(static_cast<size_t>(length) - padding);
    *pData = std::move(data);
    return true;
}

bool WriteText(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    const std::filesystem::path temp = path.string() + ".new";
    {
        File out(std::fopen(temp.c_str(), "wb"));
        if (!out || std::fwrite(text.data(), 1, text.size(), out.get()) != text.size())
            return false;
        // Sets the exact mode, whatever the process umask took away when the file was created.
        chmod(temp.c_str(), mode);
    }
    std::error_code ec;
    // The block above has closed the file, so its buffered bytes are written out before the
    // rename. The temporary file lies in the same directory, so the rename replaces an older file
    // in one step.
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

bool WritePem(const std::filesystem::path& path, EVP_PKEY* pKey, bool bPrivate) {
    const std::filesystem::path temp = path.string() + ".new";
    std::error_code ec;
    // fopen keeps the mode of a file that already exists, so a leftover must go for the umask
    // below to take effect.
    std::filesystem::remove(temp, ec);
    {
        // Created owner-only before anything secret is written to it.
        const mode_t old = umask(bPrivate ? 077 : 022);
        // fopen asks for 0666, which the umask reduces to 0600 for the private key and 0644 for
        // the public one; VerifyFile accepts the latter. The umask belongs to the whole process
        // and is put back at once.
        File out(std::fopen(temp.c_str(), "wb"));
        umask(old);
        if (!out)
            return false;
        const int ok = bPrivate ? PEM_write_PrivateKey(out.get(), pKey, nullptr, nullptr, 0, nullptr, nullptr)
                                : PEM_write_PUBKEY(out.get(), pKey);
        if (ok != 1)
            return false;
    }
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

} // namespace

const char* VerdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Good:
        return "good";
    case Verdict::NoKey:
        return "no usable public key";
    case Verdict::KeyWritable:
        return "the public key file can be written by others";
    case Verdict::NoSignature:
        return "no signature";
    case Verdict::BadSignature:
        return "the signature does not verify";
    case Verdict::FileUnreadable:
        return "the package cannot be read";
    }
    return "unknown";
}

bool DecodeSignature(const std::string& text, std::vector<unsigned char>* pSignature) {
    return FromBase64(text, pSignature);
}

std::filesystem::path SignaturePath(const std::filesystem::path& file) {
    return file.string() + ".sig";
}

bool MakeKeyPair(KeyKind kind, int rsaBits, const std::filesystem::path& privateKey,
                 const std::filesystem::path& publicKey, std::string* error) {
    // The RSA size is raised to at least 2048 bits, so 0 or a negative number gives 2048. Ed25519
    // ignores rsaBits.
    EVP_PKEY* pRaw =
        kind == KeyKind::Ed25519
            ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
            : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(std::max(rsaBits, 2048)));
    Key key(pRaw);
    if (!key) {
        *error = "the key pair cannot be made";
        return false;
    }
    if (!WritePem(privateKey, key.get(), true) || !WritePem(publicKey, key.get(), false)) {
        *error = "the key files cannot be written";
        return false;
    }
    return true;
}

// Reads the key, digests the package, signs and writes the text file. On false, *error holds the
// reason, so error must not be null.
bool SignFile(const std::filesystem::path& privateKey, const std::filesystem::path& file,
              std::string* error) {
    Key key;
    {
        File in(std::fopen(privateKey.c_str(), "rb"));
        if (in)
            key.reset(PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    }
    if (!key) {
        *error = "the private key cannot be read";
        return false;
    }
    unsigned char digest[kDigestSize];
    if (!Digest(file, digest)) {
        *error = "the package cannot be read";
        return false;
    }
    std::vector<unsigned char> signature;
    size_t length = 0;
    bool ok = false;
    if (IsRsa(key.get())) {
        Ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
        // The first call, without a buffer, only asks for the largest signature length; the second
        // one signs and sets the real length, to which the vector is cut later.
        ok = ctx && EVP_PKEY_sign_init(ctx.get()) == 1 && SetPss(ctx.get()) &&
             EVP_PKEY_sign(ctx.get(), nullptr, &length, digest, sizeof digest) == 1;
        signature.resize(length);
        ok = ok && EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest, sizeof digest) == 1;
    } else {
        std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
        // Ed25519 hashes internally, so no digest algorithm may be named here, and it works only
        // through the one-shot EVP_DigestSign.
        ok = md && EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
             EVP_DigestSign(md.get(), nullptr, &length, digest, sizeof digest) == 1;
        signature.resize(length);
        ok = ok && EVP_DigestSign(md.get(), signature.data(), &length, digest, sizeof digest) == 1;
    }
    if (!ok) {
        *error = "the package cannot be signed with this key";
        return false;
    }
    signature.resize(length);
    if (!WriteText(SignaturePath(file), Base64(signature) + "\n", 0644)) {
        *error = "the signature file cannot be written";
        return false;
    }
    return true;
}

// The checks run in a fixed order, key, signature text, package, and the first failure decides the
// verdict. A missing package that also has no signature file is therefore reported as NoSignature.
Verdict VerifyFile(const std::filesystem::path& publicKey, const std::filesystem::path& file,
                   const std::filesystem::path& signature) {
    if (publicKey.empty())
        return Verdict::NoKey;
    Key key;
    {
        File in(std::fopen(publicKey.c_str(), "rb"));
        if (!in)
            return Verdict::NoKey;
        struct stat st {};
        // Asks about the open file rather than the path, so the file checked is the one the key is
        // read from. Mode 0664 has the group write bit and is refused; 0644 passes.
        if (fstat(fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode) ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return Verdict::KeyWritable;
        key.reset(PEM_read_PUBKEY(in.get(), nullptr, nullptr, nullptr));
    }
    if (!key)
        return Verdict::NoKey;
    std::string text;
    {
        std::ifstream in(signature, std::ios::binary);
        if (!in)
            return Verdict::NoSignature;
        text.resize(kMaxSignatureText);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in.gcount()));
    }
    std::vector<unsigned char> sig;
    // Blank text counts as no signature, while other text that does not decode is a bad one.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return Verdict::NoSignature;
    if (!DecodeSignature(text, &sig))
        return Verdict::BadSignature;
    unsigned char digest[kDigestSize];
    if (!Digest(file, digest))
        return Verdict::FileUnreadable;
    bool ok = false;
    if (IsRsa(key.get())) {
        Ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
        // A mismatch gives 0 and an error may give a negative number, so only an exact 1 counts as
        // verified.
        ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 && SetPss(ctx.get()) &&
             EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest, sizeof digest) == 1;
    } else {
        std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
        ok = md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
             EVP_DigestVerify(md.get(), sig.data(), sig.size(), digest, sizeof digest) == 1;
    }
    return ok ? Verdict::Good : Verdict::BadSignature;
}

} // namespace pkgsign

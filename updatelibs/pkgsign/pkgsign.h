// Signatures of update packages.  The signed digest is SHA-256 over the package's file name in lower
// case, a zero byte and the file's bytes, so that a renamed package no longer verifies.  The
// signature is Ed25519, or RSA-PSS with SHA-256 for an RSA key, kept in base64 in "<file>.sig".
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace pkgsign {

enum class KeyKind { Ed25519, Rsa };

enum class Verdict {
    Good,
    NoKey,         // no key file named, or it cannot be read as a public key
    KeyWritable,   // the key file can be written by others than its owner, or is no plain file
    NoSignature,   // the .sig file is missing or empty
    BadSignature,  // the signature does not match the file
    FileUnreadable // the package cannot be read
};

const char* VerdictText(Verdict verdict);

// The signature bytes of a signature file's text (base64, blanks and line breaks ignored); false for
// anything else.
bool DecodeSignature(const std::string& text, std::vector<unsigned char>* pSignature);

// The signature file beside a package.
std::filesystem::path SignaturePath(const std::filesystem::path& file);

// Writes a new key pair as PEM files (the private one readable by its owner only).
bool MakeKeyPair(KeyKind kind, int rsaBits, const std::filesystem::path& privateKey,
                 const std::filesystem::path& publicKey, std::string* error);
// Writes "<file>.sig".
bool SignFile(const std::filesystem::path& privateKey, const std::filesystem::path& file, std::string* error);
// Checks the file against the signature file with the public key.
Verdict VerifyFile(const std::filesystem::path& publicKey, const std::filesystem::path& file,
                   const std::filesystem::path& signature);

} // namespace pkgsign

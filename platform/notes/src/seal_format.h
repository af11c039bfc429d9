// The stored forms of a signature ("$Signature") and a seal ("$SealData"), and of the items a seal
// holds: little-endian words, texts with a WORD length, byte runs with a DWORD length.  Parsing takes
// bytes written by any server and is bounded by them.
#pragma once
#include "key_crypto.h"
#include "notesrt/global.h"

#include <string>
#include <string_view>
#include <vector>

namespace notesrt::seal {

class Writer {
  public:
    void Byte(BYTE b) { out_ += static_cast<char>(b); }
    void Word(WORD w);
    void Dword(DWORD d);
    void Bytes(std::string_view bytes) { out_.append(bytes); }
    void Bytes(const void* bytes, size_t size) { out_.append(static_cast<const char*>(bytes), size); }
    void Text(std::string_view text); // at most MAXWORD bytes
    void Long(std::string_view bytes);
    std::string& Out() { return out_; }

  private:
    std::string out_;
};

// Reads what Writer wrote; any read past the end leaves it failed.
class Reader {
  public:
    explicit Reader(std::string_view in) : in_(in) {}
    BYTE Byte();
    WORD Word();
    DWORD Dword();
    std::string_view Take(size_t size);
    std::string_view Text() { return Take(Word()); }
    std::string_view Long() { return Take(Dword()); }
    bool Ok() const { return ok_; }
    bool Done() const { return ok_ && at_ == in_.size(); }

  private:
    std::string_view in_;
    size_t at_ = 0;
    bool ok_ = true;
};

inline constexpr BYTE kFormat = 1;

struct SignatureFields {
    std::string signer;
    TIMEDATE when{};
    std::vector<std::string> names; // the signed item names
    std::string signature;          // Ed25519, 64 bytes
};
std::string FormatSignature(const SignatureFields& fields);
bool ParseSignature(std::string_view payload, SignatureFields* fields);

struct SealRecipient {
    std::string name;
    std::string wrappedKey; // the note key sealed under the key agreed with the recipient
};
struct SealFields {
    keys::Key32 ephemeral{};
    std::vector<SealRecipient> recipients;
    std::string cipher; // the sealed items
};
std::string FormatSeal(const SealFields& fields);
bool ParseSeal(std::string_view payload, SealFields* fields);

struct SealedItem {
    std::string name;
    WORD flags = 0;
    std::string value; // type word first
};
std::string FormatSealedItems(const std::vector<SealedItem>& items);
bool ParseSealedItems(std::string_view body, std::vector<SealedItem>* items);

} // namespace notesrt::seal

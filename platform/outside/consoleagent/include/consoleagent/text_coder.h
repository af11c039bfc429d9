// The console's text coder tool: the coder class made by its ProgID and called late-bound through
// IDispatch, as an outside script calls it.
#pragma once
#include <string>

struct IDispatch;

namespace consoleagent {

inline constexpr char16_t kTextCoderProgId[] = u"KVARCrypto.Crypto";

class TextCoder {
  public:
    TextCoder() = default;
    ~TextCoder();
    TextCoder(const TextCoder&) = delete;
    TextCoder& operator=(const TextCoder&) = delete;

    // Makes the object and looks up its two methods by name; false with a reason when it cannot.
    bool Open(std::string* error);
    bool IsOpen() const { return object_ != nullptr; }
    // The text's bytes through Encrypt or Decrypt; false with the call's failure.
    bool Encode(const std::string& plain, std::string* coded, std::string* error);
    bool Decode(const std::string& coded, std::string* plain, std::string* error);

  private:
    bool Call(bool encode, const std::string& input, std::string* output, std::string* error);

    IDispatch* object_ = nullptr;
    long encrypt_ = 0;
    long decrypt_ = 0;
    bool initialised_ = false;
};

} // namespace consoleagent

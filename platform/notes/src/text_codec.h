// Character readers and writers for LMBCS, UTF-8 and UTF-16LE, and the whole-text conversions the
// runtime uses internally.  A character is one UTF-16 unit or one surrogate pair, never split.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace notesrt::codec {

inline constexpr char16_t kReplacement = 0xFFFD;

struct Char {
    char16_t unit[2] = {0, 0};
    int count = 0; // 1, or 2 for a surrogate pair
};

// Each reader hands out the characters of its input; invalid input gives U+FFFD, and a group or
// sequence cut off by the end of the input is dropped.
class LmbcsReader {
  public:
    LmbcsReader(const void* data, size_t length) : p_(static_cast<const unsigned char*>(data)), n_(length) {}
    bool Next(Char& c);
    size_t Position() const { return pos_; }

  private:
    bool NextUnit(char16_t& u, size_t& length) const;
    const unsigned char* p_;
    size_t n_;
    size_t pos_ = 0;
};

class Utf8Reader {
  public:
    Utf8Reader(const void* data, size_t length) : p_(static_cast<const unsigned char*>(data)), n_(length) {}
    bool Next(Char& c);

  private:
    const unsigned char* p_;
    size_t n_;
    size_t pos_ = 0;
};

class Utf16Reader {
  public:
    // length in bytes; an odd last byte is dropped.
    Utf16Reader(const void* data, size_t length)
        : p_(static_cast<const unsigned char*>(data)), n_(length / 2) {}
    bool Next(Char& c);

  private:
    char16_t Unit(size_t i) const { return char16_t(p_[2 * i] | (p_[2 * i + 1] << 8)); }
    const unsigned char* p_;
    size_t n_;
    size_t pos_ = 0;
};

// Each writer puts whole characters into a bounded buffer; Put returns false, writing nothing, when
// the character does not fit.
class ByteSink {
  public:
    ByteSink(char* out, size_t capacity) : out_(out), capacity_(capacity) {}
    explicit ByteSink(std::string* grow) : grow_(grow) {}
    bool Write(const unsigned char* bytes, size_t n);
    size_t Length() const { return grow_ ? grow_->size() : length_; }

  private:
    char* out_ = nullptr;
    size_t capacity_ = 0;
    size_t length_ = 0;
    std::string* grow_ = nullptr;
};

class LmbcsWriter {
  public:
    explicit LmbcsWriter(ByteSink& sink) : sink_(sink) {}
    bool Put(const Char& c);

  private:
    ByteSink& sink_;
};

class Utf8Writer {
  public:
    explicit Utf8Writer(ByteSink& sink) : sink_(sink) {}
    bool Put(const Char& c); // a lone surrogate is written as U+FFFD

  private:
    ByteSink& sink_;
};

class Utf16Writer {
  public:
    explicit Utf16Writer(ByteSink& sink) : sink_(sink) {}
    bool Put(const Char& c);

  private:
    ByteSink& sink_;
};

template <class Reader, class Writer> void Translate(Reader& reader, Writer& writer) {
    Char c;
    while (reader.Next(c) && writer.Put(c)) {
    }
}

// LMBCS bytes of one UTF-16 unit (1 to 3 bytes); returns the count.
size_t EncodeLmbcsUnit(char16_t u, unsigned char out[3]);

std::string LmbcsFromNative(std::string_view native);
std::string NativeFromLmbcs(std::string_view lmbcs);
std::u16string Utf16FromLmbcs(std::string_view lmbcs);
std::string LmbcsFromUtf16(std::u16string_view text);
// The longest prefix of an LMBCS text of at most maxBytes bytes that ends on a character boundary.
size_t LmbcsPrefix(std::string_view lmbcs, size_t maxBytes);

} // namespace notesrt::codec

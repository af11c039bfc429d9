/*
 * Writes and reads a little-endian byte format for numbers, counted text and raw bytes. On the
 * writing side everything is built up from single bytes. On the reading side the fixed-size reads
 * and the text bodies go through Take, which checks the remaining size and records failure for
 * good. Callers can therefore read a whole structure and test Ok once at the end.
 */
#include "logcommon/archive.h"

#include "logcommon/text.h"
#include "plutf/utf.h"

#include <cstring>

namespace logcommon {

namespace {

constexpr uint8_t kLongerByte = 0xFF;
constexpr uint16_t kWideMark = 0xFFFE;
constexpr uint16_t kDwordMark = 0xFFFF;

template <typename T> T LittleEndian(const uint8_t* at) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        v |= static_cast<T>(static_cast<T>(at[i]) << (8 * i));
    }
    return v;
}

} // namespace

void ArchiveWriter::PutWord(uint16_t v) {
    PutByte(static_cast<uint8_t>(v));
    PutByte(static_cast<uint8_t>(v >> 8));
}

void ArchiveWriter::PutDword(uint32_t v) {
    PutWord(static_cast<uint16_t>(v));
    PutWord(static_cast<uint16_t>(v >> 16));
}

void ArchiveWriter::PutDouble(double v) {
    uint64_t bits = 0;
    // Copies the bit pattern; a cast would convert the numeric value instead.
    std::memcpy(&bits, &v, sizeof bits);
    PutDword(static_cast<uint32_t>(bits));
    PutDword(static_cast<uint32_t>(bits >> 32));
}

// Uses the shortest of three forms: 200 is one byte, 300 becomes FF 2C 01, and 70000 becomes FF FF
// FF 70 11 01 00. A length of 0xFFFE already takes the dword form, because as a word it would read
// back as the wide mark.
void ArchiveWriter::PutLength(uint64_t length) {
    if (length < kLongerByte) {
        PutByte(static_cast<uint8_t>(length));
        return;
    }
    PutByte(kLongerByte);
    if (length < kWideMark) {
        PutWord(static_cast<uint16_t>(length));
        return;
    }
    PutWord(kDwordMark);
    PutDword(static_cast<uint32_t>(length));
}

void ArchiveWriter::PutText(std::string_view text) {
    PutLength(text.size());
    PutBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The length counts 16-bit units, not bytes, so "A" is written as FF FE FF 01 41 00.
void ArchiveWriter::PutWideText(std::string_view text) {
    std::u16string wide = WideFromUtf8(text);
    PutByte(kLongerByte);
    PutWord(kWideMark);
    PutLength(wide.size());
    for (char16_t unit : wide) {
        PutWord(unit);
    }
}

bool ArchiveReader::Take(size_t size, const uint8_t*& at) {
    // Subtracting from the total keeps a huge size from wrapping, as pos_ + size could.
    if (!ok_ || size > size_ - pos_) {
        ok_ = false;
        return false;
    }
    at = data_ + pos_;
    pos_ += size;
    return true;
}

uint8_t ArchiveReader::GetByte() {
    const uint8_t* at = nullptr;
    return Take(1, at) ? *at : 0;
}

uint16_t ArchiveReader::GetWord() {
    const uint8_t* at = nullptr;
    return Take(2, at) ? LittleEndian<uint16_t>(at) : 0;
}

uint32_t ArchiveReader::GetDword() {
    const uint8_t* at = nullptr;
    return Take(4, at) ? LittleEndian<uint32_t>(at) : 0;
}

double ArchiveReader::GetDouble() {
    const uint8_t* at = nullptr;
    if (!Take(8, at)) {
        return 0;
    }
    uint64_t bits = LittleEndian<uint64_t>(at);
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::vector<uint8_t> ArchiveReader::GetBytes(size_t size) {
    const uint8_t* at = nullptr;
    if (!Take(size, at)) {
        return {};
    }
    return std::vector<uint8_t>(at, at + size);
}

// Undoes PutLength and also notices the wide mark, after which the real length follows. The
// recursive call passes false, so the recursion goes one level deep at most.
uint64_t ArchiveReader::GetPlainLength(bool& wide, bool allowWide) {
    uint8_t first = GetByte();
    if (first < kLongerByte) {
        return first;
    }
    uint16_t word = GetWord();
    if (word == kWideMark) {
        if (!allowWide) {
            ok_ = false; // a second mark: no text of any writer
            return 0;
        }
        wide = true;
        return GetPlainLength(wide, false);
    }
    if (word == kDwordMark) {
        return GetDword();
    }
    return word;
}

std::string ArchiveReader::GetText() {
    bool wide = false;
    uint64_t length = GetPlainLength(wide, true);
    if (!ok_) {
        return {};
    }
    if (!wide) {
        const uint8_t* at = nullptr;
        return Take(length, at) ? std::string(reinterpret_cast<const char*>(at), length) : std::string();
    }
    const uint8_t* at = nullptr;
    // Dividing the remaining bytes avoids overflow in length * 2 and rejects an oversized count
    // before the string is allocated.
    if (length > Remaining() / 2 || !Take(length * 2, at)) {
        ok_ = false;
        return {};
    }
    std::u16string units(length, u'\0');
    for (size_t i = 0; i < length; ++i) {
        units[i] = LittleEndian<char16_t>(at + 2 * i);
    }
    return plutf::Utf8FromUtf16(units);
}

} // namespace logcommon

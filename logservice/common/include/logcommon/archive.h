// The class library's archive encoding: little-endian numbers without padding, and texts with a
// length prefix (a byte below 0xFF; else 0xFF and a word; a word 0xFFFF: a DWORD follows; the word
// 0xFFFE marks UTF-16 text whose length follows).  Texts are UTF-8 here, the ANSI code page.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace logcommon {

class ArchiveWriter {
  public:
    void PutByte(uint8_t v) { bytes_.push_back(v); }
    void PutWord(uint16_t v);
    void PutDword(uint32_t v);
    void PutLong(int32_t v) { PutDword(static_cast<uint32_t>(v)); }
    void PutDouble(double v);
    void PutBytes(const uint8_t* data, size_t size) { bytes_.insert(bytes_.end(), data, data + size); }
    // ANSI form: the prefix, then the bytes.
    void PutText(std::string_view text);
    // UTF-16 form: 0xFF 0xFE 0xFF, the prefix, then the UTF-16LE units.
    void PutWideText(std::string_view text);

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    void PutLength(uint64_t length);
    std::vector<uint8_t> bytes_;
};

// Reads an archive held in memory, never past its end: a read that does not fit gives zero or an
// empty value and leaves the reader failed for good.
class ArchiveReader {
  public:
    ArchiveReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t GetByte();
    uint16_t GetWord();
    uint32_t GetDword();
    int32_t GetLong() { return static_cast<int32_t>(GetDword()); }
    double GetDouble();
    // `size` bytes, or nothing when fewer remain.
    std::vector<uint8_t> GetBytes(size_t size);
    // Either form; UTF-16 is turned into UTF-8.
    std::string GetText();

    bool Ok() const { return ok_; }
    // Input that parses but is no archive of ours.
    void Fail() { ok_ = false; }
    size_t Remaining() const { return size_ - pos_; }

  private:
    bool Take(size_t size, const uint8_t*& at);
    uint64_t GetPlainLength(bool& wide, bool allowWide);

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace logcommon

// The record a quarantined item becomes in an extent file: the tag, the string block of six
// strings, the action and the data's length, then the data.  Little-endian, UTF-16LE, no padding.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace logserver {

inline constexpr char16_t kExtentTag[] = u"L&QVirusExtent46";
inline constexpr size_t kExtentTagBytes = 32;

// Quarantine number, virus name, file name, location, sender, owner.
using ExtentStrings = std::array<std::u16string, 6>;

struct ExtentHead {
    ExtentStrings strings;
    uint16_t action = 0;
    uint32_t dataLength = 0;
    uint32_t headBytes = 0; // the bytes before the data: 42 + 2n
    uint32_t RecordBytes() const { return headBytes + dataLength; }
};

// The bytes up to and including the data length.  A string that holds a 0 code unit is cut there.
std::vector<uint8_t> EncodeExtentHead(const ExtentStrings& strings, uint16_t action, uint32_t dataLength);
// The head at the start of bytes (outside input: a client may write the file): nullopt for a wrong
// tag, a string block that is not six terminated strings and a terminator, or bytes that end early.
std::optional<ExtentHead> DecodeExtentHead(const uint8_t* bytes, size_t size);

} // namespace logserver

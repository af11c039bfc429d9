// Encodes a file as BinHex 4.0 for the tests (no tool on the system writes it): header, data fork
// and an empty resource fork, each with its CRC, 0x90 escaped, six bits a character, 64 a line.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

namespace binhextest {

inline uint16_t Crc(const std::string& bytes) { // CRC-16/XMODEM, as the format checks it
    uint16_t crc = 0;
    for (unsigned char ch : bytes) {
        crc ^= static_cast<uint16_t>(ch << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

inline void PutBig(std::string& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(v >> (8 * i) & 0xFF);
}

inline std::string Encode(const std::string& name, const std::string& data) {
    std::string header;
    header += static_cast<char>(name.size());
    header += name;
    header += '\0';       // version
    header += "TEXTttxt"; // type and creator
    PutBig(header, 0, 2); // flags
    PutBig(header, static_cast<uint32_t>(data.size()), 4);
    PutBig(header, 0, 4); // resource fork
    std::string stream = header;
    PutBig(stream, Crc(header), 2);
    stream += data;
    PutBig(stream, Crc(data), 2);
    PutBig(stream, Crc(""), 2); // the empty resource fork's CRC

    std::string escaped;
    for (char ch : stream) {
        escaped += ch;
        if (static_cast<unsigned char>(ch) == 0x90)
            escaped += '\0'; // a literal marker byte
    }
    static const char alphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string text = "(This file must be converted with BinHex 4.0)\n:";
    size_t column = 1;
    auto put = [&](unsigned v) {
        text += alphabet[v & 63];
        if (++column == 64) {
            text += '\n';
            column = 0;
        }
    };
    for (size_t i = 0; i < escaped.size(); i += 3) {
        uint32_t block = static_cast<uint32_t>(static_cast<unsigned char>(escaped[i])) << 16;
        size_t n = std::min<size_t>(3, escaped.size() - i);
        if (n > 1)
            block |= static_cast<uint32_t>(static_cast<unsigned char>(escaped[i + 1])) << 8;
        if (n > 2)
            block |= static_cast<unsigned char>(escaped[i + 2]);
        put(block >> 18);
        put(block >> 12);
        if (n > 1)
            put(block >> 6);
        if (n > 2)
            put(block);
    }
    return text + ":\n";
}

} // namespace binhextest

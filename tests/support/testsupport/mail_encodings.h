// The transfer encodings of internet mail, written as a sending program writes them, for tests that
// hand encoded mail to the scanners: base64, quoted-printable and uuencode.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace testsupport {

// Base64 byte for byte, lines of 76 characters.
inline std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t column = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
        if ((column += 4) >= 76) {
            out += "\r\n";
            column = 0;
        }
    }
    return out + "\r\n";
}

// Quoted-printable with every byte escaped ("=58=35..."), soft line breaks keeping lines under 76
// characters: no byte of the original shows in it.
inline std::string QuotedPrintable(const std::string& bytes) {
    std::string out;
    size_t column = 0;
    for (unsigned char c : bytes) {
        char escape[4];
        std::snprintf(escape, sizeof escape, "=%02X", c);
        out += escape;
        if ((column += 3) >= 72) {
            out += "=\r\n";
            column = 0;
        }
    }
    return out + "\r\n";
}

// A uuencoded block of the bytes under the name, mode 644, with its "begin" and "end" lines.
inline std::string Uuencode(const std::string& bytes, const std::string& name) {
    auto put = [](unsigned v) { return static_cast<char>(v != 0 ? v + 32 : '`'); };
    std::string out = "begin 644 " + name + "\r\n";
    for (size_t i = 0; i < bytes.size(); i += 45) {
        std::string line = bytes.substr(i, 45);
        out += put(static_cast<unsigned>(line.size()));
        line.resize((line.size() + 2) / 3 * 3, '\0');
        for (size_t k = 0; k < line.size(); k += 3) {
            unsigned v = static_cast<uint8_t>(line[k]) << 16 | static_cast<uint8_t>(line[k + 1]) << 8 |
                         static_cast<uint8_t>(line[k + 2]);
            out += put(v >> 18 & 63);
            out += put(v >> 12 & 63);
            out += put(v >> 6 & 63);
            out += put(v & 63);
        }
        out += "\r\n";
    }
    return out + "`\r\nend\r\n";
}

} // namespace testsupport

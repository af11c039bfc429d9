// The 64-bit block cipher of the update site's enciphered files and ScrambleDigest, shared by the
// library and the site tools: both sides must use the very same tables and rule.  The cipher is a
// format, not a secret: its key derives from bytes stored in the file itself.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace flowcipher {

struct Tables {
    uint32_t p[18];
    uint32_t s[4][256];
};

// Fixed initial tables, generated from a fixed seed so that no one has to type 1042 words.
constexpr Tables MakeInitialTables() {
    Tables t{};
    uint32_t x = 0x7A1E5C03u;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (auto& word : t.p)
        word = next();
    for (auto& box : t.s)
        for (auto& word : box)
            word = next();
    return t;
}
inline constexpr Tables kInitialTables = MakeInitialTables();

inline uint32_t LoadLe(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreLe(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

class BlockCipher {
  public:
    // The key's length must be a multiple of 4.
    BlockCipher(const uint8_t* key, size_t length) : t_(kInitialTables) {
        for (int i = 0; i < 18; ++i)
            t_.p[i] ^= LoadLe(key + (4 * i) % length);
        uint32_t a = 0, b = 0;
        for (int i = 0; i < 18; i += 2) {
            Encipher(a, b);
            t_.p[i] = a;
            t_.p[i + 1] = b;
        }
        for (auto& box : t_.s)
            for (int i = 0; i < 256; i += 2) {
                Encipher(a, b);
                box[i] = a;
                box[i + 1] = b;
            }
    }

    void Encipher(uint32_t& a, uint32_t& b) const {
        for (int i = 0; i < 16; ++i) {
            if (i % 2 == 0)
                b ^= F(a ^ t_.p[i]);
            else
                a ^= F(b ^ t_.p[i]);
        }
        uint32_t first = a ^ t_.p[17], second = b ^ t_.p[16];
        a = first;
        b = second;
    }
    void Decipher(uint32_t& a, uint32_t& b) const {
        a ^= t_.p[17];
        b ^= t_.p[16];
        for (int i = 15; i >= 0; --i) {
            if (i % 2 == 0)
                b ^= F(a ^ t_.p[i]);
            else
                a ^= F(b ^ t_.p[i]);
        }
    }

    // Cipher-block chaining from an all-zero vector; the chain runs on across calls.  False when the
    // length is not a multiple of 8 (nothing is changed then).
    bool EncipherChained(uint8_t* data, size_t length) {
        if (length % 8)
            return false;
        for (size_t at = 0; at < length; at += 8) {
            uint32_t a = LoadLe(data + at) ^ LoadLe(chain_), b = LoadLe(data + at + 4) ^ LoadLe(chain_ + 4);
            Encipher(a, b);
            StoreLe(data + at, a);
            StoreLe(data + at + 4, b);
            std::copy(data + at, data + at + 8, chain_);
        }
        return true;
    }
    bool DecipherChained(uint8_t* data, size_t length) {
        if (length % 8)
            return false;
        for (size_t at = 0; at < length; at += 8) {
            uint8_t cipher[8];
            std::copy(data + at, data + at + 8, cipher);
            uint32_t a = LoadLe(data + at), b = LoadLe(data + at + 4);
            Decipher(a, b);
            StoreLe(data + at, a ^ LoadLe(chain_));
            StoreLe(data + at + 4, b ^ LoadLe(chain_ + 4));
            std::copy(cipher, cipher + 8, chain_);
        }
        return true;
    }

  private:
    uint32_t F(uint32_t x) const {
        return (t_.s[0][x >> 24] + t_.s[1][(x >> 16) & 255]) ^ (t_.s[2][(x >> 8) & 255] + t_.s[3][x & 255]);
    }
    Tables t_;
    uint8_t chain_[8] = {};
};

// Maps a 20-byte value byte by byte; each output byte depends on the input byte and its position.
inline std::array<uint8_t, 20> ScrambleDigest(const uint8_t* in) {
    std::array<uint8_t, 20> out{};
    for (int i = 0; i < 20; ++i) {
        uint8_t v = uint8_t(in[i] ^ uint8_t(0xA7 + 31 * i));
        int r = (i * 3) % 8;
        v = uint8_t((v << r) | (v >> ((8 - r) % 8)));
        out[i] = uint8_t(v + 0x3D * i);
    }
    return out;
}

} // namespace flowcipher

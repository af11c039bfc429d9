// The text coder's exports: the edge cases as one table, no bytes, outputs too small either way.
#include "consoleplugins/txcrypto/TxCoder.h"
#include "winrt/kernel.h"
#include "winrt/winerror.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Sizes the buffer with TxEncodedSize and fills it with 'x', so the text ends in the right place
// only if the coder writes its own zero. The coder's answer counts letters without dashes:
// "Talvex" gives 10 although its text is 11 characters long.
std::string Encode(const std::string& bytes) {
    std::vector<char> out(TxEncodedSize(static_cast<int>(bytes.size())), 'x');
    int letters =
        KvarCrypto_Encrypt(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size()), out.data(), static_cast<int>(out.size()));
    std::string text(out.data());
    size_t dashes = 0;
    for (char c : text)
        dashes += c == '-';
    EXPECT_EQ(static_cast<size_t>(letters), text.size() - dashes);
    return text;
}

// The length -1 has the text read up to its zero. One byte per character plus one is always enough
// room, since a letter carries just five bits. A failure and an empty result both come back as "",
// so a caller that must tell them apart passes answer.
std::string Decode(const std::string& text, int* answer = nullptr) {
    std::vector<unsigned char> out(text.size() + 1, 0xEE);
    int got = KvarCrypto_Decrypt(text.c_str(), -1, out.data(), static_cast<int>(out.size()));
    if (answer)
        *answer = got;
    return std::string(reinterpret_cast<const char*>(out.data()), got > 0 ? got : 0);
}

TEST(TxCoder, EdgeCases) {
    struct Case {
        std::string bytes, text;
    };
    // The low bits go first: 0x01 gives 1, 'B', then its three high bits give 0, 'A'. 0xFF gives
    // 31, '9', then 7, 'H'. The zero byte needs an explicit length, or the string would be empty.
    const std::vector<Case> cases = {
        {"\x01", "BA"},
        {std::string("\x00", 1), "AA"},
        {"\xFF", "9H"},
        {"Talvex", "WL22G-5XN2D"},
        {std::string(5, '\xFF'), "99999-999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(c.bytes), c.text) << c.text;
        EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
    }
    EXPECT_EQ(Decode("wl2 2g\t-5xn2d"), "Talvex") << "blanks, tabs and dashes skipped, lower case folded";
    // Three letters hold 15 bits: one whole byte, and seven bits that cannot fill another.
    EXPECT_EQ(Decode("BAB"), "\x01") << "the partial byte is dropped";
    SetLastError(0);
    int answer = -1;
    // '1' is not in the alphabet. The two letters before it already make a whole byte, yet the
    // call must answer 0 and not 1.
    EXPECT_EQ(Decode("BA1", &answer), "");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    // Without an output the answer is the size to provide, not a letter count. It is larger than
    // the text needs: five bytes make eight letters, a dash and the zero, yet 13 is asked for and
    // 12 is refused in the short output test.
    EXPECT_EQ(KvarCrypto_Encrypt(reinterpret_cast<const unsigned char*>("abcde"), 5, nullptr, 0), 13);
}

TEST(TxCoder, NoBytesGiveTheEmptyText) {
    // The old content shows that the terminator is written even when there is nothing to encode.
    char out[8] = "junk";
    EXPECT_EQ(KvarCrypto_Encrypt(reinterpret_cast<const unsigned char*>("z"), 0, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "");
}

TEST(TxCoder, ShortOutputsFailWithNothingWritten) {
    char text[12] = "junk";
    SetLastError(0);
    EXPECT_EQ(KvarCrypto_Encrypt(reinterpret_cast<const unsigned char*>("abcde"), 5, text, 12), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));

    unsigned char bytes[8];
    std::memset(bytes, 0xEE, sizeof(bytes));
    SetLastError(0);
    EXPECT_EQ(KvarCrypto_Decrypt("WL22G-5XN2D", -1, bytes, 6), 0) << "six bytes and no room for the zero";
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[6], 0xEE) << "nothing past the output";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    // Seven is the exact fit, six bytes and the zero, and the answer leaves the zero out.
    EXPECT_EQ(KvarCrypto_Decrypt("WL22G-5XN2D", -1, bytes, 7), 6);
    // Without an output the first byte overflows; a bad letter before it is still named.
    SetLastError(0);
    EXPECT_EQ(KvarCrypto_Decrypt("WL22G-5XN2D", -1, nullptr, 7), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    // 'W' alone gives five bits, so no byte is due when '1' is reached and the bad letter is
    // reported before any overflow.
    SetLastError(0);
    EXPECT_EQ(KvarCrypto_Decrypt("W1", -1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

// The letters one bit at a time, lowest bit of each byte first, in groups of five joined by dashes.
std::string ReferenceText(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string text;
    const size_t bits = bytes.size() * 8;
    // The last letter's missing bits stay zero. For "Talvex", 'T' is 0x54, whose low five bits are
    // 20, 'W'. Its upper three bits with the low two of 'a' make 10, 'L'.
    for (size_t at = 0, letter = 0; at < bits; at += 5, ++letter) {
        int value = 0;
        for (int k = 0; k < 5 && at + k < bits; ++k)
            value |= ((static_cast<unsigned char>(bytes[(at + k) / 8]) >> ((at + k) % 8)) & 1) << k;
        // The dash goes before letters 5, 10 and so on, so a text never ends in one.
        if (letter > 0 && letter % 5 == 0)
            text += '-';
        text += kAlphabet[value];
    }
    return text;
}

// Lengths across whole blocks of the coder and the tails after them; the texts also decode with the
// dashes dropped or blanks put in, and the output must hold every byte and the zero.
TEST(TxCoder, EveryLengthMatchesTheBitByBitReference) {
    for (size_t n = 1; n <= 130; ++n) {
        std::string bytes(n, '\0');
        // The cast keeps the low byte, and n is part of the sum so that the lengths do not all
        // share one prefix.
        for (size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<char>(i * 167 + n * 31 + (i >> 3));
        const std::string text = ReferenceText(bytes);
        EXPECT_EQ(Encode(bytes), text) << n;
        EXPECT_EQ(Decode(text), bytes) << n;
        std::string loose;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] != '-')
                loose += i % 7 == 3 ? std::string(" ") + text[i] : std::string(1, text[i]);
        EXPECT_EQ(Decode(loose), bytes) << n << ": " << loose;
        // The buffer has one byte more than the size passed first, so a write past the end lands
        // in a byte the test can check.
        std::vector<unsigned char> out(n + 1, 0xEE);
        EXPECT_EQ(KvarCrypto_Decrypt(text.c_str(), -1, out.data(), static_cast<int>(n)), 0) << n;
        EXPECT_EQ(out[0], 0) << n;
        EXPECT_EQ(out[n], 0xEE) << n << ": nothing past the output";
        EXPECT_EQ(KvarCrypto_Decrypt(text.c_str(), -1, out.data(), static_cast<int>(n + 1)),
                  static_cast<int>(n));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), n), bytes) << n;
        // Neither '0' nor '1' is in the alphabet. Replacing a dash matters too: six bytes give 11
        // characters whose middle one, index 5, is the dash, which would otherwise be skipped.
        std::string bad = text;
        bad[bad.size() / 2] = bad[bad.size() / 2] == '-' ? '1' : '0';
        SetLastError(0);
        EXPECT_EQ(KvarCrypto_Decrypt(bad.c_str(), -1, out.data(), static_cast<int>(n + 1)), 0) << n;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << n;
    }
}

} // namespace

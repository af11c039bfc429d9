// The text coder's two directions.
#include "consoleplugins/txcrypto/TxCoder.h"

#include "winrt/kernel.h"
#include "winrt/winerror.h"

#include <cstdint>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
static_assert(sizeof(kAlphabet) == 33, "32 letters");

constexpr signed char kSkipped = 64; // a blank, a tab or a dash between letters

// Each character's 5-bit value, lower case folded; kSkipped for what is passed over; -1 outside the
// alphabet.
struct LetterTable {
    signed char value[256];
    LetterTable() {
        std::memset(value, -1, sizeof(value));
        value[static_cast<unsigned char>(' ')] = value[static_cast<unsigned char>('\t')] =
            value[static_cast<unsigned char>('-')] = kSkipped;
        for (int i = 0; i < 32; ++i) {
            const unsigned char c = static_cast<unsigned char>(kAlphabet[i]);
            value[c] = static_cast<signed char>(i);
            if (c >= 'A' && c <= 'Z')
                value[c - 'A' + 'a'] = static_cast<signed char>(i);
        }
    }
};

const LetterTable& Letters() {
    static const LetterTable table;
    return table;
}

// 25 bytes are 200 bits, 40 letters in eight whole groups: "LLLLL-" seven times and "LLLLL".  The
// bits are taken from the lowest of each byte on, as the general loop takes them.
constexpr int kBlockBytes = 25;
constexpr int kBlockChars = 47;

void EncodeBlock(const unsigned char* bytes, char* output) {
    for (int part = 0; part < 5; ++part) {
        const unsigned char* p = bytes + 5 * part;
        const uint64_t bits = uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 |
                              uint64_t{p[3]} << 24 | uint64_t{p[4]} << 32;
        for (int k = 0; k < 8; ++k) {
            const int letter = 8 * part + k;
            output[letter + letter / 5] = kAlphabet[(bits >> (5 * k)) & 31];
        }
    }
    for (int dash = 5; dash < kBlockChars; dash += 6)
        output[dash] = '-';
}

// The 47 characters of one encoded block into its 25 bytes; false, writing nothing that counts,
// when they are not 40 letters in eight groups.
bool DecodeBlock(const char* text, const signed char* table, unsigned char* output) {
    for (int dash = 5; dash < kBlockChars; dash += 6)
        if (text[dash] != '-')
            return false;
    int all = 0;
    for (int part = 0; part < 5; ++part) {
        uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) {
            const int letter = 8 * part + k;
            const int v = table[static_cast<unsigned char>(text[letter + letter / 5])];
            all |= v;
            bits |= static_cast<uint64_t>(v & 31) << (5 * k);
        }
        for (int b = 0; b < 5; ++b)
            output[5 * part + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
    return (all & ~31) == 0;
}

constexpr int kInvalid = -1, kOverflow = -2;

// Decodes into output (room for size bytes; size 0 takes none), a whole block of eight groups at
// once where the text has one at a byte boundary, else letter by letter, five bytes at a time.
// kInvalid at a character outside the alphabet, kOverflow as soon as a byte and the terminator
// would not fit (in the order the text gives them).
int DecodeInto(const char* text, size_t length, const signed char* table, unsigned char* output, int size) {
    uint64_t store = 0; // up to 39 bits held and a letter's 5
    int held = 0, written = 0;
    auto put = [&](int bytes) {
        for (int b = 0; b < bytes; ++b)
            output[written++] = static_cast<unsigned char>(store >> (8 * b));
        store >>= 8 * bytes;
    };
    size_t i = 0;
    while (i < length) {
        if (held == 0 && i + kBlockChars <= length && written + kBlockBytes < size &&
            (i + kBlockChars == length || text[i + kBlockChars] == '-') &&
            DecodeBlock(text + i, table, output + written)) {
            written += kBlockBytes;
            i += kBlockChars + (i + kBlockChars < length);
            continue;
        }
        const int v = table[static_cast<unsigned char>(text[i++])];
        if (v == kSkipped)
            continue;
        if (v < 0)
            return kInvalid;
        store |= static_cast<uint64_t>(v) << held;
        held += 5;
        // A byte is due with every 8 bits; it and the terminator must fit, as each byte is formed.
        if (held >= 8 && written + held / 8 >= size)
            return kOverflow;
        if (held >= 40) {
            put(5);
            held -= 40;
        }
    }
    for (; held >= 8; held -= 8)
        put(1);
    return written;
}

} // namespace

int TxEncodedSize(int count) {
    const long letters = 8L * (count > 0 ? count : 0) / 5;
    return static_cast<int>(letters + letters / 5 + 4);
}

extern "C" __attribute__((visibility("default"))) int KvarCrypto_Encrypt(const unsigned char* bytes,
                                                                         int count, char* output, int size) {
    const int needed = TxEncodedSize(count);
    if (!output || size <= 0)
        return needed;
    if (size < needed) {
        output[0] = '\0';
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    int written = 0, letters = 0;
    if (!bytes || count <= 0) {
        output[0] = '\0';
        return 0;
    }
    // Whole blocks first; the general loop takes at least the last byte and ends the text.
    int next = 0;
    while (count - next > kBlockBytes) {
        if (next > 0)
            output[written++] = '-';
        EncodeBlock(bytes + next, output + written);
        written += kBlockChars;
        letters += 40;
        next += kBlockBytes;
    }
    unsigned store = bytes[next++];
    int held = 8, group = next > 1 ? 1 : 6;
    while (next < count || held > 0) {
        if (--group == 0) {
            output[written++] = '-';
            group = 5;
        }
        if (held < 5 && next < count) {
            store |= static_cast<unsigned>(bytes[next++]) << held;
            held += 8;
        }
        output[written++] = kAlphabet[store & 31];
        ++letters;
        store >>= 5;
        held = held > 5 ? held - 5 : 0;
    }
    output[written] = '\0';
    return letters;
}

extern "C" __attribute__((visibility("default"))) int KvarCrypto_Decrypt(const char* text, int letters,
                                                                         unsigned char* output, int size) {
    if (!text) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    const size_t length = letters < 0 ? std::strlen(text) : static_cast<size_t>(letters);
    // Without an output nothing fits: the first byte formed is an overflow.
    const int room = output && size > 0 ? size : 0;
    const int written = DecodeInto(text, length, Letters().value, output, room);
    if (written < 0 || room == 0) {
        if (room > 0)
            output[0] = 0;
        SetLastError(written == kInvalid ? ERROR_INVALID_DATA : ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    output[written] = 0;
    return written;
}

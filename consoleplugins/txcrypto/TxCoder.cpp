// The text coder's two directions.
#include "consoleplugins/txcrypto/TxCoder.h"

#include "winrt/kernel.h"
#include "winrt/winerror.h"

#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
static_assert(sizeof(kAlphabet) == 33, "32 letters");

// Each character's 5-bit value, lower case folded; -1 outside the alphabet.
struct LetterTable {
    signed char value[256];
    LetterTable() {
        std::memset(value, -1, sizeof(value));
        for (int i = 0; i < 32; ++i) {
            const unsigned char c = static_cast<unsigned char>(kAlphabet[i]);
            value[c] = static_cast<signed char>(i);
            if (c >= 'A' && c <= 'Z')
                value[c - 'A' + 'a'] = static_cast<signed char>(i);
        }
    }
};

int LetterValue(char c) {
    static const LetterTable table;
    return table.value[static_cast<unsigned char>(c)];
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
    unsigned store = bytes[0];
    int held = 8, next = 1, group = 6;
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
    unsigned store = 0;
    int held = 0, written = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '-')
            continue;
        const int value = LetterValue(c);
        if (value < 0) {
            if (output && size > 0)
                output[0] = 0;
            SetLastError(ERROR_INVALID_DATA);
            return 0;
        }
        store |= static_cast<unsigned>(value) << held;
        held += 5;
        if (held >= 8) {
            // Room for this byte and the terminator, or nothing is kept.
            if (!output || written + 1 >= size) {
                if (output && size > 0)
                    output[0] = 0;
                SetLastError(ERROR_BUFFER_OVERFLOW);
                return 0;
            }
            output[written++] = static_cast<unsigned char>(store & 0xFF);
            store >>= 8;
            held -= 8;
        }
    }
    if (!output || size <= 0) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    output[written] = 0;
    return written;
}

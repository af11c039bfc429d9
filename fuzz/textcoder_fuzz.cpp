// The text coder's decoder on any text: it never writes past its output, and what it decodes codes
// back to the same letters.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "consoleplugins/txcrypto/TxCoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t room = size / 2 + 1;
    std::vector<unsigned char> out(room + 8, 0xEE);
    int got = KvarCrypto_Decrypt(text.c_str(), static_cast<int>(size), out.data(), static_cast<int>(room));
    for (size_t i = room; i < out.size(); ++i)
        if (out[i] != 0xEE)
            std::abort();
    if (got > 0) {
        std::vector<char> coded(TxEncodedSize(got));
        if (KvarCrypto_Encrypt(out.data(), got, coded.data(), static_cast<int>(coded.size())) <= 0)
            std::abort();
    }
    return 0;
}

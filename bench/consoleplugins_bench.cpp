// The text coder's exports next to OpenSSL's base64 of the same bytes, encode and decode, in
// milliseconds per megabyte of input.
//   consoleplugins_bench [megabytes]
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "bench/perf_line.h"
#include "consoleplugins/txcrypto/TxCoder.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class Body> double MillisecondsPerMegabyte(size_t bytes, int rounds, Body body) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        body();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / (bytes * rounds / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    const size_t size = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4) * 1000000;
    const int rounds = 5;
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 7));

    std::vector<char> text(TxEncodedSize(static_cast<int>(size)));
    const double encode = MillisecondsPerMegabyte(size, rounds, [&] {
        KvarCrypto_Encrypt(bytes.data(), static_cast<int>(size), text.data(), static_cast<int>(text.size()));
    });
    std::vector<unsigned char> back(size + 1);
    const double decode = MillisecondsPerMegabyte(size, rounds, [&] {
        if (KvarCrypto_Decrypt(text.data(), -1, back.data(), static_cast<int>(back.size())) !=
            static_cast<int>(size))
            std::exit(1);
    });

    std::vector<unsigned char> b64(4 * ((size + 2) / 3) + 1);
    const double baseEncode = MillisecondsPerMegabyte(
        size, rounds, [&] { EVP_EncodeBlock(b64.data(), bytes.data(), static_cast<int>(size)); });
    std::vector<unsigned char> b64back(size + 3);
    const double baseDecode = MillisecondsPerMegabyte(
        size, rounds, [&] { EVP_DecodeBlock(b64back.data(), b64.data(), static_cast<int>(b64.size() - 1)); });

    benchperf::PrintPerf("consoleplugins.coder_encode_vs_base64", encode, "ms/MB", baseEncode, "<=2");
    benchperf::PrintPerf("consoleplugins.coder_decode_vs_base64", decode, "ms/MB", baseDecode, "<=2");
    return 0;
}

// Fuzzes the engine stand-in's signature-file parser: any text either parses into bounded records
// or is refused; what parses builds a search automaton that finds each of its own signatures.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include "matcher.h"
#include "sigfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    txscan::SignatureFile file;
    std::string error;
    if (!txscan::ParseSignatureFile(text, size % 2 == 0, &file, &error)) {
        if (error.empty())
            std::abort(); // a refusal always says why
        return 0;
    }
    if (file.datVersion == 0 || file.signatures.size() > txscan::kMaxSignaturesPerFile ||
        file.extensions.size() > txscan::kMaxExtensions)
        std::abort();
    std::vector<std::vector<uint8_t>> patterns;
    for (const txscan::Signature& s : file.signatures) {
        if (s.bytes.size() < 2 || s.bytes.size() > txscan::kMaxSignatureBytes || s.name.empty())
            std::abort();
        patterns.push_back(s.bytes);
    }
    txscan::Matcher matcher(patterns);
    for (size_t i = 0; i < patterns.size(); ++i) {
        bool found = false;
        txscan::Matcher::Cursor cursor;
        matcher.Feed(cursor, patterns[i].data(), patterns[i].size(), [&](uint32_t index, uint64_t end) {
            found = found || (index == i && end == patterns[i].size());
            return true;
        });
        if (!found)
            std::abort();
    }
    return 0;
}

// Fuzzes LMBCS to UTF-16 translation: output stays within its limit, a smaller limit gives a prefix,
// and what comes out translates back to LMBCS and again to the same UTF-16.
#include "notesrt/ostrans.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFF) {
        return 0;
    }
    const char* in = reinterpret_cast<const char*>(data);
    WORD inLength = WORD(size);
    std::vector<char> full(0xFFFF), part(0xFFFF), lmbcs(0xFFFF), again(0xFFFF);

    WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_UNICODE, in, inLength, full.data(), 0xFFFF);
    if (n % 2 != 0) {
        abort();
    }
    WORD limit = size > 0 ? WORD(data[0] * 3 % (n + 1)) : 0;
    WORD p = OSTranslate(OS_TRANSLATE_LMBCS_TO_UNICODE, in, inLength, part.data(), limit);
    if (p > limit || p > n || memcmp(part.data(), full.data(), p) != 0) {
        abort();
    }
    WORD m = OSTranslate(OS_TRANSLATE_UNICODE_TO_LMBCS, full.data(), n, lmbcs.data(), 0xFFFF);
    bool nulCharacter = false;
    for (WORD i = 0; i < n; i += 2) {
        nulCharacter = nulCharacter || (full[i] == 0 && full[i + 1] == 0);
    }
    if (!nulCharacter && memchr(lmbcs.data(), 0, m) != nullptr) {
        abort(); // a NUL byte that is not a NUL character
    }
    // Unless the LMBCS was cut by the output limit, it translates back to the same UTF-16.
    WORD k = OSTranslate(OS_TRANSLATE_LMBCS_TO_UNICODE, lmbcs.data(), m, again.data(), 0xFFFF);
    if (m <= 0xFFFF - 6 && (k != n || memcmp(again.data(), full.data(), n) != 0)) {
        abort();
    }

    OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, in, inLength, part.data(), 0xFFFF);
    std::string terminated(in, size);
    WORD bytes;
    NLS_string_size(reinterpret_cast<const BYTE*>(terminated.c_str()), NLS_NULLTERM, &bytes, nullptr);
    NLS_string_size(reinterpret_cast<const BYTE*>(terminated.c_str()), limit, &bytes, nullptr);
    return 0;
}

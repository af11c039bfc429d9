// Conversion between UTF-16 and the native code page, which is UTF-8 whatever the process's locale.
#include <cstdlib>
#include <cstring>
#include <string_view>
#include "plutf/utf.h"
#include "CVH_UT_String.h"
#include "CVH_UT_StringInternal.h"

using plutf::DecodeUtf8;
using plutf::EncodeUtf8;
using plutf::IsHighSurrogate;
using plutf::IsLowSurrogate;

// Converts between UTF-16 and UTF-8 by way of code points, using the plutf encoder and decoder
// instead of the locale's own conversion. A null destination turns either direction into a
// counting pass, so a caller can size its buffer first and convert afterwards. The factor returned
// here serves such sizing: MB_CUR_MAX may be 1 in the "C" locale, hence the floor of three.
// SanitiseNativeText repairs a text beforehand, because NativeToWide rejects one with any invalid
// sequence.
size_t CVH_String::NativeMaxCharBytes() {
    // UTF-8 needs up to three bytes for one UTF-16 unit (four for a surrogate pair).
    size_t runtime = MB_CUR_MAX;
    return runtime > 3 ? runtime : 3;
}

size_t CVH_String::WideToNative(char* pszDest, const WCHAR* pwszSource, size_t count) {
    if (pwszSource == nullptr) {
        if (pszDest != nullptr && count > 0)
            pszDest[0] = 0;
        return 0;
    }
    size_t written = 0;
    const WCHAR* p = pwszSource;
    while (*p != 0) {
        char32_t cp = *p;
        size_t units = 1;
        // Reading p[1] stays in bounds because *p is not the terminator. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (IsHighSurrogate(*p) && IsLowSurrogate(p[1])) {
            cp = 0x10000 + ((char32_t(p[0]) - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
            units = 2;
        } else if (IsHighSurrogate(*p) || IsLowSurrogate(*p)) {
            if (pszDest != nullptr && written < count)
                pszDest[written] = 0;
            return static_cast<size_t>(-1);
        }
        unsigned char bytes[4];
        size_t n = EncodeUtf8(cp, bytes);
        if (pszDest != nullptr) {
            // A character that does not fit whole ends the conversion with the bytes so far. When
            // written already equals count, no terminator is stored.
            if (written + n > count) {
                if (written < count)
                    pszDest[written] = 0;
                return written;
            }
            for (size_t i = 0; i < n; ++i)
                pszDest[written + i] = static_cast<char>(bytes[i]);
        }
        written += n;
        p += units;
    }
    if (pszDest != nullptr && written < count)
        pszDest[written] = 0;
    return written;
}

size_t CVH_String::NativeToWide(WCHAR* pwszDest, const char* pszSource, size_t count) {
    if (pszSource == nullptr) {
        if (pwszDest != nullptr && count > 0)
            pwszDest[0] = 0;
        return 0;
    }
    size_t written = 0;
    std::string_view rest(pszSource);
    while (!rest.empty()) {
        char32_t cp;
        size_t n = DecodeUtf8(rest, &cp);
        // Unlike the failure path of WideToNative, this one adds no terminator and leaves the
        // characters already stored, so a caller should count first.
        if (n == 0)
            return static_cast<size_t>(-1);
        size_t units = cp >= 0x10000 ? 2 : 1;
        if (pwszDest != nullptr) {
            if (written + units > count) {
                if (written < count)
                    pwszDest[written] = 0;
                return written;
            }
            if (units == 2) {
                // For 0x1F600 the offset is 0xF600: its upper ten bits give D83D and its lower ten
                // DE00.
                pwszDest[written] = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
                pwszDest[written + 1] = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                pwszDest[written] = static_cast<WCHAR>(cp);
            }
        }
        written += units;
        rest.remove_prefix(n);
    }
    if (pwszDest != nullptr && written < count)
        pwszDest[written] = 0;
    return written;
}

// Replaces one invalid byte and retries at the next, so the length taken at the start stays right:
// "A", FF, "B" becomes "A-B".
void vh_string_detail::SanitiseNativeText(char* pszText) {
    if (pszText == nullptr)
        return;
    const size_t length = std::strlen(pszText);
    for (size_t i = 0; i < length;) {
        char32_t cp;
        size_t n = DecodeUtf8(std::string_view(pszText + i, length - i), &cp);
        if (n == 0) {
            pszText[i] = '-';
            n = 1;
        }
        i += n;
    }
}

// Code-page conversion: every code page this runtime knows is UTF-8.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include "plutf/utf.h"
#include "winrt/kernel.h"
#include "winrt/stringapiset.h"
#include "winrt/winerror.h"

namespace {

// Converts between UTF-8 and UTF-16 for the Windows string calls. Both directions check their
// arguments, decode one code point at a time into a string of their own, and let Deliver copy the
// result out or just count it. Since the ANSI and OEM code pages are UTF-8 as well, the CharToOem
// and OemToChar calls merely copy bytes. Failures return 0 or FALSE with the reason in the last
// error.
bool KnownCodePage(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_UTF8;
}

// The units of a result into the caller's buffer, or their count for a capacity of 0.
template <typename Unit> int Deliver(const std::basic_string<Unit>& out, Unit* buffer, int capacity) {
    if (out.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int units = static_cast<int>(out.size());
    if (capacity == 0)
        return units;
    // Too small a buffer is left untouched, with no partial result. No terminator is added either;
    // it is there only if the input included it.
    if (units > capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, out.data(), out.size() * sizeof(Unit));
    return units;
}

// A length of -1 stands for text ended by a zero; 0 and other negative lengths are refused. So is
// converting in place, though only equal start addresses are noticed, not a partial overlap.
template <typename Unit> bool BadArguments(const Unit* text, int length, const void* buffer, int capacity) {
    return text == nullptr || length == 0 || length < -1 || capacity < 0 ||
           (capacity > 0 && buffer == nullptr) || static_cast<const void*>(text) == buffer;
}

} // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR buffer, int capacity) {
    if (!KnownCodePage(codePage) || BadArguments(text, length, buffer, capacity)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~static_cast<DWORD>(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // For -1 the terminator is converted and counted too: "ab" gives 3 units, while a length of 2
    // gives 2.
    std::string_view in(text, length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length));
    std::u16string out;
    size_t at = 0;
    while (at < in.size()) {
        char32_t cp = 0;
        size_t illFormed = 0;
        size_t used = plutf::DecodeUtf8(in.substr(at), &cp, &illFormed);
        // Nothing decoded means an ill-formed sequence. Unless the caller asked for an error, one
        // replacement character stands for its illFormed bytes, and decoding goes on behind them.
        if (used == 0) {
            if (flags & MB_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            cp = plutf::kReplacement;
            used = illFormed;
        }
        plutf::AppendUtf16(out, cp);
        at += used;
    }
    return Deliver(out, buffer, capacity);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR buffer, int capacity,
                        LPCSTR defaultChar, BOOL* usedDefault) {
    bool utf8 = codePage == CP_UTF8;
    // CP_UTF8 refuses the default-character arguments; CP_ACP and CP_OEMCP accept them although
    // they convert the same way.
    if (!KnownCodePage(codePage) || BadArguments(text, length, buffer, capacity) ||
        (utf8 && (defaultChar != nullptr || usedDefault != nullptr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t units = 0;
    if (length == -1) {
        while (text[units] != 0)
            ++units;
        ++units;
    } else {
        units = static_cast<size_t>(length);
    }
    std::u16string_view in(text, units);
    std::string out;
    bool replaced = false;
    size_t at = 0;
    while (at < in.size()) {
        size_t used = 0;
        char32_t cp = plutf::DecodeUtf16(in.substr(at), &used);
        at += used;
        // A surrogate that comes out of decoding had no partner and has no UTF-8 form.
        if (!plutf::IsSurrogate(cp)) {
            plutf::AppendUtf8(out, cp);
            continue;
        }
        if (flags & WC_ERR_INVALID_CHARS) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        replaced = true;
        // Only the first byte of defaultChar is used.
        if (defaultChar != nullptr)
            out += *defaultChar;
        else
            plutf::AppendUtf8(out, plutf::kReplacement);
    }
    // Set before Deliver, so it is also valid for a call that only asks for the size or finds the
    // buffer too small.
    if (usedDefault != nullptr)
        *usedDefault = replaced ? TRUE : FALSE;
    return Deliver(out, buffer, capacity);
}

BOOL CharToOemBuffA(LPCSTR source, LPSTR dest, DWORD length) {
    if (source == nullptr || dest == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The buffers may overlap or be the same one.
    if (source != dest)
        std::memmove(dest, source, length);
    return TRUE;
}

BOOL OemToCharBuffA(LPCSTR source, LPSTR dest, DWORD length) {
    return CharToOemBuffA(source, dest, length);
}

BOOL CharToOemA(LPCSTR source, LPSTR dest) {
    // Passes the null on so that the error is set in one place; strlen must not see it.
    if (source == nullptr)
        return CharToOemBuffA(source, dest, 0);
    return CharToOemBuffA(source, dest, static_cast<DWORD>(std::strlen(source) + 1));
}

BOOL OemToCharA(LPCSTR source, LPSTR dest) {
    return CharToOemA(source, dest);
}

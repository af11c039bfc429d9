// Text translation between LMBCS, UTF-16LE and the native code page (UTF-8), and the size of an
// LMBCS text.
#include "notesrt/ostrans.h"

#include "text_codec.h"

#include <algorithm>
#include <cstring>

using namespace notesrt::codec;

namespace {

template <class Reader, class Writer> WORD Run(const char* in, WORD inLength, char* out, WORD outLength) {
    Reader reader(in, inLength);
    ByteSink sink(out, outLength);
    Writer writer(sink);
    Translate(reader, writer);
    return WORD(sink.Length());
}

} // namespace

WORD OSTranslate(WORD mode, const char* in, WORD inLength, char* out, WORD outLength) {
    if (in == nullptr || out == nullptr) {
        return 0;
    }
    switch (mode) {
    case OS_TRANSLATE_NATIVE_TO_LMBCS:
        return Run<Utf8Reader, LmbcsWriter>(in, inLength, out, outLength);
    case OS_TRANSLATE_LMBCS_TO_NATIVE:
        return Run<LmbcsReader, Utf8Writer>(in, inLength, out, outLength);
    case OS_TRANSLATE_LMBCS_TO_UNICODE:
        return Run<LmbcsReader, Utf16Writer>(in, inLength, out, outLength);
    case OS_TRANSLATE_UNICODE_TO_LMBCS:
        return Run<Utf16Reader, LmbcsWriter>(in, inLength, out, outLength);
    default:
        return 0;
    }
}

NLS_STATUS NLS_string_size(const BYTE* string, WORD length, WORD* retSize, void* /*pInfo*/) {
    if (string == nullptr || retSize == nullptr) {
        return NLS_BADPARM;
    }
    if (length == NLS_NULLTERM) {
        size_t n = strnlen(reinterpret_cast<const char*>(string), 0xFFFF);
        if (n == 0xFFFF) {
            return NLS_BADPARM; // no terminator within what a WORD can count
        }
        *retSize = WORD(n + 1);
        return NLS_SUCCESS;
    }
    // A length counts UTF-16 units (at most 3 bytes each); the text ends early at a terminator.
    size_t n = strnlen(reinterpret_cast<const char*>(string), std::min<size_t>(0xFFFF, size_t(length) * 3));
    LmbcsReader reader(string, n);
    Char c;
    size_t size = 0;
    for (WORD chars = 0; chars < length && reader.Next(c); chars += WORD(c.count)) {
        size = reader.Position();
    }
    *retSize = WORD(size);
    return NLS_SUCCESS;
}

// Bytes of rich-text records as the tests build them by hand (the runtime's layout, little-endian).
#pragma once
#include <string>
#include "notesrt/ods.h"

namespace cdtest {

inline void PutWord(std::string* s, WORD w) {
    s->append(reinterpret_cast<const char*>(&w), sizeof w);
}
inline void PutDword(std::string* s, DWORD d) {
    s->append(reinterpret_cast<const char*>(&d), sizeof d);
}
// Records start at even offsets.
inline std::string Even(std::string r) {
    if (r.size() % 2 != 0)
        r += '\0';
    return r;
}
// A text record (0xFF88: header, font, text).
inline std::string TextRecord(const std::string& text) {
    std::string r;
    PutWord(&r, SIG_CD_TEXT);
    PutWord(&r, static_cast<WORD>(8 + text.size()));
    PutDword(&r, 0);
    return Even(r + text);
}

} // namespace cdtest

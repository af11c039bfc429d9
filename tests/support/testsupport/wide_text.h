// ASCII texts to and from the Windows side's 16-bit texts, for tests that call its wide functions.
#pragma once
#include <string>
#include "winrt/wintypes.h"

namespace testsupport {

inline std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}
// Each unit cut to its low byte: for texts the test knows are ASCII.
inline std::string Ascii(const WCHAR* wide) {
    std::string out;
    for (; wide && *wide; ++wide)
        out += static_cast<char>(*wide);
    return out;
}
inline LPCWSTR WidePtr(const std::u16string& wide) {
    return reinterpret_cast<LPCWSTR>(wide.c_str());
}

} // namespace testsupport

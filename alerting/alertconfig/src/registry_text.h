// Wide texts in and out of registry values, as every part of the configuration reads them.
#pragma once
#include <string>
#include "winrt/registry.h"

namespace alvcnfg {

inline LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}
inline LPCWSTR W(const char16_t* text) {
    return reinterpret_cast<LPCWSTR>(text);
}

// A REG_SZ or REG_EXPAND_SZ value without its terminator; limit: at most that many characters
// (0: any size).  False when missing, of another type or longer than the limit.
bool ReadText(HKEY key, const std::u16string& name, std::u16string& text, size_t limit = 0);
// The text and its terminator as REG_SZ.
LSTATUS WriteText(HKEY key, const std::u16string& name, const std::u16string& text);

} // namespace alvcnfg

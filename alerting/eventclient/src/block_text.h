// Texts into and out of the fixed-width fields of the event blocks.
#pragma once
#include <cstddef>
#include <string>

namespace kveventu {

// Copies at most width - 1 characters and a terminator.
template <size_t N> void SetField(char16_t (&field)[N], std::u16string_view text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, n);
    field[n] = 0;
}
template <size_t N> std::u16string FieldText(const char16_t (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n])
        ++n;
    return std::u16string(field, n);
}
inline std::u16string Ascii16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

} // namespace kveventu

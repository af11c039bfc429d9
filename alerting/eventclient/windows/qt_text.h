// UTF-16 texts of the event client to and from the widgets' strings.
#pragma once
#include <QString>
#include <string>

namespace kveventu {

inline QString Q(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::u16string U(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

} // namespace kveventu

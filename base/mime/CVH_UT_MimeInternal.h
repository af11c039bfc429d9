// Byte-text helpers shared by the MIME sources.
#pragma once
#include <string>
#include <string_view>

namespace vhmime {

inline char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

// Position of a lower-case word in the text without regard to case; npos when absent.
inline size_t FindNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size())
        return std::string_view::npos;
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && LowerAscii(text[i + k]) == word[k])
            ++k;
        if (k == word.size())
            return i;
    }
    return std::string_view::npos;
}

inline size_t FindNoCase(const char* pText, size_t uLength, std::string_view word) {
    return FindNoCase(std::string_view(pText, uLength), word);
}

// Whether the headers name a transfer encoding; quoted-printable wins over base64.
inline bool TransferEncoding(std::string_view headers, bool* pbQuotedPrintable, bool* pbBase64) {
    *pbQuotedPrintable = FindNoCase(headers, "quoted-printable") != std::string_view::npos;
    *pbBase64 = !*pbQuotedPrintable && FindNoCase(headers, "base64") != std::string_view::npos;
    return *pbQuotedPrintable || *pbBase64;
}

} // namespace vhmime

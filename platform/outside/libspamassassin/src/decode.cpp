// Decoders of mail: quoted-printable, base64 and RFC 2047 encoded words.
#include "decode.h"
#include "charset.h"

#include <algorithm>
#include <cctype>
#include "plutf/digits.h"

namespace spamengine {

using plutf::Base64Value;
using plutf::HexValue;

namespace {
constexpr size_t kMaxEncodedWord = 1024;

// The "Q" encoding of encoded words: quoted-printable with "_" for a blank.
std::string decodeQ(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_')
            out += ' ';
        else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                 HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// One encoded word =?charset?enc?text?= at `pos`; false when there is none.
bool readEncodedWord(std::string_view text, size_t pos, std::string& decoded, size_t& end,
                     std::string* charset = nullptr) {
    if (text.substr(pos, 2) != "=?")
        return false;
    // Encoded words are short; looking no further keeps a header full of "=?" linear.
    text = text.substr(0, std::min(text.size(), pos + kMaxEncodedWord));
    size_t q1 = text.find('?', pos + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= text.size() || text[q1 + 2] != '?')
        return false;
    char enc = static_cast<char>(toupper(static_cast<unsigned char>(text[q1 + 1])));
    size_t close = text.find("?=", q1 + 3);
    if (close == std::string_view::npos || (enc != 'Q' && enc != 'B'))
        return false;
    std::string_view payload = text.substr(q1 + 3, close - q1 - 3);
    if (payload.find_first_of(" \t\r\n") != std::string_view::npos)
        return false;
    decoded = enc == 'Q' ? decodeQ(payload) : decodeBase64(payload, payload.size());
    end = close + 2;
    if (charset != nullptr) {
        // "charset*language" (RFC 2231) names the charset before the star.
        std::string_view name = text.substr(pos + 2, q1 - pos - 2);
        name = name.substr(0, name.find('*'));
        charset->clear();
        for (char c : name)
            *charset += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return true;
}
} // namespace

std::string decodeQuotedPrintable(std::string_view text, size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit));
    for (size_t i = 0; i < text.size() && out.size() < limit; ++i) {
        char c = text[i];
        if (c != '=') {
            out += c;
            continue;
        }
        // A soft line break: "=" at the end of a line, perhaps with blanks before the line end.
        size_t j = i + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
            ++j;
        if (j < text.size() && (text[j] == '\r' || text[j] == '\n')) {
            if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n')
                ++j;
            i = j;
            continue;
        }
        if (j == text.size()) {
            i = j;
            continue;
        }
        if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else
            out += c;
    }
    return out;
}

std::string decodeBase64(std::string_view text, size_t limit) {
    std::string out;
    out.reserve(std::min(text.size() / 4 * 3 + 3, limit));
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        int v = Base64Value(c);
        if (v < 0)
            continue;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (out.size() >= limit)
                break;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::string decodeEncodedWords(std::string_view text) {
    std::string out;
    // The bytes of neighbouring words of one charset are converted together: a character may be
    // split between two words.
    std::string pending, pendingCharset;
    auto flush = [&] {
        out += toUtf8(pending, pendingCharset, pending.size() * 4 + 16);
        pending.clear();
    };
    size_t i = 0;
    bool lastWasWord = false;
    while (i < text.size()) {
        std::string decoded, charset;
        size_t end = 0;
        if (readEncodedWord(text, i, decoded, end, &charset)) {
            if (charset != pendingCharset)
                flush();
            pendingCharset = charset;
            pending += decoded;
            i = end;
            lastWasWord = true;
            continue;
        }
        if (lastWasWord && (text[i] == ' ' || text[i] == '\t')) {
            // Blanks between two encoded words belong to neither.
            size_t j = i;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
                ++j;
            std::string next;
            size_t nextEnd = 0;
            if (j < text.size() && readEncodedWord(text, j, next, nextEnd)) {
                i = j;
                continue;
            }
            flush();
            out.append(text.substr(i, j - i));
            i = j;
            lastWasWord = false;
            continue;
        }
        flush();
        out += text[i++];
        lastWasWord = false;
    }
    flush();
    return out;
}

} // namespace spamengine

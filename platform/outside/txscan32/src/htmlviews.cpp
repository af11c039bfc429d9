/*
 * Produces alternative readings of one HTML document, each a separate string in which a signature
 * can be searched. A document in UTF-16 is converted first, and the later steps then work on that
 * conversion instead of the raw bytes. From there the steps are independent: references resolved
 * in the whole, text without markup with and without its references, and script and style bodies
 * unescaped. The scanning is lenient: an unclosed comment, tag or body runs to the end of the
 * document.
 */
#include "htmlviews.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include "htmltext.h"
#include "plutf/utf.h"

namespace txscan {
namespace {

// `word` must be in lower case, since only the text is lowered, and `at` must not lie past the
// end, or the subtraction would wrap.
bool StartsNoCase(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i])
            return false;
    return true;
}

size_t FindNoCase(std::string_view text, size_t from, std::string_view word) {
    for (size_t at = from; at + word.size() <= text.size(); ++at)
        if (StartsNoCase(text, at, word))
            return at;
    return std::string_view::npos;
}

// A tag starts with '<' and a letter, '/', '!' or '?'; anything else is text.
bool TagStart(std::string_view text, size_t at) {
    // A '<' at the very end, or before a blank or a digit as in "a < b", is kept as text.
    if (text[at] != '<' || at + 1 >= text.size())
        return false;
    const unsigned char next = static_cast<unsigned char>(text[at + 1]);
    return std::isalpha(next) || next == '/' || next == '!' || next == '?';
}

// The text as shown: comments and tags left out, script and style bodies too.
std::string ShownText(std::string_view html) {
    std::string text;
    for (size_t i = 0; i < html.size();) {
        // Comments must be tested before tags: "<!--" also passes TagStart, and the comment would
        // then end at the first '>' inside it.
        if (html.compare(i, 4, "<!--") == 0) {
            const size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        if (!TagStart(html, i)) {
            text += html[i++];
            continue;
        }
        // Compares the beginning of the tag name only, so a longer name that starts with "script"
        // or "style" is treated the same way.
        const bool body = StartsNoCase(html, i + 1, "script") || StartsNoCase(html, i + 1, "style");
        const std::string_view close = StartsNoCase(html, i + 1, "script") ? "</script" : "</style";
        const size_t end = html.find('>', i);
        i = end == std::string_view::npos ? html.size() : end + 1;
        if (body) {
            // Stops at the closing tag, not after it; the next turn of the loop removes it like
            // other tags.
            const size_t stop = FindNoCase(html, i, close);
            i = stop == std::string_view::npos ? html.size() : stop;
        }
    }
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The value of `digits` hexadecimal digits at p, or -1.
long HexAt(std::string_view text, size_t at, size_t digits) {
    // The first test keeps the subtraction in the second from wrapping.
    if (at > text.size() || text.size() - at < digits)
        return -1;
    long value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = HexDigit(text[at + i]);
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

// Script escapes undone: %XX and %uXXXX (unescape), \xXX and \uXXXX (string literals).
std::string Unescaped(std::string_view script) {
    // One pass, whose output is not decoded again: "%2541" becomes "%41", not "A".
    std::string out;
    for (size_t i = 0; i < script.size();) {
        const bool wide = i + 1 < script.size() && (script[i + 1] == 'u' || script[i + 1] == 'U');
        long value = -1;
        size_t next = i;
        if (script[i] == '%') {
            // The lengths cover the whole escape: 6 for "%u0041", 3 for "%41". HexAt refuses an
            // escape cut short by the end of the text.
            value = wide ? HexAt(script, i + 2, 4) : HexAt(script, i + 1, 2);
            next = wide ? i + 6 : i + 3;
        } else if (script[i] == '\\' && i + 1 < script.size() && (wide || script[i + 1] == 'x')) {
            value = HexAt(script, i + 2, wide ? 4 : 2);
            next = i + (wide ? 6 : 4);
        }
        // No escape, or a malformed one: one character is copied and the search goes on right
        // after it, so "%%41" gives "%A".
        if (value < 0) {
            out += script[i++];
            continue;
        }
        // Values from 0x80 up are taken as UTF-16 units and written in UTF-8: "%E9" gives the
        // bytes C3 A9.
        if (value < 0x80)
            out += static_cast<char>(value);
        else
            out += plutf::Utf8FromUtf16(std::u16string(1, static_cast<char16_t>(value)));
        i = next;
    }
    return out;
}

// CSS escapes undone: a backslash, one to six hexadecimal digits and one blank after them.
std::string CssUnescaped(std::string_view style) {
    std::string out;
    for (size_t i = 0; i < style.size();) {
        size_t digits = 0;
        // Takes as many digits as there are, up to six, so "\41b" is the one character U+041B. A
        // backslash with no hexadecimal digit after it counts 0 and is copied.
        while (style[i] == '\\' && digits < 6 && i + 1 + digits < style.size() &&
               HexDigit(style[i + 1 + digits]) >= 0)
            ++digits;
        if (digits == 0) {
            out += style[i++];
            continue;
        }
        const long value = HexAt(style, i + 1, digits);
        std::u16string wide;
        // Six digits can exceed the range of Unicode; "\110000" gives the replacement character
        // U+FFFD.
        plutf::AppendUtf16(wide, value <= 0x10FFFF ? static_cast<char32_t>(value) : U'\uFFFD');
        out += plutf::Utf8FromUtf16(wide);
        i += 1 + digits;
        // The blank ends the escape and belongs to it: "\41 b" gives "Ab".
        if (i < style.size() && (style[i] == ' ' || style[i] == '\t' || style[i] == '\n'))
            ++i;
    }
    return out;
}

// The bodies of the elements of one kind ("script", "style"), one after the other.
std::string Bodies(std::string_view html, std::string_view element) {
    const std::string open = "<" + std::string(element), close = "</" + std::string(element);
    std::string bodies;
    for (size_t at = 0; at < html.size();) {
        const size_t start = FindNoCase(html, at, open);
        // A missing element passes its npos on to `content`, so the one test below covers both an
        // absent tag and a tag without '>'.
        const size_t content = start == std::string_view::npos ? start : html.find('>', start);
        if (content == std::string_view::npos)
            break;
        const size_t end = FindNoCase(html, content + 1, close);
        bodies.append(
            html.substr(content + 1, (end == std::string_view::npos ? html.size() : end) - content - 1));
        // Keeps the end of one body from joining the start of the next into a sequence the
        // document does not have.
        bodies += '\n';
        // Goes on from the closing tag, which cannot match `open` because of its slash, so each
        // turn moves forward.
        at = end == std::string_view::npos ? html.size() : end;
    }
    return bodies;
}

void AddResolved(const std::string& text, std::vector<std::string>* views) {
    std::string resolved;
    if (ResolveCharacterReferences(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &resolved))
        views->push_back(std::move(resolved));
}

} // namespace

// FF FE 41 00 and FE FF 00 41 both give "A". The mark itself is not converted, an odd last byte is
// dropped, and a mark alone gives an empty text and true.
bool Utf16WithMarkToUtf8(const uint8_t* data, size_t size, std::string* out) {
    if (size < 2 || !((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF)))
        return false;
    const bool little = data[0] == 0xFF;
    std::u16string wide;
    wide.reserve(size / 2);
    for (size_t i = 2; i + 1 < size; i += 2)
        wide += static_cast<char16_t>(little ? data[i] | data[i + 1] << 8 : data[i] << 8 | data[i + 1]);
    *out = plutf::Utf8FromUtf16(wide);
    return true;
}

std::vector<std::string> HtmlViews(const uint8_t* data, size_t size) {
    std::vector<std::string> views;
    std::string converted;
    const bool utf16 = Utf16WithMarkToUtf8(data, size, &converted);
    const std::string_view html =
        utf16 ? std::string_view(converted) : std::string_view(reinterpret_cast<const char*>(data), size);
    // Must be a copy: `html` points into `converted`, and the steps below still read it.
    if (utf16)
        views.push_back(converted);
    AddResolved(std::string(html), &views);
    std::string shown = ShownText(html);
    // ShownText only leaves characters out, so an equal size means that nothing was removed and
    // the view would be a duplicate.
    if (shown.size() != html.size()) {
        // References are resolved after the tags are gone, so "&lt;b&gt;" in the text comes out as
        // "<b>" and is not removed as a tag. This must precede the move of `shown`.
        AddResolved(shown, &views);
        views.push_back(std::move(shown));
    }
    // Pairs each element with the function for its own escapes, as script and style write them
    // differently. Bodies without an escape come back unchanged and add no view.
    for (const auto& [element, undo] : {std::pair{"script", &Unescaped}, {"style", &CssUnescaped}}) {
        const std::string bodies = Bodies(html, element);
        if (std::string unescaped = undo(bodies); unescaped != bodies)
            views.push_back(std::move(unescaped));
    }
    return views;
}

} // namespace txscan

/*
 * Walks the format once, copying plain characters and replacing each directive with its argument's
 * text. Numbers go through snprintf with a rebuilt narrow directive and are then widened, while
 * texts and characters are appended directly, without width or precision. Arguments are taken from
 * the caller's list in order, so each directive must match the type that was passed.
 */
#include "wide_format.h"
#include <cstdio>

namespace logsink {
namespace {

// The unsigned char step keeps bytes above 127 from being sign-extended: 0xE9 becomes U+00E9, not
// U+FFE9.
void AppendAscii(std::u16string& out, const char* text) {
    for (; *text; ++text)
        out += static_cast<char16_t>(static_cast<unsigned char>(*text));
}

} // namespace

std::u16string FormatWide(LPCWSTR format, va_list args) {
    std::u16string out;
    if (format == nullptr)
        return out;
    for (const WCHAR* p = format; *p; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        // The directive as narrow text: flags, width, precision, length, conversion.
        std::string spec = "%";
        const WCHAR* q = p + 1;
        // The cast to char can turn a wide character into a digit, as U+0130 into '0'; the test
        // against 128 rules that out.
        while (*q && std::string("-+ #0123456789.").find(static_cast<char>(*q)) != std::string::npos &&
               *q < 128)
            spec += static_cast<char>(*q++);
        std::string length;
        while (*q == u'l' || *q == u'h' || *q == u'z')
            length += static_cast<char>(*q++);
        WCHAR conversion = *q;
        // The format ended inside a directive, which is dropped: "50%" gives "50".
        if (conversion == 0)
            break;
        // Leaves p on the conversion character, so the loop's own step moves past it.
        p = q;
        char buffer[128];
        switch (conversion) {
        case u'%':
            out += u'%';
            break;
        case u's': {
            if (length == "h") {
                const char* text = va_arg(args, const char*);
                AppendAscii(out, text != nullptr ? text : "(null)");
            } else {
                const WCHAR* text = va_arg(args, const WCHAR*);
                out += text != nullptr ? std::u16string(text) : u"(null)";
            }
            break;
        }
        case u'c':
            // Variadic calls promote a character to int, so it must be read as one.
            out += static_cast<char16_t>(va_arg(args, int));
            break;
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o': {
            // "l" is 32 bits as on Windows, where a DWORD goes with %lu; "ll" and "z" are 64.
            std::string directive = spec + "ll" + static_cast<char>(conversion);
            // Widening each value to 64 bits lets one "ll" directive print them all. Unsigned
            // conversions read an unsigned int first, so -1 with %x prints ffffffff and not
            // sixteen digits.
            long long value = 0;
            bool isSigned = conversion == u'd' || conversion == u'i';
            if (length == "ll" || length == "z")
                value = va_arg(args, long long);
            else if (isSigned)
                value = va_arg(args, int);
            else
                value = static_cast<long long>(va_arg(args, unsigned int));
            std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
            AppendAscii(out, buffer);
            break;
        }
        case u'f':
        case u'g':
        case u'e':
            std::snprintf(buffer, sizeof buffer, (spec + static_cast<char>(conversion)).c_str(),
                          va_arg(args, double));
            AppendAscii(out, buffer);
            break;
        // An unknown conversion takes no argument and comes out without its flags or length: "%5q"
        // gives "%q".
        default:
            out += u'%';
            out += conversion;
            break;
        }
    }
    return out;
}

} // namespace logsink

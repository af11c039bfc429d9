// printf-style formatting of 16-bit texts: the wide format conventions (%s takes wide text) on
// char16_t, with numbers formatted by the C library.
#include <cstdio>
#include <cstdint>
#include <cstddef>
#include <string>
#include "CVH_UT_String.h"
#include "CVH_UT_StringInternal.h"

using namespace vh_string_detail;

namespace {

// The argument width named by a directive's length modifier. FormatInto uses it to pick the type
// that va_arg reads, so it must agree with what the caller passed, or this argument and the later
// ones are misread. Default covers directives with no modifier as well as those with w or I32.
enum class Size { Default, Char, Short, Long, LongLong, SizeT, IntMax, PtrDiff, LongDouble };

// One parsed directive, filled from left to right by FormatInto and then read by AppendText or
// NarrowDirective. The value -1 means that width or precision was absent, which differs from zero:
// "%.0s" writes no text, "%s" writes all of it.
struct Directive {
    std::string flags;
    int width = -1;
    int precision = -1;
    Size size = Size::Default;
    bool narrowText = false; // h on s/c, or S/C
    bool wideText = false;   // l or w on s/c
};

// The cast through unsigned char keeps a byte above 0x7F from being sign-extended, so 0xE9 becomes
// 0x00E9 and not 0xFFE9.
void AppendAscii(std::u16string& out, const char* psz) {
    for (; *psz != 0; ++psz)
        out.push_back(static_cast<unsigned char>(*psz));
}

// A text padded to the width, cut to the precision.
void AppendText(std::u16string& out, const Directive& directive, const WCHAR* pwsz, size_t length) {
    // The cut comes before the padding is worked out, so "%5.3s" with "Hello" gives two blanks and
    // "Hel". A negative precision cuts nothing.
    if (directive.precision >= 0 && length > size_t(directive.precision))
        length = size_t(directive.precision);
    // Comparing before subtracting keeps the unsigned difference from wrapping round when the text
    // is longer than the width.
    size_t pad =
        directive.width > 0 && size_t(directive.width) > length ? size_t(directive.width) - length : 0;
    // A minus flag overrides a zero flag: "%-05s" pads with blanks on the right.
    bool left = directive.flags.find('-') != std::string::npos;
    if (!left)
        out.append(pad, directive.flags.find('0') != std::string::npos ? u'0' : u' ');
    out.append(pwsz, length);
    if (left)
        out.append(pad, u' ');
}

// The directive rebuilt for the C library with the given length modifier and conversion.
std::string NarrowDirective(const Directive& directive, const char* pszModifier, char conversion) {
    // The modifier comes from the caller and not from the directive, because the value has been
    // widened by then: "%-8.3hx" is rebuilt as "%-8.3llx".
    std::string s = "%" + directive.flags;
    if (directive.width >= 0)
        s += std::to_string(directive.width);
    if (directive.precision >= 0)
        s += "." + std::to_string(directive.precision);
    s += pszModifier;
    s += conversion;
    return s;
}

// Measures with a first snprintf call, then prints into a buffer of that size. T must be exactly
// the type that the rebuilt format names, such as long long for "lld", since snprintf cannot check
// it.
template <typename T> void AppendNumber(std::u16string& out, const std::string& format, T value) {
    int n = std::snprintf(nullptr, 0, format.c_str(), value);
    // Zero is a valid result, as "%.0d" prints nothing for the value 0; a negative one reports an
    // error. Both add no text.
    if (n <= 0)
        return;
    // The extra byte takes the terminator that snprintf writes; the resize below drops it again.
    std::string text(size_t(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), value);
    text.resize(size_t(n));
    AppendAscii(out, text.c_str());
}

// Walks the format once, copying plain text and taking arguments in the order of the directives. A
// "*" takes an int before the value itself, while "%%" takes nothing. Each branch must consume
// exactly what its directive promises to keep the later arguments in step.
void FormatInto(std::u16string& out, const WCHAR* pwszFormat, va_list args) {
    const WCHAR* p = pwszFormat;
    while (*p != 0) {
        if (*p != u'%') {
            out.push_back(*p++);
            continue;
        }
        // Remembers the percent sign so that an unknown or unfinished directive can be copied out
        // unchanged.
        const WCHAR* start = p++;
        if (*p == u'%') {
            out.push_back(u'%');
            ++p;
            continue;
        }
        Directive directive;
        // Zeros are taken as flags here, before the width is read: "%05d" yields the flag 0 and
        // the width 5.
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
            directive.flags.push_back(static_cast<char>(*p++));
        if (*p == u'*') {
            directive.width = va_arg(args, int);
            // A negative width argument means left alignment, so -8 acts like "%-8".
            if (directive.width < 0) {
                directive.flags.push_back('-');
                directive.width = -directive.width;
            }
            ++p;
        } else {
            // The first digit replaces the -1 by 0 before it is added: "12" gives 1 and then 1 *
            // 10 + 2 = 12.
            while (*p >= u'0' && *p <= u'9')
                directive.width = (directive.width < 0 ? 0 : directive.width) * 10 + (*p++ - u'0');
        }
        if (*p == u'.') {
            ++p;
            // A point without digits means precision 0, not an absent precision.
            directive.precision = 0;
            if (*p == u'*') {
                // A negative argument stays negative, which AppendText and NarrowDirective both
                // treat as no precision.
                directive.precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9')
                    directive.precision = directive.precision * 10 + (*p++ - u'0');
            }
        }
        if (*p == u'h') {
            ++p;
            directive.size = Size::Short;
            directive.narrowText = true;
            if (*p == u'h') {
                ++p;
                directive.size = Size::Char;
            }
        } else if (*p == u'l') {
            ++p;
            directive.size = Size::Long;
            directive.wideText = true;
            if (*p == u'l') {
                ++p;
                directive.size = Size::LongLong;
            }
        } else if (*p == u'w') {
            ++p;
            directive.wideText = true;
        } else if (*p == u'L') {
            ++p;
            directive.size = Size::LongDouble;
        } else if (*p == u'z') {
            ++p;
            directive.size = Size::SizeT;
        } else if (*p == u'j') {
            ++p;
            directive.size = Size::IntMax;
        } else if (*p == u't') {
            ++p;
            directive.size = Size::PtrDiff;
        } else if (*p == u'I') {
            // The checks run in order, so p[2] is read only when p[1] is not the terminator.
            if (p[1] == u'6' && p[2] == u'4') {
                p += 3;
                directive.size = Size::LongLong;
            } else if (p[1] == u'3' && p[2] == u'2') {
                p += 3;
            } else {
                ++p;
                directive.size = Size::SizeT;
            }
        }
        WCHAR conversion = *p;
        if (conversion == 0) {
            // A format cut short: the rest stands as it was written.
            out.append(start, p);
            break;
        }
        // Stepping over the conversion before the switch lets the default branch include it in the
        // text it copies.
        ++p;
        switch (conversion) {
        case u'd':
        case u'i': {
            long long value;
            switch (directive.size) {
            case Size::Char:
                // Variadic calls promote char and short to int, so an int is read and then
                // narrowed: 300 under "%hhd" prints 44.
                value = static_cast<signed char>(va_arg(args, int));
                break;
            case Size::Short:
                value = static_cast<short>(va_arg(args, int));
                break;
            case Size::Long:
                value = va_arg(args, long);
                break;
            case Size::LongLong:
                value = va_arg(args, long long);
                break;
            case Size::SizeT:
            case Size::PtrDiff:
                value = va_arg(args, ptrdiff_t);
                break;
            case Size::IntMax:
                value = va_arg(args, intmax_t);
                break;
            default:
                value = va_arg(args, int);
                break;
            }
            // Every signed size has been widened to long long by now, so one modifier serves them
            // all.
            AppendNumber(out, NarrowDirective(directive, "ll", 'd'), value);
            break;
        }
        case u'u':
        case u'o':
        case u'x':
        case u'X': {
            unsigned long long value;
            switch (directive.size) {
            case Size::Char:
                value = static_cast<unsigned char>(va_arg(args, unsigned int));
                break;
            case Size::Short:
                value = static_cast<unsigned short>(va_arg(args, unsigned int));
                break;
            case Size::Long:
                value = va_arg(args, unsigned long);
                break;
            case Size::LongLong:
                value = va_arg(args, unsigned long long);
                break;
            case Size::SizeT:
            case Size::PtrDiff:
                value = va_arg(args, size_t);
                break;
            case Size::IntMax:
                value = va_arg(args, uintmax_t);
                break;
            default:
                value = va_arg(args, unsigned int);
                break;
            }
            AppendNumber(out, NarrowDirective(directive, "ll", static_cast<char>(conversion)), value);
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            if (directive.size == Size::LongDouble)
                AppendNumber(out, NarrowDirective(directive, "L", static_cast<char>(conversion)),
                             va_arg(args, long double));
            else
                AppendNumber(out, NarrowDirective(directive, "", static_cast<char>(conversion)),
                             va_arg(args, double));
            break;
        case u'p':
            AppendNumber(out, NarrowDirective(directive, "", 'p'), va_arg(args, void*));
            break;
        case u'c':
        case u'C': {
            int value = va_arg(args, int);
            // The capital letter reverses the default: "%s" and "%lS" take wide text, "%hs" and
            // "%S" take native text. The same holds for single characters.
            bool narrow =
                conversion == u'C' ? !directive.wideText : (directive.narrowText && !directive.wideText);
            WCHAR ch = narrow ? WCHAR(static_cast<unsigned char>(value)) : WCHAR(value);
            AppendText(out, directive, &ch, 1);
            break;
        }
        case u's':
        case u'S': {
            bool narrow =
                conversion == u'S' ? !directive.wideText : (directive.narrowText && !directive.wideText);
            if (narrow) {
                const char* psz = va_arg(args, const char*);
                CVH_UT_String text(psz != nullptr ? psz : "(null)");
                AppendText(out, directive, text.GetWide(), text.GetLength());
            } else {
                const WCHAR* pwsz = va_arg(args, const WCHAR*);
                if (pwsz == nullptr)
                    pwsz = u"(null)";
                // The whole text is measured before AppendText applies the precision, so it must
                // be terminated even when only a part is printed.
                AppendText(out, directive, pwsz, WideLength(pwsz));
            }
            break;
        }
        case u'n':
            // Writing through an argument is not supported: the pointer is taken and left alone.
            (void)va_arg(args, void*);
            break;
        default:
            out.append(start, p);
            break;
        }
    }
}

} // namespace

int CVH_String::Format(UINT uMax, const WCHAR* pwszFormat, ...) {
    va_list args;
    va_start(args, pwszFormat);
    int length = FormatV(uMax, pwszFormat, args);
    va_end(args);
    return length;
}

// Builds the whole result in a local text before touching this string's buffer, so arguments may
// point into the string being formatted. A null format gives an empty text. The result is the
// stored length after any cut.
int CVH_String::FormatV(UINT uMax, const WCHAR* pwszFormat, va_list args) {
    std::u16string text;
    if (pwszFormat != nullptr) {
        va_list copy;
        va_copy(copy, args);
        FormatInto(text, pwszFormat, copy);
        va_end(copy);
    }
    // uMax counts 16-bit units without the terminator; a longer result loses its tail.
    if (text.size() > uMax)
        text.resize(uMax);
    Reserve(uMax);
    for (size_t i = 0; i < text.size(); ++i)
        m_pText[i] = text[i];
    m_dwLength = static_cast<DWORD>(text.size());
    m_pText[m_dwLength] = 0;
    return static_cast<int>(m_dwLength);
}

// Code-page conversion: OEM and ANSI text are native UTF-8, sizes as the callers ask, bad input.
#include "winrt/kernel.h"
#include "winrt/stringapiset.h"
#include "winrt/winerror.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// Converts text both ways between UTF-8 bytes and UTF-16 and checks contents, counts and errors.
// ToWide and ToNarrow make two calls: one with no buffer to learn the size, then one that fills a
// string of exactly that size and must report the same count. A size of 0 skips the second call
// and gives an empty string, so a failed conversion looks like an empty one. For that reason the
// failure tests call the functions directly and read the last error.
std::u16string ToWide(UINT codePage, const std::string& text, DWORD flags = MB_PRECOMPOSED) {
    int needed = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(needed), u'\0');
    if (needed > 0) {
        EXPECT_EQ(MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                                      reinterpret_cast<LPWSTR>(out.data()), needed),
                  needed);
    }
    return out;
}

std::string ToNarrow(UINT codePage, const std::u16string& text, BOOL* usedDefault = nullptr,
                     LPCSTR defaultChar = nullptr) {
    // The length is passed explicitly, so no terminator is converted or counted.
    auto* wide = reinterpret_cast<LPCWSTR>(text.data());
    int length = static_cast<int>(text.size());
    int needed = WideCharToMultiByte(codePage, 0, wide, length, nullptr, 0, defaultChar, usedDefault);
    std::string out(static_cast<size_t>(needed), '\0');
    if (needed > 0) {
        EXPECT_EQ(
            WideCharToMultiByte(codePage, 0, wide, length, out.data(), needed, defaultChar, usedDefault),
            needed);
    }
    return out;
}

TEST(TextConvertTest, OemAnsiAndUtf8PagesConvertNativeTextAlike) {
    // The literal is split after 9F because a hex escape swallows every hex digit that follows,
    // and the next letter, e, is one.
    const std::string name = "Gr\xC3\xB6\xC3\x9F"
                             "e \xE2\x9C\x93 \xF0\x9F\x98\x80.txt"; // Größe ✓ 😀.txt
    const std::u16string wide = u"Gr\u00F6\u00DFe \u2713 \U0001F600.txt";
    for (UINT codePage : {UINT{CP_OEMCP}, UINT{CP_ACP}, UINT{CP_UTF8}}) {
        EXPECT_EQ(ToWide(codePage, name), wide) << codePage;
        EXPECT_EQ(ToNarrow(codePage, wide), name) << codePage;
    }
    // Precomposed stays precomposed, and a decomposed character is not joined either.
    EXPECT_EQ(ToWide(CP_OEMCP, "\xC3\xB6"), u"\u00F6");
    // Two units in, two units out, although ToWide passes MB_PRECOMPOSED by default.
    EXPECT_EQ(ToWide(CP_OEMCP, "o\xCC\x88"), u"o\u0308");
}

TEST(TextConvertTest, TerminatedTextCountsItsTerminator) {
    WCHAR buffer[8] = {};
    // A length of -1 means read up to the terminator and convert it too: three letters and the
    // zero give 4.
    EXPECT_EQ(MultiByteToWideChar(CP_OEMCP, MB_PRECOMPOSED, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_OEMCP, MB_PRECOMPOSED, "abc", -1, buffer, 8), 4);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"abc");
    char narrow[8] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_OEMCP, 0, buffer, -1, narrow, 8, nullptr, nullptr), 4);
    EXPECT_STREQ(narrow, "abc");
}

TEST(TextConvertTest, SmallBuffersAndBadArgumentsFail) {
    // The buffer starts with known letters, so a partial write before the failure would show.
    WCHAR buffer[2] = {u'x', u'y'};
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_OEMCP, 0, "abc", 3, buffer, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
    EXPECT_EQ(buffer[0], u'x') << "nothing written when it does not fit";
    struct Case {
        UINT codePage;
        DWORD flags;
        const char* text;
        int length;
        DWORD error;
    } cases[] = {
        {437, 0, "a", 1, ERROR_INVALID_PARAMETER},
        {CP_OEMCP, 0, nullptr, 1, ERROR_INVALID_PARAMETER},
        {CP_OEMCP, 0, "a", 0, ERROR_INVALID_PARAMETER},
        {CP_OEMCP, 0, "a", -2, ERROR_INVALID_PARAMETER},
        {CP_OEMCP, 0x0002, "a", 1, ERROR_INVALID_FLAGS},
        {CP_OEMCP, MB_ERR_INVALID_CHARS, "a\xC3", 2, ERROR_NO_UNICODE_TRANSLATION},
    };
    // With no buffer a valid call would return the size needed, which is above 0, so 0 here can
    // only mean refusal.
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.text, c.length, nullptr, 0), 0) << c.error;
        EXPECT_EQ(GetLastError(), c.error);
    }
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, buffer, 1, nullptr, 0, "?", nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER}) << "UTF-8 takes no default character";
}

TEST(TextConvertTest, IllFormedInputIsReplacedAndReported) {
    // FF can never occur in UTF-8 and gives one U+FFFD; E2 9C is a three-byte sequence cut short,
    // and its two bytes together also give just one.
    EXPECT_EQ(ToWide(CP_OEMCP, "a\xFF"
                               "b\xE2\x9C"),
              u"a\uFFFDb\uFFFD");
    BOOL usedDefault = FALSE;
    EXPECT_EQ(ToNarrow(CP_OEMCP, u"a\xD800z", &usedDefault, "?"), "a?z");
    EXPECT_TRUE(usedDefault);
    // The flag is still TRUE from the call above, so this also shows that a clean conversion
    // resets it.
    EXPECT_EQ(ToNarrow(CP_OEMCP, u"az", &usedDefault, "?"), "az");
    EXPECT_FALSE(usedDefault);
    // Without a default character, a lone surrogate becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(ToNarrow(CP_UTF8, u"\xDC00"), "\xEF\xBF\xBD");
    const char16_t lone[] = u"\xD800";
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_OEMCP, WC_ERR_INVALID_CHARS, reinterpret_cast<LPCWSTR>(lone), 1, nullptr,
                                  0, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_UNICODE_TRANSLATION});
}

TEST(TextConvertTest, CharToOemCopiesNativeText) {
    char text[] = "Gr\xC3\xB6\xC3\x9F"
                  "e.doc";
    char out[sizeof text] = {};
    EXPECT_TRUE(CharToOemA(text, out));
    EXPECT_STREQ(out, text);
    EXPECT_TRUE(OemToCharA(text, text)) << "in place";
    EXPECT_STREQ(text, "Gr\xC3\xB6\xC3\x9F"
                       "e.doc");
    char part[4] = {'x', 'x', 'x', 'x'};
    // The counted form copies exactly three bytes and adds no terminator, so the fourth keeps its
    // x.
    EXPECT_TRUE(CharToOemBuffA("abcdef", part, 3));
    EXPECT_EQ(std::string(part, 4), "abcx");
    EXPECT_FALSE(OemToCharBuffA(nullptr, part, 1));
    EXPECT_FALSE(CharToOemA("a", nullptr));
}

} // namespace

// LMBCS through the runtime's Unicode translation, the language mode from the locale, and the
// clean-ups of the Japanese mode.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include "base/text/CVH_UT_String.h"

namespace {

// Checks the LMBCS conversions of the string class, the language mode chosen from the locale and
// the dashes that replace broken bytes in Japanese mode. The translation tests share a fixture
// that runs the self-test before each test body. The mode is state outside the strings, so the
// tests set the locale variables through LocaleEnv first, call InitLanguageMode next and convert
// texts last.
std::u16string Text(const CVH_String& s) {
    return std::u16string(s.GetWide());
}

// Sets the locale variables for one test and puts them back afterwards.
class LocaleEnv {
  public:
    // Both old values are saved before either variable changes. A null argument unsets the
    // variable, which is a different case from setting it to an empty text.
    LocaleEnv(const char* lcAll, const char* lang) {
        Save("LC_ALL", m_lcAll);
        Save("LANG", m_lang);
        Set("LC_ALL", lcAll);
        Set("LANG", lang);
    }
    ~LocaleEnv() {
        // An empty optional stands for a variable that was unset, so null is passed on and Set
        // removes it again instead of leaving an empty value behind.
        Set("LC_ALL", m_lcAll ? m_lcAll->c_str() : nullptr);
        Set("LANG", m_lang ? m_lang->c_str() : nullptr);
    }

  private:
    static void Save(const char* name, std::optional<std::string>& saved) {
        // The value is copied into a std::string because the pointer from getenv may no longer
        // hold once setenv changes the variable.
        if (const char* value = std::getenv(name))
            saved = value;
    }
    static void Set(const char* name, const char* value) {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    std::optional<std::string> m_lcAll;
    std::optional<std::string> m_lang;
};

class UnicodeTranslation : public ::testing::Test {
  protected:
    // A failed ASSERT in SetUp keeps the test body from running, so a broken translation shows up
    // here and not as many odd conversion errors.
    void SetUp() override { ASSERT_TRUE(CheckUnicodeTranslation()); }
};

// Converts to LMBCS, copies the bytes into the buffer of a second string and lets the release
// convert them back. The bytes are held in a std::string, apart from both strings' own buffers.
std::u16string RoundTrip(const std::u16string& text) {
    CVH_UT_String s(text.c_str());
    std::string lmbcs = s.GetLMBCS();
    EXPECT_EQ(s.GetLMBCSLength(), lmbcs.size());
    CVH_UT_String back;
    char* p = back.GetLMBCSBuffer(static_cast<UINT>(lmbcs.size()));
    EXPECT_GE(back.GetNarrowSize(), lmbcs.size() + 1);
    // The extra byte takes the terminator along, which marks where the text ends for the release.
    std::memcpy(p, lmbcs.c_str(), lmbcs.size() + 1);
    back.ReleaseLMBCSBuffer();
    return Text(back);
}

TEST_F(UnicodeTranslation, SelfTestPasses) {
    EXPECT_TRUE(IsUnicodeTranslationWorking());
}

TEST_F(UnicodeTranslation, TextsComeBackUnchanged) {
    // The odd ones out are a surrogate pair, and U+0100 and U+1000, whose low byte is zero and so
    // cannot stand as it is inside a zero-terminated text.
    const std::u16string texts[] = {u"\u65e5\u672c\u8a9e", u"mail.box",     u"gr\u00fc\u00df \u0416",
                                    u"\xd83d\xde00 x",     u"\u0100\u1000", u""};
    for (const std::u16string& text : texts)
        EXPECT_EQ(RoundTrip(text), text);
}

TEST_F(UnicodeTranslation, JapaneseCharacterInTheUnicodeGroup) {
    CVH_UT_String s(u"a\u65e5");
    // The byte 0x14 announces one UTF-16 unit, high byte first: U+65E5 becomes 14 65 E5, which
    // makes 4 bytes together with the "a".
    EXPECT_STREQ(s.GetLMBCS(), "a\x14\x65\xe5");
    EXPECT_EQ(s.GetLMBCSLength(), 4);
}

TEST_F(UnicodeTranslation, LengthOfEmptyStrings) {
    EXPECT_EQ(CVH_UT_String().GetLMBCSLength(), 0);
    EXPECT_EQ(CVH_UT_String(u"").GetLMBCSLength(), 0);
    EXPECT_STREQ(CVH_UT_String().GetLMBCS(), "");
}

TEST_F(UnicodeTranslation, BufferHoldsTheTextAndIsLockedUntilReleased) {
    CVH_UT_String s(u"old \u65e5");
    char* p = s.GetLMBCSBuffer(10);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "old \x14\x65\xe5");
    // Three bytes per unit leave room for the longest form seen here, 0x14 and two bytes; the
    // extra unit is on top of the capacity.
    EXPECT_EQ(s.GetNarrowSize(), (s.GetCapacity() + 1) * 3);
    // From GetLMBCSBuffer to ReleaseLMBCSBuffer the string is locked, and other LMBCS requests get
    // null.
    EXPECT_EQ(s.GetLMBCS(), nullptr);
    EXPECT_EQ(s.GetLMBCSBuffer(10), nullptr);
    std::strcpy(p, "new\x14\x8a\x9e");
    s.ReleaseLMBCSBuffer();
    EXPECT_EQ(Text(s), u"new\u8a9e");
    EXPECT_EQ(s.GetLength(), 4u);
    // The string can be locked again after a release, and an empty text written to the buffer
    // comes back as length 0.
    std::strcpy(s.GetLMBCSBuffer(1), "");
    s.ReleaseLMBCSBuffer();
    EXPECT_EQ(s.GetLength(), 0u);
}

TEST_F(UnicodeTranslation, LongTextsAreCutAtTheTranslationLimit) {
    std::u16string longText(40000, u'a');
    CVH_UT_String s(longText.c_str());
    // 65534 bytes of UTF-16 input: 32767 characters.
    EXPECT_EQ(s.GetLMBCSLength(), 32767);
    // Each "a" takes one LMBCS byte, so the byte count equals the number of characters that got
    // through.
    EXPECT_EQ(std::strlen(s.GetLMBCS()), 32767u);

    CVH_UT_String back;
    char* p = back.GetLMBCSBuffer(70000);
    size_t size = back.GetNarrowSize();
    std::memset(p, 'b', size); // no terminator at all
    back.ReleaseLMBCSBuffer();
    // Where exactly the text is cut is left open; it must be non-empty and within the translation
    // limit.
    EXPECT_GT(back.GetLength(), 0u);
    EXPECT_LE(back.GetLength(), 32767u);
    EXPECT_EQ(back.GetWide()[0], u'b');
}

// --- language mode ----------------------------------------------------------------------------------

TEST(LanguageId, FromLocaleNames) {
    struct Case {
        const char* locale;
        const char* id;
    };
    // Encoding and modifier after the dot or @ make no difference, and "ja" works without a
    // territory. Unknown, empty and null names fall back to 0409.
    const Case cases[] = {
        {"ja_JP.UTF-8", "0411"}, {"ja_JP", "0411"},
        {"ja", "0411"},          {"zh_CN.UTF-8", "0804"},
        {"zh_TW.UTF-8", "0404"}, {"en_US.UTF-8", "0409"},
        {"en_GB.UTF-8", "0809"}, {"de_DE.UTF-8@euro", "0407"},
        {"C", "0409"},           {"POSIX", "0409"},
        {"C.UTF-8", "0409"},     {"", "0409"},
        {"xx_YY", "0409"},       {nullptr, "0409"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(LanguageIdFromLocale(c.locale), c.id) << (c.locale ? c.locale : "(null)");
}

TEST(LanguageMode, FromTheSystemLocale) {
    struct Case {
        const char* lcAll;
        const char* lang;
        DWORD mode;
    };
    // LC_ALL wins over LANG unless it is unset or empty: en_US with LANG ja_JP gives the other
    // mode, an empty LC_ALL with the same LANG gives Japanese. zh_TW does not count as the Chinese
    // mode.
    const Case cases[] = {
        {"ja_JP.UTF-8", nullptr, VH_LANGUAGE_JAPANESE},
        {nullptr, "zh_CN.UTF-8", VH_LANGUAGE_CHINESE},
        {"en_US.UTF-8", "ja_JP.UTF-8", VH_LANGUAGE_OTHER},
        {"", "ja_JP.UTF-8", VH_LANGUAGE_JAPANESE},
        {nullptr, nullptr, VH_LANGUAGE_OTHER},
        {"zh_TW.UTF-8", nullptr, VH_LANGUAGE_OTHER},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so the variables are back to their old values before the
        // next case sets its own.
        LocaleEnv env(c.lcAll, c.lang);
        InitLanguageMode();
        EXPECT_EQ(GetLanguageMode(), c.mode) << (c.lcAll ? c.lcAll : "-") << " / " << (c.lang ? c.lang : "-");
        EXPECT_TRUE(IsUnicodeTranslationWorking());
    }
}

// --- Japanese clean-ups -----------------------------------------------------------------------------

TEST(ShiftJis, BrokenBytesBecomeDashes) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"abc \xb1\xdf \x82\xa0\x93\xfa", "abc \xb1\xdf \x82\xa0\x93\xfa"}, // ASCII, half-width kana, pairs
        {"\x80"
         "A",
         "--"},
        {"x\x82", "x-"},
        {"\xa0", "-"},
        {"\xfd\xfe"
         "z",
         "--z"},
        {"\x81\x40\x80", "\x81\x40-"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        // The text is changed in place, hence the writable copy. One dash replaces one byte, so
        // the length stays the same: 0x80 and the "A" after it become two dashes.
        int length = SanitiseShiftJIS(text.data());
        EXPECT_EQ(std::string(text.c_str()), c.out);
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.out)));
    }
    EXPECT_EQ(SanitiseShiftJIS(nullptr), 0);
}

TEST(JapaneseMode, NativeTextKeepsValidCharactersAndMarksBrokenOnes) {
    struct Case {
        const char* native;
        const char16_t* japanese;
        const char16_t* other;
    };
    // E6 97 is a three-byte character cut after two bytes. Japanese mode keeps "ab" and puts a
    // dash for each stray byte; the other mode gives up the whole text.
    const Case cases[] = {
        {"\xe6\x97\xa5\xe6\x9c\xac", u"\u65e5\u672c", u"\u65e5\u672c"},
        {"ab\xe6\x97", u"ab--", u""},
        {"\xff"
         "x",
         u"-x", u""},
    };
    for (const char* locale : {"ja_JP.UTF-8", "en_US.UTF-8"}) {
        LocaleEnv env(locale, nullptr);
        // LocaleEnv puts back just the variables, so a test that depends on the mode has to call
        // this itself, before the conversion.
        InitLanguageMode();
        bool japanese = GetLanguageMode() == VH_LANGUAGE_JAPANESE;
        for (const Case& c : cases) {
            CVH_UT_String s;
            std::strcpy(s.GetNativeBuffer(20), c.native);
            s.ReleaseNativeBuffer();
            EXPECT_EQ(Text(s), japanese ? c.japanese : c.other) << locale;
        }
    }
}

} // namespace

// LMBCS through the native code page, as when the start-up self-test has not passed: this program
// never runs it.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "base/text/CVH_UT_String.h"

namespace {

// Sends texts to LMBCS and back along the native path, which is in use as long as the self-test
// has not passed. No test here may run that self-test, or those after it could leave this path.
std::u16string Text(const CVH_String& s) {
    return std::u16string(s.GetWide());
}

TEST(NativeTranslation, WithoutTheSelfTestTheNativePathIsUsed) {
    EXPECT_FALSE(IsUnicodeTranslationWorking());
}

TEST(NativeTranslation, TextsComeBackUnchanged) {
    struct Case {
        const char16_t* text;
        const char* lmbcs; // NULL: not checked byte for byte
    };
    const Case cases[] = {
        {u"Hello, world", "Hello, world"},
        {u"CN=Srv1/O=Org1", "CN=Srv1/O=Org1"},
        {u"gr\u00fc\u00dfe \u65e5", nullptr},
        {u"", ""},
    };
    for (const Case& c : cases) {
        CVH_UT_String s(c.text);
        std::string lmbcs = s.GetLMBCS();
        if (c.lmbcs != nullptr) {
            EXPECT_EQ(lmbcs, c.lmbcs);
        }
        EXPECT_EQ(s.GetLMBCSLength(), lmbcs.size());
        CVH_UT_String back;
        std::strcpy(back.GetLMBCSBuffer(static_cast<UINT>(lmbcs.size())), lmbcs.c_str());
        back.ReleaseLMBCSBuffer();
        EXPECT_EQ(Text(back), c.text);
    }
}

TEST(NativeTranslation, UnconvertibleTextGivesEmptyLmbcs) {
    // U+DC00 is the second half of a surrogate pair with no first half before it. The whole text
    // is given up, including the "ab" that would convert.
    CVH_UT_String s(u"ab\xdc00");
    EXPECT_STREQ(s.GetLMBCS(), "");
    EXPECT_EQ(s.GetLMBCSLength(), 0);
}

TEST(NativeTranslation, BufferWithoutTerminatorStaysInside) {
    CVH_UT_String s;
    char* p = s.GetLMBCSBuffer(4);
    size_t size = s.GetNarrowSize();
    std::memset(p, 'z', size);
    s.ReleaseLMBCSBuffer();
    // The buffer is filled to its last byte with no terminator, and the release gives up that byte
    // for one: size bytes of "z" come back as size - 1 characters.
    EXPECT_EQ(s.GetLength(), size - 1);
    EXPECT_EQ(Text(s), std::u16string(size - 1, u'z'));
}

} // namespace

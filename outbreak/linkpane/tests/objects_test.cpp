// The font object's defaults and fields, the link enumerator, and initialising a control once.
#include <gtest/gtest.h>
#include "outbreak/linkpane/LpEnumLink.h"
#include "outbreak/linkpane/LpFontObject.h"
#include "outbreak/linkpane/LpPersist.h"

#include <cstring>

namespace {

// Exercises three separate helpers of the control: the font object, the link enumerator and the
// guard that lets settings be initialised or loaded once. Take asks the enumerator for a number of
// strings, checks the result code, and copies and frees what it was given. The COM objects start
// with one reference from new and are given up with Release.
std::vector<std::u16string> Take(IEnumLink* e, ULONG count, HRESULT expected) {
    // One element more than asked for, so that the array is never empty.
    std::vector<BSTR> out(count + 1, nullptr);
    // Preset to a count that no call here returns, so that the value used below has to come from
    // Next.
    ULONG fetched = 99;
    EXPECT_EQ(e->Next(count, out.data(), &fetched), expected);
    std::vector<std::u16string> texts;
    for (ULONG i = 0; i < fetched; ++i) {
        texts.emplace_back(out[i], SysStringLen(out[i]));
        SysFreeString(out[i]);
    }
    return texts;
}

TEST(FontObjectTest, DefaultsAndFields) {
    LpFontObject* font = new LpFontObject();
    LOGFONTW lf;
    // The garbage shows that getFontDirect writes the whole record: memcmp also covers the unused
    // rest of the face name.
    std::memset(&lf, 0xCC, sizeof lf);
    font->getFontDirect(sizeof lf, reinterpret_cast<BYTE*>(&lf));
    LOGFONTW expected{};
    expected.lfHeight = 16;
    expected.lfWidth = 8;
    expected.lfWeight = 300;
    expected.lfQuality = 1;
    expected.lfPitchAndFamily = 0x20;
    EXPECT_EQ(std::memcmp(&lf, &expected, sizeof lf), 0);

    LONG bold = -1;
    font->get_Bold(&bold);
    EXPECT_EQ(bold, 0);
    font->put_Bold(5);
    EXPECT_EQ(font->Font().lfWeight, 700);
    // Switching bold off goes back to the default weight of 300.
    font->put_Bold(0);
    EXPECT_EQ(font->Font().lfWeight, 300);
    // Heavier than the default, yet it does not read as bold.
    lf.lfWeight = 650;
    font->putFontDirect(sizeof lf, reinterpret_cast<BYTE*>(&lf));
    font->get_Bold(&bold);
    EXPECT_EQ(bold, 0);
    font->put_Italic(0x101); // the low byte
    EXPECT_EQ(font->Font().lfItalic, 1);

    BSTR face = SysAllocString(u"A face name longer than thirty-one characters");
    font->put_FontFaceName(face);
    // Freed before the name is read back, so the object must have kept its own copy.
    SysFreeString(face);
    BSTR back = nullptr;
    font->get_FontFaceName(&back);
    // The first 31 characters: the field holds 32 units and the last is the terminator.
    EXPECT_EQ(std::u16string(back), u"A face name longer than thirty-");
    SysFreeString(back);
    EXPECT_EQ(font->Release(), 0u);
}

TEST(EnumLinkTest, NextResetSkipClone) {
    IEnumLink* e = new LpEnumLink({u"a", u"b", u"c"});
    EXPECT_EQ(Take(e, 2, S_OK), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(Take(e, 2, S_FALSE), (std::vector<std::u16string>{u"c"}));
    e->Reset();
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(Take(e, 1, S_OK), (std::vector<std::u16string>{u"c"}));
    e->Reset();
    EXPECT_EQ(e->Skip(5), S_FALSE); // stops at the end
    EXPECT_EQ(Take(e, 1, S_FALSE), std::vector<std::u16string>{});
    IEnumLink* copy = nullptr;
    EXPECT_EQ(e->Clone(nullptr), E_POINTER);
    ASSERT_EQ(e->Clone(&copy), S_OK);
    // The copy starts at the first string although the original stands at its end.
    EXPECT_EQ(Take(copy, 3, S_OK), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    copy->Release();
    e->Release();
    IEnumLink* none = new LpEnumLink();
    EXPECT_EQ(none->Skip(1), S_FALSE);
    EXPECT_EQ(none->Skip(0), S_OK);
    none->Release();
}

TEST(PersistStateTest, InitialisedOnce) {
    LpSettings settings;
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    LpPersistState fresh;
    ASSERT_EQ(fresh.InitNew(settings), S_OK);
    EXPECT_EQ(settings.linkColor, 0x00FF0000u);
    EXPECT_EQ(std::u16string(settings.font.lfFaceName), u"MS Sans Serif");
    EXPECT_EQ(fresh.InitNew(settings), E_UNEXPECTED);
    fresh.Save(stream, settings, TRUE);
    // Saving is allowed after InitNew, but loading over initialised settings is refused.
    EXPECT_EQ(fresh.Load(stream, settings), E_UNEXPECTED);

    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    LpPersistState loaded;
    LpSettings other;
    ASSERT_EQ(loaded.Load(stream, other), S_OK);
    EXPECT_EQ(loaded.InitNew(other), E_UNEXPECTED);
    // Rewound to the valid data, so the refusal comes from the state and not from reaching the end
    // of the stream.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(loaded.Load(stream, other), E_UNEXPECTED);
    stream->Release();
}

} // namespace

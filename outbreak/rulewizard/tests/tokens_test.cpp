// Link tokens of rule texts: values taken out in pair order, stored values merged back, marks
// stripped with and without office hours, and the value check of the event page.
#include <gtest/gtest.h>
#include "fake_texts.h"
#include "outbreak/rulewizard/RwTokens.h"

using rulewiz::RwTokens;

namespace {

RwTokens Tokens() {
    // The texts end with this function while the tokens live on in the tests, which therefore rely
    // on Load keeping no reference to them.
    FakeTexts texts;
    RwTokens tokens;
    tokens.Load(texts);
    return tokens;
}

TEST(RwTokensTest, ExtractTakesTheFirstSegmentOfEachValuePairInPairOrder) {
    // The result follows the order of the pairs, not of the text: <BN> comes out ahead of <BH>
    // though it stands behind it. Office hours are left out, a second <BN> segment is ignored, and
    // a mark without its partner in the right order yields nothing.
    RwTokens t = Tokens();
    struct Case {
        std::u16string text, extracted;
    } cases[] = {
        {u"Within <BH>60<EH> minutes <BN>3<EN> mails to <BM>a@b<EM> in <BO>1-5,8-16<EO>.",
         u"<BN>3<EN><BH>60<EH><BM>a@b<EM>"},
        {u"<BN>1<EN> and <BN>2<EN>", u"<BN>1<EN>"},
        {u"close <EN> before <BN>4", u""},
        {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.Extract(c.text), c.extracted);
}

TEST(RwTokensTest, MergePutsStoredValuesInAndDropsDefaultsWithoutThem) {
    RwTokens t = Tokens();
    // Stored values find their place by their marks, so their own order does not matter. With only
    // <BN>7<EN> stored, the default 10 goes and two blanks remain; with nothing stored at all, the
    // defaults stay.
    const std::u16string wizard = u"More than <BN>5<EN> mails in <BH>10<EH> minutes.";
    EXPECT_EQ(t.Merge(wizard, u"<BH>30<EH><BN>3<EN>"), u"More than <BN>3<EN> mails in <BH>30<EH> minutes.");
    EXPECT_EQ(t.Merge(wizard, u"<BN>7<EN>"), u"More than <BN>7<EN> mails in  minutes.");
    EXPECT_EQ(t.Merge(wizard, u""), wizard);
    EXPECT_EQ(t.Merge(u"", u"<BN>7<EN>"), u"");
}

TEST(RwTokensTest, StripRemovesMarksAndOptionallyOfficeHours) {
    RwTokens t = Tokens();
    EXPECT_EQ(t.Strip(u"<BN>3<EN> mails or <BN>4<EN> files", false), u"3 mails or 4 files");
    EXPECT_EQ(t.Strip(u"Mail <BM>a@b<EM> during <BO>1-5,8-16<EO>.", false), u"Mail a@b during 1-5,8-16.");
    // Dropping the office hours also takes the blank before them, so the sentence ends in
    // "during." without a gap.
    EXPECT_EQ(t.Strip(u"Mail <BM>a@b<EM> during <BO>1-5,8-16<EO>.", true), u"Mail a@b during.");
}

TEST(RwTokensTest, TheFirstValueMustBeANumberOtherThanZero) {
    RwTokens t = Tokens();
    // The first value counts whatever its pair, so <BH>60<EH> passes without a <BN>. Letters, zero
    // and empty data are refused.
    struct Case {
        std::u16string data;
        bool ok;
    } cases[] = {{u"<BN>3<EN>", true},
                 {u"<BN>0<EN>", false},
                 {u"<BN>abc<EN>", false},
                 {u"<BH>60<EH>", true},
                 {u"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(t.ValueAcceptable(c.data), c.ok) << std::string(c.data.begin(), c.data.end());
}

} // namespace

// The INI model of both builds: file to model to file again, lookups, and the files it refuses.
#include "settingsxfer/Source/CIniFile.h"

#include "plutf/utf.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

// The two Narrow overloads let Describe treat both builds alike: char text passes through
// unchanged and UTF-16 text is converted to UTF-8, so one narrow literal can state the expected
// model for either.
std::string Narrow(const std::string& s) {
    return s;
}
std::string Narrow(const std::u16string& s) {
    return plutf::Utf8FromUtf16(s);
}
// Widens byte by byte without decoding UTF-8, so it suits ASCII only: the byte C3 would become
// U+00C3. The tests use it for paths.
std::u16string Wide(const std::string& s) {
    std::u16string out;
    // Read as unsigned so that a byte above 7F is not sign-extended: E9 gives 00E9, not FFE9.
    for (unsigned char c : s) {
        out += static_cast<char16_t>(c);
    }
    return out;
}

// "section|key=value" per key entry, "section|;line" per comment, "section|#" per blank, joined by " ".
template <class Char> std::string Describe(const TIniFile<Char>& ini) {
    std::string out;
    // Follows the next links, so the text also shows the order of the entries, and a case fails
    // when an entry lands in the wrong place.
    for (const auto* e = ini.First(); e != nullptr; e = e->next) {
        out += out.empty() ? "" : " ";
        out += Narrow(e->section) + "|";
        if (e->kind == IniEntryKind::Key) {
            out += Narrow(e->key) + "=" + Narrow(e->GetValueText());
        } else if (e->kind == IniEntryKind::Comment) {
            // The text of a comment entry still has its semicolon, hence "A|;c" in the expected
            // models.
            out += Narrow(e->GetValueText());
        } else {
            out += "#";
        }
    }
    return out;
}

struct RoundTrip {
    const char* name;
    std::string file;
    std::string narrowModel, narrowSaved; // the narrow build's model and the file it writes back
    // Because "" means "same as narrow", a wide result that is really empty cannot be stated here.
    std::string wideModel, wideSaved;     // the same for the wide build ("" where they agree)
};

// A section lives only through its entries: in SectionOfBlanksOnly the narrow model has none for
// A, so A is gone from the saved file, while the wide model keeps a blank entry and with it the
// header. Blank entries are not written back themselves, as CommentsAndEmptyLines shows; the empty
// line after "[A]" is the separator before the next section. In HeaderWithTrailingBlank the name
// is what remains of "[A] " without its first and last character, "A]". ZeroByteCutsTheText needs
// the explicit length, or the string would end at its zero byte.
const RoundTrip kCases[] = {
    {"CrLf", "[A]\r\nk=v\r\nj=w\r\n", "A|k=v A|j=w", "[A]\r\nk=v\r\nj=w\r\n", "", ""},
    {"LastLineWithoutLineEnd", "[A]\r\nk=v", "A|k=v", "[A]\r\nk=v\r\n", "", ""},
    {"LineFeedsOnly", "[A]\nk=v\nj=w\n", "A|k=v A|j=w", "[A]\r\nk=v\r\nj=w\r\n", "", ""},
    {"CarriageReturnsOnly", "[A]\rk=v\rj=w\r", "A|k=v A|j=w", "[A]\r\nk=v\r\nj=w\r\n", "", ""},
    {"LoneCarriageReturnAtEnd", "[A]\r\nk=v\r", "A|k=v", "[A]\r\nk=v\r\n", "", ""},
    {"SectionsMergeUnderFirst", "[A]\r\nk1=1\r\n[B]\r\nk2=2\r\n[A]\r\nk3=3\r\n", "A|k1=1 A|k3=3 B|k2=2",
     "[A]\r\nk1=1\r\nk3=3\r\n\r\n[B]\r\nk2=2\r\n", "", ""},
    {"HeaderWithTrailingBlank", "[A] \r\nk=v\r\n", "A]|k=v", "[A]]\r\nk=v\r\n", "", ""},
    {"LoneBracketIsEmptySection", "[\r\nk=v\r\n", "|k=v", "[]\r\nk=v\r\n", "", ""},
    {"NothingTrimmed", " k = v \r\na=b=c\r\nnoeq\r\n [x\r\n",
     "| k = v  |a=b=c |noeq= | [x=", "[]\r\n k = v \r\na=b=c\r\nnoeq=\r\n [x=\r\n", "", ""},
    {"DuplicateKeysKept", "[A]\r\nk=1\r\nk=2\r\n", "A|k=1 A|k=2", "[A]\r\nk=1\r\nk=2\r\n", "", ""},
    {"CommentsAndEmptyLines", "[A]\r\n;c\r\n\r\nk=v\r\n", "A|k=v", "[A]\r\nk=v\r\n", "A|;c A|# A|k=v",
     "[A]\r\n;c\r\nk=v\r\n"},
    {"ZeroByteCutsTheText", std::string("[A]\r\nk=v\r\nj=w\0z=1\r\n", 20), "A|k=v A|j=w",
     "[A]\r\nk=v\r\nj=w\r\n", "", ""},
    {"SectionOfBlanksOnly", "[A]\r\n\r\n[B]\r\nk=v\r\n", "B|k=v", "[B]\r\nk=v\r\n", "A|# B|k=v",
     "[A]\r\n\r\n[B]\r\nk=v\r\n"},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name for a failing
// parameter instead of the raw bytes of the struct.
void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state of its own; it ties kCases to the two tests below, so each case runs once per
// build.
class IniRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Writes the case's bytes, loads them, compares the model, saves to a second file and compares
// that byte for byte. It must return void because the ASSERT macros leave with a plain return, and
// that return ends only this helper, not the calling test.
template <class Char>
void CheckRoundTrip(const RoundTrip& c, const std::string& model, const std::string& saved) {
    testsupport::TempDir dir;
    ASSERT_TRUE(WriteWholeFile(dir / "in.ini", c.file));
    TIniFile<Char> ini;
    std::basic_string<Char> in, out;
    // Load and SaveAs take the path in the build's own character type, so both paths are copied
    // one character at a time.
    for (char ch : dir / "in.ini") {
        in += static_cast<Char>(ch);
    }
    for (char ch : dir / "out.ini") {
        out += static_cast<Char>(ch);
    }
    ASSERT_TRUE(ini.Load(in));
    // Checked before saving and without stopping, so a wrong model and a wrong file are reported
    // separately.
    EXPECT_EQ(Describe(ini), model);
    ASSERT_TRUE(ini.SaveAs(out));
    EXPECT_EQ(ReadWholeFile(dir / "out.ini"), saved);
}

TEST_P(IniRoundTrip, NarrowBuild) {
    const RoundTrip& c = GetParam();
    CheckRoundTrip<char>(c, c.narrowModel, c.narrowSaved);
}

TEST_P(IniRoundTrip, WideBuild) {
    const RoundTrip& c = GetParam();
    CheckRoundTrip<char16_t>(c, c.wideModel.empty() ? c.narrowModel : c.wideModel,
                             c.wideSaved.empty() ? c.narrowSaved : c.wideSaved);
}

// The case name becomes the test's suffix, so names must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Files, IniRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IniFile, ReadOnlyFileLoadsInBothBuilds) {
    testsupport::TempDir dir;
    std::string path = dir / "ro.ini";
    ASSERT_TRUE(WriteWholeFile(path, "[A]\r\nk=v\r\n"));
    // With write permission gone, a Load that opened the file for writing would fail for a user
    // bound by file modes.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    CIniFile narrow;
    ASSERT_TRUE(narrow.Load(path));
    EXPECT_EQ(narrow.GetValue("A", "k"), "v");
    CIniFileW wide;
    ASSERT_TRUE(wide.Load(Wide(path)));
    EXPECT_EQ(wide.GetValue(u"A", u"k"), u"v");
}

// Both builds must refuse before they open the target, since opening it for writing could already
// have truncated the old content compared at the end.
TEST(IniFile, EmptyModelIsNotSavedAndLeavesTheFile) {
    testsupport::TempDir dir;
    std::string path = dir / "keep.ini";
    ASSERT_TRUE(WriteWholeFile(path, "[Old]\r\nk=v\r\n"));
    CIniFile narrow;
    EXPECT_FALSE(narrow.SaveAs(path));
    CIniFileW wide;
    EXPECT_FALSE(wide.SaveAs(Wide(path), CIniFileW::kSaveUnicode));
    EXPECT_EQ(ReadWholeFile(path), "[Old]\r\nk=v\r\n");
}

TEST(IniFile, MissingOrEmptyFileFailsAndKeepsTheModel) {
    testsupport::TempDir dir;
    ASSERT_TRUE(WriteWholeFile(dir / "empty.ini", ""));
    CIniFile ini;
    // The entry is there before the failing loads, so a Load that cleared the model before it had
    // read the file would be caught.
    ini.AddEntry(CIniEntry("S", "k", "v"));
    EXPECT_FALSE(ini.Load(dir / "empty.ini"));
    EXPECT_FALSE(ini.Load(dir / "missing.ini"));
    EXPECT_FALSE(ini.Load(""));
    EXPECT_EQ(Describe(ini), "S|k=v");
}

TEST(IniFile, WideBuildReadsUtf16WithMarkAndWritesItBack) {
    testsupport::TempDir dir;
    std::u16string text = u"[Setup]\r\nTitle=Gr\u00fc\u00dfe \u20ac\r\n";
    // The little-endian mark. The loop then appends each unit low byte first, so U+20AC becomes AC
    // 20.
    std::string bytes = "\xFF\xFE";
    for (char16_t u : text) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    ASSERT_TRUE(WriteWholeFile(dir / "u.ini", bytes));
    CIniFileW ini;
    ASSERT_TRUE(ini.Load(Wide(dir / "u.ini")));
    EXPECT_TRUE(ini.IsUnicode());
    EXPECT_EQ(ini.GetValue(u"Setup", u"Title"), u"Gr\u00fc\u00dfe \u20ac");
    // No format is passed, so the model has to remember that it was read as UTF-16; the comparison
    // with bytes covers the mark as well.
    ASSERT_TRUE(ini.SaveAs(Wide(dir / "back.ini")));
    EXPECT_EQ(ReadWholeFile(dir / "back.ini"), bytes);
}

TEST(IniFile, WideBuildReadsBigEndianMarkAsEightBitText) {
    testsupport::TempDir dir;
    // FE FF is no UTF-16 mark to this reader, and no native (UTF-8) text either.
    ASSERT_TRUE(WriteWholeFile(dir / "be.ini", std::string("\xFE\xFF\0[\0A\0]", 8)));
    CIniFileW ini;
    EXPECT_FALSE(ini.Load(Wide(dir / "be.ini")));
    EXPECT_FALSE(ini.IsUnicode());
    ASSERT_TRUE(WriteWholeFile(dir / "utf8.ini", "[A]\r\nk=\xC3\xA9\r\n"));
    // The same object is used again after the refused file. The bytes C3 A9 are the UTF-8 form of
    // U+00E9, and saving must give these two bytes back without adding a mark.
    ASSERT_TRUE(ini.Load(Wide(dir / "utf8.ini")));
    EXPECT_EQ(ini.GetValue(u"A", u"k"), u"\u00e9");
    ASSERT_TRUE(ini.SaveAs(Wide(dir / "utf8-back.ini")));
    EXPECT_EQ(ReadWholeFile(dir / "utf8-back.ini"), "[A]\r\nk=\xC3\xA9\r\n");
}

TEST(IniFile, LookupsCompareSectionsExactlyButFindEntryIgnoresCase) {
    CIniFile ini;
    ini.AddEntry(CIniEntry("b", "K", "lower"));
    ini.AddEntry(CIniEntry("B", "k", "upper"));
    ini.AddEntry(CIniEntry("b", "k", "second"));
    // AddEntry groups by section: the third entry goes behind the first "b" entry and ahead of
    // "B", although it was added last.
    EXPECT_EQ(Describe(ini), "b|K=lower b|k=second B|k=upper");
    EXPECT_EQ(ini.GetValue("B", "k"), "upper");
    // Keys are compared exactly too: "K" stands first in section b but does not answer for "k". A
    // pair that is not found gives an empty text, as the next line shows.
    EXPECT_EQ(ini.GetValue("b", "k"), "second");
    EXPECT_EQ(ini.GetValue("B", "K"), "");
    ASSERT_NE(ini.FindEntry("B", "K"), nullptr);
    // Section and key both match without regard to case, so the first entry in list order, b|K,
    // wins over the entries that are closer in spelling.
    EXPECT_EQ(ini.FindEntry("B", "K")->GetValueText(), "lower");
    std::string walk;
    // A null start means the head of the list; passing the entry just found continues behind it,
    // so the walk ends after the last match.
    for (CIniEntry* e = ini.FindNextInSection("b", nullptr); e; e = ini.FindNextInSection("b", e)) {
        walk += e->GetValueText() + ",";
    }
    EXPECT_EQ(walk, "lower,second,");
    // The start entry need not belong to the section searched: the walk begins at a "b" entry and
    // still reaches the one in "B".
    EXPECT_EQ(ini.FindNextInSection("B", ini.First()), ini.Last());
    EXPECT_EQ(ini.FindNextInSection("b", ini.Last()), nullptr);
    EXPECT_EQ(ini.FindNextInSection("", nullptr), nullptr);
}

} // namespace

// Item values as settings file texts: every type by value shape, the file's plain bytes where its
// reader reads them back unchanged and the whole value where it would not.
#include "settingsxfer/Source/VH_EI_ValueText.h"

#include "notesrt/nsfdata.h"
#include "notesrt/ostime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Appends the value as it lies in memory, in the byte order and layout of the host, which is what
// ItemValueText is handed as item data. T must be plain data without pointers.
template <class T> void Put(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Builds a text list item: the count, then all lengths, then all texts without separators or
// terminators. {"a", "b"} takes 2 + 2 * 2 + 2 = 8 bytes. Count and lengths are stored as WORD, so
// each must stay below 65536.
std::string TextList(const std::vector<std::string>& elements) {
    std::string out;
    Put(out, LIST{static_cast<WORD>(elements.size())});
    for (const std::string& e : elements) {
        Put(out, static_cast<WORD>(e.size()));
    }
    for (const std::string& e : elements) {
        out += e;
    }
    return out;
}

// The pairs come as a flat list of lower and upper bounds, so their number must be even: {7, 8} is
// one pair and is counted as 1 in the header.
std::string Numbers(const std::vector<double>& list, const std::vector<double>& pairs = {}) {
    std::string out;
    Put(out, RANGE{static_cast<WORD>(list.size()), static_cast<WORD>(pairs.size() / 2)});
    // Single values go first and the pairs after them, in the order in which the header counts
    // them.
    for (double n : list) {
        Put(out, n);
    }
    for (double n : pairs) {
        Put(out, n);
    }
    return out;
}

std::string Number(double n) {
    std::string out;
    Put(out, n);
    return out;
}

// 2027-01-10 02:00:00 UTC and later seconds, as the runtime counts (hundredths since 1601).
TIMEDATE Time(int64_t unixSeconds) {
    // 11644473600 is the number of seconds from 1601 to 1970. For kJan10 the sum is 13444020000
    // and the result 1344402000000 hundredths, too much for 32 bits, so it is split into 313 in
    // the upper DWORD and 77236352 in the lower.
    uint64_t v = static_cast<uint64_t>(unixSeconds + 11644473600LL) * 100;
    TIMEDATE t;
    t.Innards[0] = static_cast<DWORD>(v);
    t.Innards[1] = static_cast<DWORD>(v >> 32);
    return t;
}
constexpr int64_t kJan10 = 1799546400;

// Same layout as Numbers, but with the pairs already typed, so the header counts them directly.
std::string Times(const std::vector<TIMEDATE>& list, const std::vector<TIMEDATE_PAIR>& pairs) {
    std::string out;
    Put(out, RANGE{static_cast<WORD>(list.size()), static_cast<WORD>(pairs.size())});
    for (const TIMEDATE& t : list) {
        Put(out, t);
    }
    for (const TIMEDATE_PAIR& p : pairs) {
        Put(out, p);
    }
    return out;
}

// data is a std::string because item bytes may contain zeros; its size is passed along with it. A
// case states both text and result, since a value can be written and still report a loss, as
// NumberRangePairs does.
struct Case {
    const char* name;
    WORD type;
    std::string data;
    std::string written; // the file's plain bytes where its reader reads them back unchanged
    ValueTextResult result;
};

class ValueTexts : public ::testing::TestWithParam<Case> {
  protected:
    // Time texts depend on the process time zone, so it is fixed to UTC for each case; tzset makes
    // the C library take up the change.
    void SetUp() override {
        const char* tz = getenv("TZ");
        saved_ = tz ? tz : "";
        had_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        // had_ tells an unset TZ from an empty one, which mean different zones, so the environment
        // is put back exactly as it was.
        had_ ? setenv("TZ", saved_.c_str(), 1) : unsetenv("TZ");
        tzset();
    }
    std::string saved_;
    bool had_ = false;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(ValueTexts, EachShapeGivesItsLine) {
    const Case& c = GetParam();
    // A value that no case expects: it shows that the text is replaced even when the result is
    // BadLength or Unsupported, where it must come out empty.
    std::string text = "stale";
    EXPECT_EQ(ItemValueText(c.type, c.data.data(), c.data.size(), &text), c.result);
    EXPECT_EQ(text, c.written);
}

// Longer than the 512 and 511 characters at which the plain forms noted below are cut, so the long
// cases prove that the whole value is written.
const std::string k600(600, 'x');

// "%ENC%" marks a value whose plain form would not read back the same. Behind it "%", line breaks
// and bars inside an element are escaped, while bars between elements stay: {"a|b", "c"} gives
// "%ENC%a%7Cb|c". An empty element needs the mark only at the end of the list, as in "%ENC%x|".
// CutList keeps 5 of 7 bytes, so the announced length 3 exceeds the one character left. 4294967297
// is 2^32 + 1, which would shrink to 1 in 32 bits. PairsDropped still delivers the single numbers.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ValueTexts,
    ::testing::Values(
        Case{"Text", TYPE_TEXT, "plain", "plain", ValueTextResult::Written},
        Case{"EmptyText", TYPE_TEXT, "", "", ValueTextResult::Written},
        Case{"TextToFirstZero", TYPE_TEXT, std::string("ab\0cd", 5), "ab", ValueTextResult::Written},
        Case{"LongText", TYPE_TEXT, k600, k600, ValueTextResult::Written} /* plain: k600.substr(0, 512) */,
        Case{"TextWithBar", TYPE_TEXT, "a|b", "%ENC%a%7Cb", ValueTextResult::Written} /* plain: "a|b" */,
        Case{"TextWithBreak", TYPE_TEXT, "a\r\nb%", "%ENC%a%0D%0Ab%25",
             ValueTextResult::Written} /* plain: "a\r\nb%" */,
        Case{"TextLikeEncoded", TYPE_TEXT, "%ENC%", "%ENC%%25ENC%25",
             ValueTextResult::Written} /* plain: "%ENC%" */,
        Case{"TextList", TYPE_TEXT_LIST, TextList({"a", "b"}), "a|b", ValueTextResult::Written},
        Case{"OneElementList", TYPE_TEXT_LIST, TextList({"solo"}), "solo", ValueTextResult::Written},
        Case{"EmptyList", TYPE_TEXT_LIST, TextList({}), "", ValueTextResult::Written},
        Case{"HeadEmpty", TYPE_TEXT_LIST, TextList({"", "", "x"}), "||x",
             ValueTextResult::Written} /* plain: "x" */,
        Case{"MiddleEmpty", TYPE_TEXT_LIST, TextList({"x", "", "y"}), "x||y", ValueTextResult::Written},
        Case{"TailEmpty", TYPE_TEXT_LIST, TextList({"x", ""}), "%ENC%x|",
             ValueTextResult::Written} /* plain: "x|" */,
        Case{"ElementWithBar", TYPE_TEXT_LIST, TextList({"a|b", "c"}), "%ENC%a%7Cb|c",
             ValueTextResult::Written} /* plain: "a|b|c" */,
        Case{"LongElement", TYPE_TEXT_LIST, TextList({k600}), k600,
             ValueTextResult::Written} /* plain: k600.substr(0, 511) */,
        Case{"CutList", TYPE_TEXT_LIST, TextList({"abc"}).substr(0, 5), "", ValueTextResult::BadLength},
        Case{"Whole", TYPE_NUMBER, Number(25), "25", ValueTextResult::Written},
        Case{"MinusOne", TYPE_NUMBER, Number(-1), "-1", ValueTextResult::Written},
        Case{"Fraction", TYPE_NUMBER, Number(2.9), "2.9", ValueTextResult::Written} /* plain: "2" */,
        Case{"NegativeFraction", TYPE_NUMBER, Number(-2.9), "-2.9",
             ValueTextResult::Written} /* plain: "-2" */,
        Case{"BeyondInt32", TYPE_NUMBER, Number(4294967297.0), "4294967297",
             ValueTextResult::Written} /* plain: "1" */,
        Case{"Huge", TYPE_NUMBER, Number(1e300), "1e+300", ValueTextResult::Written} /* plain: "0" */,
        Case{"ShortNumber", TYPE_NUMBER, std::string(4, '\0'), "", ValueTextResult::BadLength},
        Case{"NumberList", TYPE_NUMBER_RANGE, Numbers({1, 2, 3}), "1|2|3", ValueTextResult::Written},
        Case{"NumberRangePairs", TYPE_NUMBER_RANGE, Numbers({1, 2.5}, {7, 8}), "1|2.5",
             ValueTextResult::PairsDropped} /* plain: "1|2" */,
        Case{"Time", TYPE_TIME,
             std::string(reinterpret_cast<const char*>(&static_cast<const TIMEDATE&>(Time(kJan10))), 8),
             "01.10.27 02:00:00", ValueTextResult::Written},
        Case{"TimeRange", TYPE_TIME_RANGE,
             Times({Time(kJan10), Time(kJan10 + 86400 + 5)}, {{Time(kJan10), Time(kJan10 + 3600)}}),
             "01.10.27 02:00:00|01.11.27 02:00:05|01.10.27 02:00:00 - 01.10.27 03:00:00",
             ValueTextResult::Written},
        Case{"RichText", TYPE_COMPOSITE, std::string(8, '\0'), "", ValueTextResult::Unsupported},
        Case{"OtherType", 0x0010, std::string(4, '\0'), "", ValueTextResult::Unsupported}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValueTextNumbers, ShortestTextReadsBackToTheSameNumber) {
    // Covers fractions without an exact binary form, the first whole numbers outside the int32
    // range on both sides, and the smallest and largest positive doubles.
    for (double n :
         {0.1, 1.0 / 3, -123456.789, 2147483648.0, -2147483649.0, 5e-324, 1.7976931348623157e308}) {
        std::string text = NumberText(n);
        // Exact equality is intended: the text must lead back to the very same double, not to a
        // near one.
        EXPECT_EQ(strtod(text.c_str(), nullptr), n) << text;
        // 24 characters is the longest case: a sign, 17 digits with a point, and a four-digit
        // exponent part such as "e+308" with its sign and letter.
        EXPECT_LE(text.size(), 24u) << text;
    }
    // The two int32 limits must come out as plain digits without point or exponent.
    EXPECT_EQ(NumberText(2147483647.0), "2147483647");
    EXPECT_EQ(NumberText(-2147483648.0), "-2147483648");
}

} // namespace

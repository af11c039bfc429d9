// The fixture JSON reader: the values it takes, and the errors (with their offsets) it gives.
#include "tools/nsffixture/fixture_json.h"
#include <gtest/gtest.h>
#include <string>

namespace {

using nsffixture::JsonValue;
using nsffixture::ParseJson;

TEST(JsonTest, ReadsEveryKindOfValue) {
    JsonValue v;
    std::string error;
    // ParseJson is asserted, not expected, because the checks below walk into v and mean nothing
    // after a failed parse; the error text is printed with the failure.
    ASSERT_TRUE(ParseJson(R"( {"a": [1, -2.5e2, 0], "b": {"c": true, "d": false, "e": null},
                             "s": "x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"} )",
                          &v, &error))
        << error;
    ASSERT_TRUE(v.Is(JsonValue::Kind::Object));
    const JsonValue* a = v.Find("a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->elements.size(), 3u);
    // -2.5e2 is -250, which a double holds exactly, so plain equality is enough.
    EXPECT_EQ(a->elements[1].number, -250.0);
    EXPECT_TRUE(v.Find("b")->Find("c")->boolean);
    EXPECT_TRUE(v.Find("b")->Find("e")->Is(JsonValue::Kind::Null));
    EXPECT_EQ(v.Find("s")->text, "x\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80")
        << "escapes, UTF-8 and a surrogate pair";
    EXPECT_EQ(v.members[0].name, "a") << "members keep their order";
}

// Offsets count bytes from 0. In {"a":1,} the comma is byte 6, so the missing name is reported at
// 7. An overflowing number is reported at its start, while an unknown escape is reported just past
// the offending letter.
TEST(JsonTest, BadDocumentsAreRefusedWithTheirOffset) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "a value expected at offset 0"},
        {"{\"a\":1,}", "a member name expected at offset 7"},
        {"{\"a\":1 \"b\":2}", "',' or '}' expected at offset 7"},
        {"{\"a\":1,\"a\":2}", "a member name used twice at offset 7"},
        {"[1 2]", "',' or ']' expected at offset 3"},
        {"\"abc", "an unterminated string at offset 4"},
        {"\"a\tb\"", "a control character in a string at offset 2"},
        {"\"\\x\"", "an unknown escape at offset 3"},
        {"\"\\ud800\"", "a high surrogate without its pair at offset 7"},
        {"\"\\udc00\"", "a lone low surrogate at offset 7"},
        {"\"\\u12\"", "a short \\u escape at offset 3"},
        {"\"\\u12zz\"", "a bad \\u escape at offset 6"},
        {"01", "text after the value at offset 1"},
        {"1.", "a digit expected after '.' at offset 2"},
        {"1e", "a digit expected in the exponent at offset 2"},
        {"1e999", "a number out of range at offset 0"},
        {"tru", "unknown literal at offset 0"},
        {"[] x", "text after the value at offset 3"},
        {"\"\xC3(\"", "an ill-formed UTF-8 sequence in a string at offset 2"},
    };
    for (const Case& c : cases) {
        JsonValue v;
        std::string error;
        EXPECT_FALSE(ParseJson(c.text, &v, &error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
    }
}

// The default depth limit must fall between the two samples: 100 nested arrays are refused and 60
// are read.
TEST(JsonTest, LimitsOfSizeAndDepthHold) {
    JsonValue v;
    std::string error;
    std::string deep(100, '[');
    deep += std::string(100, ']');
    EXPECT_FALSE(ParseJson(deep, &v, &error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos);
    std::string ok(60, '[');
    ok += std::string(60, ']');
    EXPECT_TRUE(ParseJson(ok, &v, &error)) << error;
    // The text is valid JSON of 101 bytes, so only the 64-byte limit can refuse it.
    EXPECT_FALSE(ParseJson(std::string(100, ' ') + "1", &v, &error, nsffixture::JsonLimits{64, 8}));
    EXPECT_NE(error.find("too large"), std::string::npos);
}

} // namespace

// Cell texts by variant type, with the array and by-reference flags.
#include "viewers/listview/cell_value.h"
#include <gtest/gtest.h>

using listview::CellValue;
using listview::VariantToText;

namespace {

// Fills every member, so a case sets just the one its type reads: integer, real or text.
CellValue Make(VARTYPE vt, int64_t integer = 0, double real = 0, std::string text = {}) {
    CellValue v;
    v.vt = vt;
    v.integer = integer;
    v.real = real;
    v.text = std::move(text);
    return v;
}

// The flagged cases show the type's name instead of the contents, with the array prefix ahead of
// the pointer prefix. Type 14 has a fallback text of its own when bare, but adds nothing after
// "Array of ".
TEST(VariantToTextTest, EachTypeAndFlag) {
    struct Case {
        CellValue value;
        const char* text;
    } cases[] = {
        {Make(VT_EMPTY), ""},
        {Make(VT_NULL), ""},
        {Make(VT_I2, -7), "-7"},
        {Make(VT_I4, 123456), "123456"},
        {Make(VT_R8, 0, 1.5), "1.500000e+00"},
        {Make(VT_R4, 0, -0.25), "-2.500000e-01"},
        {Make(VT_BSTR, 0, 0, "Blocked attachment"), "Blocked attachment"},
        {Make(VT_BOOL, -1), "TRUE"},
        {Make(VT_BOOL, 0), "FALSE"},
        {Make(VT_UI1, 10), "0x0A"},
        {Make(VT_DISPATCH), "VT_DISPATCH"},
        {Make(VT_UI4), "VT_UI4"},
        {Make(72), "VT_CLSID"},
        {Make(14), "Fish"},
        {Make(VT_ARRAY | VT_UI1), "Array of VT_UI1"},
        {Make(VT_BYREF | VT_I4), "Pointer to VT_I4"},
        {Make(VT_ARRAY | VT_BYREF | VT_BSTR), "Array of Pointer to VT_BSTR"},
        {Make(VT_ARRAY | VT_BOOL), "Array of VT_BOOL"},
        {Make(VT_ARRAY | 14), "Array of "},
    };
    for (const Case& c : cases) {
        // The type is printed in decimal with its flags included: a failing VT_ARRAY | VT_UI1 case
        // reads as vt 8209, which is 8192 + 17.
        EXPECT_EQ(VariantToText(c.value), c.text) << "vt " << c.value.vt;
    }
}

// Goes through the conversion that CellText uses: bytes become a byte array, of which only the
// type is shown, and a default value gives an empty text.
TEST(VariantToTextTest, DaoValuesReadAsTheirVariants) {
    EXPECT_EQ(VariantToText(listview::FromDaoValue(dao::Value(dao::Bytes{1, 2}))), "Array of VT_UI1");
    EXPECT_EQ(VariantToText(listview::FromDaoValue(dao::Value(42))), "42");
    EXPECT_EQ(VariantToText(listview::FromDaoValue(dao::Value())), "");
    double date = 0;
    // Asserted, because the next check would otherwise compare the text of date 0. The expected
    // text pads a one-digit day with a space.
    ASSERT_TRUE(dao::ParseDateText("2026-12-01 09:05:00", date));
    EXPECT_EQ(VariantToText(listview::FromDaoValue(dao::Value(dao::OleDate{date}))),
              "Tue Dec  1 09:05:00 2026");
}

} // namespace

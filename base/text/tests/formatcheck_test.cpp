// Message texts checked against the arguments they are formatted with.
#include <gtest/gtest.h>

#include "base/text/CVH_UT_FormatCheck.h"

namespace {

// Runs vhFormatMatches over formats paired with one letter per argument, s for a text and u for a
// number as %u, %lu or %X take it. Count and kind must both agree: "Two %s %s" against a single s
// fails, while %% uses up no argument and flags, width and precision do not change the kind.
TEST(FormatCheck, ConversionsMustBeExactlyTheArgumentsGiven) {
    struct Case {
        const WCHAR* pwszFormat;
        const char* pszKinds;
        BOOL bExpected;
    } cases[] = {
        {u"Type: %s", "s", TRUE},
        {u"Type: %s in %s", "ss", TRUE},
        {u"Key %u cannot be read", "u", TRUE},
        {u"Key %5lu, %X", "uu", TRUE},
        {u"100%% sure: %s", "s", TRUE},
        {u"No conversion", "", TRUE},
        {u"No conversion", "s", FALSE},
        {u"Two %s %s", "s", FALSE},
        {u"Number where a text goes %d", "s", FALSE},
        {u"Text where a number goes %s", "u", FALSE},
        {u"Pointer %p", "s", FALSE},
        {u"Written count %n", "u", FALSE},
        {u"Width from the arguments %*s", "s", FALSE},
        {u"Cut off at the end %", "s", FALSE},
        {u"%-10.3s", "s", TRUE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vhFormatMatches(c.pwszFormat, c.pszKinds), c.bExpected) << c.pszKinds;
    EXPECT_FALSE(vhFormatMatches(nullptr, "s"));
}

} // namespace

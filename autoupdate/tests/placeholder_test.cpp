// The version rule of package names and the quoting of the placeholder selection.
#include <gtest/gtest.h>

#include <string>
#include "CVH_AU_Placeholder.h"

namespace {

std::string Native(const CVH_UT_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz ? psz : "";
}

TEST(Placeholder, VersionFromFileName) {
    const struct {
        const char* pszName;
        const char* pszVersion;
    } cases[] = {
        {"dat-4310.zip", "4310"}, {"eaix4321.tar", "4321"}, {"1234.zip", "1234"}, {"dat-431.zip", ""},
        {"datfile", ""},          {"dat-43a0.zip", ""},     {"a.4310.x.zip", ""}, {"x4310.", "4310"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Native(AU_VersionFromFileName(CVH_UT_String(c.pszName))), c.pszVersion) << c.pszName;
}

TEST(Placeholder, FormulaQuotesEveryValue) {
    EXPECT_EQ(
        Native(AU_PlaceholderFormula(CVH_UT_String("1"), CVH_UT_String("4310"), CVH_UT_String("D"))),
        R"x(SELECT (Form = "(FilePlaceholder)" & AU_Platform = "1" & AU_Version = "4310" & AU_DatOrEngine = "D"))x");
    EXPECT_EQ(
        Native(AU_PlaceholderFormula(CVH_UT_String("1"), CVH_UT_String("4\"|\\"), CVH_UT_String("E"))),
        R"x(SELECT (Form = "(FilePlaceholder)" & AU_Platform = "1" & AU_Version = "4\"|\\" & AU_DatOrEngine = "E"))x");
}

} // namespace

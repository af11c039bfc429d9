// The rules a product directory gives: disabled ones and those with an empty or shared stamp left
// out, each with its message naming the rule (and the stamp), the others in file order.
#include <gtest/gtest.h>
#include "outbreak/rules/ObRuleFile.h"
#include "outbreak/service/ObProductRules.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wide_text.h"
#include "winrt/resources.h"

namespace {

// Keeps one char per UTF-16 unit, which is enough for the ASCII names and stamps below.
std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

TEST(ObProductRulesTest, RulesWithEmptyOrSharedStampsAndDisabledRulesAreLeftOutAndNamed) {
    testsupport::TempDir dir("obproduct");
    HMODULE wizard = LoadLibraryExW(testsupport::Wide(std::string(TALVEX_BIN_DIR) + "/RuleWiz").c_str(),
                                    nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(wizard, nullptr);
    std::u16string directory = testsupport::Wide(dir.Path());
    // B has no stamp, C and D share one, and E and F share one while E is disabled. That leaves A,
    // F and G.
    struct Rule {
        const char16_t* name;
        const char16_t* stamp;
        int enabled;
    } rules[] = {{u"A", u"a1", 1}, {u"B", u"", 1},   {u"C", u"c3", 1}, {u"D", u"c3", 1},
                 {u"E", u"e5", 0}, {u"F", u"e5", 1}, {u"G", u"g7", 1}};
    for (int n = 0; n < 7; ++n) {
        obrules::RuleItem rule;
        rule.displayName = rules[n].name;
        rule.fingerPrint = rules[n].stamp;
        rule.enabled = rules[n].enabled;
        // The index is also the section the rule is saved in, and it comes back as the section of
        // each usable rule.
        ASSERT_TRUE(obrules::SaveRule(rule, n, directory, wizard));
    }
    // Must cover all seven sections, or the last rules would not be read.
    ASSERT_TRUE(obrules::SaveRuleCount(directory, 7, wizard));
    std::vector<std::string> logged;
    // Each message becomes its id, E or I, and its inserts in quotes, so that the empty stamp of B
    // still shows as ''.
    auto usable =
        ObReadProductRules(directory, wizard, [&](int id, bool error, const std::vector<std::u16string>& in) {
            std::string line = std::to_string(id) + (error ? " E" : " I");
            for (const auto& i : in)
                line += " '" + Narrow(i) + "'";
            logged.push_back(line);
        });
    // Both rules of a shared stamp are reported, not just the second. The disabled E gets a
    // message of its own with the name alone, and F gets none.
    EXPECT_EQ(logged,
              (std::vector<std::string>{"995 E 'B' ''", "995 E 'C' 'c3'", "995 E 'D' 'c3'", "1021 E 'E'"}));
    std::string names;
    for (const auto& r : usable)
        names += Narrow(r.rule->displayName) + std::to_string(r.section) + " ";
    // The number is the rule's section in the file, not its place in the result: F is second in
    // the list but keeps 5.
    EXPECT_EQ(names, "A0 F5 G6 ") << "a disabled rule shares no stamp";
    FreeLibrary(wizard);
}

} // namespace

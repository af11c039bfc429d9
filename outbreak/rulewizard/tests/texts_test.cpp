// The language libraries: the demarcators are the ones the trigger module and the service read, in
// every language, and every text the wizard formats or shows is there.
#include <gtest/gtest.h>
#include "outbreak/rulewizard/RwTokens.h"
#include "testsupport/wide_text.h"
#include "winrt/resources.h"

using testsupport::Wide;

namespace {

HMODULE Library(const std::string& language) {
    // The result is null when the library cannot be loaded, so callers check it first; they also
    // free it.
    return LoadLibraryExW(Wide(std::string(TALVEX_BIN_DIR) + "/RWIZ" + language + ".so").c_str(), nullptr,
                          LOAD_LIBRARY_AS_DATAFILE);
}

// Opening and closing marks are joined before comparing, so one check covers both halves of a
// pair: "<BN>" and "<EN>" give "<BN><EN>". A translated or missing mark in either language fails
// it. For the third pair only a closing mark is required, whatever its text.
TEST(RwTextsTest, DemarcatorsMatchTheModulesInEveryLanguage) {
    for (const char* language : {"0409", "0407"}) {
        HMODULE library = Library(language);
        // Fatal, as the texts below are read from this library.
        ASSERT_NE(library, nullptr) << language;
        rulewiz::RwModuleTexts texts(library);
        rulewiz::RwTokens tokens;
        tokens.Load(texts);
        EXPECT_EQ(tokens.Pair(rulewiz::kValuePair).open + tokens.Pair(rulewiz::kValuePair).close,
                  u"<BN><EN>");
        EXPECT_EQ(tokens.Pair(rulewiz::kFurtherValuePair).open +
                      tokens.Pair(rulewiz::kFurtherValuePair).close,
                  u"<BH><EH>");
        EXPECT_EQ(tokens.Pair(rulewiz::kOfficeHoursPair).open + tokens.Pair(rulewiz::kOfficeHoursPair).close,
                  u"<BO><EO>");
        EXPECT_EQ(tokens.Pair(rulewiz::kEmailPair).open + tokens.Pair(rulewiz::kEmailPair).close,
                  u"<BE><EE>");
        EXPECT_FALSE(tokens.Pair(rulewiz::kThirdPair).close.empty());
        FreeLibrary(library);
    }
}

TEST(RwTextsTest, EveryTextTheWizardUsesIsThere) {
    HMODULE library = Library("0409");
    ASSERT_NE(library, nullptr);
    rulewiz::RwModuleTexts texts(library);
    // A text newly used by the wizard has to be added here by hand to be covered. Only the 0409
    // library is checked against this list.
    const unsigned ids[] = {101, 103, 116, 117, 121, 122, 123, 124, 126, 127, 128, 132, 133, 134, 135,
                            148, 149, 150, 151, 154, 157, 158, 174, 176, 177, 182, 183, 184, 185, 186,
                            188, 189, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206,
                            207, 208, 209, 210, 211, 212, 213, 215, 216, 295, 296, 297, 298, 299, 301,
                            303, 304, 306, 307, 308, 312, 313, 316, 317, 318, 319, 330, 331, 1068};
    // The expectation is not fatal, so one run reports every missing number.
    for (unsigned id : ids)
        EXPECT_FALSE(texts.Text(id).empty()) << id;
    // Shows that the name lands inside the sentence, which a check for a non-empty text would not.
    EXPECT_EQ(texts.Format(209, {u"Worm"}), u"A rule named Worm exists already.");
    FreeLibrary(library);
}

} // namespace

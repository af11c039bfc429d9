// The pages shown for the options chosen, and the steps they read.
#include "app/CCWPageChoice.h"
#include "update/CCWSettings.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

// The wizard's pages in order: template and AutoUpdate type; the welcome (136), apply (147) and
// finish (148) pages carry no step.
const std::vector<std::pair<uint32_t, int>> kPages = {{136, 0}, {138, 0}, {141, 0}, {142, 0},
                                                      {143, 0}, {144, 0}, {145, 1}, {145, 2},
                                                      {146, 0}, {147, 0}, {148, 0}};

// The step texts of the shown pages from the options page to the "Ready?" page.
std::vector<std::string> Walk(CCWPageChoice& choice) {
    std::vector<std::string> steps;
    for (const auto& [id, type] : kPages) {
        if (id == 136 || id >= 147 || !choice.IsPageIncluded(id, type))
            continue;
        choice.StepForward();
        steps.push_back(choice.StepText());
    }
    return steps;
}

TEST(PageChoiceTest, StepsCountThePagesShown) {
    struct Case {
        uint16_t cleared;
        std::vector<std::string> steps;
    } cases[] = {
        {0,
         {"Step 1 of 8", "Step 2 of 8", "Step 3 of 8", "Step 4 of 8", "Step 5 of 8", "Step 6 of 8",
          "Step 7 of 8", "Step 8 of 8"}},
        {CW_OPTION_AU_DAT | CW_OPTION_AU_ENGINE,
         {"Step 1 of 6", "Step 2 of 6", "Step 3 of 6", "Step 4 of 6", "Step 5 of 6", "Step 6 of 6"}},
        {CW_OPTION_AU_DAT,
         {"Step 1 of 7", "Step 2 of 7", "Step 3 of 7", "Step 4 of 7", "Step 5 of 7", "Step 6 of 7",
          "Step 7 of 7"}},
        {0x3F, {"Step 1 of 2", "Step 2 of 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cleared);
        CCWPageChoice choice;
        for (uint16_t bit = 1; bit <= 0x20; bit <<= 1)
            if (c.cleared & bit)
                choice.SetOption(bit, false);
        EXPECT_EQ(Walk(choice), c.steps);
    }
}

TEST(PageChoiceTest, SetOptionCountsEachBitOnce) {
    CCWPageChoice choice;
    choice.SetOption(CW_OPTION_MAIL, true); // already on
    EXPECT_EQ(choice.StepTotal(), 8);
    choice.SetOption(CW_OPTION_MAIL, false);
    choice.SetOption(CW_OPTION_MAIL, false);
    EXPECT_EQ(choice.StepTotal(), 7);
    EXPECT_FALSE(choice.IsPageIncluded(142));
    EXPECT_TRUE(choice.IsPageIncluded(146));
    choice.SetOption(CW_OPTION_MAIL, true);
    EXPECT_EQ(choice.StepTotal(), 8);
    EXPECT_EQ(choice.Options(), 0x3F);
    // Only the engine update chosen: its page is shown, the signature page is not.
    choice.SetOption(CW_OPTION_AU_DAT, false);
    EXPECT_FALSE(choice.IsPageIncluded(145, CCWPageChoice::kSignatureFiles));
    EXPECT_TRUE(choice.IsPageIncluded(145, CCWPageChoice::kEngine));
}

} // namespace

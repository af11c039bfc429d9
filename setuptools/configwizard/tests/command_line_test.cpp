// The wizard's switches come from its arguments, never from its own path.
#include "app/CWCommandLine.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(CommandLineTest, SwitchesAreSearchedInTheArgumentsOnly) {
    struct Case {
        std::vector<const char*> argv;
        bool hasArguments, pane, debug;
    } cases[] = {
        {{"/opt/domino/programs/VHXConfigWizard"}, false, false, false}, // "/d" and "/p" in the path
        {{"VHXConfigWizard", "/p"}, true, true, false},
        {{"/opt/pd/VHXConfigWizard", "/P", "/D"}, true, true, true},
        {{"VHXConfigWizard", "x/dy"}, true, false, true}, // inside a longer argument it still counts
        {{"/opt/domino/VHXConfigWizard", "-v"}, true, false, false},
        {{"VHXConfigWizard", ""}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.argv.front()) + (c.argv.size() > 1 ? std::string(" ") + c.argv[1] : ""));
        CWCommandLine line = CW_ParseCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_EQ(line.bHasArguments, c.hasArguments);
        EXPECT_EQ(line.bProgrammersPane, c.pane);
        EXPECT_EQ(line.bDebugLogging, c.debug);
    }
}

} // namespace

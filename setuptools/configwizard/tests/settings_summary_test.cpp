// The "Ready?" page's summary of the chosen settings.
#include "update/CCWSettings.h"

#include <gtest/gtest.h>

namespace {

// Checks the text lines that CCWSettings builds from its option bits and numeric choices.
// BuildSummary writes a heading with the chosen options and then a block for each one, turning
// numbers into wording; a number out of range becomes an "Invalid" line and does not stop the
// summary. One test sets all options, the other only the engine update.
TEST(SettingsSummaryTest, EveryOptionInItsOrder) {
    CCWSettings s;
    s.m_wOptions = 0x3F;
    s.m_nOnAccessLevel = 1;
    s.m_nOnAccessCreatedFor = 1;
    s.m_nMailLevel = 2;
    s.m_nOnDemandSchedule = 0;
    // Out of range on purpose: the block goes on after the invalid line.
    s.m_nOnDemandLevel = 7;
    s.m_strAdministrators = "A,B";
    s.m_nDatSchedule = 1;
    s.m_strDatNetworkPath = "\\\\srv\\dat";
    s.m_nEngineTransferMethod = 2;
    // The entry already present must survive, since BuildSummary appends to the list.
    std::vector<std::string> lines{"kept"};
    s.BuildSummary(lines);
    // The blocks do not follow the heading: it names Server Settings before On-Demand, while the
    // On-Demand block comes first.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "kept",
                  "Options to configure:",
                  "    On-Access, Mail.box, Server Settings, On-Demand, AutoUpdate DAT & Engine and DAT",
                  "",
                  "On-Access",
                  "    Medium Scan Settings",
                  "    Create document for all servers",
                  "",
                  "Mail.box",
                  "    Low Scan Settings",
                  "",
                  "On-Demand",
                  "    Schedule disabled",
                  "    Invalid scan level selected!",
                  "    Create document for current server",
                  "",
                  "Server Settings",
                  "  Administrators : A,B",
                  "",
                  "AutoUpdate DAT Only",
                  "    Schedule enabled",
                  "    Copy from a local network computer",
                  "    Network Path:   \\\\srv\\dat",
                  "",
                  "AutoUpdate DAT and Engine",
                  "    Schedule disabled",
                  "    FTP from remote network computer",
              }));
}

TEST(SettingsSummaryTest, OnlyTheEngineUpdateNamesTheAutoUpdatePair) {
    CCWSettings s;
    s.m_wOptions = CW_OPTION_AU_ENGINE;
    s.m_nEngineTransferMethod = 9;
    std::vector<std::string> lines;
    s.BuildSummary(lines);
    // Stops the test before lines[1] and back() are used on a list that is too short.
    ASSERT_GE(lines.size(), 6u);
    // The heading names the AutoUpdate pair even though only the engine bit is set.
    EXPECT_EQ(lines[1], "    AutoUpdate DAT & Engine and DAT");
    EXPECT_EQ(lines.back(), "    Invalid transfer method selected!");
    EXPECT_EQ(CCWSettings::CreateForText(2), "Invalid create for selection!");
}

} // namespace

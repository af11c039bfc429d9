// The per-user profile: integers by section and entry, and a recent-file list of four, newest first.
#include "testsupport/win_instance.h"
#include "ui/profile.h"
#include <gtest/gtest.h>

namespace {

TEST(Profile, IntegersAndRecentFiles) {
    testsupport::WinInstance win;
    talvexui::Profile profile("QuarDesk");
    EXPECT_EQ(profile.GetInt("Column", "Action", 77), 77);
    ASSERT_TRUE(profile.WriteInt("Column", "Action", 0));
    EXPECT_EQ(profile.GetInt("Column", "Action", 77), 0);
    EXPECT_EQ(talvexui::Profile("LogDesk").GetInt("Column", "Action", 5), 5);
    for (const char* file : {"/a.mdb", "/b.mdb", "/c.mdb", "/d.mdb", "/b.mdb", "/e.mdb"}) {
        profile.AddRecentFile(file);
    }
    EXPECT_EQ(profile.RecentFiles(), (std::vector<std::string>{"/e.mdb", "/b.mdb", "/d.mdb", "/c.mdb"}));
}

} // namespace

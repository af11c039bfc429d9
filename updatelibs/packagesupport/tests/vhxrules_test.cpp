// The package library's text rules: versions compared as dotted numbers, the task names by version,
// the version gate of an update, and the administrator check by whole names.
#include <gtest/gtest.h>

#include "updatelibs/packagesupport/VhxRules.h"

namespace {

TEST(VhxRulesTest, VersionsCompareAsDottedNumbers) {
    const struct {
        const char* pszLeft;
        const char* pszRight;
        int expected;
    } cases[] = {
        {"5.10", "5.3", 1},
        {"5.3", "5.10", -1},
        {"5.3", "5.3.0.0", 0},
        {"5.2.900.0", "5.3", -1},
        {"5.3.1329.0", "5.3", 1},
        {"5.2.1000.0", "5.2.900.0", 1},
        {"10.0", "9.9.9", 1},
        {"5.3a", "5.3", 0},
        {"", "0", 0},
        {"5.3.1339.0", "5.3.1339.0", 0},
    };
    for (const auto& c : cases) {
        // Just the sign of the result is compared, so CompareVersions may return a value of any
        // size.
        const int result = vhx::CompareVersions(c.pszLeft, c.pszRight);
        EXPECT_EQ(result < 0 ? -1 : (result > 0 ? 1 : 0), c.expected) << c.pszLeft << " : " << c.pszRight;
    }
}

TEST(VhxRulesTest, TheTaskNameAndTheUpdateGateFollowTheVersion) {
    EXPECT_EQ(vhx::UpdateTaskCommands("5.2.900.0").quit, "TELL VHXUPDATE QUIT");
    EXPECT_EQ(vhx::UpdateTaskCommands("5.2.900.0").load, "LOAD VHXUPDATE");
    EXPECT_EQ(vhx::UpdateTaskCommands("5.3.1329.0").quit, "TELL TALVEXUPDATE QUIT");
    EXPECT_EQ(vhx::UpdateTaskCommands("5.10").load, "LOAD TALVEXUPDATE") << "not older than 5.3";
    EXPECT_EQ(vhx::UpdateTaskCommands("").quit, "TELL TALVEXUPDATE QUIT") << "unknown: the current name";
    EXPECT_TRUE(vhx::ServiceProcessDecides("5.2.0.0"));
    EXPECT_FALSE(vhx::ServiceProcessDecides("5.2.900.0"));
    EXPECT_FALSE(vhx::ServiceProcessDecides("5.3.1329.0"));
    EXPECT_FALSE(vhx::ServiceProcessDecides("5.10")) << "as numbers, not as text";
    EXPECT_TRUE(vhx::ServiceProcessDecides("5.2.90.0"));
}

// Case is ignored, the CN=, OU= and O= labels may be left out, and both comma and semicolon
// separate entries. The whole hierarchy has to match, so "Srv1" alone does not name
// CN=Srv1/O=Org1, and an empty server name matches nothing.
TEST(VhxRulesTest, AdministratorsAreWholeNames) {
    const struct {
        const char* pszServer;
        const char* pszAdministrators;
        bool expected;
    } cases[] = {
        {"CN=Srv1/O=Org1", "CN=Srv1/O=Org1", true},
        {"CN=Srv1/O=Org1", "Admin/Org1, srv1/org1", true},
        {"CN=Srv1/O=Org1", "cn=SRV1/o=ORG1;Other/Org1", true},
        {"CN=Srv1/O=Org1", "CN=Srv10/O=Org1", false},
        {"CN=Srv1/O=Org1", "CN=BigSrv1/O=Org1", false},
        {"CN=Srv1/O=Org1", "CN=Srv1/O=Org1x", false},
        {"CN=Srv1/O=Org1", "Srv1", false},
        {"CN=Srv1/O=Org1", "", false},
        {"", "Srv1/Org1", false},
        {"CN=Srv1/OU=Mail/O=Org1", "Srv1/Mail/Org1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vhx::IsAdministrator(c.pszServer, c.pszAdministrators), c.expected)
            << c.pszServer << " in " << c.pszAdministrators;
}

} // namespace

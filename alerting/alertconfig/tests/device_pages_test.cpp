// The single-recipient pages' logic: a device switched on and off in one visit, the folder check
// and the session lines of the terminal-server test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include "alerting/alertconfig/src/device_pages.h"
#include "alerting/alertconfig/src/recipient_text.h"
#include "registry_fixture.h"
#include "testsupport/temp_dir.h"

namespace {

using alvtest::Narrow;

// Calls the helpers behind the device pages directly, with no window and no registry. The device
// test compares the list's texts before and after switching, the folder test runs a table through
// CheckAlertFolder with a real temporary directory, and the session test formats lines and reads
// the number back out of one.
TEST(DevicePagesTest, SnmpOnAndOffInOneVisitLeavesTheListAsItWas) {
    alvcnfg::RecipientList list;
    list.Add(u" Type:\"Forward\" Recipient:\"\\\\A\" ");
    list.Add(u" Type:\"E-Mail\" Recipient:\"a@b.c\" ");
    // The texts themselves are copied, so later edits of the list cannot alter what it is compared
    // with.
    std::vector<std::u16string> before(list.begin(), list.end());
    alvcnfg::SwitchSingleRecipient(list, u"SNMP", true);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(Narrow(*alvcnfg::FindSingleRecipient(list, u"SNMP")), " Priority Level:\"1\" Type:\"SNMP\" ");
    alvcnfg::SwitchSingleRecipient(list, u"SNMP", true); // at most one
    EXPECT_EQ(list.size(), 3u);
    alvcnfg::SwitchSingleRecipient(list, u"SNMP", false);
    // The comparison covers order as well as content, so the two other recipients must not have
    // moved.
    EXPECT_EQ(std::vector<std::u16string>(list.begin(), list.end()), before);
    // The list counts as changed although its content is back to what it was: the flag follows
    // edits, not differences.
    EXPECT_TRUE(list.Changed());
}

TEST(DevicePagesTest, AlertFolderCheck) {
    testsupport::TempDir dir("alvfolder");
    std::u16string good(dir.Path().begin(), dir.Path().end());
    // Only the directory call is filled in, so the folder check has to manage with that one.
    alvcnfg::UtilityCalls utility;
    utility.UTIL_NameIsDirectory = UTIL_NameIsDirectory;
    struct Case {
        bool enabled;
        std::u16string folder;
        bool remote;
        unsigned code;
        std::u16string shown;
    } cases[] = {
        {false, u"", false, 0, u""},
        {true, u"  ", false, 1044, u"LAST"},
        {true, good, false, 0, good},
        {true, good + u"/none", false, 1045, u"LAST"},
        {true, u"C:\\Alerts", true, 1045, u"LAST"}, // \\SRV2\C$\Alerts is no directory here
    };
    for (const Case& c : cases) {
        // The check rewrites its argument, so it gets a copy. A refused folder is replaced by the
        // last good one, as when "  " gives 1044 and leaves "LAST", while an accepted folder stays
        // as typed.
        std::u16string folder = c.folder;
        EXPECT_EQ(alvcnfg::CheckAlertFolder(c.enabled, folder, u"LAST", u"SRV2", c.remote, utility), c.code)
            << Narrow(c.folder);
        EXPECT_EQ(Narrow(folder), Narrow(c.shown));
    }
}

TEST(DevicePagesTest, SessionLines) {
    EXPECT_EQ(Narrow(alvcnfg::SessionLine(0, u"Console", u"", u"admin", u"")), "0\tConsole");
    // Tabs part the number, the session name and the bracketed user. Session 0 above has a user
    // but neither domain nor client name, and its line ends after the session name.
    EXPECT_EQ(Narrow(alvcnfg::SessionLine(3, u"RDP-Tcp#1", u"ORG", u"jo", u"LAPTOP")),
              "3\tRDP-Tcp#1\t(ORG\\jo  LAPTOP)");
    uint32_t id = 0;
    ASSERT_TRUE(alvcnfg::SessionIdOfLine(u"42\tRDP-Tcp#1\t(ORG\\jo  X)", id));
    EXPECT_EQ(id, 42u);
    EXPECT_FALSE(alvcnfg::SessionIdOfLine(u"\tConsole", id));
    // 99999999999 is above 4294967295, the largest number 32 bits hold, and is refused rather than
    // cut down.
    EXPECT_FALSE(alvcnfg::SessionIdOfLine(u"99999999999", id));
}

} // namespace

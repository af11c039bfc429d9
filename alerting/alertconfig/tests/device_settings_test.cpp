// The device settings the pages keep in the CurrentVersion key, and the priority levels.
#include <gtest/gtest.h>

#include "alerting/alertconfig/src/config_keys.h"
#include "alerting/alertconfig/src/device_settings.h"
#include "registry_fixture.h"
#include "testsupport/win_instance.h"

namespace {

using alvtest::GetText;
using alvtest::Narrow;

// Saves device settings through an open registry key and reads them back, to show that a refused
// save leaves the earlier values in place. Each group of settings is first saved with good values,
// then with bad ones, and the read that follows must still return the first. The priority test
// needs no registry: it turns stored texts into levels and levels into the numbers of their names.
TEST(DeviceSettingsTest, MailServerAndProgram) {
    testsupport::WinInstance win;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, alvtest::W(alvcnfg::kCurrentVersionKey), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    alvcnfg::UtilityCalls utility;
    // Saving the mail server needs only this call to judge the server name, so the rest of the
    // table is left unfilled.
    utility.UTIL_NameValidateItem = UTIL_NameValidateItem;
    EXPECT_EQ(alvcnfg::SaveMailServer(key, {u"smtp.example.com", u"alerts"}, utility), 0u);
    EXPECT_EQ(alvcnfg::SaveMailServer(key, {u"bad server", u"other"}, utility), alvcnfg::kMsgBadMailServer);
    alvcnfg::MailServer mail = alvcnfg::ReadMailServer(key);
    EXPECT_EQ(Narrow(mail.server), "smtp.example.com");
    EXPECT_EQ(Narrow(mail.login), "alerts"); // the refused save wrote neither

    // The flag is saved as true here and as false in the refused save below, together with a line
    // of 1025 characters.
    ASSERT_TRUE(alvcnfg::SaveProgramSettings(key, {u"C:\\Tools\\notify.exe /x", true}));
    alvcnfg::ProgramSettings program = alvcnfg::ReadProgramSettings(key);
    EXPECT_EQ(Narrow(program.commandLine), "C:\\Tools\\notify.exe /x");
    EXPECT_TRUE(program.everyTime);
    EXPECT_FALSE(alvcnfg::SaveProgramSettings(key, {std::u16string(1025, u'x'), false}));
    EXPECT_EQ(Narrow(alvcnfg::ReadProgramSettings(key).commandLine), "C:\\Tools\\notify.exe /x");
    RegCloseKey(key);
}

TEST(DeviceSettingsTest, PriorityLevels) {
    struct Case {
        // A text that is not one of the known levels counts as level 0. "12" is such a text: it is
        // taken as a whole and not read as level 1 from its first digit.
        const char16_t* stored;
        int level;
        unsigned name;
    } cases[] = {{u"0", 0, 228}, {u"1", 1, 229}, {u"3", 3, 1046}, {u"4", 4, 1047},
                 {u"5", 0, 228}, {u"", 0, 228},  {u"x", 0, 228},  {u"12", 0, 228}};
    for (const Case& c : cases) {
        EXPECT_EQ(alvcnfg::PriorityOf(c.stored), c.level) << Narrow(c.stored);
        // The name is looked up from the computed level, so an unusable text such as "x" ends up
        // with 228, the name of level 0.
        EXPECT_EQ(alvcnfg::PriorityName(alvcnfg::PriorityOf(c.stored)), c.name);
    }
}

} // namespace

// Configuration transfer: the installation-directory placeholder at path boundaries, whole copies
// that replace the destination only when complete, and the computer-name fix-up.
#include <gtest/gtest.h>

#include <string>
#include "alerting/alertconfig/src/config_keys.h"
#include "registry_fixture.h"
#include "testsupport/win_instance.h"
#include "alerting/alertconfig/src/transfer.h"

namespace {

using alvtest::GetText;
using alvtest::Narrow;
using alvtest::SetText;
const std::u16string kConfig = alvcnfg::kConfigKey;
const std::u16string kCurrent = alvcnfg::kCurrentVersionKey;
const std::u16string kRecipients = alvcnfg::kRecipientsKey;
const std::u16string kRecord = alvcnfg::kLocalComputerNameKey;
// The place exports write to and imports read from. The flag passed with it picks the root: false
// for the local machine, true for the current user.
const std::u16string kTransfer = u"SOFTWARE\\Deploy\\Alerting";

// A failed assertion here returns only from this helper; the calling test is marked as failed but
// goes on.
void SetComputerName(const std::u16string& name) {
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                        u"ComputerName", name));
}

TEST(TransferTest, InstallDirectoryPlaceholderOnlyAtAPathBoundary) {
    testsupport::WinInstance win;
    // Each row follows one value through export and import. "C:\Prog\Alv2\x" begins with the
    // installation directory, but the next character is "2" and not a backslash, so it stays as it
    // is. The lower-case path stays too, because the match respects case.
    struct Case {
        const char16_t *live, *exported, *imported; // imported under D:\Alv
    } cases[] = {
        {u"C:\\Prog\\Alv\\test.alr", u"`|'~\\test.alr", u"D:\\Alv\\test.alr"},
        {u"C:\\Prog\\Alv", u"`|'~", u"D:\\Alv"},
        {u"C:\\Other", u"C:\\Other", u"C:\\Other"},
        {u"C:\\Prog\\Alv2\\x", u"C:\\Prog\\Alv2\\x", u"C:\\Prog\\Alv2\\x"},
        {u"c:\\prog\\alv\\x", u"c:\\prog\\alv\\x", u"c:\\prog\\alv\\x"},
    };
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kCurrent, u"szInstallDir", u"C:\\Prog\\Alv"));
    // The values are named v0 to v4. The name has a single digit, so this works for at most ten
    // rows.
    for (size_t i = 0; i < std::size(cases); ++i)
        ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kCurrent, u"v" + std::u16string(1, u'0' + i), cases[i].live));
    ASSERT_TRUE(alvcnfg::ExportConfiguration(false, kTransfer));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kTransfer + u"\\CurrentVersion",
                                 u"v" + std::u16string(1, u'0' + i))),
                  Narrow(cases[i].exported));
    // On another computer whose installation directory differs.
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kCurrent, u"szInstallDir", u"D:\\Alv"));
    // The transfer key holds an installation directory of its own, so it is changed as well and
    // the import meets "D:\Alv" on both sides.
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kTransfer + u"\\CurrentVersion", u"szInstallDir", u"D:\\Alv"));
    ASSERT_TRUE(alvcnfg::ImportConfiguration(false, kTransfer));
    // The two placeholder rows now lie under "D:\Alv", while the other three come back as they
    // were, "C:\" paths included.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kCurrent, u"v" + std::u16string(1, u'0' + i))),
                  Narrow(cases[i].imported));
}

TEST(TransferTest, WithoutAnInstallDirectoryValuesAreCopiedAsTheyAre) {
    testsupport::WinInstance win;
    // No installation directory is set, so there is nothing to match. The text already looks like
    // a placeholder, and it must still come through unchanged.
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kCurrent, u"szCentAlertDir", u"`|'~\\central"));
    ASSERT_TRUE(alvcnfg::ExportConfiguration(true, kTransfer));
    EXPECT_EQ(Narrow(GetText(HKEY_CURRENT_USER, kTransfer + u"\\CurrentVersion", u"szCentAlertDir")),
              "`|'~\\central");
}

TEST(TransferTest, ExportThenRestoreLeavesTheConfigurationAsItWas) {
    testsupport::WinInstance win;
    SetComputerName(u"NEW");
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kCurrent, u"szInstallDir", u"C:\\Prog\\Alv"));
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kCurrent, u"szCentAlertDir", u"C:\\Prog\\Alv\\central"));
    // A text of over 3000 characters, to show that long values are copied whole.
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient0",
                        u" Type:\"E-Mail\" Subject:\"" + std::u16string(3000, u'x') + u"\" "));
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kRecord, u"ComputerName", u"NEW"));
    // A number among the texts: the tree comparison covers type and bytes, so a copy that treated
    // it as text would show.
    ASSERT_TRUE(alvtest::SetBytes(HKEY_LOCAL_MACHINE, kCurrent, u"bEveryTime", REG_DWORD, {1, 0, 0, 0}));
    auto before = alvtest::Tree(HKEY_LOCAL_MACHINE, kConfig);
    // The order is the point of the test: the backup comes before the edit, and the export before
    // the restore. An export after the restore would no longer contain the edit.
    ASSERT_TRUE(alvcnfg::BackupConfiguration());
    // The edits of the sheet land in the live key, are exported, and are undone by the restore.
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient1", u" Type:\"Forward\" "));
    ASSERT_TRUE(alvcnfg::ExportConfiguration(false, kTransfer));
    ASSERT_TRUE(alvcnfg::RestoreConfiguration());
    EXPECT_EQ(alvtest::Tree(HKEY_LOCAL_MACHINE, kConfig), before);
    // A restore also uses up the backup, so no values may remain under its key.
    EXPECT_TRUE(alvtest::Tree(HKEY_LOCAL_MACHINE, alvcnfg::kBackupKey).empty());
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kTransfer + u"\\Recipients", u"Recipient1")),
              " Type:\"Forward\" ");
    // The text around the filler has 26 characters: 24 up to the opening quote of the subject,
    // then the closing quote and a space.
    EXPECT_EQ(GetText(HKEY_LOCAL_MACHINE, kTransfer + u"\\Recipients", u"Recipient0").size(), 3000u + 26);
}

TEST(TransferTest, AnImportFailingHalfWayLeavesTheLiveConfigurationUntouched) {
    testsupport::WinInstance win;
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient0",
                        u" Type:\"Forward\" Recipient:\"\\\\LIVE\" "));
    auto before = alvtest::Tree(HKEY_LOCAL_MACHINE, kConfig);
    // A good value beside the bad one, so the source is a real configuration that fails only in
    // part.
    ASSERT_TRUE(
        SetText(HKEY_LOCAL_MACHINE, kTransfer + u"\\Recipients", u"Recipient0", u" Type:\"Forward\" "));
    // A value whose name no copy can take stops the copy in the middle of the tree.
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kTransfer + u"\\Recipients", std::u16string(17000, u'n'), u"x"));
    EXPECT_FALSE(alvcnfg::ImportConfiguration(false, kTransfer));
    // Equal trees mean that nothing was deleted or half replaced, although the source could be
    // read in part.
    EXPECT_EQ(alvtest::Tree(HKEY_LOCAL_MACHINE, kConfig), before);
    // A source that does not exist must fail as well, and not be taken for an empty configuration
    // that clears the live one.
    EXPECT_FALSE(alvcnfg::ImportConfiguration(false, u"SOFTWARE\\No Such Key"));
    EXPECT_EQ(alvtest::Tree(HKEY_LOCAL_MACHINE, kConfig), before);
}

// A live key this user may not change, deep in the tree: the import is refused before anything of
// the live configuration goes, not after the keys before it were deleted.
TEST(TransferTest, AnImportIntoALiveKeyThatCannotBeChangedDeletesNothing) {
    testsupport::WinInstance win;
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kCurrent, u"szInstallDir", u"C:\\Alv"));
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kRecord, u"ComputerName", u"WS1"));
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient0", u" Type:\"Forward\" "));
    ASSERT_TRUE(
        SetText(HKEY_LOCAL_MACHINE, kTransfer + u"\\Recipients", u"Recipient0", u" Type:\"E-Mail\" "));
    HKEY recipients = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, alvtest::W(kRecipients), 0, KEY_READ, &recipients),
              ERROR_SUCCESS);
    // This comes after the seeding, since SetText asks for full access and could not write to the
    // key any more.
    ASSERT_EQ(WinRtSetRegKeyReadOnly(recipients, nullptr, TRUE), ERROR_SUCCESS);
    RegCloseKey(recipients);
    auto before = alvtest::Tree(HKEY_LOCAL_MACHINE, kConfig);
    // The three values set above. The count guards the comparison below: the dump skips keys it
    // cannot open, and two trees short of the same key would still be equal.
    ASSERT_EQ(before.size(), 3u);
    EXPECT_FALSE(alvcnfg::ImportConfiguration(false, kTransfer));
    EXPECT_EQ(alvtest::Tree(HKEY_LOCAL_MACHINE, kConfig), before);
    // No values may be left under the "~copy" key beside the live one after the refusal.
    EXPECT_TRUE(alvtest::Tree(HKEY_LOCAL_MACHINE, kConfig + u"~copy").empty());
}

TEST(TransferTest, FixUpRenamesOnlyTheWholeComputerPartOfRecipientItems) {
    testsupport::WinInstance win;
    SetComputerName(u"NEW");
    // The name is replaced only where it is the whole computer part: "\\OLD\Laser" becomes
    // "\\NEW\Laser" and a bare "OLD" becomes "NEW". "\\OLDER", "\\HOLD" and the lower-case "\\old"
    // stay, as do a mail address, a subject and an item name that contain OLD.
    struct Case {
        const char16_t *before, *after;
    } cases[] = {
        {u" Type:\"Forward\" Recipient:\"\\\\OLD\" ", u" Type:\"Forward\" Recipient:\"\\\\NEW\" "},
        {u" Type:\"Printer\" Recipient:\"\\\\OLD\\Laser\" ",
         u" Type:\"Printer\" Recipient:\"\\\\NEW\\Laser\" "},
        {u" Type:\"Logging\" Recipient:\"OLD\" Priority Level:\"1\" ",
         u" Type:\"Logging\" Recipient:\"NEW\" Priority Level:\"1\" "},
        {u" Type:\"Forward\" Recipient:\"\\\\old\" ", u" Type:\"Forward\" Recipient:\"\\\\old\" "},
        {u" Type:\"Forward\" Recipient:\"\\\\OLDER\" ", u" Type:\"Forward\" Recipient:\"\\\\OLDER\" "},
        {u" Type:\"E-Mail\" Subject:\"OLD\" Recipient:\"a@OLD.com\" ",
         u" Type:\"E-Mail\" Subject:\"OLD\" Recipient:\"a@OLD.com\" "},
        {u" OLDKey:\"1\" Type:\"Forward\" Recipient:\"\\\\HOLD\" ",
         u" OLDKey:\"1\" Type:\"Forward\" Recipient:\"\\\\HOLD\" "},
    };
    // The name recorded in the source says which computer its recipients were written for; it is
    // the one looked for in them.
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kTransfer + u"\\LocalComputerName", u"ComputerName", u"OLD"));
    for (size_t i = 0; i < std::size(cases); ++i)
        ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, kTransfer + u"\\Recipients",
                            u"Recipient" + std::u16string(1, u'0' + i), cases[i].before));
    // The import does the renaming itself, so no separate fix-up call follows.
    ASSERT_TRUE(alvcnfg::ImportConfiguration(false, kTransfer));
    // The record now holds the new name, so a later fix-up has no reason to look for OLD again.
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kRecord, u"ComputerName")), "NEW");
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(
            Narrow(GetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient" + std::u16string(1, u'0' + i))),
            Narrow(cases[i].after));
}

TEST(TransferTest, TheFirstFixUpOnlyRecordsTheName) {
    testsupport::WinInstance win;
    SetComputerName(u"NEW");
    // No name has been recorded yet, so nothing shows that OLD ever was this computer; the
    // recipient must be kept.
    ASSERT_TRUE(
        SetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient0", u" Type:\"Forward\" Recipient:\"\\\\OLD\" "));
    alvcnfg::FixUpComputerName(u"NEW");
    // The record is written even though nothing was renamed, which gives the next fix-up a name to
    // compare with.
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kRecord, u"ComputerName")), "NEW");
    EXPECT_EQ(Narrow(GetText(HKEY_LOCAL_MACHINE, kRecipients, u"Recipient0")),
              " Type:\"Forward\" Recipient:\"\\\\OLD\" ");
}

} // namespace
